/*
 * Maps a symbol name to an icon file, reads that file's SVG text, recolours it and rasterises it
 * into a square pixmap. Every drawing path ends in QORSymbol::pixmap(), which keeps finished
 * images in QPixmapCache, so the SVG is parsed only on a cache miss. Icons made by icon() hold an
 * engine that asks for its tint at each draw and then takes the same path. The name table and the
 * SVG texts are static and filled on demand; the text cache has no lock, so drawing belongs on the
 * GUI thread.
 */
#include "SharedUI/QORSymbol.h"

#include "SharedUI/QORDynamicColor.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtMath>

#include <functional>
#include <utility>

// The icons live in the UI library's resources; a static library's resources
// must be registered by a call before first use.
static void initKitResources()
{
    // The macro declares an external function, so it has to expand in the global namespace; that
    // is why this helper stands outside the anonymous one below.
    Q_INIT_RESOURCE(resources);
}

namespace {

// One row of the lookup. Several symbols may share a file: "film" and "film.stack" both draw
// "movie".
struct SymbolFile {
    const char* symbol;
    const char* file;
};

// Symbol name -> icon file (without ".svg") in resources/icons.
constexpr SymbolFile kSymbols[] = {
    {"archivebox",                        "archive"},
    {"archivebox.fill",                   "archive-filled"},
    {"arrow.down",                        "arrow-down"},
    {"arrow.down.circle",                 "circle-arrow-down"},
    {"arrow.down.circle.fill",            "circle-arrow-down-filled"},
    {"arrow.down.doc",                    "file-download"},
    {"arrow.left.and.right",              "arrows-horizontal"},
    {"arrow.right",                       "arrow-right"},
    {"arrow.triangle.2.circlepath",       "refresh"},
    {"arrow.up",                          "arrow-up"},
    {"arrow.up.and.down",                 "arrows-vertical"},
    {"arrow.up.circle",                   "circle-arrow-up"},
    {"arrow.up.left.and.arrow.down.right","arrows-diagonal"},
    {"arrow.uturn.backward",              "arrow-back-up"},
    {"arrow.uturn.forward",               "arrow-forward-up"},
    {"calendar.badge.exclamationmark",    "calendar-exclamation"},
    {"captions.bubble",                   "badge-cc"},
    {"character.cursor.ibeam",            "cursor-text"},
    {"checkmark",                         "check"},
    {"checkmark.circle",                  "circle-check"},
    {"checkmark.circle.fill",             "circle-check-filled"},
    {"checkmark.seal.fill",               "rosette-discount-check-filled"},
    {"checkmark.shield",                  "shield-check"},
    {"checkmark.square",                  "square-check"},
    {"checkmark.square.fill",             "square-check-filled"},
    {"chevron.down",                      "chevron-down"},
    {"chevron.right",                     "chevron-right"},
    {"circle",                            "circle"},
    {"circle.dashed",                     "circle-dashed"},
    {"circle.lefthalf.filled",            "circle-half-2"},
    {"clock",                             "clock"},
    {"clock.arrow.circlepath",            "history"},
    {"clock.badge.exclamationmark",       "clock-exclamation"},
    {"cpu",                               "cpu"},
    {"crop",                              "crop"},
    {"doc",                               "file"},
    {"doc.badge.arrow.up",                "file-upload"},
    {"doc.badge.plus",                    "file-plus"},
    {"doc.on.clipboard",                  "clipboard-text"},
    {"doc.on.doc",                        "copy"},
    {"doc.richtext",                      "file-type-pdf"},
    {"doc.text",                          "file-text"},
    {"doc.text.magnifyingglass",          "file-search"},
    {"eject",                             "player-eject"},
    {"exclamationmark.circle",            "alert-circle"},
    {"exclamationmark.circle.fill",       "alert-circle-filled"},
    {"exclamationmark.triangle",          "alert-triangle"},
    {"exclamationmark.triangle.fill",     "alert-triangle-filled"},
    {"externaldrive",                     "database"},
    {"externaldrive.badge.icloud",        "cloud-upload"},
    {"externaldrive.badge.plus",          "database-plus"},
    {"externaldrive.badge.questionmark",  "database-question"},
    {"eye.slash",                         "eye-off"},
    {"eyedropper",                        "color-picker"},
    {"film",                              "movie"},
    {"film.stack",                        "movie"},
    {"folder",                            "folder"},
    {"gauge",                             "gauge"},
    {"gearshape",                         "settings"},
    {"hand.raised",                       "hand-stop"},
    {"hourglass",                         "hourglass"},
    {"house",                             "home"},
    {"info.circle",                       "info-circle"},
    {"internaldrive",                     "server-2"},
    {"internaldrive.fill",                "server-2-filled"},
    {"key",                               "key"},
    {"key.fill",                          "key-filled"},
    {"largecircle.fill.circle",           "circle-dot"},
    {"link",                              "link"},
    {"list.bullet",                       "list"},
    {"list.bullet.rectangle",             "list-details"},
    {"lock.fill",                         "lock-filled"},
    {"lock.open",                         "lock-open"},
    {"magnifyingglass",                   "search"},
    {"memorychip",                        "cpu-2"},
    {"menubar.rectangle",                 "layout-navbar"},
    {"minus.circle",                      "circle-minus"},
    {"minus.magnifyingglass",             "zoom-out"},
    {"minus.square.fill",                 "square-minus-filled"},
    {"moon",                              "moon"},
    {"music.note.list",                   "playlist"},
    {"network",                           "network"},
    {"number",                            "hash"},
    {"paintpalette",                      "palette"},
    {"pause.circle",                      "circle-pause"},
    {"photo",                             "photo"},
    {"photo.badge.plus",                  "photo-plus"},
    {"photo.on.rectangle.angled",         "library-photo"},
    {"pin",                               "pin"},
    {"pin.fill",                          "pin-filled"},
    {"play.rectangle",                    "player-play"},
    {"plus.forwardslash.minus",           "file-diff"},
    {"plus.magnifyingglass",              "zoom-in"},
    {"plus.rectangle.on.folder",          "folder-plus"},
    {"plusminus",                         "plus-minus"},
    {"qrcode",                            "qrcode"},
    {"qrcode.viewfinder",                 "scan"},
    {"rotate.left",                       "rotate"},
    {"rotate.right",                      "rotate-clockwise"},
    {"scissors",                          "scissors"},
    {"scope",                             "crosshair"},
    {"slash.circle",                      "circle-off"},
    {"slider.horizontal.3",               "adjustments-horizontal"},
    {"sparkles",                          "sparkles"},
    {"square",                            "square"},
    {"square.and.arrow.down",             "device-floppy"},
    {"square.and.arrow.down.on.square",   "file-import"},
    {"square.and.arrow.up",               "upload"},
    {"square.and.arrow.up.on.square",     "file-export"},
    {"square.grid.2x2",                   "layout-grid"},
    {"square.resize",                     "resize"},
    {"square.split.2x1",                  "layout-columns"},
    {"sun.max",                           "sun"},
    {"tag",                               "tag"},
    {"text.alignleft",                    "align-left"},
    {"text.bubble",                       "message-2"},
    {"text.viewfinder",                   "text-scan-2"},
    {"textformat",                        "typography"},
    {"textformat.abc",                    "abc"},
    {"trash",                             "trash"},
    {"tray.and.arrow.down",               "download"},
    {"viewfinder",                        "scan"},
    {"wand.and.stars",                    "wand"},
    {"waveform",                          "waveform"},
    {"waveform.badge.mic",                "microphone"},
    {"waveform.path.ecg",                 "activity"},
    {"wrench.and.screwdriver",            "tools"},
    {"xmark",                             "x"},
    {"xmark.circle.fill",                 "circle-x-filled"},
};

// Deliberately absent from the symbol column above, so isKnown() can still tell a placeholder from
// a real match.
const QString kFallbackFile = QStringLiteral("square-dot");

// Built on the first call and constant afterwards. Resource registration happens here because each
// lookup passes through this function before an icon file is opened.
const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> map = [] {
        initKitResources();
        QHash<QString, QString> m;
        // insert() replaces an existing key, so if a symbol were listed twice the later row would
        // win.
        for (const auto& entry : kSymbols)
            m.insert(QString::fromLatin1(entry.symbol), QString::fromLatin1(entry.file));
        return m;
    }();
    return map;
}

