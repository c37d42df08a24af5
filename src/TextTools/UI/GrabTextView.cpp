/*
 * Builds the page on which a picture is dropped, pasted or chosen and the text read from it can be
 * edited and copied. Pictures and edits go to a GrabTextDocument, and its changed signal runs
 * refresh(), which sets the widgets from the document's state. Edits in the text box travel the
 * other way, straight into the document, and a comparison in refresh() keeps the two from chasing
 * each other. Drags are handled by an event filter on the input card, so the whole card is one
 * drop target. The widgets must exist before the first refresh(), which uses them unchecked.
 */
#include "TextTools/UI/GrabTextView.h"

#include "OS/Pasteboard.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORSegmentBar.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "TextTools/GrabTextDocument.h"
#include "TextTools/UI/TextPanel.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShortcut>

namespace {

// The caption beside the layout picker; refresh() shows one of the two according to the document's
// layout.
const QString positionedCaption = QStringLiteral("Lines sit where they are on the image.");
const QString plainCaption = QStringLiteral("One line per fragment, top to bottom.");

// Decides while a drag is still hovering whether the card should light up. It looks only at the
// kinds of data offered and opens no file, so a URL of any type passes here; the document has the
// final say on the drop.
bool carriesImageOrFile(const QMimeData* mime)
{
    if (!mime)
        return false;
    if (mime->hasUrls() || mime->hasImage())
        return true;
    // Picture data offered only as encoded bytes, such as image/png, is not covered by hasImage(),
    // which looks for Qt's own image format, so the format names are checked too.
    for (const QString& format : mime->formats()) {
        if (format.startsWith(QStringLiteral("image/")))
            return true;
    }
    return false;
}

// The preview: the image scaled to fit, clipped to a rounded rectangle and
// outlined in the border colour, or the accent while a drag hovers.
class ImagePreview : public QWidget {
public:
    explicit ImagePreview(QWidget* parent = nullptr) : QWidget(parent) { setMinimumHeight(60); }

    void setImage(const QImage& image)
    {
        m_image = image;
        // The size hint and the height for a width follow the image's proportions, so the layout
        // has to ask for them again.
        updateGeometry();
        update();
    }
    void setHighlighted(bool highlighted)
    {
        m_highlighted = highlighted;
        update();
    }
    // The width is always 268; only the height follows the image. A 1000 by 500 picture fits as
    // 268 by 134 and gives height 134, while a 500 by 1000 one fits as 110 by 220 and gives 220.
    QSize sizeHint() const override
    {
        if (m_image.isNull())
            return {268, 120};
        const QSize fitted = m_image.size().scaled(268, 220, Qt::KeepAspectRatio);
        return {268, fitted.height()};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Also keeps the division below from meeting a zero width.
        if (m_image.isNull() || m_image.width() == 0)
            return 120;
        // The extra pixel makes up for the fraction that int() cuts off, and 220 caps tall
        // pictures. At width 268, a 1000 by 500 image gives 134 + 1 = 135; a 500 by 1000 one would
        // give 537 and is held to 220.
        return std::min(220, int(double(width) * m_image.height() / m_image.width()) + 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fits the image inside the widget and centres it, leaving equal bands on two sides when
        // the proportions differ. In a widget of 268 by 120, a 500 by 1000 image becomes 60 by 120
        // and starts at x = 104.
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0),
                            QSizeF(fitted));
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        painter.setClipPath(clip);
        painter.drawImage(target, m_image);
        // Clipping ends before the outline is drawn: the pen is centred on the path, so the outer
        // half of the line would otherwise be cut away.
        painter.setClipping(false);
        painter.setPen(QPen(m_highlighted ? QORTheme::accent().color() : QORTheme::border().color(), 1));
        painter.drawPath(clip);
    }

private:
    QImage m_image;
    bool m_highlighted = false;
};

} // namespace

// The order matters: the chooser is set first, build() then creates the widgets, and only after
// that may refresh() run, whether from the signal or from the direct call that shows the
// document's present state.
GrabTextView::GrabTextView(GrabTextDocument& document, QWidget* parent) : QWidget(parent), m_document(document)
{
    // The default way to pick a file, held as a function so that setChooseImage() can put another
    // in its place without a dialog opening.
    m_chooseImage = [](QWidget* parent) {
        QStringList patterns;
        // Each extension is listed in lower and upper case, since name filters can be
        // case-sensitive: an extension "png" yields "*.png *.PNG".
        for (const QString& ext : GrabTextDocument::supportedExtensions())
            patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
        return QORDialogs::chooseOne(parent,
                                     {.kind = QORDialogs::FileChooser::Kind::openFile,
                                      .title = QStringLiteral("Choose Image"),
                                      .nameFilters = {QStringLiteral("Images (%1)").arg(patterns.join(u' '))},
                                      .place = QORDialogs::FileChooser::Place::pictures});
    };
    build();
    connect(&m_document, &GrabTextDocument::changed, this, &GrabTextView::refresh);
    refresh();
}

