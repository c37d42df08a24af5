/*
 * Makes a QR code from typed text and reads codes out of image files, with QRCodeState holding the
 * payload, the decoded text and the messages. Typing goes into the state, whose changed signal
 * runs refresh() to update buttons, messages and the preview, which renders its own image from the
 * payload. Dropped and chosen files share one queue that readNext() works through on a background
 * thread, one at a time, applying each result to the state. The panels and the link opener are
 * replaceable functions, with defaults set in the constructor.
 */
#include "Generators/UI/QRCodeView.h"

#include "Generators/QRCodeState.h"
#include "Generators/UI/GeneratorWidgets.h"
#include "OS/Desktop.h"
#include "OS/FutureCall.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QtConcurrent/QtConcurrentRun>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>

namespace {

const QString emptyText = QStringLiteral("Type something to encode");
const QString tooLongText = QStringLiteral("Too long for a QR code — shorten the text to encode it.");

// The live code, 180 × 180 on white, drawn from the 220-pixel image without smoothing.
class Preview : public QWidget {
public:
    explicit Preview(QRCodeState& state) : m_state(state)
    {
        setObjectName(QStringLiteral("qrPreview"));
        setFixedSize(180, 180);
    }
    // The text shown in place of a code, or an empty string when nothing stands in the way. Empty
    // input is tested first, so an untouched page asks for text even where codes are unavailable;
    // the length is judged last.
    QString message() const
    {
        if (m_state.payload().isEmpty())
            return emptyText;
        if (auto reason = QRCodeState::unavailableReason())
            return *reason;
        return QRCodeState::isTooLong(m_state.payload()) ? tooLongText : QString();
    }

protected:
    // Renders the code afresh on each paint, so update() is enough to show a new payload.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        // White is filled in first in both cases, as the background of the message or of the code.
        painter.fillPath(path, Qt::white);
        const auto image = QRCodeState::makeImage(m_state.payload(), 220);
        if (image) {
            // Scaling 220 pixels down to 180 with smoothing would blur the edges between dark and
            // light modules into grey.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(rect(), *image);
            return;
        }
        painter.setFont(QORType::caption());
        painter.setPen(QColor(0x6B, 0x72, 0x80));
        // Reached only when no image could be made; the 10-pixel inset keeps wrapped text off the
        // sides.
        painter.drawText(QRectF(rect()).adjusted(10, 0, -10, 0), Qt::AlignCenter | Qt::TextWordWrap, message());
    }

private:
    QRCodeState& m_state;
};

} // namespace

// The decoded text on the Read card: at most four lines at the card's width,
// the last one cut with an ellipsis when more would follow. Copy takes the
// whole text from the model.
class QRDecodedLabel : public QORLabel {
public:
    static constexpr int maximumLines = 4;

    QRDecodedLabel() : QORLabel({}, QORTheme::monoCaption(), QORTheme::textPrimary())
    {
        // Decoded text comes from an arbitrary image, so anything in it that looks like markup is
        // shown literally.
        setTextFormat(Qt::PlainText);
        // The line breaks are already in the string that fitted() returns, so the label must not
        // add its own.
        setWordWrap(false);
        // The width comes from the card; the text is fitted into it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(1);
    }

    // Keeps the whole text, because a later, wider layout may have room for more than is shown
    // now.
    void setFullText(const QString& text)
    {
        m_full = text;
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QORLabel::resizeEvent(event);
        fit();
    }

private:
    // Recomputes the shown lines for the current width. The width is raised to at least 1, since
    // the label may have no room before its first layout.
    void fit()
    {
        const QString shown = fitted(m_full, font(), std::max(1, contentsRect().width()));
        // Setting the text can trigger another layout and so another resize; skipping an unchanged
        // text lets that settle.
        if (shown != text())
            setText(shown);
    }