// Cannot fail: "film" gives "movie", and a name missing from the table gives "square-dot".
QString fileFor(const QString& symbolName)
{
    return table().value(symbolName, kFallbackFile);
}

// The raw SVG text of one icon file, read once.
const QByteArray& svgSource(const QString& file)
{
    // Keyed by file, not symbol. Use the returned reference before the next call, since a later
    // insert may move the entries.
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(file);
    if (it == cache.end()) {
        QFile f(QStringLiteral(":/icons/%1.svg").arg(file));
        QByteArray data;
        // A file that cannot be opened leaves the data empty. That empty result is cached too, so
        // the file is not tried again, and render() draws nothing for it.
        if (f.open(QIODevice::ReadOnly))
            data = f.readAll();
        it = cache.insert(file, data);
    }
    return *it;
}

// The icons are drawn with 2-unit strokes on a 24-unit grid; at the small sizes
// of chips and captions that falls under one pixel, so thin strokes are widened
// to stay legible.
QByteArray tinted(const QByteArray& source, const QColor& tint, int size)
{
    // Work on a copy; the cached source must keep its "currentColor" marks for the next tint.
    QByteArray svg = source;
    // HexRgb drops the alpha, which render() applies as painter opacity instead.
    const QByteArray colour = tint.name(QColor::HexRgb).toLatin1();
    svg.replace("currentColor", colour);
    // Size 13 gives 28 / 13 = 2.15 units; size 12 would give 2.33 and is capped at 2.30, as is
    // everything smaller. The lower bound keeps zero out of the division. Only the exact attribute
    // text is replaced, so other stroke widths stay as drawn.
    if (size > 0 && size < 14) {
        const double width = qMin(2.3, 2.0 * 14.0 / size);
        svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(width, 'f', 2) + '"');
    }
    return svg;
}

