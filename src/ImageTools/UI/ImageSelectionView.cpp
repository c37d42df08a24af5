/*
 * Shows the batch's selected image: a painted preview, then lines for the name, the sizes and the
 * bytes, with a badge for each option in force. The constructor lays out the fixed widgets once,
 * and refresh() later reads the batch and rewrites their contents. Badges are the exception, being
 * deleted and rebuilt on each refresh. Full name and output strings are kept apart from the
 * labels, so elide() can shorten them afresh whenever the width changes. Nothing here listens to
 * the batch, so the owner has to call refresh() after a change.
 */
#include "ImageTools/UI/ImageSelectionView.h"

#include "App/Format/QORFormat.h"
#include "ImageTools/ImageBatch.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

// The preview area: a dark rounded panel with the image fitted inside.
class ImagePreviewCanvas : public QWidget {
public:
    using QWidget::QWidget;
    // A null image is allowed: it drops the old picture and makes paintEvent() draw the
    // placeholder text instead.
    void setImage(const QImage& image)
    {
        m_image = image;
        update();
    }
    bool hasImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, QORTheme::insetFill(0.25).color());
        if (m_image.isNull()) {
            painter.setFont(QORType::textStyle(QORTextStyle::caption));
            painter.setPen(QORTheme::textSecondary().color());
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Preview unavailable"));
            return;
        }
        // The 6 pixel inset keeps the picture clear of the panel's edge and rounded corners.
        const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
        // Fits the whole image and enlarges small ones too. On a 412×212 canvas the area is
        // 400×200, so an 800×600 image becomes about 267×200 and is centred with roughly 67 free
        // pixels on either side of it inside the area.
        QSizeF size = QSizeF(m_image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                            size.height());
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

