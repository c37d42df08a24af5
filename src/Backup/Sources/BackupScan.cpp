#include "Backup/Sources/BackupScan.h"

#include "Backup/Sources/BackupByteFormat.h"
#include "Backup/Sources/BackupFilterBuilder.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Rule reading and matching
// ---------------------------------------------------------------------------

namespace {

// A text compared as user-perceived characters under canonical equivalence:
// normalised to NFC, with the positions where a character may start or end.
struct CharText {
    QString text;
    std::vector<bool> boundary; // empty: every position is a boundary

    explicit CharText(const QString& raw)
    {
        bool simple = true;
        for (QChar c : raw) {
            // Below U+0300 nothing combines, except CR LF into one character.
            if (c.unicode() >= 0x300 || c == u'\r') {
                simple = false;
                break;
            }
        }
        if (simple) {
            text = raw;
            return;
        }
        text = raw.normalized(QString::NormalizationForm_C);
        boundary.assign(size_t(text.size()) + 1, false);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        boundary[0] = true;
        for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary())
            boundary[size_t(p)] = true;
    }
    bool at(qsizetype pos) const { return boundary.empty() || boundary[size_t(pos)]; }
    qsizetype size() const { return text.size(); }
};

QString normalised(const QString& s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x300)
            return s.normalized(QString::NormalizationForm_C);
    }
    return s;
}

bool endsWithChars(const CharText& t, const QString& ending)
{
    const qsizetype start = t.size() - ending.size();
    return start >= 0 && t.text.endsWith(ending) && t.at(start);
}

// `pattern` already normalised.
bool glob(const QString& pattern, const CharText& t)
{
    if (!pattern.contains(u'*'))
        return pattern == t.text;
    const QStringList pieces = pattern.split(u'*', Qt::KeepEmptyParts);
    const qsizetype n = pieces.size();
    qsizetype pos = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QString& piece = pieces[i];
        if (piece.isEmpty())
            continue;
        if (i == 0) {
            if (!t.text.startsWith(piece) || !t.at(piece.size()))
                return false;
            pos = piece.size();
        } else if (i < n - 1) {
            qsizetype found = t.text.indexOf(piece, pos);
            while (found >= 0 && !(t.at(found) && t.at(found + piece.size())))
                found = t.text.indexOf(piece, found + 1);
            if (found < 0)
                return false;
            pos = found + piece.size();
        } else {
            const qsizetype start = t.size() - piece.size();
            if (start < pos || !endsWithChars(t, piece))
                return false;
        }
    }
    return true;
}

bool segmentMatches(const QString& segment, const CharText& component)
{
    return segment.contains(u'*') ? glob(segment, component) : segment == component.text;
}

bool ruleMatches(const QString& rawRule, const std::vector<CharText>& components)
{
    const QString rule = normalised(rawRule);
    const CharText& name = components.back();
    const qsizetype folders = qsizetype(components.size()) - 1;

    if (rule.endsWith(QLatin1String("/**"))) {
        QString body = rule.chopped(3);
        if (body.startsWith(QLatin1String("**/")))
            body = body.mid(3);
        const QStringList segments = body.split(u'/', Qt::SkipEmptyParts);
        if (segments.isEmpty())
            return false;
        const qsizetype count = segments.size();
        for (qsizetype k = 0; k + count <= folders; ++k) {
            bool all = true;
            for (qsizetype i = 0; i < count && all; ++i)
                all = segmentMatches(segments[i], components[size_t(k + i)]);
            if (all)
                return true;
        }
        // A file lying directly in the examined folder.
        return components.size() == 1 && glob(segments.first(), name);
    }
    if (rule.startsWith(QLatin1String("*.")))
        return endsWithChars(name, rule.mid(1));
    if (!rule.contains(u'*')) {
        return std::any_of(components.begin(), components.end(),
                           [&](const CharText& c) { return c.text == rule; });
    }
    return false;
}

} // namespace

QString BackupScan::trimmedLine(const QString& line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && (line[begin] == u' ' || line[begin] == u'\t'))
        ++begin;
    while (end > begin && (line[end - 1] == u' ' || line[end - 1] == u'\t'))
        --end;
    return line.mid(begin, end - begin);
}