// The target is in device pixels, while logicalSize only selects the stroke width. A 12 px symbol
// at ratio 2 fills a 24 by 24 target yet still gets the wider stroke of size 12.
void render(QPainter& painter, const QRectF& target, const QString& file, const QColor& tint, int logicalSize)
{
    const QByteArray& source = svgSource(file);
    if (source.isEmpty())
        return;
    QSvgRenderer renderer(tinted(source, tint, logicalSize));
    if (!renderer.isValid())
        return;
    painter.save();
    // Multiplied, not assigned, so an opacity already set on the painter still counts.
    painter.setOpacity(painter.opacity() * tint.alphaF());
    renderer.render(&painter, target);
    painter.restore();
}

// Lets QIcon draw symbols at whatever size, mode and scale it is asked for, instead of from a
// fixed set of pixmaps. The on/off state has no effect on the image.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, std::function<QColor()> tint)
        : m_name(std::move(name)), m_tint(std::move(tint)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QORSymbol::paint(*painter, rect, m_name, tintFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // Qt hands over the size in device pixels.
        const qreal ratio = scale > 0 ? scale : 1.0;
        // A 48 by 32 request at scale 2 takes the smaller side, 32, and becomes 16 logical pixels,
        // which pixmap() turns back into 32 device pixels. An odd 15 at scale 2 rounds from 7.5 to
        // 8 and yields 16.
        const int side = qMax(1, qRound(qMin(size.width(), size.height()) / ratio));
        return QORSymbol::pixmap(m_name, side, tintFor(mode), ratio);
    }

    // Reports the square that is really drawn, so a wide request does not claim empty space beside
    // the symbol.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }

    // QIcon calls this when a shared icon must detach; the caller owns the new engine.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_tint); }
    QString key() const override { return QStringLiteral("QORSymbol"); }

private:
    QColor tintFor(QIcon::Mode mode) const
    {
        // Asked on each draw rather than stored, which is how a dynamic tint picks up a change of
        // appearance.
        QColor c = m_tint();
        // Scales the tint's own alpha: 0.8 becomes 0.36. Other modes use the tint unchanged.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.45);
        return c;
    }

    QString m_name;
    // Must hold a callable, because tintFor() invokes it without a check; both icon() overloads
    // supply one.
    std::function<QColor()> m_tint;
};

} // namespace

