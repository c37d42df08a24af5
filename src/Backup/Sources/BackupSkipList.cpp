/*
 * Supplies the text, paths and merging of the rule lists that say what a backup leaves out. The
 * shared list is a file: ensureSharedList writes the built-in text when nothing is there,
 * readSharedList then reads it under a size limit, and addRulesToSharedList reads, merges and
 * writes it back. Rules are compared as exact strings, as BackupScan::rules extracts them from a
 * text. A job's own list is only composed here, from the job's name and patterns, and returned as
 * text. Failures come back as an empty optional or as a message meant for the user.
 */
#include "Backup/Sources/BackupSkipList.h"
#include "OS/Files.h"

#include "Backup/Sources/BackupScan.h"
#include "OS/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

namespace BackupSkipList {
namespace {

// One entry is one line of the file; defaultListText joins them. A rule added here is reported by
// newerDefaultRules for lists that lack it, and the order here is the order in which missing rules
// are offered. The entries are decoded as UTF-8, so the notes may hold dashes and other non-ASCII
// characters.
const char* const kDefaultLines[] = {
    "# What to skip when backing up.",
    "#",
    "# Cloud cost is driven by FILE COUNT, not size: a dependency folder is tens",
    "# of thousands of small files that each cost a round trip, while a 5 GB",
    "# model is one. So small-file trees are skipped regardless of size, and",
    "# large artifacts are kept.",
    "#",
    "# Edit freely — the app reads this file every run. Removing it stops the",
    "# backup rather than uploading everything.",
    "",
    "# --- Dependencies (rebuildable) ---",
    "node_modules/**",
    "# Any *venv* name, not just .venv — a real backup leaked 5,000 files",
    "# through a folder called `coreml_venv` that the exact-name rules missed.",
    "*venv*/**",
    "__pycache__/**",
    "*.pyc",
    ".mypy_cache/**",
    ".pytest_cache/**",
    ".ruff_cache/**",
    "vendor/bundle/**",
    "Pods/**",
    "Carthage/Build/**",
    "",
    "# --- Build output (rebuildable) ---",
    "dist/**",
    "build/**",
    ".build/**",
    ".swiftpm/**",
    "target/**",
    "out/**",
    ".next/**",
    ".turbo/**",
    ".parcel-cache/**",
    "# DerivedData AND DerivedDataSim — Xcode's simulator index is the same",
    "# kind of throwaway cache and was being uploaded in full.",
    "DerivedData*/**",
    "*.xcworkspace/xcuserdata/**",
    "*.xcodeproj/xcuserdata/**",
    "ModuleCache.noindex/**",
    "",
    "# --- Virtual machines, disk images and installers ---",
    "# A VM disk is SPARSE: a 128 GB file that occupies ~35 GB on disk. rclone",
    "# uploads the logical extent, so an untouched VM folder is the largest",
    "# thing a backup will ever try to send — and it is rebuildable from an",
    "# installer. Band files also sync unreliably and are corrupt if copied",
    "# while mounted.",
    "*.sparsebundle/**",
    "*.dmg",
    "*.vbvm/**",
    "*.utm/**",
    "*.qcow2",
    "*.vdi",
    "*.vmdk",
    "*.img",
    "# Installers and restore images: large, and re-downloadable from the vendor.",
    "*.iso",
    "*.ipsw",
    "",
    "# --- Bundled toolchains (reinstallable, tens of thousands of tiny files) ---",
    "# A vendored Node ships the entire C header tree for every architecture.",
    "node-mac/**",
    "node-linux/**",
    "node-win/**",
    "**/include/node/**",
    "",
    "# --- Caches and ephemera ---",
    ".DS_Store",
    ".Spotlight-V100/**",
    ".fseventsd/**",
    ".Trashes/**",
    ".TemporaryItems/**",
    "Caches/**",
    "*.tmp",
    "*.log",
    "",
    "# NOTE: .git/ is deliberately NOT excluded. It is usually small and holds",
    "# the only copy of your history until a repository has a remote.",
};

// QFileInfo::exists follows links and is false for one whose target is missing. Counting such a
// link as present keeps ensureSharedList from putting the default text in its place.
bool existsAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::expected<QString, QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    // A list of rules is a few kilobytes; reading past the limit would only
    // hold a stray file in memory.
    const QByteArray bytes = file.read(kSkipListLimitBytes + 1);
    // The read asks for one byte more than the limit, which tells "exactly full" from "too large":
    // 1,048,576 bytes pass, while 1,048,577 bytes mean the file is over.
    if (bytes.size() > kSkipListLimitBytes)
        return std::unexpected(QStringLiteral("it is larger than 1 MB, more than any list of rules needs"));
    // A failed read also returns an array, perhaps an empty one, so without this check it would
    // look like a short or empty list.
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(file.errorString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Invalid bytes are decoded to replacement characters. Refusing the text keeps altered rules
    // from being used, or written back by a later merge.
    if (decoder.hasError())
        return std::unexpected(QStringLiteral("the file isn't UTF-8 text"));
    return text;
}

} // namespace

QString sharedListPath()
{
    return os::Paths::applicationSupport() + QStringLiteral("/backup-excludes.txt");
}

QString jobListPath(const QUuid& jobID)
{
    return os::Paths::applicationSupport() + QStringLiteral("/backup-excludes-")
        + jobID.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".txt");
}

