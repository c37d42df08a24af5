#pragma once
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

// Counts the paint and layout events widgets receive: a refresh that
// changes nothing on screen should cause none.
class EventTally : public QObject {
public:
    int paints = 0;
    int layouts = 0;

    // Counts the events of `widget` and of every widget in it now.
    void watchTree(QWidget* widget)
    {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>())
            child->installEventFilter(this);
    }

    // Lets queued updates, repaints and deferred calls run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        layouts += event->type() == QEvent::LayoutRequest;
        return false;
    }
};
