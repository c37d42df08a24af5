#pragma once
#include <QKeySequence>
#include <QString>

#include <optional>

// Workspace positions 0 to 8 answer Ctrl+1 to Ctrl+9; later ones have no key.
namespace QORWorkspaceShortcuts {
std::optional<QString> shortcut(int index);
std::optional<QString> shortcut(int index, bool enabled);
// Ctrl + the key of shortcut(index); empty when it has none.
QKeySequence keySequence(int index);
} // namespace QORWorkspaceShortcuts