    // Breaks the text into the lines it takes at `width`, keeping its own
    // line ends, and keeps the first four.
    static QString fitted(const QString& text, const QFont& font, int width)
    {
        const QFontMetrics metrics(font);
        QStringList lines;
        bool more = false;
        const QStringList paragraphs = text.split(QLatin1Char('\n'));
        // Stops as soon as a fifth line is known to exist, so a very long text is not laid out in
        // full.
        for (qsizetype p = 0; p < paragraphs.size() && !more; ++p) {
            QTextLayout layout(paragraphs[p], font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            bool any = false;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                // Checked before appending: with "a\nb\nc\nd\ne" the lines a to d fill the list,
                // and the line for e finds four there and sets more, giving a, b, c and "d …".
                if (lines.size() == maximumLines) {
                    more = true;
                    break;
                }
                lines.append(paragraphs[p].mid(line.textStart(), line.textLength()));
                any = true;
            }
            layout.endLayout();
            // A paragraph for which the layout gave no line still counts as one empty line, so
            // blank lines keep their place and use up one of the four.
            if (!any) {
                if (lines.size() == maximumLines)
                    more = true;
                else
                    lines.append(QString());
            }
        }
        // A wrapped line keeps the space it broke at; it shows nothing.
        for (QString& line : lines) {
            // Done before the ellipsis is added, so a line that broke after a word gets one space
            // before the mark, not two.
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
        }
        if (more && !lines.isEmpty()) {
            const QString marked = lines.last() + QStringLiteral(" \u2026");
            // If the line and its mark do not fit together, the line is shortened from the right
            // until an ellipsis fits within the width.
            lines.last() = metrics.horizontalAdvance(marked) <= width
                               ? marked
                               : metrics.elidedText(marked, Qt::ElideRight, width);
        }
        return lines.join(QLatin1Char('\n'));
    }

    QString m_full;
};

