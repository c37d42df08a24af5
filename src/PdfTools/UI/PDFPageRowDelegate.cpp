/*
 * Paints one page row from left to right: the thumbnail frame, the title with a second line for a
 * turned page, and the selection mark, over a tint when selected. Everything shown is read from
 * the model's roles, and the positions are worked out afresh from the row's rectangle on each
 * call. Until a thumbnail is there, a grey box of the same size takes its place, so its arrival
 * shifts nothing.
 */
#include "PdfTools/UI/PDFPageRowDelegate.h"

#include "PdfTools/UI/PDFPageListModel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QImage>
#include <algorithm>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal leading = 8;
constexpr qreal spacing = 12;
constexpr qreal markSize = 18;
} // namespace

QSize PDFPageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The width follows the offered rectangle but does not fall below 200: 0 gives 200, 340 stays
    // 340.
    return {std::max(option.rect.width(), 200), rowHeight};
}

void PDFPageRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // One pixel is left free above and below, which keeps the tints of two neighbouring selected
    // rows apart.
    const QRectF row = QRectF(option.rect).adjusted(0, 1, 0, -1);
    const bool selected = index.data(PDFPageListModel::SelectedRole).toBool();
    if (selected) {
        QPainterPath wash;
        wash.addRoundedRect(row, 6, 6);
        painter->fillPath(wash, QORTheme::accent().color(0.18));
    }

    const QSizeF thumbSize = PDFPageListModel::thumbnailSize();
    const QRectF frame(row.left() + leading, row.center().y() - thumbSize.height() / 2, thumbSize.width(),
                       thumbSize.height());
    QPainterPath outline;
    outline.addRoundedRect(frame, 4, 4);
    const QVariant thumbnail = index.data(PDFPageListModel::ThumbnailRole);
    // A thumbnail still missing comes as an invalid variant; a null image is tested for as well,
    // so both end in the grey box.
    if (thumbnail.canConvert<QImage>() && !thumbnail.value<QImage>().isNull()) {
        const QImage image = thumbnail.value<QImage>();
        painter->fillPath(outline, Qt::white);
        // Fits the whole page into the frame without distorting it. A sideways page of 80 by 40
        // becomes 56 by 28 in the 56 by 72 frame and is centred with 22 above and below.
        const QSizeF shown = (QSizeF(image.size()) / image.devicePixelRatio()).scaled(frame.size(), Qt::KeepAspectRatio);
        const QRectF target(frame.center().x() - shown.width() / 2, frame.center().y() - shown.height() / 2,
                            shown.width(), shown.height());
        painter->save();
        // The clip rounds the image's corners to match the frame. It is dropped again before the
        // border is drawn, since it would cut away the outer half of that line.
        painter->setClipPath(outline);
        painter->drawImage(target, image);
        painter->restore();
        painter->setPen(QPen(QORTheme::border().color(), 1));
        painter->drawPath(outline);
    } else {
        painter->fillPath(outline, QColor(128, 128, 128, int(255 * 0.3)));
    }

    const qreal textLeft = frame.right() + spacing;
    const QRectF mark(row.right() - leading - markSize, row.center().y() - markSize / 2, markSize, markSize);
    // The text gets what lies between frame and mark. In a row from x 0 to 300 it starts at 8 + 56
    // + 12 = 76, the mark starts at 274, and 274 - 12 - 76 leaves 186.
    const qreal textWidth = mark.left() - spacing - textLeft;
    const QFont titleFont = QORType::textStyle(QORTextStyle::callout, QFont::Medium);
    const QFontMetricsF titleMetrics(titleFont);
    const qint64 rotation = index.data(PDFPageListModel::RotationRole).toLongLong();
    const QFont detailFont = QORType::textStyle(QORTextStyle::caption2);
    const QFontMetricsF detailMetrics(detailFont);
    // Counting the second line only for a turned page keeps the text centred either way: heights
    // of 16 and 13 make a block of 32, starting 16 above the middle.
    const qreal blockHeight = titleMetrics.height() + (rotation != 0 ? 3 + detailMetrics.height() : 0);
    qreal y = row.center().y() - blockHeight / 2;
    painter->setFont(titleFont);
    painter->setPen(QORTheme::textPrimary().color());
    const QString title = QStringLiteral("Page %1").arg(index.data(PDFPageListModel::PositionRole).toInt() + 1);
    painter->drawText(QRectF(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
    if (rotation != 0) {
        y += titleMetrics.height() + 3;
        painter->setFont(detailFont);
        painter->setPen(QORTheme::textSecondary().color());
        painter->drawText(QRectF(textLeft, y, textWidth, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          QStringLiteral("Rotated %1°").arg(rotation));
    }

    if (selected)
        QORSymbol::paint(*painter, mark, QStringLiteral("checkmark.circle.fill"), QORTheme::accent().color());
    else
        QORSymbol::paint(*painter, mark, QStringLiteral("circle"), QORTheme::textSecondary().color());
    painter->restore();
}
