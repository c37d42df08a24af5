/*
 * Turns one stat line into a ProcStat, or into nothing when the brackets or a time field can't be
 * read.
 */
#include "OS/ProcStat.h"

#include <QList>

namespace os {

std::optional<ProcStat> ProcStat::parse(const QByteArray& text)
{
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // After ")": field 3 (state) is the first.
    const QList<QByteArray> rest = text.mid(close + 1).simplified().split(' ');
    // Field 22 sits at index 19, so 20 entries keep every at() below in range.
    if (rest.size() < 20)
        return std::nullopt;
    ProcStat stat;
    // For "7 (a) b) S" the name comes out as "a) b".
    stat.comm = QString::fromUtf8(text.mid(open + 1, close - open - 1));
    stat.flags = rest.at(9 - 3).toULongLong();
    bool a = false, b = false, c = false;
    const quint64 utime = rest.at(14 - 3).toULongLong(&a);
    const quint64 stime = rest.at(15 - 3).toULongLong(&b);
    stat.startTicks = rest.at(22 - 3).toULongLong(&c);
    if (!(a && b && c))
        return std::nullopt;
    stat.cpuTicks = utime + stime;
    return stat;
}

} // namespace os
