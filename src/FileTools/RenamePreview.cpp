#include "FileTools/RenamePreview.h"

#include "OS/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <sys/stat.h>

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

QString BatchRenameEngine::skipReason(const RenameRowStatus& status)
{
    switch (status.kind) {
    case RenameRowStatus::Kind::unchanged:
        return QStringLiteral("no change");
    case RenameRowStatus::Kind::collision:
        return QStringLiteral("name conflict in folder");
    case RenameRowStatus::Kind::invalid:
        return QStringLiteral("invalid name (%1)").arg(status.reason);
    case RenameRowStatus::Kind::ok:
        break;
    }
    return {};
}

namespace {
// Whether anything, a dangling link included, has this name.
bool occupied(const QString& path, struct stat* info = nullptr)
{
    struct stat local {};
    return ::lstat(QFile::encodeName(path).constData(), info ? info : &local) == 0;
}

QString failure(const QString& name, const QString& to, int error)
{
    // A limit of the drive is told as such; other errors in the system's words.
    const bool driveLimit = error == ENOSPC || error == EDQUOT || error == EROFS || os::Files::isRefusedName(error);
    return QStringLiteral("“%1” couldn’t be renamed: %2")
        .arg(name, driveLimit ? os::Files::writeFailure(error, to) : qt_error_string(error) + QLatin1Char('.'));
}

} // namespace

RenameReport BatchRenameEngine::apply(const QList<RenamePreviewRow>& rows,
                                      const std::function<void(qsizetype, qsizetype)>& progress)
{
    RenameReport report;
    const qsizetype total = rows.size();
    // Each folder's names by their composed form, read once and kept up to
    // date as the batch renames: a new name that equals another file's name
    // after normalisation is taken, though its bytes differ; on a drive
    // that ignores letter case (FAT, NTFS), one that differs in case alone too.
    // Each folder's drive is asked once for its name rule.
    QHash<QString, os::Files::NameRule> rules;
    const auto ruleOf = [&rules](const QString& folder) {
        auto it = rules.find(folder);
        if (it == rules.end())
            it = rules.insert(folder, os::Files::nameRule(folder));
        return *it;
    };
    const auto keyOf = [&ruleOf](const QString& folder, const QString& name) {
        return ruleOf(folder).ignoresCase ? canonical(name).toCaseFolded() : canonical(name);
    };
    QHash<QString, QHash<QString, QString>> folderNames;
    const auto namesIn = [&folderNames, &keyOf](const QString& folder) -> QHash<QString, QString>& {
        auto it = folderNames.find(folder);
        if (it == folderNames.end()) {
            QHash<QString, QString> names;
            for (const QString& name :
                 QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                names.insert(keyOf(folder, name), name);
            it = folderNames.insert(folder, names);
        }
        return *it;
    };
    for (qsizetype i = 0; i < total; ++i) {
        const RenamePreviewRow& row = rows.at(i);
        if (row.status.kind != RenameRowStatus::Kind::ok) {
            report.skipped.append({row.path, skipReason(row.status)});
        } else {
            const QString from = QDir::cleanPath(row.path);
            const QString folder = QFileInfo(from).absolutePath();
            // The name as the drive holds it: on a drive formatted for
            // Windows, a name Windows takes ("why?.txt" lands as "why_.txt").
            const QStringList forms = os::Files::namesFor(ruleOf(folder), row.newName);
            const QString newName = forms.first();
            QString to = QFileInfo(from).dir().filePath(newName);
            const bool caseOnly = newName.compare(row.originalName, Qt::CaseInsensitive) == 0;
            QHash<QString, QString>& names = namesIn(folder);
            const auto twin = names.constFind(keyOf(folder, newName));
            const bool lookAlikeTaken = twin != names.constEnd() && twin.value() != newName
                                        && twin.value() != row.originalName;
            std::expected<void, int> moved;
            if (lookAlikeTaken) {
                moved = std::unexpected(EEXIST);
            } else if (occupied(to) && !caseOnly) {
                moved = std::unexpected(EEXIST);
            } else {
                // On a drive that ignores letter case "a.txt" → "A.txt" finds
                // its own file at the target; the rename tells that from
                // another file of that name.
                moved = os::Files::exclusiveRename(from, to);
                // A name this drive refuses lands in the form it takes.
                for (const QString& fallback : forms.mid(1)) {
                    if (moved || !os::Files::isRefusedName(moved.error()))
                        break;
                    const QString other = QFileInfo(from).dir().filePath(fallback);
                    if (!names.contains(keyOf(folder, fallback)) && !occupied(other)) {
                        moved = os::Files::exclusiveRename(from, other);
                        if (moved)
                            to = other;
                    }
                }
            }
            if (moved) {
                names.remove(keyOf(folder, row.originalName));
                names.insert(keyOf(folder, QFileInfo(to).fileName()), QFileInfo(to).fileName());
                report.renamed.append({row.path, to});
            }
            else if (moved.error() == EEXIST || moved.error() == ENOTEMPTY)
                report.skipped.append({row.path, QString::fromUtf16(targetExistsReason)});
            else
                report.failed.append({row.path, failure(row.originalName, to, moved.error())});
        }
        if (progress)
            progress(i + 1, total);
    }
    return report;
}
