#pragma once
#include <QStringList>

class QWidget;

namespace FileToolsPanels {
// A window-modal open panel that takes several files and folders at once;
// empty when cancelled.
QStringList chooseFilesAndFolders(QWidget* parent, const QString& title);
// A window-modal confirmation with a destructive action; true when chosen.
bool confirmDestructive(QWidget* parent, const QString& title, const QString& message, const QString& action);
} // namespace FileToolsPanels
