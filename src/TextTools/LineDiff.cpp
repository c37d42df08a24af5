#include "TextTools/LineDiff.h"

#include "TextTools/TextUnicode.h"

#include <QHash>

#include <bit>
#include <cstdint>
#include <vector>

// The result is defined by a walk over the table L[i][j] = length of the
// longest common subsequence of original[i..] and changed[j..]. Filling that
// table cell by cell costs n·m comparisons (16 million at the limit), so it is
// kept instead as one bit row per i, computed 64 cells at a time with the
// bit-parallel LCS recurrence over the reversed sequences: row k holds the
// table for the last k original lines, and a zero bit at position t means the
// LCS grows by one when the changed suffix grows from t to t + 1 lines. The
// walk then reads L[i][j] as a count of zero bits. Same result as the cell
// table, in a fraction of the time and memory.

namespace {

using Word = std::uint64_t;

class BitRows {
public:
    BitRows(qsizetype rows, qsizetype width)
        : m_width(width), m_words((width + 63) / 64), m_bits(std::size_t(rows * std::max<qsizetype>(m_words, 1)), ~Word(0))
    {
    }

    Word* row(qsizetype k) { return m_bits.data() + k * m_words; }
    const Word* row(qsizetype k) const { return m_bits.data() + k * m_words; }
    qsizetype words() const { return m_words; }

    // Number of zero bits among the first `t` bits of row k.
    qsizetype zerosBefore(qsizetype k, qsizetype t) const
    {
        const Word* r = row(k);
        qsizetype zeros = 0;
        const qsizetype full = t / 64;
        for (qsizetype w = 0; w < full; ++w)
            zeros += std::popcount(~r[w]);
        const int rest = int(t % 64);
        if (rest)
            zeros += std::popcount(~r[full] & ((Word(1) << rest) - 1));
        return zeros;
    }

private:
    qsizetype m_width;
    qsizetype m_words;
    std::vector<Word> m_bits;
};

// The lines of a text for comparing: a line feed ends a line, and so does a
// carriage return directly before it (files from Windows); the ending is not
// part of the line. A lone carriage return stays inside its line. The text
// tools' own line rule, where CR LF is one character that ends nothing, would
// make a whole CR LF file one line here.
QList<QStringView> diffLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'\n')
            continue;
        const qsizetype end = (i > start && text.at(i - 1) == u'\r') ? i - 1 : i;
        lines.append(text.mid(start, end - start));
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

} // namespace

QString LineDiff::DiffError::message() const
{
    return QStringLiteral("That's over %1 lines per side \u2014 split the files and compare in parts.").arg(lineLimit);
}

std::expected<QList<DiffLine>, LineDiff::DiffError> LineDiff::diff(const QString& original, const QString& changed)
{
    const QList<QStringView> a = diffLines(original);
    const QList<QStringView> b = diffLines(changed);
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    if (n > lineLimit || m > lineLimit)
        return std::unexpected(DiffError{});

    // Equal lines (canonical equivalence) get equal numbers.
    QHash<QString, int> ids;
    ids.reserve(n + m);
    const auto number = [&ids](QStringView line) {
        const QString key = TextUnicode::nfc(line.toString());
        auto found = ids.constFind(key);
        if (found != ids.constEnd())
            return found.value();
        const int id = int(ids.size());
        ids.insert(key, id);
        return id;
    };
    std::vector<int> ia(static_cast<std::size_t>(n));
    std::vector<int> ib(static_cast<std::size_t>(m));
    for (qsizetype i = 0; i < n; ++i)
        ia[std::size_t(i)] = number(a[i]);
    for (qsizetype j = 0; j < m; ++j)
        ib[std::size_t(j)] = number(b[j]);

    // Match masks over the reversed changed lines: bit t set when line
    // m - 1 - t has the given number.
    const qsizetype words = (m + 63) / 64;
    QHash<int, std::vector<Word>> masks;
    for (qsizetype t = 0; t < m; ++t) {
        auto& mask = masks[ib[std::size_t(m - 1 - t)]];
        if (mask.empty())
            mask.assign(std::size_t(words), 0);
        mask[std::size_t(t / 64)] |= Word(1) << (t % 64);
    }

    // Row k: the table for original[n - k ..]; row 0 is all ones (no matches).
    BitRows rows(n + 1, m);
    const Word lastMask = (m % 64) ? (Word(1) << (m % 64)) - 1 : ~Word(0);
    for (qsizetype k = 1; k <= n; ++k) {
        Word* v = rows.row(k);
        const Word* prev = rows.row(k - 1);
        const auto found = masks.constFind(ia[std::size_t(n - k)]);
        if (found == masks.constEnd()) {
            std::copy(prev, prev + words, v);
            continue;
        }
        const std::vector<Word>& match = found.value();
        Word carry = 0;
        Word borrow = 0;
        for (qsizetype w = 0; w < words; ++w) {
            const Word x = prev[w];
            const Word u = x & match[std::size_t(w)];
            // x + u with carry, x - u with borrow, across the words.
            const Word sum1 = x + u;
            const Word c1 = sum1 < x;
            const Word sum = sum1 + carry;
            const Word c2 = sum < sum1;
            carry = c1 | c2;
            const Word diff1 = x - u;
            const Word b1 = x < u;
            const Word diffv = diff1 - borrow;
            const Word b2 = diff1 < borrow;
            borrow = b1 | b2;
            v[w] = sum | diffv;
        }
        if (words)
            v[words - 1] |= ~lastMask; // keep the unused high bits at one
    }

    // L[i][j] = zeros among the first m - j bits of row n - i.
    const auto table = [&rows, n, m](qsizetype i, qsizetype j) { return rows.zerosBefore(n - i, m - j); };

    QList<DiffLine> result;
    result.reserve(n + m);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n) {
        if (j == m) {
            for (; i < n; ++i)
                result.append({DiffLine::Kind::removed, a[i].toString()});
            break;
        }
        if (ia[std::size_t(i)] == ib[std::size_t(j)]) {
            result.append({DiffLine::Kind::same, a[i].toString()});
            ++i;
            ++j;
        } else if (table(i + 1, j) < table(i, j + 1)) {
            result.append({DiffLine::Kind::added, b[j].toString()});
            ++j;
        } else {
            result.append({DiffLine::Kind::removed, a[i].toString()});
            ++i;
        }
    }
    for (; j < m; ++j)
        result.append({DiffLine::Kind::added, b[j].toString()});
    return result;
}

QString LineDiff::unifiedDiff(const QList<DiffLine>& lines)
{
    QString out;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k)
            out += u'\n';
        switch (lines[k].kind) {
        case DiffLine::Kind::same:
            out += QLatin1String("  ");
            break;
        case DiffLine::Kind::added:
            out += QLatin1String("+ ");
            break;
        case DiffLine::Kind::removed:
            out += QLatin1String("- ");
            break;
        }
        out += lines[k].text;
    }
    return out;
}

qsizetype LineDiff::changedLineCount(const QList<DiffLine>& lines)
{
    qsizetype count = 0;
    for (const DiffLine& line : lines)
        count += line.kind != DiffLine::Kind::same;
    return count;
}
