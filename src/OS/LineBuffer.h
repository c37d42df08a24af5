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
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // The lines this chunk completed, without their breaks; never empty lines.
    // Each chunk is decoded by itself (broken UTF-8 becomes U+FFFD).
    QStringList append(const QByteArray& chunk);
    // The unfinished tail, trimmed, as at most one line; empties the buffer.
    QStringList flush();

    // LF, VT, FF, CR, NEL, U+2028 and U+2029; CR LF counts as one break.
    static bool isLineBreak(QChar c);

private:
    QMutex m_lock;
    QString m_buffer;
};

} // namespace os
