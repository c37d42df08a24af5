#pragma once
#include <QColor>

// The raw sRGB palette. Pages never use these directly: they read the
// semantic colours, which pair a light and a dark token.
namespace QORColorToken {
QColor make(double red, double green, double blue);

const QColor& amber300();
const QColor& amber800();
const QColor& blue400();
const QColor& blue800();
const QColor& blue600();
const QColor& ice100();
const QColor& ice300();
const QColor& ice500();
const QColor& slate300();
const QColor& slate700();
const QColor& gold300();
const QColor& gold500();
const QColor& gold700();
const QColor& green300();
const QColor& green700();
const QColor& navy700();
const QColor& navy950();
const QColor& navy900();
const QColor& navy800();
const QColor& white();
const QColor& gray50();
const QColor& gray100();
const QColor& gray150();
const QColor& gray200();
const QColor& gray500();
const QColor& gray600();
const QColor& gray900();
const QColor& red300();
const QColor& red600();
const QColor& violet200();
const QColor& violet300();
const QColor& violet500();
const QColor& violet600();
} // namespace QORColorToken