QStringList BackupScan::rules(const QString& skipListText)
{
    QStringList result;
    const QStringList lines = skipListText.split(u'\n', Qt::SkipEmptyParts);
    for (QString line : lines) {
        // rclone reads CR LF files line by line too.
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString rule = trimmedLine(line);
        if (rule.isEmpty() || rule.startsWith(u'#'))
            continue;
        result.append(rule);
    }
    return result;
}

bool BackupScan::globMatches(const QString& pattern, const QString& text)
{
    return glob(normalised(pattern), CharText(text));
}

std::optional<QString> BackupScan::firstMatchingRule(const QString& path, const QStringList& rules)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || rules.isEmpty())
        return std::nullopt;
    std::vector<CharText> components;
    components.reserve(size_t(parts.size()));
    for (const QString& part : parts)
        components.emplace_back(part);
    for (const QString& rule : rules) {
        if (ruleMatches(rule, components))
            return rule;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

namespace {

class Walk {
public:
    Walk(const QStringList& subpaths, const QStringList& rules, const BackupScan::Progress* progress,
         std::stop_token stop, std::atomic<qint64>* visited)
        : m_subpaths(subpaths), m_rules(rules), m_progress(progress), m_stop(std::move(stop)), m_visited(visited)
    {
    }

    void folder(const QByteArray& path, const QString& relative)
    {
        DIR* dir = ::opendir(path.constData());
        if (!dir)
            return;
        const int fd = ::dirfd(dir);
        std::vector<std::pair<QByteArray, QString>> folders;
        while (!m_stopped) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const char* raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            if (m_visited)
                m_visited->fetch_add(1, std::memory_order_relaxed);
            if (m_stop.stop_requested()) {
                m_stopped = true;
                break;
            }
            const QString name = QFile::decodeName(raw);
            const QString rel = relative.isEmpty() ? name : relative + u'/' + name;
            struct stat st {};
            if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // unreadable entries are passed over
            if (S_ISDIR(st.st_mode)) {
                if (m_subpaths.isEmpty() || BackupScan::leadsToSelection(rel, m_subpaths))
                    folders.emplace_back(path + '/' + raw, rel);
                continue;
            }
            if (S_ISREG(st.st_mode))
                file(rel, qint64(st.st_size), qint64(st.st_blocks) * 512);
        }
        ::closedir(dir);
        for (const auto& [childPath, childRel] : folders) {
            if (m_stopped)
                break;
            folder(childPath, childRel);
        }
    }

    BackupScan finish()
    {
        std::vector<BackupScan::SkippedGroup> groups = std::move(m_groups);
        std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
            return a.bytes != b.bytes ? a.bytes > b.bytes : a.files > b.files;
        });
        m_scan.skipped = std::move(groups);
        const auto& catalogue = BackupAdvice::catalogue();
        for (size_t i = 0; i < catalogue.size(); ++i) {
            if (m_advice[i].first > 0) {
                BackupAdvice advice = catalogue[i];
                advice.files = m_advice[i].first;
                advice.bytes = m_advice[i].second;
                m_scan.advice.push_back(std::move(advice));
            }
        }
        return std::move(m_scan);
    }

private:
    void file(const QString& rel, qint64 size, qint64 allocated)
    {
        if (auto rule = BackupScan::firstMatchingRule(rel, m_rules)) {
            m_scan.excludedFiles += 1;
            m_scan.excludedBytes += size;
            auto it = m_groupIndex.find(*rule);
            if (it == m_groupIndex.end()) {
                it = m_groupIndex.insert(*rule, m_groups.size());
                m_groups.push_back({*rule, 0, 0});
            }
            m_groups[*it].files += 1;
            m_groups[*it].bytes += size;
        } else if (m_subpaths.isEmpty() || BackupScan::isInsideSelection(rel, m_subpaths)) {
            m_scan.includedFiles += 1;
            m_scan.includedBytes += size;
            m_scan.includedAllocatedBytes += allocated;
            if (auto match = BackupAdvice::firstMatch(rel)) {
                m_advice[size_t(match->index)].first += 1;
                m_advice[size_t(match->index)].second += size;
            }
            if (BackupScan::isSparse(size, allocated)) {
                m_scan.sparseFiles += 1;
                m_scan.sparseLogicalBytes += size;
                m_scan.sparseAllocatedBytes += allocated;
            }
        } else {
            return; // above the chosen folders: not counted at all
        }
        ++m_counted;
        if (m_progress && *m_progress && m_counted % 2000 == 0)
            (*m_progress)(m_counted);
    }

    const QStringList m_subpaths;
    const QStringList& m_rules;
    const BackupScan::Progress* m_progress;
    std::stop_token m_stop;
    std::atomic<qint64>* m_visited;
    bool m_stopped = false;
    qint64 m_counted = 0;
    BackupScan m_scan;
    std::vector<BackupScan::SkippedGroup> m_groups;
    QHash<QString, size_t> m_groupIndex;
    std::array<std::pair<qint64, qint64>, 4> m_advice {};
};

} // namespace