// QIcon takes ownership of the engine.
QIcon QORSymbol::icon(const QString& symbolName, const QColor& tint)
{
    return QIcon(new SymbolIconEngine(symbolName, [tint] { return tint; }));
}

// The lambda keeps its own copy of the dynamic colour, so the icon may outlive the caller's
// object; color() is resolved only when drawing.
QIcon QORSymbol::icon(const QString& symbolName, const QORDynamicColor& tint)
{
    return QIcon(new SymbolIconEngine(symbolName, [tint] { return tint.color(); }));
}

QPixmap QORSymbol::pixmap(const QString& symbolName, int size, const QColor& tint, qreal devicePixelRatio)
{
    // A zero or negative size would make a null pixmap that cannot be painted on.
    size = qMax(1, size);
    // Written as a negation so that NaN is caught along with zero and negative ratios.
    if (!(devicePixelRatio > 0))
        devicePixelRatio = 1.0;
    const QString file = fileFor(symbolName);
    // Everything that changes the image is in the key, e.g. "qorsym:refresh:16:ff0000ff:2" for
    // opaque blue. Using the file name lets symbols that share a file share the pixmap, and the
    // tint's alpha keeps disabled images apart from normal ones.
    const QString key = QStringLiteral("qorsym:%1:%2:%3:%4")
                            .arg(file)
                            .arg(size)
                            .arg(tint.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    // Rounded up so a fractional ratio never loses the last pixel: 15 at 1.25 is 18.75, hence 19.
    const int device = qCeil(size * devicePixelRatio);
    pm = QPixmap(device, device);
    // A new pixmap's contents are undefined; this also leaves a blank image if render() returns
    // early.
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is altered, cached and returned.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        render(p, QRectF(0, 0, device, device), file, tint, size);
    }
    // Set only after painting. With ratio 2 already in place, the device-sized target would be
    // drawn twice too large and cut off.
    pm.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pm);
    return pm;
}

// A 40 by 20 rect at the origin gives side 20 and a square starting at (10, 0).
void QORSymbol::paint(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& tint)
{
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0)
        return;
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // An inactive painter has no device, so fall back to ratio 1.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The pixmap has a whole logical size and is drawn unscaled: a side of 15.6 uses a 16 px image
    // placed at the square's top left corner.
    const QPixmap pm = pixmap(symbolName, qRound(side), tint, dpr);
    painter.drawPixmap(square.topLeft(), pm);
}

// Exact, case-sensitive match.
bool QORSymbol::isKnown(const QString& symbolName)
{
    return table().contains(symbolName);
}

// The lookup also registers the resources, so the returned path can be opened straight away.
QString QORSymbol::resourcePath(const QString& symbolName)
{
    return QStringLiteral(":/icons/%1.svg").arg(fileFor(symbolName));
}

QStringList QORSymbol::knownNames()
{
    QStringList names = table().keys();
    // QHash returns its keys in no fixed order; sorting makes the list repeatable.
    names.sort();
    return names;
}
