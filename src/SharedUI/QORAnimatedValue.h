#pragma once
#include <QObject>

class QVariantAnimation;
class QWidget;

// A value between 0 and 1 that eases towards its target (ease-out) and repaints
// the widget as it goes; with reduce motion on it jumps at once. Kit
// components use it for their hover and selection feedback.
class QORAnimatedValue : public QObject {
    Q_OBJECT
public:
    QORAnimatedValue(QWidget* widget, int durationMs);

    double value() const { return m_value; }
    double target() const { return m_target; }
    void setTarget(double target);
    // Sets the value without animating (initial state).
    void jumpTo(double value);

private:
    QWidget* m_widget;
    QVariantAnimation* m_animation;
    double m_value = 0;
    double m_target = 0;
};
