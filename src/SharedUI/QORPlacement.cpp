/*
 * Works out positions from rectangles alone. Unless a saved geometry can be returned as it is,
 * each function first picks a preferred spot and then passes left and top separately through
 * `keepWithin`. Right and bottom limits are computed as left + width and top + height, because
 * QRect::right() and bottom() name the last pixel inside, one less.
 */
#include "SharedUI/QORPlacement.h"

#include <algorithm>

namespace {

// `value` moved so that [value, value + length) lies within [low, high);
// the low end wins when the length does not fit.
int keepWithin(int value, int length, int low, int high)
{
    // With the range 0 to 1000, a length of 300 at 900 moves to 700; a length of 1200 gives -200
    // from the inner min, which the outer max lifts back to 0.
    return std::max(low, std::min(value, high - length));
}

} // namespace

QRect QORPlacement::windowGeometry(const QRect& available, const QMargins& frame, const QSize& preferred,
                                   const QSize& minimum, const std::optional<QRect>& saved)
{
    const QRect room = available.marginsRemoved(frame);
    if (saved && saved->isValid() && room.contains(*saved) && saved->width() >= minimum.width() &&
        saved->height() >= minimum.height())
        return *saved;
    const QSize wanted = saved && saved->isValid() ? saved->size() : preferred;
    // Growing to the minimum comes last, so the minimum wins over the room: 1200 wanted in a room
    // of 1000 with a minimum of 1100 becomes 1000, then 1100.
    const QSize size = wanted.boundedTo(room.size()).expandedTo(minimum);
    QRect placed(QPoint(0, 0), size);
    if (saved && saved->isValid())
        placed.moveTopLeft(saved->topLeft());
    else
        placed.moveCenter(room.center());
    placed.moveLeft(keepWithin(placed.left(), placed.width(), room.left(), room.left() + room.width()));
    placed.moveTop(keepWithin(placed.top(), placed.height(), room.top(), room.top() + room.height()));
    return placed;
}

QPoint QORPlacement::popupPosition(const QSize& size, const QRect& anchor, const QRect& available)
{
    const int right = available.left() + available.width();
    const int bottom = available.top() + available.height();
    // After the anchor where it fits there, else before it where there is
    // more room before than after.
    const auto start = [](int before, int after, int length, int low, int high) {
        if (after + length <= high || high - after >= before - low)
            return after;
        // A popup 200 high from an anchor at 1000 to 1030 on a screen ending at 1040 would need
        // 1230; only 10 lie after against 1000 before, so it starts at 800.
        return before - length;
    };
    // The anchor's edges are swapped here compared with the vertical call, so the popup lines up
    // with the anchor sideways instead of standing beside it.
    const int x = start(anchor.left() + anchor.width(), anchor.left(), size.width(), available.left(), right);
    const int y = start(anchor.top(), anchor.top() + anchor.height(), size.height(), available.top(), bottom);
    return QPoint(keepWithin(x, size.width(), available.left(), right),
                  keepWithin(y, size.height(), available.top(), bottom));
}

QPoint QORPlacement::centredOver(const QSize& size, const QRect& over, const QRect& available)
{
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(over.center());
    return QPoint(keepWithin(placed.left(), size.width(), available.left(), available.left() + available.width()),
                  keepWithin(placed.top(), size.height(), available.top(), available.top() + available.height()));
}
