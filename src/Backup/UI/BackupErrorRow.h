#pragma once
#include <QString>

class QWidget;

// The error line of the job editor and the backup page: a warning symbol and
// the message, selectable and wrapping, in a red-tinted box.
namespace BackupErrorRow {
QWidget* box(const QString& message, QWidget* parent = nullptr);
}
