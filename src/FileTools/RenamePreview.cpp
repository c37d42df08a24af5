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
    case RenameRowStatus::Kind::taken:
        return QString::fromUtf16(targetExistsReason);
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

// The names in each folder of a batch by their composed form, read once and
// kept up to date as the batch renames: a new name that equals another
// file's name after normalisation is taken, though its bytes differ; on a
// drive that ignores letter case (FAT, NTFS), one that differs in case alone
// too. The one rule for a taken name, for the preview and for apply().
class FolderNames {
public:
    // Each folder's drive is asked once for its name rule.
    const os::Files::NameRule& rule(const QString& folder)
    {
        auto it = m_rules.find(folder);
        if (it == m_rules.end())
            it = m_rules.insert(folder, os::Files::nameRule(folder));
        return *it;
    }

    // The forms a new name takes on the folder's drive, the first one tried
    // first: on a drive formatted for Windows, a name Windows takes
    // ("why?.txt" lands as "why_.txt").
    QStringList forms(const QString& folder, const QString& name) { return os::Files::namesFor(rule(folder), name); }

    QString key(const QString& folder, const QString& name)
    {
        return rule(folder).ignoresCase ? canonical(name).toCaseFolded() : canonical(name);
    }

    // Whether a file other than the row's own holds its new name now, as
    // the drive will hold that name.
    bool heldByAnother(const QString& folder, const RenamePreviewRow& row)
    {
        const QHash<QString, QString>& names = namesIn(folder);
        const auto twin = names.constFind(key(folder, forms(folder, row.newName).first()));
        return twin != names.constEnd() && twin.value() != row.originalName;
    }

    bool contains(const QString& folder, const QString& name) { return namesIn(folder).contains(key(folder, name)); }

    void renamed(const QString& folder, const QString& from, const QString& to)
    {
        QHash<QString, QString>& names = namesIn(folder);
        names.remove(key(folder, from));
        names.insert(key(folder, to), to);
    }

private:
    QHash<QString, QString>& namesIn(const QString& folder)
    {
        auto it = m_names.find(folder);
        if (it == m_names.end()) {
            QHash<QString, QString> names;
            for (const QString& name :
                 QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                names.insert(key(folder, name), name);
            it = m_names.insert(folder, names);
        }
        return *it;
    }

    QHash<QString, os::Files::NameRule> m_rules;
    QHash<QString, QHash<QString, QString>> m_names;
};

} // namespace

void BatchRenameEngine::markTakenTargets(QList<RenamePreviewRow>& rows)
{
    FolderNames names;
    for (RenamePreviewRow& row : rows) {
        if (row.status.kind != RenameRowStatus::Kind::ok)
            continue;
        const QString folder = QFileInfo(QDir::cleanPath(row.path)).absolutePath();
        if (names.heldByAnother(folder, row))
            row.status = RenameRowStatus::of(RenameRowStatus::Kind::taken);
        else
            names.renamed(folder, row.originalName, names.forms(folder, row.newName).first());
    }
}

RenameReport BatchRenameEngine::apply(const QList<RenamePreviewRow>& rows,
                                      const std::function<void(qsizetype, qsizetype)>& progress)
{
    RenameReport report;
    const qsizetype total = rows.size();
    FolderNames names;
    for (qsizetype i = 0; i < total; ++i) {
        const RenamePreviewRow& row = rows.at(i);
        if (row.status.kind != RenameRowStatus::Kind::ok) {
            report.skipped.append({row.path, skipReason(row.status)});
        } else {
            const QString from = QDir::cleanPath(row.path);
            const QString folder = QFileInfo(from).absolutePath();
            const QStringList forms = names.forms(folder, row.newName);
            const QString newName = forms.first();
            QString to = QFileInfo(from).dir().filePath(newName);
            const bool caseOnly = newName.compare(row.originalName, Qt::CaseInsensitive) == 0;
            std::expected<void, int> moved;
            // The preview's rule, then the disk itself: a file may have
            // appeared since the folder was read.
            if (names.heldByAnother(folder, row)) {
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
                    if (!names.contains(folder, fallback) && !occupied(other)) {
                        moved = os::Files::exclusiveRename(from, other);
                        if (moved)
                            to = other;
                    }
                }
            }
            if (moved) {
                names.renamed(folder, row.originalName, QFileInfo(to).fileName());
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
