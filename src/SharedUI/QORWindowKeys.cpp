/*
 * Binds the closing keys, and a quit key when one is wanted, to a single window through shortcut
 * objects that are its children and so go when it goes.
 */
#include "SharedUI/QORWindowKeys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void QORWindowKeys::install(QWidget* window, std::function<void()> quit)
{
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    // Calling an empty std::function throws, so an empty one gets no shortcut.
    if (quit) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, std::move(quit));
    }
}
