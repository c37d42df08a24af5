#pragma once
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where windows and popups go on a screen. Pure rules over rectangles, so
// every edge and screen size can be checked without a display.
namespace QORPlacement {

// The client geometry a top-level window opens with inside `available` (the
// screen less its panels), given the margins its frame adds. The saved
// geometry is kept where its frame still fits; otherwise its size, or
// `preferred` when nothing was saved, is shrunk to fit (never below
// `minimum`) and the window is moved inside, a new one centred.
QRect windowGeometry(const QRect& available, const QMargins& frame, const QSize& preferred, const QSize& minimum,
                     const std::optional<QRect>& saved = std::nullopt);

// The top-left corner of a popup of `size` opened from `anchor` (the icon or
// the point clicked). It opens below the anchor, starting at its left edge,
// where there is room; above it, or ending at its right edge, where there is
// not and more room is on that side (a tray at the bottom or right edge), so
// it does not cover what it came from. Then it is kept within `available`,
// its top-left showing first when it is larger than that.
QPoint popupPosition(const QSize& size, const QRect& anchor, const QRect& available);

// The top-left corner of a window of `size` (its frame included) centred
// over `over`, then kept within `available`.
QPoint centredOver(const QSize& size, const QRect& over, const QRect& available);

} // namespace QORPlacement
