/*
 * Reads skip lists, matches paths against their rules and walks a source to total what a backup
 * would send and what the rules leave out. run() builds a Walk, descends from the root through
 * folder(), hands regular files to file(), and finish() turns the running totals into a
 * BackupScan. Rules are compiled once per walk, and what they make of a folder is worked out when
 * it is entered, so a file needs only tests on its own name. Rule order matters: the first match
 * takes the file. A stop request ends the walk early with the totals so far.
 */
#include "Backup/Sources/BackupScan.h"

#include "Backup/Sources/BackupByteFormat.h"
#include "Backup/Sources/BackupFilterBuilder.h"

#include <QFile>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <span>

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
        // A plain text skips both normalising and the boundary search. In "x" followed by U+0301
        // the two units form one character, so position 1 is no boundary and the pattern "x*" does
        // not match.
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
        // One entry more than the text has units, since a match may end at the very end and at()
        // is then asked about position size().
        boundary.assign(size_t(text.size()) + 1, false);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        boundary[0] = true;
        for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary())
            boundary[size_t(p)] = true;
    }
    bool at(qsizetype pos) const { return boundary.empty() || boundary[size_t(pos)]; }
    qsizetype size() const { return text.size(); }
};

// Brings a rule to the form CharText gives a name, so the two compare unit by unit. A carriage
// return needs no care here: it affects boundaries only, and NFC leaves it as it is.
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
    // For "a.txt" and ".txt" this is 1. It is negative when the ending is longer than the text, so
    // it is tested before at() uses it as an index.
    const qsizetype start = t.size() - ending.size();
    return start >= 0 && t.text.endsWith(ending) && t.at(start);
}

// A normalised pattern, split at its stars once.
struct Pattern {
    QString text;
    // Empty pieces are kept so that the first and last still stand for the two ends: "*.log" gives
    // "" and ".log", "a*" gives "a" and "".
    QStringList pieces; // empty without a star
    bool wildcard = false;

    explicit Pattern(const QString& normalisedText)
        : text(normalisedText), wildcard(normalisedText.contains(u'*'))
    {
        if (wildcard)
            pieces = text.split(u'*', Qt::KeepEmptyParts);
    }
};

// Ties the first piece to the start and the last to the end, and puts those between at their
// leftmost fit. That leaves the most room for what follows, so no backtracking is needed: "a*b*c"
// on "aXbYbc" finds "a" at 0, "b" at 2 and "c" at 5. The pattern must be normalised already.
bool glob(const Pattern& pattern, const CharText& t)
{
    if (!pattern.wildcard)
        return pattern.text == t.text;
    const qsizetype n = pattern.pieces.size();
    qsizetype pos = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QString& piece = pattern.pieces[i];
        // Comes from a star at either end or from stars in a row, and asks nothing of the text, so
        // "**" acts as "*".
        if (piece.isEmpty())
            continue;
        if (i == 0) {
            if (!t.text.startsWith(piece) || !t.at(piece.size()))
                return false;
            pos = piece.size();
        } else if (i < n - 1) {
            qsizetype found = t.text.indexOf(piece, pos);
            // A hit that would cut a character in two does not count; the search goes on one unit
            // later.
            while (found >= 0 && !(t.at(found) && t.at(found + piece.size())))
                found = t.text.indexOf(piece, found + 1);
            if (found < 0)
                return false;
            pos = found + piece.size();
        } else {
            // The last piece may not reuse text already taken: for "ab*ba" on "aba", pos is 2 and
            // start is 1, so there is no match.
            const qsizetype start = t.size() - piece.size();
            if (start < pos || !endsWithChars(t, piece))
                return false;
        }
    }
    return true;
}

// A skip rule read once, ready to test many paths: normalising and splitting
// it for every file of a large tree costs more than the walk itself.
class CompiledRule {
public:
    explicit CompiledRule(const QString& rawRule) : m_raw(rawRule)
    {
        const QString rule = normalised(rawRule);
        if (rule.endsWith(QLatin1String("/**"))) {
            QString body = rule.chopped(3);
            if (body.startsWith(QLatin1String("**/")))
                body = body.mid(3);
            for (const QString& segment : body.split(u'/', Qt::SkipEmptyParts))
                m_segments.emplace_back(segment);
            m_kind = m_segments.empty() ? Kind::never : Kind::folders;
        } else if (rule.startsWith(QLatin1String("*."))) {
            m_kind = Kind::extension;
            m_text = rule.mid(1);
        } else if (!rule.contains(u'*')) {
            m_kind = Kind::name;
            m_text = rule;
        }
    }

