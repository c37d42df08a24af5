#include "Media/MediaConvertModel.h"

#include "OS/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// The conversion queue's rules: names of outputs and working files, moves
// that never replace a file, times typed by the user, and the walks and
// keys that list files. Pure or file system only; any thread.

namespace {

QString splitStem(const QString& name, QString* ext)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        ext->clear();
        return name;
    }
    *ext = name.mid(dot + 1);
    return name.left(dot);
}

QString joinName(const QString& stem, const QString& ext)
{
    return ext.isEmpty() ? stem : stem + QLatin1Char('.') + ext;
}

// The file manager's order: letter case ignored, runs of digits by value
// (clip2 before clip10). Locale collators cannot be relied on for this in
// every locale, so the rule is spelt out.
bool naturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const QChar ca = a.at(i), cb = b.at(j);
        if (ca.isDigit() && cb.isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            qsizetype si = i, sj = j;
            while (si < ei - 1 && a.at(si) == QLatin1Char('0'))
                ++si;
            while (sj < ej - 1 && b.at(sj) == QLatin1Char('0'))
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            if (const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj)); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QString fa = QString(ca).toCaseFolded(), fb = QString(cb).toCaseFolded();
        if (fa != fb)
            return fa < fb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b;
}

} // namespace

// ---------------------------------------------------------------- listing

QList<MediaConvertModel::ListedFile> MediaConvertModel::listed(const QStringList& files)
{
    QList<ListedFile> out;
    out.reserve(files.size());
    for (const QString& path : files) {
        const QFileInfo info(path);
        out.append({path, fileKey(path), info.isFile() ? std::optional<qint64>(info.size()) : std::nullopt});
    }
    return out;
}

QHash<QString, QSet<QString>> MediaConvertModel::folderNames(const QSet<QString>& folders)
{
    QHash<QString, QSet<QString>> out;
    for (const QString& folder : folders) {
        QSet<QString> names;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            names.insert(it.fileName().toLower());
        }
        out.insert(folder, names);
    }
    return out;
}

QString MediaConvertModel::fileKey(const QString& path)
{
    const QFileInfo info(path);
    QString key = info.canonicalFilePath();
    if (key.isEmpty())
        key = QDir::cleanPath(info.absoluteFilePath());
    return volumeIsCaseSensitive(key) ? key : key.toLower();
}

QStringList MediaConvertModel::expandMediaFiles(const QStringList& paths, const QSet<QString>& accepted)
{
    const auto sorted = [](QStringList list) {
        std::stable_sort(list.begin(), list.end(), naturalLess);
        return list;
    };
    QSet<QString> seen;
    QStringList out;
    const auto consider = [&](const QString& path) {
        const QFileInfo info(path);
        if (!accepted.contains(info.suffix().toLower()) || isLeftoverName(info.fileName()))
            return;
        if (!info.exists() || info.isDir())
            return;
        const QString key = QDir::cleanPath(info.absoluteFilePath());
        if (seen.contains(key))
            return;
        seen.insert(key);
        out << path;
    };
    for (const QString& path : sorted(paths)) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (info.isDir()) {
            // Hidden entries (and everything under hidden folders) are skipped.
            QStringList found;
            QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
            for (const QString& file : sorted(found))
                consider(file);
        } else {
            consider(path);
        }
    }
    return out;
}

// ---------------------------------------------------------------- rules

std::optional<double> MediaConvertModel::parseTimecode(const QString& text)
{
    qsizetype from = 0, to = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    const QString trimmed = text.mid(from, to - from);
    if (trimmed.isEmpty() || trimmed == QLatin1String("N/A"))
        return std::nullopt;
    const QStringList pieces = trimmed.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.size() > 3)
        return std::nullopt;
    double value = 0;
    for (const QString& piece : pieces) {
        const QByteArray bytes = piece.toUtf8();
        if (std::isspace(static_cast<unsigned char>(bytes.front())))
            return std::nullopt;
        char* end = nullptr;
        const double number = std::strtod(bytes.constData(), &end);
        if (end != bytes.constData() + bytes.size() || !(number >= 0))
            return std::nullopt;
        value = value * 60 + number;
    }
    // "inf", NaN and times of months are no times: they would reach ffmpeg
    // as nonsense.
    if (!std::isfinite(value) || value > maximumSeconds)
        return std::nullopt;
    return value;
}