// Creates every widget and connection once, with no regard to the document's state. Alternatives
// such as the drop zone and the preview are all built side by side, and refresh() decides which
// are visible.
void GrabTextView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(
        QStringLiteral("Grab Text"),
        QStringLiteral("Pull the words out of a screenshot or photo \u2014 on-device, nothing uploaded."),
        QStringLiteral("text.viewfinder")));

    auto* row = new QHBoxLayout;
    row->setSpacing(14);

    // Input box.
    auto* input = new QORCard(QStringLiteral("Input"), QStringLiteral("tray.and.arrow.down"));
    input->setObjectName(QStringLiteral("inputCard"));
    input->setFixedWidth(300);
    input->setAcceptDrops(true);
    // The card accepts the drops, but eventFilter() sees its events first and does the work. Child
    // widgets that take no drops themselves let a drag through to the card.
    input->installEventFilter(this);
    m_inputCard = input;
    auto* box = input->body();
    box->setSpacing(12);
    m_dropZone = new QORDropZone(QStringLiteral("Drop, paste or choose a screenshot or photo"),
                                 QStringLiteral("Reads the text on this computer. Nothing is uploaded."),
                                 QStringLiteral("text.viewfinder"));
    m_dropZone->setAcceptDrops(false); // the box takes the drops
    m_dropZone->setMinimumHeight(150);
    box->addWidget(m_dropZone);

    m_preview = new QWidget;
    auto* previewColumn = new QVBoxLayout(m_preview);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(6);
    auto* image = new ImagePreview;
    // refresh() and setDropTargeted() find the preview by this name, so it has to change in all
    // three places together.
    image->setObjectName(QStringLiteral("previewImage"));
    previewColumn->addWidget(image);
    m_previewName = new QORLabel(QString(), QORType::caption(), QORTheme::textSecondary());
    m_previewName->setAlignment(Qt::AlignHCenter);
    previewColumn->addWidget(m_previewName);
    box->addWidget(m_preview);

    m_reading = new QWidget;
    auto* reading = new QHBoxLayout(m_reading);
    reading->setContentsMargins(0, 0, 0, 0);
    reading->setSpacing(8);
    reading->addStretch(1);
    auto* spinner = new QProgressBar;
    // An empty range makes the bar a busy indicator that shows no fraction done.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    reading->addWidget(spinner);
    reading->addWidget(new QORLabel(QStringLiteral("Reading text\u2026"), QORType::callout(), QORTheme::textSecondary()));
    reading->addStretch(1);
    box->addWidget(m_reading);

    auto* choose = new QORButton(QORButtonStyle::secondary, QStringLiteral("Choose Image\u2026"));
    connect(choose, &QPushButton::clicked, this, &GrabTextView::openImagePanel);
    box->addWidget(choose, 0, Qt::AlignHCenter);
    auto* clipboard = new QORButton(QORButtonStyle::secondary, QStringLiteral("Use clipboard image"));
    connect(clipboard, &QPushButton::clicked, this, &GrabTextView::useClipboardImage);
    box->addWidget(clipboard, 0, Qt::AlignHCenter);

    m_outcomeRow = new QWidget;
    auto* outcome = new QHBoxLayout(m_outcomeRow);
    outcome->setContentsMargins(0, 0, 0, 0);
    outcome->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setPixmap(QORSymbol::pixmap(QStringLiteral("exclamationmark.circle"), 14,
                                        QORTheme::dangerTint().color(), devicePixelRatioF()));
    outcome->addWidget(symbol, 0, Qt::AlignTop);
    m_outcome = new QORLabel(QString(), QORType::callout(), QORTheme::dangerTint());
    m_outcome->setObjectName(QStringLiteral("outcome"));
    m_outcome->setWrapping(true);
    outcome->addWidget(m_outcome, 1);
    box->addWidget(m_outcomeRow);

    auto* footnote = new QORLabel(
        QStringLiteral("Recognition runs on this computer \u2014 the image never leaves it. Printed text and "
                       "screenshots read near-perfectly; neat handwriting works, cursive is best-effort."),
        QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary());
    footnote->setWrapping(true);
    box->addWidget(footnote);
    box->addStretch(1);
    row->addWidget(input, 0, Qt::AlignTop);

    // Text box.
    auto* textCard = new QORCard(QStringLiteral("Text"), QStringLiteral("text.alignleft"));
    textCard->setObjectName(QStringLiteral("textCard"));
    auto* textBox = textCard->body();
    m_hint = new QORLabel(QStringLiteral("Recognized text appears here \u2014 editable, selectable, copyable."),
                          QORType::caption(), QORTheme::textSecondary());
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setContentsMargins(0, 40, 0, 40);
    textBox->addWidget(m_hint);

    m_textArea = new QWidget;
    auto* area = new QVBoxLayout(m_textArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(10);
    auto* layoutRow = new QHBoxLayout;
    layoutRow->setSpacing(10);
    // The picker holds no layout of its own: the binding reads the document's and writes the
    // choice back to it. An id that matches no layout falls back to positioned.
    m_layoutPicker = new QORSegmentBar(
        {{QStringLiteral("positioned"), QStringLiteral("Positioned")}, {QStringLiteral("plain"), QStringLiteral("Plain lines")}},
        QORBinding<QString>{[this] { return os::rawValue(m_document.layout()); },
                            [this](const QString& id) {
                                m_document.setLayout(
                                    os::fromRawValue<GrabTextLayout>(id).value_or(GrabTextLayout::positioned));
                            }});
    m_layoutPicker->setFixedWidth(220);
    m_layoutPicker->setAccessibleName(QStringLiteral("Layout"));
    m_layoutPicker->setToolTip(QStringLiteral(
        "Positioned keeps each line where it sits on the image, so columns and margins survive. Switching re-reads "
        "the image's text and discards edits made here."));
    layoutRow->addWidget(m_layoutPicker);
    m_layoutCaption = new QORLabel(QString(), QORType::caption(), QORTheme::textSecondary());
    layoutRow->addWidget(m_layoutCaption);
    layoutRow->addStretch(1);
    area->addLayout(layoutRow);

    auto* panel = new TextPanel(0.15);
    // Outlined, as every text box: the light card is as white as its fill.
    panel->setOutlined(true);
    panel->body()->setContentsMargins(6, 6, 6, 6);
    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(QStringLiteral("grabTextEditor"));
    m_editor->setFont(QORTheme::monoBody());
    TextPanels::makeTransparent(m_editor);
    panel->body()->addWidget(m_editor);
    panel->setMinimumHeight(280);
    area->addWidget(panel, 1);
    // Each change in the editor goes to the document at once, so copyAll() can take the text from
    // there. This also fires when refresh() fills the editor, writing back the text just shown.
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { m_document.setRecognizedText(TextPanels::editorText(m_editor)); });

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* copy = new QORButton(QORButtonStyle::primary, QStringLiteral("Copy All"));
    connect(copy, &QPushButton::clicked, this, &GrabTextView::copyAll);
    actions->addWidget(copy);
    auto* clear = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Clear"));
    connect(clear, &QPushButton::clicked, &m_document, &GrabTextDocument::clear);
    actions->addWidget(clear);
    actions->addStretch(1);
    QFont summaryFont = QORTheme::mono(QORType::captionSize - 1);
    m_summary = new QORLabel(QString(), summaryFont, QORTheme::textSecondary());
    m_summary->setObjectName(QStringLiteral("summary"));
    actions->addWidget(m_summary);
    area->addLayout(actions);
    textBox->addWidget(m_textArea, 1);
    // Keeps the hint at the top of the box while there is no text.
    m_textFiller = new QWidget;
    textBox->addWidget(m_textFiller, 1);
    row->addWidget(textCard, 1);
    column->addLayout(row, 1);

    // Paste that reaches the page rather than the editor takes an image or file.
    auto* paste = new QShortcut(QKeySequence::Paste, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, this, [this] {
        m_document.acceptDrop(os::Pasteboard::general().mimeData(), QStringLiteral("Pasted image"));
    });

    QORPage::fill(this, content, 720, 480);
}

