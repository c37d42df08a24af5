/*
 * Defines the palette's accessors through one macro, each holding a function-local static QColor
 * that make() builds from fractions and handing out a reference to it. Because the colour is built
 * inside the call, a static initialiser elsewhere can ask for a token without depending on the
 * order in which source files are initialised.
 */
#include "SharedUI/QORColorToken.h"

QColor QORColorToken::make(double red, double green, double blue)
{
    // Channels run from 0 to 1, not 0 to 255, and alpha is fixed at opaque.
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

// Each token is built on first use (thread-safe static) and shared afterwards.
#define QOR_TOKEN(name, r, g, b) \
    const QColor& QORColorToken::name() { static const QColor c = make(r, g, b); return c; }

// Multiply by 255 for the 8-bit value: 0.9686, 0.7216 and 0.2941 come to about 247, 184 and 75.
QOR_TOKEN(amber300, 0.9686, 0.7216, 0.2941)
QOR_TOKEN(amber800, 0.6314, 0.302, 0)
QOR_TOKEN(blue400, 0.2431, 0.6275, 1)
QOR_TOKEN(blue800, 0.1059, 0.3098, 0.5098)
QOR_TOKEN(blue600, 0.1412, 0.3961, 0.8392)
QOR_TOKEN(ice100, 0.9176, 0.9412, 0.9843)
QOR_TOKEN(ice300, 0.6627, 0.7216, 0.8471)
QOR_TOKEN(ice500, 0.4784, 0.5373, 0.6627)
QOR_TOKEN(slate300, 0.6824, 0.7176, 0.7843)
QOR_TOKEN(slate700, 0.1961, 0.2824, 0.4588)
QOR_TOKEN(gold300, 0.9098, 0.7608, 0.3529)
QOR_TOKEN(gold500, 0.7216, 0.5725, 0.2275)
QOR_TOKEN(gold700, 0.5412, 0.4275, 0.1216)
QOR_TOKEN(green300, 0.2431, 0.8353, 0.5961)
QOR_TOKEN(green700, 0.0549, 0.4784, 0.3216)
QOR_TOKEN(navy700, 0.0941, 0.149, 0.2627)
QOR_TOKEN(navy950, 0.0235, 0.051, 0.1216)
QOR_TOKEN(navy900, 0.0392, 0.0863, 0.1882)
QOR_TOKEN(navy800, 0.0627, 0.1176, 0.2353)
QOR_TOKEN(white, 1, 1, 1)
QOR_TOKEN(gray50, 0.9686, 0.9686, 0.9804)
QOR_TOKEN(gray100, 0.9451, 0.949, 0.9608)
QOR_TOKEN(gray150, 0.9294, 0.9333, 0.949)
QOR_TOKEN(gray200, 0.902, 0.9059, 0.9216)
QOR_TOKEN(gray500, 0.4196, 0.4471, 0.502)
QOR_TOKEN(gray600, 0.2941, 0.3333, 0.3882)
QOR_TOKEN(gray900, 0.0667, 0.0941, 0.1529)
QOR_TOKEN(red300, 0.9765, 0.4392, 0.4)
QOR_TOKEN(red600, 0.7608, 0.2627, 0.2196)
QOR_TOKEN(violet200, 0.6471, 0.651, 1)
QOR_TOKEN(violet300, 0.5451, 0.5529, 0.9686)
QOR_TOKEN(violet500, 0.3333, 0.3451, 0.8902)
QOR_TOKEN(violet600, 0.2745, 0.2863, 0.8118)

#undef QOR_TOKEN