    const QString& raw() const { return m_raw; }

    // Whether the rule takes everything inside the folder the path `folders`
    // leads to (from the examined folder down); it then matches every file there.
    bool matchesFolders(std::span<const CharText> folders) const
    {
        switch (m_kind) {
        case Kind::folders: {
            const size_t count = m_segments.size();
            for (size_t k = 0; k + count <= folders.size(); ++k) {
                bool all = true;
                for (size_t i = 0; i < count && all; ++i)
                    all = glob(m_segments[i], folders[k + i]);
                if (all)
                    return true;
            }
            return false;
        }
        case Kind::name:
            // A plain name takes folders as well as files, so one folder of that name anywhere on
            // the way down is enough.
            return std::any_of(folders.begin(), folders.end(), [&](const CharText& c) { return c.text == m_text; });
        // An extension is looked for in file names only: "*.tmp" does not take the contents of a
        // folder called "x.tmp".
        case Kind::extension:
        case Kind::never:
            return false;
        }
        return false;
    }

    // Whether the rule matches a file by its name; `atTop`: the file lies
    // directly in the examined folder.
    bool matchesName(const CharText& name, bool atTop) const
    {
        switch (m_kind) {
        case Kind::folders:
            return atTop && glob(m_segments.front(), name);
        case Kind::extension:
            return endsWithChars(name, m_text);
        case Kind::name:
            return name.text == m_text;
        case Kind::never:
            return false;
        }
        return false;
    }

    // `components`: the path's folders, then its name.
    bool matches(const std::vector<CharText>& components) const
    {
        // Needs at least one component, or size() - 1 would wrap; firstMatchingRule() returns
        // early for an empty path.
        const std::span<const CharText> all(components);
        return matchesFolders(all.first(all.size() - 1)) || matchesName(all.back(), all.size() == 1);
    }

private:
    enum class Kind { folders, extension, name, never };
    QString m_raw;
    Kind m_kind = Kind::never;
    std::vector<Pattern> m_segments; // folders
    QString m_text;                  // extension (".ext") or name
};

// Keeps the number and order of the rules, so an index into the result is also an index into the
// list passed in.
std::vector<CompiledRule> compiled(const QStringList& rules)
{
    std::vector<CompiledRule> result;
    result.reserve(size_t(rules.size()));
    for (const QString& rule : rules)
        result.emplace_back(rule);
    return result;
}

// The index of the first rule that matches, or -1.
qsizetype firstMatch(const std::vector<CompiledRule>& rules, const std::vector<CharText>& components)
{
    for (size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].matches(components))
            return qsizetype(i);
    }
    return -1;
}

} // namespace

QString BackupScan::trimmedLine(const QString& line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    // QString::trimmed() would strip other white space too, which here stays part of the rule.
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
        // Tested after trimming, so indented notes and lines of blanks are dropped as well.
        if (rule.isEmpty() || rule.startsWith(u'#'))
            continue;
        result.append(rule);
    }
    return result;
}

bool BackupScan::globMatches(const QString& pattern, const QString& text)
{
    // Pattern expects normalised text, while CharText normalises for itself.
    return glob(Pattern(normalised(pattern)), CharText(text));
}

std::optional<QString> BackupScan::firstMatchingRule(const QString& path, const QStringList& rules)
{
    // Empty parts are dropped, so "/a//b" is tested as "a/b".
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || rules.isEmpty())
        return std::nullopt;
    std::vector<CharText> components;
    components.reserve(size_t(parts.size()));
    for (const QString& part : parts)
        components.emplace_back(part);
    // Compiles the rules anew on each call, which suits a single path; for a whole tree, Walk
    // compiles them once and keeps them.
    const qsizetype index = firstMatch(compiled(rules), components);
    if (index < 0)
        return std::nullopt;
    return rules[index];
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

namespace {

class Walk {
public:
    Walk(const QStringList& subpaths, const QStringList& rules, const BackupScan::Progress* progress,
         std::stop_token stop, std::atomic<qint64>* visited)
        : m_subpaths(subpaths), m_rules(compiled(rules)), m_groupOfRule(m_rules.size(), -1), m_progress(progress),
          m_stop(std::move(stop)), m_visited(visited)
    {
        // Must be filled before the first level() call: a Level holds one entry per advice group,
        // and file() indexes it without a check.
        for (const BackupAdvice& group : BackupAdvice::catalogue())
            m_adviceRules.push_back(compiled(group.rules));
        // The root has a level but no component, so `m_levels` is always one longer than
        // `m_components` while files are read.
        m_levels.push_back(level());
    }

