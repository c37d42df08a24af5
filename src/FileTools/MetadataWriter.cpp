#include "FileTools/MetadataWriter.h"

#include "FileTools/RenameOptions.h"
#include "Modules/PdfModule.h"
#include "Modules/TagModule.h"
#include "OS/ChildProcess.h"
#include "OS/Files.h"
#include "OS/ModuleLoader.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {
// Each missing part is told once, whatever number of files it failed.
void addNotice(MetadataWriter::Report& report, const QString& sentence)
{
    if (report.notice.contains(sentence))
        return;
    report.notice += (report.notice.isEmpty() ? QString() : QStringLiteral(" ")) + sentence;
}

QString extensionOf(const QString& path)
{
    return BatchRenameEngine::split(QFileInfo(path).fileName()).extension.toLower();
}

// A private file beside the real file behind `path`, holding a copy of it
// (or nothing, for writers that produce the whole file themselves). The
// writers edit the copy; commit() then puts it in the file's place, keeping
// the file whole until the new bytes are on the drive. The copy is removed,
// unless it is the only whole one left.
class StagedCopy {
public:
    StagedCopy(const QString& path, bool copyContents)
    {
        const QFileInfo link(path);
        m_target = link.isSymLink() ? link.canonicalFilePath() : link.absoluteFilePath();
        struct stat info {};
        if (m_target.isEmpty() || ::stat(QFile::encodeName(m_target).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        const QFileInfo target(m_target);
        // The copy keeps the file's extension: the writers go by it.
        m_file.setFileTemplate(target.dir().filePath(QStringLiteral(".qor-title-XXXXXX-") + target.fileName()));
        if (!m_file.open())
            return;
        ::fchmod(m_file.handle(), info.st_mode & 07777);
        if (copyContents) {
            QFile source(m_target);
            if (!source.open(QIODevice::ReadOnly))
                return;
            QByteArray chunk;
            while (!(chunk = source.read(1 << 20)).isEmpty()) {
                if (m_file.write(chunk) != chunk.size())
                    return;
            }
            if (source.error() != QFileDevice::NoError || !m_file.flush())
                return;
        }
        m_file.close();
        m_ready = true;
    }

    bool isReady() const { return m_ready; }
    QString path() const { return m_file.fileName(); }

    // `notice` hears of a file left part written and where its titled copy is.
    bool commit(QString* notice)
    {
        if (!m_ready)
            return false;
        const auto replaced = os::Files::replaceWithStaged(m_file.fileName(), m_target);
        if (!replaced && !replaced.error().keptCopy.isEmpty()) {
            m_file.setAutoRemove(false);
            if (notice)
                *notice = QStringLiteral("“%1” could not be written whole (%2); its titled copy is kept as “%3”.")
                              .arg(QFileInfo(m_target).fileName(),
                                   os::Files::writeFailure(replaced.error().error, m_target).chopped(1),
                                   QFileInfo(replaced.error().keptCopy).fileName());
        }
        return replaced.has_value();
    }

private:
    QString m_target;
    QTemporaryFile m_file;
    bool m_ready = false;
};
} // namespace

const QSet<QString>& MetadataPlanItem::exiftoolExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("tiff"),
        QStringLiteral("tif"), QStringLiteral("heic"), QStringLiteral("webp"), QStringLiteral("mp4"),
        QStringLiteral("mov"), QStringLiteral("m4v"),  QStringLiteral("m4a")};
    return extensions;
}

const QSet<QString>& MetadataPlanItem::audioTagExtensions()
{
    static const QSet<QString> extensions = {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("wav")};
    return extensions;
}

