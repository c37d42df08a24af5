#include "LineBuffer.h"

#include <QMutexLocker>

#include <utility>

namespace os {

namespace {
// How many bytes at the end of `bytes` begin a UTF-8 character that is not
// complete yet; 0 when the text ends on a whole character (or on bytes that
// can never become one, which decode to U+FFFD now).
qsizetype lineBufferIncompleteTail(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = uchar(bytes.at(size - back));
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        qsizetype length = 1;
        if (byte >= 0xC2 && byte <= 0xDF)
            length = 2;
        else if (byte >= 0xE0 && byte <= 0xEF)
            length = 3;
        else if (byte >= 0xF0 && byte <= 0xF4)
            length = 4;
        return length > back ? back : 0;
    }
    return 0;
}
} // namespace

bool LineBuffer::isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList LineBuffer::append(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return {};

    QStringList lines;
    QMutexLocker locker(&m_lock);
    // The bytes of a character cut by the previous read lead this chunk.
    QString text;
    if (m_partial.isEmpty()) {
        const qsizetype keep = lineBufferIncompleteTail(chunk);
        text = QString::fromUtf8(chunk.constData(), chunk.size() - keep);
        m_partial = chunk.right(keep);
    } else {
        const QByteArray joined = m_partial + chunk;
        const qsizetype keep = lineBufferIncompleteTail(joined);
        text = QString::fromUtf8(joined.constData(), joined.size() - keep);
        m_partial = joined.right(keep);
    }

    // Only the new text is scanned: the kept tail holds no break. A break
    // character never joins the following marks into one grapheme (and CR LF
    // is two breaks in a row), so splitting at every break and dropping the
    // empty pieces gives the same lines as splitting graphemes.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)))
            continue;
        if (!m_buffer.isEmpty()) {
            m_buffer.append(QStringView(text).mid(start, i - start));
            lines.append(std::exchange(m_buffer, QString()));
        } else if (i > start) {
            lines.append(text.mid(start, i - start));
        }
        start = i + 1;
    }
    m_buffer.append(QStringView(text).mid(start));

    // An overlong line is handed on in pieces rather than kept whole.
    while (m_buffer.size() > maxLineLength) {
        qsizetype cut = maxLineLength;
        if (m_buffer.at(cut - 1).isHighSurrogate())
            --cut; // never split a surrogate pair
        lines.append(m_buffer.left(cut));
        m_buffer.remove(0, cut);
    }
    return lines;
}

QStringList LineBuffer::flush()
{
    QString tail;
    {
        QMutexLocker locker(&m_lock);
        // Bytes of a character that never finished become U+FFFD here.
        tail = (m_buffer + QString::fromUtf8(m_partial)).trimmed();
        m_buffer.clear();
        m_partial.clear();
    }
    if (tail.isEmpty())
        return {};
    return {tail};
}

} // namespace os
