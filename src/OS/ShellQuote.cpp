/*
 * Quotes a value as one shell word: it's becomes 'it'\''s', empty becomes ''.
 */
#include "OS/ShellQuote.h"

namespace os {

QString shellQuoted(const QString& value)
{
    QString inner = value;
    inner.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

} // namespace os
