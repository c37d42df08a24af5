#pragma once
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace os {

// Turns the chunks a child process writes to its pipes into whole text lines.
// One instance may be fed from several pipes and threads at once.
class LineBuffer {
public:
    // The longest unfinished line kept, in UTF-16 units. Output that writes
    // more than this without a break (a runaway progress bar, binary junk)
    // comes out in pieces of this length instead of growing without end.
    static constexpr qsizetype maxLineLength = 1024 * 1024;

    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // The lines this chunk completed, without their breaks; never empty lines.
    // A UTF-8 character whose bytes straddle two chunks is decoded whole;
    // invalid bytes become U+FFFD.
    QStringList append(const QByteArray& chunk);
    // The unfinished tail, trimmed, as at most one line; empties the buffer.
    QStringList flush();

    // LF, VT, FF, CR, NEL, U+2028 and U+2029; CR LF counts as one break.
    static bool isLineBreak(QChar c);

private:
    QMutex m_lock;
    QString m_buffer;      // the unfinished line; never holds a break
    QByteArray m_partial;  // the first bytes of a character the next chunk ends
};

} // namespace os