QString displayFolder()
{
    const QString folder = os::Paths::applicationSupport();
    const QString home = QDir::cleanPath(os::Paths::home());
    // The added slash makes this match whole folder names: with home "/home/u", "/home/u/data"
    // becomes "~/data", but "/home/u2/data" stays as it is. A home of "/" is left out because a
    // tilde would then shorten nothing.
    if (!home.isEmpty() && home != QLatin1String("/") && folder.startsWith(home + u'/'))
        return u'~' + folder.mid(home.size());
    return folder;
}

const QStringList& volumeBookkeepingRules()
{
    static const QStringList rules = {QStringLiteral(".Spotlight-V100/**"), QStringLiteral(".fseventsd/**"),
                                      QStringLiteral(".Trashes/**"), QStringLiteral(".TemporaryItems/**"),
                                      QStringLiteral(".DocumentRevisions-V100/**")};
    return rules;
}

// Built once on first use; C++ makes that initialisation thread-safe, so workers may call this at
// the same time as the GUI thread.
const QString& defaultListText()
{
    static const QString text = [] {
        QStringList lines;
        for (const char* line : kDefaultLines)
            lines.append(QString::fromUtf8(line));
        return lines.join(u'\n');
    }();
    return text;
}

// Anything already at the path wins, even an empty file, so the user's edits are not replaced by
// defaults. An empty result means that the folder or the file could not be made.
std::optional<QString> ensureSharedList()
{
    const QString path = sharedListPath();
    if (existsAt(path))
        return path;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return std::nullopt;
    if (!os::Files::writeAtomically(path, defaultListText().toUtf8()))
        return std::nullopt;
    return path;
}

std::expected<QString, QString> readSharedList()
{
    const std::optional<QString> path = ensureSharedList();
    if (!path)
        return std::unexpected(QStringLiteral("You don't have permission to save the file in ") + displayFolder());
    return readUtf8(*path);
}

// A default rule counts as missing whether it is new or was deleted by the user, since only the
// text is looked at. A rule with another spelling counts as missing too.
QStringList newerDefaultRules(const QString& text)
{
    const QStringList present = BackupScan::rules(text);
    const QSet<QString> have(present.begin(), present.end());
    QStringList missing;
    for (const QString& rule : BackupScan::rules(defaultListText())) {
        if (!have.contains(rule))
            missing.append(rule);
    }
    return missing;
}

// With nothing to add, the text comes back unchanged, which addRulesToSharedList uses to skip its
// write. Example: text "*.log", rules "*.log" and "*.tmp", heading "New" give "*.log\n\n# --- New
// ---\n*.tmp\n".
QString appendingRules(const QStringList& rules, const QString& text, const QString& heading)
{
    const QStringList present = BackupScan::rules(text);
    const QSet<QString> have(present.begin(), present.end());
    QStringList missing;
    for (const QString& rule : rules) {
        if (!have.contains(rule))
            missing.append(rule);
    }
    if (missing.isEmpty())
        return text;
    QString result = text;
    // Ends an unfinished last line, so that the line feed that opens the heading makes a blank
    // line instead of merely closing that line.
    if (!result.isEmpty() && !result.endsWith(u'\n'))
        result += u'\n';
    result += QStringLiteral("\n# --- ") + heading + QStringLiteral(" ---\n") + missing.join(u'\n') + u'\n';
    return result;
}

// A missing list is created with the defaults first, then merged into. If reading fails, the
// function returns before any write, so an unreadable list is not replaced.
std::expected<void, QString> addRulesToSharedList(const QStringList& rules, const QString& heading)
{
    const auto text = readSharedList();
    if (!text)
        return std::unexpected(text.error());
    const QString merged = appendingRules(rules, *text, heading);
    if (merged == *text)
        return {};
    if (const auto written = os::Files::writeAtomicallyReporting(sharedListPath(), merged.toUtf8()); !written)
        return std::unexpected(written.error());
    return {};
}

QString jobListText(const QString& name, const QStringList& patterns)
{
    QStringList kept;
    for (QString pattern : patterns) {
        // One pattern is one rule: a line break from stored data would start
        // another ("*.tmp\n**" would skip everything). "?" stands for it.
        pattern.replace(u'\n', u'?');
        pattern.replace(u'\r', u'?');
        // A pattern that trims to nothing is dropped here. The others keep the job's order.
        if (const QString rule = BackupScan::trimmedLine(pattern); !rule.isEmpty())
            kept.append(rule);
    }
    QStringList missingVolume;
    // Rules the job already names are not repeated: if it lists two of the five, three are added.
    for (const QString& rule : volumeBookkeepingRules()) {
        if (!kept.contains(rule))
            missingVolume.append(rule);
    }
    // The name sits in a note line: a line break in it would start a rule.
    QString safeName = name;
    // The pair goes first, so that a Windows line break turns into one space and not two.
    safeName.replace(QLatin1String("\r\n"), QLatin1String(" "));
    safeName.replace(u'\n', u' ');
    safeName.replace(u'\r', u' ');

    QStringList lines = {
        QStringLiteral("# Skip list for the backup “") + safeName + QStringLiteral("”."),
        QStringLiteral("# Generated by Corvane from the job itself and rewritten"),
        QStringLiteral("# whenever its runner is written — edit the job, not this file."),
        QStringLiteral("# The shared “What to skip” list does not apply to this job."),
        QString(),
    };
    // A job without patterns still gets the bookkeeping rules below, so its list is not left
    // without rules.
    lines += kept;
    if (!missingVolume.isEmpty()) {
        lines.append(QString());
        lines.append(QStringLiteral("# --- macOS volume bookkeeping (always skipped) ---"));
        lines += missingVolume;
    }
    return lines.join(u'\n') + u'\n';
}

} // namespace BackupSkipList
