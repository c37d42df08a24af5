#include "App/Format/QORFormat.h"

#include <QLocale>

#include <cmath>

namespace {

const QString kDash = QStringLiteral("\u2014");

// Fraction digits per unit: whole kilobytes, one decimal for megabytes, two
// from gigabytes up; trailing zeros are dropped.
struct Unit {
    const char* name;
    int decimals;
};
constexpr Unit kUnits[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};

QString trimmedNumber(double value, int decimals, const QLocale& locale)
{
    // Round half away from zero here; the locale's conversion would round halves to even.
    const double scale = std::pow(10.0, decimals);
    QString text = locale.toString(std::round(value * scale) / scale, 'f', decimals);
    if (decimals > 0) {
        const QString point = locale.decimalPoint();
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

} // namespace

QString QORFormat::bytes(qint64 count)
{
    if (count < 1)
        return kDash;
    const QLocale locale;
    if (count < 1000)
        return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(locale.toString(count));
    double value = double(count);
    int unit = -1;
    constexpr int lastUnit = int(std::size(kUnits)) - 1;
    while (unit < lastUnit) {
        value /= 1000.0;
        ++unit;
        // Move up a unit when rounding would show 1000 or more (999 999 bytes reads 1 MB).
        const double scale = std::pow(10.0, kUnits[unit].decimals);
        if (std::round(value * scale) / scale < 1000.0)
            break;
    }
    return QStringLiteral("%1 %2").arg(trimmedNumber(value, kUnits[unit].decimals, locale),
                                       QLatin1String(kUnits[unit].name));
}

QString QORFormat::rate(double bytesPerSecond)
{
    // 2^63 and more, infinity and NaN cannot become a byte count.
    if (!(bytesPerSecond > 0) || !(bytesPerSecond < 9223372036854775808.0))
        return kDash;
    return bytes(qint64(std::trunc(bytesPerSecond))) + QStringLiteral("/s");
}

QString QORFormat::count(qint64 value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value);
}