QString MetadataPlanItem::deriveTitle(const QString& path)
{
    QString stem = BatchRenameEngine::split(QFileInfo(path).fileName()).stem;
    for (QChar& c : stem) {
        if (c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-'))
            c = QLatin1Char(' ');
    }
    return stem.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

MetadataPlanItem::Status MetadataPlanItem::classify(const QString& path, bool exiftoolAvailable)
{
    const QString extension = extensionOf(path);
    if (extension == QLatin1String("pdf"))
        return Status::readyPDF;
    if (audioTagExtensions().contains(extension))
        return Status::readyAudio;
    if (exiftoolExtensions().contains(extension))
        return exiftoolAvailable ? Status::readyExiftool : Status::needsExiftool;
    return Status::unsupported;
}

QList<MetadataPlanItem> MetadataPlanItem::plan(const QStringList& paths, bool exiftoolAvailable)
{
    QList<MetadataPlanItem> items;
    items.reserve(paths.size());
    for (const QString& path : paths)
        items.append({path, deriveTitle(path), classify(path, exiftoolAvailable)});
    return items;
}

std::optional<QString> MetadataWriter::locateExiftool()
{
    const QString name = QStringLiteral("exiftool");
    if (const auto managed = ManagedToolPaths::managedToolURL(name))
        return managed;
    for (const QString& folder : YTDLPToolLocator::fixedFolders()) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (ManagedToolPaths::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

MetadataWriter::Report MetadataWriter::write(const QList<MetadataPlanItem>& items,
                                             const std::function<void(qsizetype, qsizetype)>& progress,
                                             const std::atomic_bool* cancel)
{
    Report report;
    const std::optional<QString> exiftool = locateExiftool(); // once per run
    const qsizetype total = items.size();
    for (qsizetype i = 0; i < total; ++i) {
        const MetadataPlanItem& item = items.at(i);
        if (cancel && cancel->load()) {
            ++report.skipped;
        } else {
            bool written = false;
            // A missing part fails its files and is told once in the report,
            // as is a file left part written with its whole copy beside it.
            QString missingPart;
            switch (item.status) {
            case MetadataPlanItem::Status::readyPDF:
                written = writePDFTitle(item.path, item.derivedTitle, &missingPart);
                break;
            case MetadataPlanItem::Status::readyExiftool:
                written = exiftool && writeWithExiftool(*exiftool, item.derivedTitle, item.path, &missingPart);
                break;
            case MetadataPlanItem::Status::readyAudio:
                written = writeAudioTitle(item.path, item.derivedTitle, &missingPart);
                break;
            case MetadataPlanItem::Status::needsExiftool:
            case MetadataPlanItem::Status::unsupported:
                break;
            }
            // The writers (exiftool among them) say only that they failed:
            // a drive that has no room left is told as such.
            if (missingPart.isEmpty() && item.isWritable() && !written
                && os::Files::looksFull(QFileInfo(item.path).absolutePath()))
                missingPart = os::Files::writeFailure(ENOSPC);
            if (!missingPart.isEmpty())
                addNotice(report, missingPart);
            if (!item.isWritable())
                ++report.skipped;
            else if (written)
                ++report.written;
            else
                ++report.failed;
        }
        if (progress)
            progress(i + 1, total);
    }
    return report;
}

bool MetadataWriter::writePDFTitle(const QString& path, const QString& title, QString* missingPart)
{
    const auto module = os::ModuleLoader::table<PdfModuleTable>();
    if (!module) {
        if (missingPart)
            *missingPart = module.error();
        return false;
    }
    StagedCopy staged(path, false);
    if (!staged.isReady())
        return false;
    if (!(*module)->writeTitle(QFile::encodeName(QFileInfo(path).canonicalFilePath()),
                               QFile::encodeName(staged.path()), title))
        return false;
    return staged.commit(missingPart);
}

bool MetadataWriter::writeWithExiftool(const QString& exiftool, const QString& title, const QString& path,
                                       QString* notice)
{
    StagedCopy staged(path, true);
    if (!staged.isReady())
        return false;
    os::ChildSpec spec;
    spec.program = exiftool;
    // The copy is ours, so exiftool may overwrite it without a backup; the
    // file itself is replaced only after exiftool succeeded.
    spec.arguments = {QStringLiteral("-overwrite_original"), QStringLiteral("-Title=") + title, QStringLiteral("--"),
                      staged.path()};
    spec.deliverLines = false;
    spec.outputBound = 64 * 1024;
    spec.timeLimitMs = 30 * 60 * 1000; // a hung exiftool must not hold the batch forever
    const os::ChildResult result = os::ChildProcess::run(spec);
    return result.succeeded() && staged.commit(notice);
}

bool MetadataWriter::writeAudioTitle(const QString& path, const QString& title, QString* missingPart)
{
    const auto module = os::ModuleLoader::table<TagModuleTable>();
    if (!module) {
        if (missingPart)
            *missingPart = module.error();
        return false;
    }
    StagedCopy staged(path, true);
    if (!staged.isReady())
        return false;
    return (*module)->writeTitle(staged.path(), title) && staged.commit(missingPart);
}