BackupScan BackupScan::run(const QString& root, const QStringList& includedSubpaths, const QStringList& rules,
                           const Progress& progress, std::stop_token stop, std::atomic<qint64>* visited)
{
    Walk walk(BackupFilterBuilder::normalizedSubpaths(includedSubpaths), rules, &progress, std::move(stop),
              visited);
    walk.folder(QFile::encodeName(root), QString());
    return walk.finish();
}

BackupScan BackupScan::run(const QString& root, const QStringList& includedSubpaths, const QStringList& rules,
                           const Progress& progress, std::stop_token stop)
{
    return run(root, includedSubpaths, rules, progress, std::move(stop), nullptr);
}

BackupScan BackupScan::measure(const QString& root, const QStringList& includedSubpaths, const QStringList& rules)
{
    return run(root, includedSubpaths, rules, Progress(), std::stop_token(), nullptr);
}

// ---------------------------------------------------------------------------
// Tests and texts
// ---------------------------------------------------------------------------

bool BackupScan::isSparse(qint64 logicalBytes, qint64 allocatedBytes)
{
    if (logicalBytes < 1)
        return false;
    const auto threshold = qint64(double(logicalBytes) * 0.9);
    return allocatedBytes < threshold && logicalBytes - allocatedBytes > 64'000'000;
}

bool BackupScan::leadsToSelection(const QString& path, const QStringList& subpaths)
{
    if (path.isEmpty())
        return true;
    const QString below = path + u'/';
    return std::any_of(subpaths.begin(), subpaths.end(), [&](const QString& s) {
        return path == s || path.startsWith(s + u'/') || s.startsWith(below);
    });
}

bool BackupScan::isInsideSelection(const QString& path, const QStringList& subpaths)
{
    return std::any_of(subpaths.begin(), subpaths.end(),
                       [&](const QString& s) { return path == s || path.startsWith(s + u'/'); });
}

QString BackupScan::formatBytes(qint64 bytes)
{
    return BackupByteFormat::format(bytes, BackupByteFormat::Units::kilobytesToGigabytes);
}

QString BackupScan::countSummary(qint64 files, qint64 bytes)
{
    return QLocale().toString(files) + (files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
        + QStringLiteral(" · ") + formatBytes(bytes);
}

QString BackupScan::SkippedGroup::summaryText() const
{
    return countSummary(files, bytes);
}

QString BackupScan::includedSummary() const
{
    return countSummary(includedFiles, includedBytes);
}

QString BackupScan::excludedSummary() const
{
    return countSummary(excludedFiles, excludedBytes);
}

std::optional<QString> BackupScan::sparseNotice() const
{
    const qint64 empty = sparseLogicalBytes - sparseAllocatedBytes;
    if (!(empty > 1'000'000'000 && double(empty) > 0.1 * double(std::max<qint64>(includedBytes, 1))))
        return std::nullopt;
    const QString count = sparseFiles == 1 ? QStringLiteral("one sparse disk image")
                                           : QString::number(sparseFiles) + QStringLiteral(" sparse disk images");
    return QStringLiteral("These files take up only ") + formatBytes(includedAllocatedBytes)
        + QStringLiteral(" on disk. The difference is ") + formatBytes(empty)
        + QStringLiteral(" of empty space inside ") + count
        + QStringLiteral(" — space that is still uploaded in full, because that is how the file reads.");
}

std::vector<BackupAdvice> BackupScan::applicableAdvice() const
{
    std::vector<BackupAdvice> result;
    std::copy_if(advice.begin(), advice.end(), std::back_inserter(result),
                 [](const BackupAdvice& a) { return a.files > 0; });
    std::stable_sort(result.begin(), result.end(), [](const BackupAdvice& a, const BackupAdvice& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.files > b.files;
    });
    return result;
}
