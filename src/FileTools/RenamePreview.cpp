#include "FileTools/RenamePreview.h"

#include <QDir>
#include <QHash>

namespace {
QString canonical(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C);
}
} // namespace

RenameRowStatus BatchRenameEngine::validate(const QString& currentName, const QString& newName)
{
    if (newName.isEmpty() || split(newName).stem.isEmpty())
        return RenameRowStatus::invalid(QStringLiteral("empty name"));
    if (newName.contains(QLatin1Char('/')))
        return RenameRowStatus::invalid(QStringLiteral("contains “/”"));
    if (newName.contains(QLatin1Char(':')))
        return RenameRowStatus::invalid(QStringLiteral("contains “:”"));
    if (canonical(newName) == canonical(currentName))
        return RenameRowStatus::of(RenameRowStatus::Kind::unchanged);
    return RenameRowStatus::of(RenameRowStatus::Kind::ok);
}

QList<RenamePreviewRow> BatchRenameEngine::preview(const QStringList& paths, const RenameOptions& options)
{
    QList<RenamePreviewRow> rows;
    QList<QString> folders;
    QHash<QString, int> counts; // folder + "/" + canonical new name
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString clean = QDir::cleanPath(paths.at(i));
        const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : clean.left(slash);
        const QString current = slash < 0 ? clean : clean.mid(slash + 1);
        const QString planned = newName(current, options, i);
        rows.append({paths.at(i), current, planned, validate(current, planned)});
        folders.append(folder);
        ++counts[folder + QLatin1Char('/') + canonical(planned)];
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        RenamePreviewRow& row = rows[i];
        if (row.status.kind == RenameRowStatus::Kind::ok
            && counts.value(folders.at(i) + QLatin1Char('/') + canonical(row.newName)) > 1)
            row.status = RenameRowStatus::of(RenameRowStatus::Kind::collision);
    }
    return rows;
}
