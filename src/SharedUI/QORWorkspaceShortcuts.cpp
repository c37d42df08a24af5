/*
 * Turns a zero-based workspace position into its digit, as text or as a Ctrl shortcut.
 */
#include "SharedUI/QORWorkspaceShortcuts.h"

std::optional<QString> QORWorkspaceShortcuts::shortcut(int index)
{
    if (index < 0 || index > 8)
        return std::nullopt;
    return QString::number(index + 1);
}

std::optional<QString> QORWorkspaceShortcuts::shortcut(int index, bool enabled)
{
    return enabled ? shortcut(index) : std::nullopt;
}

QKeySequence QORWorkspaceShortcuts::keySequence(int index)
{
    const auto key = shortcut(index);
    if (!key)
        return {};
    // Qt's digit key codes are consecutive: index 4 gives Key_5, hence Ctrl+5.
    return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_1 + index)));
}