    // `m_components` holds the folders from the root down to this one, and
    // `m_levels` what the rules make of each of them.
    void folder(const QByteArray& path, const QString& relative)
    {
        DIR* dir = ::opendir(path.constData());
        if (!dir)
            return;
        const int fd = ::dirfd(dir);
        struct Child {
            QByteArray path;
            QString relative;
            QString name;
        };
        // Subfolders are gathered here and entered only after closedir(), so one directory stream
        // is open at a time, however deep the tree.
        std::vector<Child> folders;
        while (!m_stopped) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const char* raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            // Counted before the stat call and the tests below, so entries that are later passed
            // over still show a watchdog that the walk is moving.
            if (m_visited)
                m_visited->fetch_add(1, std::memory_order_relaxed);
            if (m_stop.stop_requested()) {
                m_stopped = true;
                break;
            }
            const QString name = QFile::decodeName(raw);
            struct stat st {};
            // A link is examined, not followed. Being neither a folder nor a regular file it is
            // then left out, and it cannot lead the walk in a circle.
            if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // unreadable entries are passed over
            // A folder that a skip rule takes is entered all the same, because its files have to
            // be counted as excluded.
            if (S_ISDIR(st.st_mode)) {
                const QString rel = relative.isEmpty() ? name : relative + u'/' + name;
                // The path to open is built from the raw bytes, so a name that does not survive
                // decoding can still be opened.
                if (m_subpaths.isEmpty() || BackupScan::leadsToSelection(rel, m_subpaths))
                    folders.push_back({path + '/' + raw, rel, name});
                continue;
            }
            if (S_ISREG(st.st_mode))
                file(relative, name, qint64(st.st_size), qint64(st.st_blocks) * 512);
        }
        ::closedir(dir);
        for (const Child& child : folders) {
            if (m_stopped)
                break;
            // The name goes on first because level() reads `m_components`. Both stacks are popped
            // afterwards, so the next sibling starts from the parent's state.
            m_components.emplace_back(child.name);
            m_levels.push_back(level());
            folder(child.path, child.relative);
            m_levels.pop_back();
            m_components.pop_back();
        }
    }