namespace {
// Makes an empty monospaced label owned by parent; refresh() supplies the text. Of the styles,
// caption2 alone alters the font, by a factor of 10/11, so an 11 point base would become 10
// points.
QORLabel* mono(QWidget* parent, QORTextStyle style, const QORDynamicColor& color)
{
    QFont font = QORTheme::monoCaption();
    if (style == QORTextStyle::caption2)
        font.setPointSizeF(font.pointSizeF() * 10.0 / 11.0);
    return new QORLabel({}, font, color, parent);
}

QLabel* symbol(const QString& name, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The pixmap is rendered for the parent's pixel ratio at this moment, which keeps it sharp on
    // high-density screens.
    label->setPixmap(QORSymbol::pixmap(name, size, QORTheme::textSecondary().color(), parent->devicePixelRatioF()));
    return label;
}

// A change badge: symbol and text on an accent capsule.
QWidget* badge(const QString& text, const QString& symbolName, QWidget* parent)
{
    auto* box = new QWidget(parent);
    // The style sheet selects by this name, so the capsule background applies to the box and not
    // to the icon and label inside it.
    box->setObjectName(QStringLiteral("badge"));
    box->setAttribute(Qt::WA_StyledBackground);
    const QColor fill = QORTheme::accent().color(0.18);
    box->setStyleSheet(QStringLiteral("#badge { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                           .arg(fill.red())
                           .arg(fill.green())
                           .arg(fill.blue())
                           .arg(fill.alphaF()));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(5, 1, 5, 1);
    row->setSpacing(3);
    auto* icon = new QLabel(box);
    icon->setPixmap(QORSymbol::pixmap(symbolName, 10, QORTheme::textPrimary().color(), box->devicePixelRatioF()));
    row->addWidget(icon);
    QFont font = QORType::textStyle(QORTextStyle::caption2);
    auto* label = new QORLabel(text, font, QORTheme::textPrimary(), box);
    // badges() finds the text by this name, because the icon beside it is a QLabel as well.
    label->setObjectName(QStringLiteral("badgeText"));
    row->addWidget(label);
    return box;
}
} // namespace

ImageSelectionView::ImageSelectionView(ImageBatch& batch, int minPreviewHeight, QWidget* parent)
    : QWidget(parent), m_batch(batch), m_canvas(new ImagePreviewCanvas(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_canvas->setMinimumHeight(minPreviewHeight);
    m_canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch of 1 gives spare height to the preview, while the text lines below keep their
    // natural height.
    column->addWidget(m_canvas, 1);

    m_lines = new QWidget(this);
    auto* lines = new QVBoxLayout(m_lines);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    QFont nameFont = QORType::textStyle(QORTextStyle::callout, QFont::Medium);
    m_name = new QORLabel({}, nameFont, QORTheme::textPrimary(), m_lines);
    m_name->setAlignment(Qt::AlignCenter);
    lines->addWidget(m_name);

    auto* sizes = new QHBoxLayout;
    sizes->setSpacing(6);
    // This stretch and its twin at the end keep the sizes centred as a group.
    sizes->addStretch(1);
    m_original = mono(m_lines, QORTextStyle::caption, QORTheme::textSecondary());
    sizes->addWidget(m_original);
    sizes->addWidget(symbol(QStringLiteral("arrow.right"), 10, m_lines));
    m_target = mono(m_lines, QORTextStyle::caption, QORTheme::accent());
    sizes->addWidget(m_target);
    m_output = mono(m_lines, QORTextStyle::caption, QORTheme::textSecondary());
    sizes->addWidget(m_output);
    sizes->addStretch(1);
    lines->addLayout(sizes);

    // Kept as a member because refresh() inserts badges here. The closing stretch must stay last,
    // since the insert position is counted back from it.
    m_badgeRow = new QHBoxLayout;
    m_badgeRow->setSpacing(6);
    m_badgeRow->addStretch(1);
    m_sourceBytes = mono(m_lines, QORTextStyle::caption2, QORTheme::textSecondary());
    m_badgeRow->addWidget(m_sourceBytes);
    m_badgeRow->addWidget(symbol(QStringLiteral("arrow.right"), 10, m_lines));
    m_estimate = mono(m_lines, QORTextStyle::caption2, QORTheme::accent());
    m_badgeRow->addWidget(m_estimate);
    m_badgeRow->addStretch(1);
    lines->addLayout(m_badgeRow);
    column->addWidget(m_lines);
    // Runs last because it writes to the labels and the badge row created above.
    refresh();
}

void ImageSelectionView::refresh()
{
    const auto item = m_batch.selectedItem();
    const auto row = m_batch.selectedPreviewRow();
    m_lines->setVisible(item.has_value());
    m_canvas->setVisible(item.has_value());
    // Deleting a widget also takes it out of its layout, so the row is back to its five fixed
    // entries before new badges are added. The list must be cleared at once, or it would hold
    // dangling pointers.
    qDeleteAll(m_badges);
    m_badges.clear();
    // Without a selection the preview and lines are already hidden. The image is dropped too, so
    // hasPreview() turns false.
    if (!item || !row) {
        m_canvas->setImage({});
        return;
    }
    m_canvas->setImage(m_batch.previewImage(*item, ImageBatch::previewBound));
    m_fullName = row->name;
    m_original->setText(QStringLiteral("%1×%2").arg(row->originalDimensions.width).arg(row->originalDimensions.height));
    m_target->setText(QStringLiteral("%1×%2").arg(row->targetDimensions.width).arg(row->targetDimensions.height));
    m_fullOutput = QStringLiteral("· ") + row->outputName;
    m_sourceBytes->setText(QORFormat::bytes(row->originalByteSize));
    const auto estimate = m_batch.estimatedBytes();
    // An absent estimate is shown in the secondary colour as still pending; the accent colour is
    // set again once a number arrives.
    if (estimate) {
        m_estimate->setText(QStringLiteral("~") + QORFormat::bytes(*estimate));
        m_estimate->setTextColor(QORTheme::accent());
    } else {
        m_estimate->setText(QStringLiteral("estimating…"));
        m_estimate->setTextColor(QORTheme::textSecondary());
    }

    const auto& options = m_batch.options();
    const qint64 rotation = ImageTransformOptions::normalizedRotation(options.rotation);
    // The row holds stretch, source bytes, arrow, estimate and stretch, so count is 5 and the
    // first badge goes in at 4. Each insert moves the stretch along and at++ keeps the badges in
    // the order they are added.
    int at = m_badgeRow->count() - 1; // before the closing stretch
    auto addBadge = [&](const QString& text, const QString& symbolName) {
        QWidget* b = badge(text, symbolName, m_lines);
        m_badgeRow->insertWidget(at++, b);
        m_badges << b;
    };
    if (rotation != 0)
        addBadge(QStringLiteral("%1°").arg(rotation), QStringLiteral("rotate.right"));
    if (options.flipHorizontal)
        addBadge(QStringLiteral("Flip H"), QStringLiteral("arrow.left.and.right"));
    if (options.flipVertical)
        addBadge(QStringLiteral("Flip V"), QStringLiteral("arrow.up.and.down"));
    if (options.stripMetadata)
        addBadge(QStringLiteral("No EXIF"), QStringLiteral("eye.slash"));
    // Has to follow the size texts, because the room for the output name is worked out from the
    // widths of those labels.
    elide();
}

// Always shortens from the stored full strings, never from label text, so widening the view brings
// back what was cut.
void ImageSelectionView::elide()
{
    const int width = std::max(40, this->width());
    m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideMiddle, width));
    m_name->setToolTip(m_fullName);
    // With a width of 320 and two size labels of 60 each, 320 - 60 - 60 - 40 leaves 160 for the
    // output name. The floor of 40 keeps the room positive in a very narrow view.
    const int room = std::max(40, width - m_original->sizeHint().width() - m_target->sizeHint().width() - 40);
    m_output->setText(m_output->fontMetrics().elidedText(m_fullOutput, Qt::ElideMiddle, room));
}

void ImageSelectionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elide();
}

QString ImageSelectionView::nameText() const
{
    return m_fullName;
}

QString ImageSelectionView::sizesText() const
{
    // Uses the stored output name, so the result does not depend on how much the label was
    // shortened.
    return m_original->text() + QStringLiteral(" → ") + m_target->text() + QLatin1Char(' ') + m_fullOutput;
}

QString ImageSelectionView::bytesText() const
{
    return m_sourceBytes->text() + QStringLiteral(" → ") + m_estimate->text();
}

QStringList ImageSelectionView::badges() const
{
    QStringList out;
    for (QWidget* b : m_badges) {
        if (auto* label = b->findChild<QLabel*>(QStringLiteral("badgeText")))
            out << label->text();
    }
    return out;
}

bool ImageSelectionView::hasPreview() const
{
    // False when nothing is selected, and also when the batch returned a null preview for the
    // selected image.
    return m_canvas->hasImage();
}

QWidget* ImageSelectionView::previewCanvas() const
{
    return m_canvas;
}

QWidget* ImageSelectionView::estimateLabel() const
{
    return m_estimate;
}
