/*
 * Wraps the error box of the backup sources UI and gives it an object name for lookup.
 */
#include "Backup/UI/BackupErrorRow.h"

#include "Backup/Sources/UI/BackupSourcesWidgets.h"

#include <QWidget>

namespace BackupErrorRow {

QWidget* box(const QString& message, QWidget* parent)
{
    QWidget* box = BackupSourcesWidgets::errorBox(message, parent);
    box->setObjectName(QStringLiteral("BackupErrorRow"));
    return box;
}

} // namespace BackupErrorRow
