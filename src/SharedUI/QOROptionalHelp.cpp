/*
 * Sets a tooltip when both widget and text exist; otherwise an earlier tooltip stays.
 */
#include "SharedUI/QOROptionalHelp.h"

#include <QWidget>

void QOROptionalHelp::apply(QWidget* widget, const std::optional<QString>& text)
{
    if (widget && text)
        widget->setToolTip(*text);
}
