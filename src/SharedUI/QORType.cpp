#include "SharedUI/QORType.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace {

// Sizes are given in logical pixels; Qt's point sizes assume 96 logical dots
// per inch, so a pixel is three quarters of a point.
constexpr double kPointsPerPixel = 72.0 / 96.0;

QFont sized(const QString& family, double size, QFont::Weight weight)
{
    QFont f(family);
    f.setPointSizeF(size * kPointsPerPixel);
    f.setWeight(weight);
    f.setKerning(true);
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

} // namespace

QString QORType::family(QORFontDesign design)
{
    switch (design) {
    case QORFontDesign::monospaced:
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    case QORFontDesign::serif:
        return QStringLiteral("serif");
    case QORFontDesign::standard:
    case QORFontDesign::rounded:
        break;
    }
    // No rounded face ships with the desktop; the sans face stands in.
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont QORType::system(double size, QFont::Weight weight)
{
    return sized(family(QORFontDesign::standard), size, weight);
}

QFont QORType::make(QFont::Weight weight, double size)
{
    return system(size, weight);
}

QFont QORType::body() { return make(QFont::Normal, bodySize); }
QFont QORType::caption() { return make(QFont::Normal, captionSize); }
QFont QORType::callout() { return make(QFont::Normal, calloutSize); }
QFont QORType::heading() { return make(QFont::DemiBold, headingSize); }
QFont QORType::title() { return make(QFont::DemiBold, titleSize); }

QFont QORType::metric()
{
    return metric(metricSize, QFont::Normal);
}

QFont QORType::metric(double size, QFont::Weight weight)
{
    // DejaVu Sans draws every digit at the same advance, so counters do not
    // jitter as they change (Qt offers no switch for tabular figures).
    QFont f = sized(QStringLiteral("DejaVu Sans"), size, weight);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

const QFont& QORType::sectionLabel()
{
    static const QFont font = make(QFont::DemiBold, sectionLabelSize);
    return font;
}

QFont QORType::textStyle(QORTextStyle style, QFont::Weight weight)
{
    switch (style) {
    case QORTextStyle::title3: return system(15, weight);
    case QORTextStyle::headline: return system(13, weight);
    case QORTextStyle::body: return system(bodySize, weight);
    case QORTextStyle::callout: return system(calloutSize, weight);
    case QORTextStyle::subheadline: return system(11.5, weight);
    case QORTextStyle::caption: return system(11, weight);
    case QORTextStyle::caption2: return system(10.5, weight);
    }
    return system(bodySize, weight);
}

QFont QORType::textStyle(QORTextStyle style)
{
    return textStyle(style, style == QORTextStyle::headline ? QFont::DemiBold : QFont::Normal);
}