// Brings the widgets in line with the document. It runs on every changed signal, possibly in the
// middle of typing, so the costly or disruptive steps, resetting the preview image and the
// editor's text, happen only when something differs.
void GrabTextView::refresh()
{
    const bool hasImage = !m_document.image().isNull();
    m_dropZone->setVisible(!hasImage);
    m_preview->setVisible(hasImage);
    // The cache key identifies the image's contents without comparing pixels, so a change of text
    // or layout alone does not lay out and paint the preview again.
    if (hasImage && m_document.image().cacheKey() != m_shownImageKey) {
        m_shownImageKey = m_document.image().cacheKey();
        // ImagePreview has no Q_OBJECT and cannot be searched for by its own type; it is found as
        // a QWidget by name and cast. The cast is sound as long as only an ImagePreview bears that
        // name.
        static_cast<ImagePreview*>(m_preview->findChild<QWidget*>(QStringLiteral("previewImage")))
            ->setImage(m_document.image());
    }
    const QString name = m_document.sourceName().value_or(QStringLiteral("Image"));
    // Shortened in the middle so that both the start of the name and its extension stay readable;
    // the tooltip holds the full name.
    m_previewName->setText(m_previewName->fontMetrics().elidedText(name, Qt::ElideMiddle, 268));
    m_previewName->setToolTip(name);
    m_preview->setAccessibleName(QStringLiteral("Loaded image: ") + name);
    m_reading->setVisible(m_document.isLoading());
    const auto& outcome = m_document.outcome();
    m_outcomeRow->setVisible(outcome.has_value());
    m_outcome->setText(outcome ? outcome->message() : QString());

    const QString& text = m_document.recognizedText();
    // The hint and its filler take turns with the text area: empty text hides the editor along
    // with its buttons and layout picker.
    m_hint->setVisible(text.isEmpty());
    m_textArea->setVisible(!text.isEmpty());
    m_textFiller->setVisible(text.isEmpty());
    // setPlainText() moves the caret to the start and drops the undo history, so it must not run
    // when the change came from the editor itself. In that case both texts already match and the
    // editor is left alone.
    if (TextPanels::editorText(m_editor) != text)
        m_editor->setPlainText(text);
    const bool positioned = m_document.layout() == GrabTextLayout::positioned;
    // Tells the picker that the layout behind its binding may have changed.
    m_layoutPicker->selectionChanged();
    m_layoutCaption->setText(positioned ? positionedCaption : plainCaption);
    // Positioned rows must not wrap, or their columns fall apart: scroll sideways.
    m_editor->setLineWrapMode(positioned ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    m_editor->setHorizontalScrollBarPolicy(positioned ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_summary->setText(m_document.summaryLine());
}

// Passes the highlight to both the drop zone and the preview, since either may be the one on show.
void GrabTextView::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    m_dropZone->setTargeted(targeted);
    if (auto* image = m_preview->findChild<QWidget*>(QStringLiteral("previewImage")))
        static_cast<ImagePreview*>(image)->setHighlighted(targeted);
}

// Handles drags over the input card. Returning true keeps an event from the card; a drag with
// nothing usable, and a drag leaving, go on to the base class.
bool GrabTextView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_inputCard) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // The enter and move events both derive from QDropEvent, so one cast serves for the
            // two.
            auto* drag = static_cast<QDropEvent*>(event);
            if (carriesImageOrFile(drag->mimeData())) {
                drag->acceptProposedAction();
                setDropTargeted(true);
                return true;
            }
            break;
        }
        case QEvent::DragLeave:
            setDropTargeted(false);
            break;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // A drop is not followed by a leave event, so the highlight has to be cleared here as
            // well.
            setDropTargeted(false);
            // The action is accepted only if the document took the data. The event counts as
            // handled either way, so the card does not process a refused drop.
            if (m_document.acceptDrop(drop->mimeData(), QStringLiteral("Dropped image")))
                drop->acceptProposedAction();
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GrabTextView::openImagePanel()
{
    // Calling an empty std::function would throw, so a chooser set to nothing makes this do
    // nothing.
    if (!m_chooseImage)
        return;
    // No path, as after a cancelled choice, leaves the document as it was.
    if (const std::optional<QString> path = m_chooseImage(this))
        m_document.loadFile(*path);
}

void GrabTextView::useClipboardImage()
{
    m_document.pasteClipboardImage(os::Pasteboard::general().mimeData());
}

// Copies the document's text, which includes edits made in the editor, whatever part of it is
// selected there.
void GrabTextView::copyAll()
{
    os::Pasteboard::general().setString(m_document.recognizedText());
}