QString MediaConvertModel::durationText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > maximumSeconds)
        seconds = 0;
    const qint64 s = std::llround(seconds);
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s % 3600 / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString MediaConvertModel::outputFileName(const QString& sourcePath, MediaTarget target, bool trimming)
{
    QString sourceExt;
    const QString stem = splitStem(QFileInfo(sourcePath).fileName(), &sourceExt);
    const QString suffix = target == MediaTarget::keep && trimming ? QStringLiteral("-trimmed") : QString();
    const QString ext = target == MediaTarget::keep ? sourceExt : MediaTargets::outputExtension(target);
    // A source name near the drive's limit keeps the suffix: its stem gives way.
    constexpr qsizetype nameLimit = 255;
    const qsizetype rest = joinName(suffix, ext).toUtf8().size();
    return joinName(os::Files::cutToBytes(stem, std::max<qsizetype>(nameLimit - rest, 1)) + suffix, ext);
}

QString MediaConvertModel::numberedName(const QString& name, const QSet<QString>& avoidingLowered)
{
    // Numbered even when `name` itself is free: the caller found it taken.
    for (qint64 n = 2;; ++n) {
        const QString candidate = os::Files::numberedName(name, n);
        if (!avoidingLowered.contains(candidate.toLower()))
            return candidate;
    }
}

QString MediaConvertModel::temporaryName(const QString& finalName, const QString& token)
{
    QString ext;
    QString stem = splitStem(finalName, &ext);
    const QString marker = QStringLiteral(".converting-") + token;
    // Drives hold names of up to 255 bytes (FAT and NTFS: 255 characters),
    // and the marker must not make a long source name one ffmpeg cannot
    // create: the stem gives way, whole characters at a time.
    constexpr qsizetype nameLimit = 255;
    const qsizetype rest = joinName(marker, ext).toUtf8().size();
    return joinName(os::Files::cutToBytes(stem, std::max<qsizetype>(nameLimit - rest, 0)) + marker, ext);
}

bool MediaConvertModel::isLeftoverName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("\\.converting-[0-9A-Fa-f]{8}(\\.[^.]+)?$"));
    return pattern.match(fileName).hasMatch();
}

MediaConvertModel::Move MediaConvertModel::moveWithoutReplacing(const QString& from, const QString& to)
{
    const auto renamed = os::Files::exclusiveRename(from, to);
    if (renamed)
        return {MoveOutcome::moved, {}};
    const int err = renamed.error();
    if (err == EEXIST)
        return {MoveOutcome::destinationExists, {}};
    // Drives without exclusive renames or hard links are the shared rename's
    // own concern; what is left is a real failure, told in the drive's terms.
    return {MoveOutcome::failed, os::Files::writeFailure(err, to)};
}

std::expected<QString, QString> MediaConvertModel::moveIntoFreeName(const QString& from, const QString& preferred)
{
    // The shared rule: names compared as the drive does (a case twin on an
    // NTFS drive counts as taken, though ntfs-3g would keep both), and a
    // name the drive refuses turned into one it takes.
    const QFileInfo info(preferred);
    const auto moved = os::Files::moveIntoFolder(from, info.absolutePath(), info.fileName());
    if (!moved)
        return std::unexpected(os::Files::writeFailure(moved.error(), preferred));
    return *moved;
}

bool MediaConvertModel::volumeIsCaseSensitive(const QString& path)
{
    return os::Files::isCaseSensitiveVolume(path);
}

bool MediaConvertModel::isSameFile(const QString& a, const QString& b)
{
    if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()).compare(QDir::cleanPath(QFileInfo(b).absoluteFilePath()),
                                                                   Qt::CaseInsensitive) == 0)
        return true;
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

qint64 MediaConvertModel::fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}
