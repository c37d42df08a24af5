#include "FileTools/RenamePreview.h"

#include "OS/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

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

bool sameFile(const QString& a, const QString& b)
{
    struct stat first {}, second {};
    return occupied(a, &first) && occupied(b, &second) && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

QString failure(const QString& name, int error)
{
    return QStringLiteral("“%1” couldn’t be renamed: %2.").arg(name, qt_error_string(error));
}

// On a drive that ignores letter case, "a.txt" → "A.txt" finds its own file
// at the target; the change then goes through a private name in the folder.
std::expected<void, int> renameCaseOnly(const QString& from, const QString& to)
{
    const QString parked = QFileInfo(from).dir().filePath(
        QStringLiteral(".qor-rename-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    if (auto parkedOK = os::Files::exclusiveRename(from, parked); !parkedOK)
        return parkedOK;
    auto moved = os::Files::exclusiveRename(parked, to);
    if (!moved)
        (void)os::Files::exclusiveRename(parked, from); // back under its old name
    return moved;
}
} // namespace

RenameReport BatchRenameEngine::apply(const QList<RenamePreviewRow>& rows,
                                      const std::function<void(qsizetype, qsizetype)>& progress)
{
    RenameReport report;
    const qsizetype total = rows.size();
    // Each folder's names by their composed form, read once and kept up to
    // date as the batch renames: a new name that equals another file's name
    // after normalisation is taken, though its bytes differ.
    QHash<QString, QHash<QString, QString>> folderNames;
    const auto namesIn = [&folderNames](const QString& folder) -> QHash<QString, QString>& {
        auto it = folderNames.find(folder);
        if (it == folderNames.end()) {
            QHash<QString, QString> names;
            for (const QString& name :
                 QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                names.insert(canonical(name), name);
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
            const QString to = QFileInfo(from).dir().filePath(row.newName);
            const bool caseOnly = row.newName.compare(row.originalName, Qt::CaseInsensitive) == 0;
            QHash<QString, QString>& names = namesIn(QFileInfo(from).absolutePath());
            const auto twin = names.constFind(canonical(row.newName));
            const bool lookAlikeTaken = twin != names.constEnd() && twin.value() != row.newName
                                        && twin.value() != row.originalName;
            std::expected<void, int> moved;
            if (lookAlikeTaken) {
                moved = std::unexpected(EEXIST);
            } else if (occupied(to)) {
                if (caseOnly && sameFile(from, to) && !os::Files::isCaseSensitiveVolume(from))
                    moved = renameCaseOnly(from, to);
                else
                    moved = std::unexpected(EEXIST);
            } else {
                moved = os::Files::exclusiveRename(from, to);
            }
            if (moved) {
                names.remove(canonical(row.originalName));
                names.insert(canonical(row.newName), row.newName);
                report.renamed.append({row.path, to});
            }
            else if (moved.error() == EEXIST || moved.error() == ENOTEMPTY)
                report.skipped.append({row.path, QString::fromUtf16(targetExistsReason)});
            else
                report.failed.append({row.path, failure(row.originalName, moved.error())});
        }
        if (progress)
            progress(i + 1, total);
    }
    return report;
}