    // To be called once, after the walk: it moves the totals out, and sorting the groups makes the
    // indices in `m_groupOfRule` meaningless.
    BackupScan finish()
    {
        std::vector<BackupScan::SkippedGroup> groups = std::move(m_groups);
        std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
            // Largest first, then by number of files; full ties keep the order in which the groups
            // were first met.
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
    // What the rules make of a folder, whatever file it holds: the first skip
    // rule that takes the whole folder, and the advice groups that do.
    struct Level {
        qsizetype rule = -1;
        std::vector<char> advice;
    };

    // Works from the whole of `m_components`, once per folder. The first loop ends at the first
    // rule that fits, since a later one could not win.
    Level level() const
    {
        Level result;
        for (size_t i = 0; i < m_rules.size() && result.rule < 0; ++i) {
            if (m_rules[i].matchesFolders(m_components))
                result.rule = qsizetype(i);
        }
        for (const auto& group : m_adviceRules) {
            result.advice.push_back(std::any_of(group.begin(), group.end(), [&](const CompiledRule& rule) {
                return rule.matchesFolders(m_components);
            }));
        }
        return result;
    }

    void file(const QString& folderRelative, const QString& name, qint64 size, qint64 allocated)
    {
        // Only rules ahead of the one that takes the whole folder can still
        // come first, and only through the file's name.
        const CharText text(name);
        const bool atTop = m_components.empty();
        const Level& level = m_levels.back();
        qsizetype rule = level.rule;
        // With the rules "*.log" and "build", level.rule is 1 inside a folder "build": "a.log"
        // goes to rule 0, and "a.o" stays with rule 1. Without a folder rule, all rules are tried
        // on the name.
        const size_t before = rule < 0 ? m_rules.size() : size_t(rule);
        for (size_t i = 0; i < before; ++i) {
            if (m_rules[i].matchesName(text, atTop)) {
                rule = qsizetype(i);
                break;
            }
        }
        // A file that a rule matches counts as excluded even above the chosen folders; an
        // unmatched one has to lie inside them.
        const bool counted = rule >= 0 || m_subpaths.isEmpty()
            || BackupScan::isInsideSelection(folderRelative.isEmpty() ? name : folderRelative + u'/' + name,
                                             m_subpaths);
        if (rule >= 0) {
            m_scan.excludedFiles += 1;
            m_scan.excludedBytes += size;
            qsizetype& group = m_groupOfRule[size_t(rule)];
            if (group < 0) {
                // Rules written twice share one group, as their text does.
                const QString& text = m_rules[size_t(rule)].raw();
                const auto same = std::find_if(m_groups.begin(), m_groups.end(),
                                               [&](const BackupScan::SkippedGroup& g) { return g.rule == text; });
                // If no group has this text, the distance to the end is the index the new group is
                // about to get. It is taken before push_back(), which may move the vector and
                // invalidate the iterator.
                group = same - m_groups.begin();
                if (same == m_groups.end())
                    m_groups.push_back({text, 0, 0});
            }
            m_groups[size_t(group)].files += 1;
            m_groups[size_t(group)].bytes += size;
        } else if (counted) {
            m_scan.includedFiles += 1;
            m_scan.includedBytes += size;
            m_scan.includedAllocatedBytes += allocated;
            // Only files that would be uploaded get here, and each goes to the first group that
            // fits, so no bytes are counted for two groups.
            for (size_t i = 0; i < m_adviceRules.size(); ++i) {
                const auto& group = m_adviceRules[i];
                if (level.advice[i] || std::any_of(group.begin(), group.end(), [&](const CompiledRule& r) {
                        return r.matchesName(text, atTop);
                    })) {
                    m_advice[i].first += 1;
                    m_advice[i].second += size;
                    break;
                }
            }
            if (BackupScan::isSparse(size, allocated)) {
                m_scan.sparseFiles += 1;
                m_scan.sparseLogicalBytes += size;
                m_scan.sparseAllocatedBytes += allocated;
            }
        }
        if (!counted)
            return; // above the chosen folders: not counted at all
        ++m_counted;
        // The function is tested as well as the pointer, since measure() passes an empty one.
        if (m_progress && *m_progress && m_counted % 2000 == 0)
            (*m_progress)(m_counted);
    }

    const QStringList m_subpaths;
    // Must stay declared ahead of `m_groupOfRule`, which takes its size from it: members are
    // initialised in order of declaration.
    const std::vector<CompiledRule> m_rules;
    std::vector<qsizetype> m_groupOfRule; // index into m_groups, -1 until the rule first matches
    std::vector<std::vector<CompiledRule>> m_adviceRules;
    std::vector<CharText> m_components;
    std::vector<Level> m_levels;
    // Not owned; the function must outlive the walk, as the one run() receives does.
    const BackupScan::Progress* m_progress;
    std::stop_token m_stop;
    std::atomic<qint64>* m_visited;
    bool m_stopped = false;
    qint64 m_counted = 0;
    BackupScan m_scan;
    std::vector<BackupScan::SkippedGroup> m_groups;
    // Files and bytes for each advice group, in catalogue order; a fifth group would need a fifth
    // slot.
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
    // Both tests must hold. At 100,000,000 bytes with 30,000,000 allocated, the file is under the
    // 90,000,000 threshold and the gap is 70,000,000, so it is sparse; with 40,000,000 allocated
    // the gap of 60,000,000 is too small.
    const auto threshold = qint64(double(logicalBytes) * 0.9);
    return allocatedBytes < threshold && logicalBytes - allocatedBytes > 64'000'000;
}

bool BackupScan::leadsToSelection(const QString& path, const QStringList& subpaths)
{
    if (path.isEmpty())
        return true;
    // The slash keeps siblings apart. With "a/b" chosen, "a" leads to it and "a/b/c" lies in it,
    // but "a/bc" does neither.
    const QString below = path + u'/';
    return std::any_of(subpaths.begin(), subpaths.end(), [&](const QString& s) {
        return path == s || path.startsWith(s + u'/') || s.startsWith(below);
    });
}

bool BackupScan::isInsideSelection(const QString& path, const QStringList& subpaths)
{
    // Unlike leadsToSelection(), folders above a chosen one do not pass. An empty list gives
    // false, so callers that take it as "everything" check for that first.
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
    // The empty space must be over 1 GB and over a tenth of the upload: 8 GB of it is reported in
    // an upload of 50 GB, but not in one of 100 GB.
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
    // Works on a copy, so `advice` itself keeps its order.
    std::copy_if(advice.begin(), advice.end(), std::back_inserter(result),
                 [](const BackupAdvice& a) { return a.files > 0; });
    std::stable_sort(result.begin(), result.end(), [](const BackupAdvice& a, const BackupAdvice& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.files > b.files;
    });
    return result;
}
