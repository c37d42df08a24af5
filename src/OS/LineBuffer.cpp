#include "LineBuffer.h"

#include <QMutexLocker>

namespace os {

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
    const QString text = QString::fromUtf8(chunk);

    QStringList lines;
    {
        QMutexLocker locker(&m_lock);
        m_buffer += text;
        // A break character never joins the following marks into one grapheme
        // (and CR LF is two breaks in a row), so splitting at every break and
        // dropping the empty pieces gives the same lines as splitting graphemes.
        qsizetype start = 0;
        for (qsizetype i = 0; i < m_buffer.size(); ++i) {
            if (!isLineBreak(m_buffer.at(i)))
                continue;
            if (i > start)
                lines.append(m_buffer.mid(start, i - start));
            start = i + 1;
        }
        m_buffer = m_buffer.mid(start);
    }
    return lines;
}

QStringList LineBuffer::flush()
{
    QString tail;
    {
        QMutexLocker locker(&m_lock);
        tail = m_buffer.trimmed();
        m_buffer.clear();
    }
    if (tail.isEmpty())
        return {};
    return {tail};
}

} // namespace os
