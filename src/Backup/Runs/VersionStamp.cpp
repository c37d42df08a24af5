/*
 * Turns moments into folder stamps and back, and picks the expired ones from a listing. Parsing
 * leans on formatting: a name counts as a stamp only if the moment read from it formats back to
 * the same text.
 */
#include "Backup/Runs/VersionStamp.h"

#include <QLocale>
#include <QRegularExpression>

namespace VersionStamp {

namespace {
const QString stampFormat = QStringLiteral("yyyyMMdd-HHmmss");
}

QString format(const QDateTime& moment)
{
    return QLocale::c().toString(moment.toLocalTime(), stampFormat);
}

std::optional<QDateTime> versionFolderDate(const QString& listed)
{
    QString name = listed;
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    if (name.size() != 15)
        return std::nullopt;
    // The length test above matters here too, since "$" would also match before a final line feed.
    static const QRegularExpression shape(QStringLiteral("^[0-9]{8}-[0-9]{6}$"));
    if (!shape.match(name).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QLocale::c().toDateTime(name, stampFormat);
    if (!parsed.isValid())
        return std::nullopt;
    // A time skipped by a clock change would come back as another one.
    if (format(parsed) != name)
        return std::nullopt;
    return parsed;
}

QStringList expiredVersionFolders(const QStringList& names, const QDateTime& now, std::optional<int> keepDays)
{
    if (!keepDays || *keepDays <= 0)
        return {};
    // With keepDays 7 and now at 10 March 12:00:00, the cut-off is 3 March 12:00:00:
    // 20240303-115959 expires, 20240303-120000 stays.
    const QDateTime cutOff = now.toLocalTime().addDays(-*keepDays);
    if (!cutOff.isValid())
        return {};
    QStringList out;
    for (QString name : names) {
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        const auto date = versionFolderDate(name);
        // A name that is no stamp has no date and is never reported as expired.
        if (date && *date < cutOff)
            out.append(name);
    }
    return out;
}

} // namespace VersionStamp