// The state is held by reference and must outlive the view. The Open Image command holds a guarded
// pointer instead, so calling it once the view is gone does nothing.
QRCodeView::QRCodeView(QRCodeState& state, PageCommands& commands, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_commands(PageCommands::Action{QStringLiteral("Open Image…"),
                                      [view = QPointer<QRCodeView>(this)] {
                                          if (view)
                                              view->chooseImage();
                                      }},
                 std::nullopt, std::nullopt, commands)
{
    m_commands.follow(this);
    // These three defaults are called through their members at the time of use, so a setter can
    // replace them at any point after construction.
    m_savePanel = [](QWidget* parent, const QString& suggested) {
        return QORDialogs::chooseOne(parent, {.kind = QORDialogs::FileChooser::Kind::save,
                                              .title = QStringLiteral("Save QR Code"),
                                              .nameFilters = {QStringLiteral("PNG images (*.png)")},
                                              .place = QORDialogs::FileChooser::Place::pictures,
                                              .suggestedName = suggested,
                                              .defaultSuffix = QStringLiteral("png")});
    };
    m_openLink = [](const QUrl& url) { os::Desktop::open(url); };
    // The filter lists each extension in lower and upper case, so files such as PHOTO.JPG match
    // even where the dialog compares case.
    m_openPanel = [](QWidget* parent) -> std::optional<QString> {
        return QORDialogs::chooseOne(
            parent, {.kind = QORDialogs::FileChooser::Kind::openFile,
                     .title = QStringLiteral("Choose an Image"),
                     .nameFilters = {QStringLiteral("Images (*.png *.jpg *.jpeg *.heic *.heif *.tiff *.tif *.gif *.bmp "
                                                    "*.webp *.PNG *.JPG *.JPEG *.HEIC *.HEIF *.TIFF *.TIF *.GIF *.BMP *.WEBP)"),
                                     QStringLiteral("All files (*)")},
                     .place = QORDialogs::FileChooser::Place::pictures});
    };

    QVBoxLayout* column = qorHeaderedScrollingPage(
        this, QStringLiteral("QR Code"), QStringLiteral("Make a QR code from a link or text, or read one out of any image."),
        QStringLiteral("qrcode"));

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* generate = new QORCard(QStringLiteral("Generate"), QStringLiteral("qrcode"));
    generate->body()->setSpacing(12);
    // Filled with the payload before textChanged is connected, so building the page does not write
    // back to the state.
    m_field = new QLineEdit(m_state.payload());
    m_field->setObjectName(QStringLiteral("payloadField"));
    m_field->setPlaceholderText(QStringLiteral("Link or text to encode"));
    m_field->setFont(QORTheme::monoCallout());
    connect(m_field, &QLineEdit::textChanged, &m_state, &QRCodeState::setPayload);
    generate->body()->addWidget(m_field);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(16);
    m_preview = new Preview(m_state);
    codeRow->addWidget(m_preview, 0, Qt::AlignTop);
    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    m_save = new QORButton(QORButtonStyle::primary, QStringLiteral("Save PNG…"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, &QRCodeView::savePNG);
    actions->addWidget(m_save, 0, Qt::AlignLeft);
    m_copyImage = new QORButton(QORButtonStyle::secondary, QStringLiteral("Copy image"));
    m_copyImage->setObjectName(QStringLiteral("copyImageButton"));
    connect(m_copyImage, &QPushButton::clicked, this, &QRCodeView::copyImage);
    actions->addWidget(m_copyImage, 0, Qt::AlignLeft);
    actions->addWidget(GeneratorWidgets::caption(
        QStringLiteral("Scans with any phone camera. High error-correction, so it survives print and re-photography."),
        true));
    m_saveMessage = new QORLabel({}, QORType::caption(), QORTheme::successTint());
    m_saveMessage->setObjectName(QStringLiteral("saveMessage"));
    m_saveMessage->setWordWrap(true);
    actions->addWidget(m_saveMessage);
    actions->addStretch(1);
    codeRow->addLayout(actions, 1);
    generate->body()->addLayout(codeRow);
    row->addWidget(generate, 1, Qt::AlignTop);

    auto* read = new QORCard(QStringLiteral("Read"), QStringLiteral("qrcode.viewfinder"));
    read->setFixedWidth(320);
    read->body()->setSpacing(10);
    auto* drop = new QORDropZone(QStringLiteral("Drop an image with a QR code"),
                                 QStringLiteral("Any screenshot or photo. Reading happens on this computer."),
                                 QStringLiteral("qrcode.viewfinder"));
    drop->setObjectName(QStringLiteral("readDrop"));
    drop->setOnDrop([this](const QList<QUrl>& urls) { handleDrop(urls); });
    // Browsing ends up in handleDrop() as well, so both ways in share the same queue.
    drop->setBrowse([this] { chooseImage(); });
    drop->browseButton()->setObjectName(QStringLiteral("chooseImageButton"));
    read->body()->addWidget(drop);
    m_decodedBox = new QWidget;
    auto* decodedColumn = new QVBoxLayout(m_decodedBox);
    decodedColumn->setContentsMargins(0, 0, 0, 0);
    decodedColumn->setSpacing(8);
    auto* panel = new GeneratorValuePanel;
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(9, 9, 9, 9);
    m_decoded = new QRDecodedLabel;
    m_decoded->setObjectName(QStringLiteral("decodedText"));
    m_decoded->setTextInteractionFlags(Qt::TextSelectableByMouse);
    panelLayout->addWidget(m_decoded);
    decodedColumn->addWidget(panel);
    auto* decodedActions = new QHBoxLayout;
    m_copyDecoded = new QORButton(QORButtonStyle::primary, QStringLiteral("Copy"));
    m_copyDecoded->setObjectName(QStringLiteral("copyDecodedButton"));
    connect(m_copyDecoded, &QPushButton::clicked, this, &QRCodeView::copyDecoded);
    decodedActions->addWidget(m_copyDecoded);
    m_open = new QORButton(QORButtonStyle::secondary, QStringLiteral("Open"));
    m_open->setObjectName(QStringLiteral("openButton"));
    connect(m_open, &QPushButton::clicked, this, &QRCodeView::openDecoded);
    decodedActions->addWidget(m_open);
    decodedActions->addStretch(1);
    decodedColumn->addLayout(decodedActions);
    read->body()->addWidget(m_decodedBox);
    m_decodeError = new QORLabel({}, QORType::caption(), QORTheme::dangerTint());
    m_decodeError->setObjectName(QStringLiteral("decodeError"));
    m_decodeError->setAlignment(Qt::AlignHCenter);
    m_decodeError->setWordWrap(true);
    read->body()->addWidget(m_decodeError);
    row->addWidget(read, 0, Qt::AlignTop);
    column->addLayout(row);
    column->addStretch(1);

    // Connected once all widgets exist, because refresh() touches nearly all of them.
    connect(&m_state, &QRCodeState::changed, this, &QRCodeView::refresh);
    refresh();
}

QRCodeView::~QRCodeView() = default;

// The cast holds because the constructor makes m_preview a Preview. The member has the plain
// QWidget type since Preview is local to this file.
QString QRCodeView::previewText() const { return static_cast<Preview*>(m_preview)->message(); }

// Brings the widgets in line with the state. It also runs when a copied flag is set or cleared.
void QRCodeView::refresh()
{
    // Typing comes back here with the text already in the field; setting it again would move the
    // cursor to the end.
    if (m_field->text() != m_state.payload())
        m_field->setText(m_state.payload());
    // The same three conditions as Preview::message(), so saving and copying are off while the
    // preview explains why there is no code.
    const bool encodable = !m_state.payload().isEmpty() && !QRCodeState::unavailableReason()
                           && !QRCodeState::isTooLong(m_state.payload());
    m_save->setEnabled(encodable);
    m_copyImage->setEnabled(encodable);
    m_copyImage->setText(m_didCopyImage ? QStringLiteral("Copied") : QStringLiteral("Copy image"));
    m_preview->update();
    const auto saveMessage = m_state.saveMessage();
    m_saveMessage->setVisible(saveMessage.has_value());
    m_saveMessage->setText(saveMessage.value_or(QString()));
    m_saveMessage->setTextColor(m_state.saveFailed() ? QORTheme::dangerTint() : QORTheme::successTint());

    const auto decoded = m_state.decoded();
    // With nothing decoded the whole box is hidden, so the text left in the label does not show.
    m_decodedBox->setVisible(decoded.has_value());
    if (decoded) {
        m_decoded->setFullText(*decoded);
        m_open->setVisible(QRCodeState::isWebLink(*decoded));
    }
    m_copyDecoded->setText(m_didCopyDecoded ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    const auto error = m_state.decodeError();
    m_decodeError->setVisible(error.has_value());
    m_decodeError->setText(error.value_or(QString()));
}

// Shows "Copied" on a button for 1.2 seconds. The timer keeps a reference to the flag after this
// call returns, so the flag must be a member of the view, not a local; the view as context cancels
// the timer if it is destroyed first.
void QRCodeView::flash(bool& flag)
{
    flag = true;
    refresh();
    QTimer::singleShot(1200, this, [this, &flag] {
        flag = false;
        refresh();
    });
}

void QRCodeView::savePNG()
{
    // Tested before the panel opens, so nobody picks a file name for an image that cannot be made.
    // The failure goes through the state and appears in the danger colour.
    if (!m_state.canRender()) {
        m_state.setSaveResult(QStringLiteral("Couldn't render that QR code as an image."), true);
        return;
    }
    const auto path = m_savePanel(this, QStringLiteral("qr-code.png"));
    // Cancelling leaves the state alone, including an earlier save message.
    if (!path || path->isEmpty())
        return;
    m_state.savePNG(*path);
}

void QRCodeView::copyImage()
{
    // Rendered anew at 1024, not taken from the 220-pixel preview, so the pasted image stays sharp
    // when enlarged.
    const auto image = QRCodeState::makeImage(m_state.payload(), 1024);
    if (!image)
        return;
    // The clipboard takes ownership of the data object.
    auto* data = new QMimeData;
    data->setImageData(*image);
    QGuiApplication::clipboard()->setMimeData(data);
    flash(m_didCopyImage);
}

void QRCodeView::copyDecoded()
{
    const auto decoded = m_state.decoded();
    if (!decoded)
        return;
    // Without a decoded text the call has returned above, so the clipboard and the button's label
    // stay unchanged.
    GeneratorWidgets::copyText(*decoded);
    flash(m_didCopyDecoded);
}

void QRCodeView::openDecoded()
{
    const auto decoded = m_state.decoded();
    // Checks again that the text is a web link, because this can be called without the button that
    // refresh() hides for other text. Strict parsing rejects a malformed address instead of
    // repairing it.
    if (decoded && QRCodeState::isWebLink(*decoded))
        m_openLink(QUrl(*decoded, QUrl::StrictMode));
}

// Queues the local files and skips other URLs without a message. If a read is under way,
// readNext() returns at once and the new files wait behind those already queued.
void QRCodeView::handleDrop(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            m_toRead.append(url.toLocalFile());
    }
    readNext();
}

void QRCodeView::chooseImage()
{
    const auto path = m_openPanel(this);
    if (path && !path->isEmpty())
        handleDrop({QUrl::fromLocalFile(*path)});
}

void QRCodeView::readNext()
{
    // One file at a time, in drop order, decoded off the GUI thread; the last one read decides.
    if (m_reading || m_toRead.isEmpty())
        return;
    m_reading = true;
    const QString path = m_toRead.takeFirst();
    // The path is captured by value because the work runs on another thread after this function
    // has returned. With a.png being read and b.png and c.png queued, the results are applied as
    // a, b, c, and c is what the page ends up showing.
    os::whenFinished(this, QtConcurrent::run([path] { return QRCodeState::decodeFile(path); }),
                     [this](const QRCodeState::ReadResult& read) {
        m_state.applyRead(read);
        // Must be cleared before the next call, or the guard at the top would return and the rest
        // of the queue would stay unread.
        m_reading = false;
        readNext();
    });
}
