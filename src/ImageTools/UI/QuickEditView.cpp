/*
 * Builds the Quick Edit page and connects it to a shared QuickEditDocument, which holds the
 * picture and carries out the edits. Buttons, shortcuts and dropped files call the document; its
 * changed signal leads back to refresh, which sets button states and texts anew from the document,
 * and its other signals bring errors to showError. Dialogs go through the callbacks in m_panels,
 * which the constructor fills with real ones. build has to run before the first refresh, because
 * refresh finds the buttons by title and uses them without a null check. The canvas size dialog
 * here leaves the decision on a size to a callback.
 */
#include "ImageTools/UI/QuickEditView.h"

#include "ImageTools/QuickEditDocument.h"
#include "ImageTools/UI/QuickEditCanvasView.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPlate.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/ViewCompatibility.h"

#include <QBoxLayout>
#include <QDropEvent>
#include <QFrame>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

namespace {
// The rounded area behind the canvas: a wash that sets the canvas apart in
// either appearance, outlined in the accent colour while a file hovers over it.
class CanvasArea : public QFrame {
public:
    explicit CanvasArea(QWidget* parent) : QFrame(parent) {}
    bool targeted = false;
    // Laid over the whole area while there is nothing to edit yet.
    QWidget* overlay = nullptr;

protected:
    // The overlay is in no layout, so it is placed by hand at each resize. The inset of 2 leaves
    // the outline visible around it.
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        if (overlay)
            overlay->setGeometry(rect().adjusted(2, 2, -2, -2));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half of a 2-wide line falls outside its path, so an inset of 1 keeps the thicker drop
        // outline from being cut off at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        shape.addRoundedRect(r, 12, 12);
        painter.fillPath(shape, QORTheme::shade(0.18).color());
        painter.setPen(targeted ? QPen(QORTheme::accent().color(), 2) : QPen(QORTheme::border().color(), 1));
        painter.drawPath(shape);
    }
};

// Reads with the same locale that wrote the field, so group separators are understood: "1,920"
// gives 1920 in US English. Empty or unreadable text gives 0, which apply raises to 1.
qint64 quickEditFieldValue(const QLineEdit* field)
{
    bool ok = false;
    const qint64 value = QLocale().toLongLong(field->text(), &ok);
    return ok ? value : 0;
}

QString sizeText(qint64 w, qint64 h)
{
    return QStringLiteral("%1 × %2 px").arg(w).arg(h);
}
} // namespace

// onApply gets the wanted size and returns nothing when it took it, or the text of the refusal. It
// is called without a check, so it must not be empty.
ResizeCanvasSheet::ResizeCanvasSheet(PixelSize current, std::function<std::optional<QString>(PixelSize)> onApply,
                                     QWidget* parent)
    : QDialog(parent), m_onApply(std::move(onApply))
{
    setWindowTitle(QStringLiteral("Resize Canvas"));
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(new QORLabel(QStringLiteral("Resize Canvas"), QORType::textStyle(QORTextStyle::headline),
                                   QORTheme::textPrimary(), this));
    auto* detail = new QORLabel(QStringLiteral("Change the document size without scaling the image. New area is "
                                               "transparent; shrinking clips from the right and bottom."),
                                QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary(), this);
    detail->setWrapping(true);
    column->addWidget(detail);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    // Adds a label and its field to the row and returns the field, so the order of the two calls
    // below is the order on screen.
    auto field = [&](const QString& title, qint64 value) {
        fields->addWidget(new QORLabel(title, this));
        auto* edit = new QLineEdit(QLocale().toString(value), this);
        // The limits fit in an int, which is what QIntValidator works with. Zero and negative
        // numbers pass here and are raised to 1 in apply.
        edit->setValidator(new QIntValidator(-1'000'000'000, 1'000'000'000, edit));
        edit->setAccessibleName(title);
        edit->setFixedWidth(80);
        fields->addWidget(edit);
        return edit;
    };
    m_width = field(QStringLiteral("Width"), current.width);
    m_height = field(QStringLiteral("Height"), current.height);
    fields->addStretch(1);
    column->addLayout(fields);

    // Stays hidden until a size is refused; refusal() uses that hidden state to tell whether there
    // is a text to report.
    m_refusal = new QORLabel({}, QORType::textStyle(QORTextStyle::caption), QORTheme::dangerTint(), this);
    m_refusal->setWrapping(true);
    m_refusal->hide();
    column->addWidget(m_refusal);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QORButton(QORButtonStyle::secondary, QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* apply = new QORButton(QORButtonStyle::primary, QStringLiteral("Apply"), this);
    // Makes Enter apply the size.
    apply->setDefault(true);
    connect(apply, &QPushButton::clicked, this, &ResizeCanvasSheet::apply);
    buttons->addWidget(apply);
    column->addLayout(buttons);
}

// isHidden looks at the label's own state, so the answer is right even when the dialog was never
// put on screen, where isVisible would be false.
QString ResizeCanvasSheet::refusal() const
{
    return m_refusal->isHidden() ? QString() : m_refusal->text();
}

void ResizeCanvasSheet::apply()
{
    // Each side is at least 1: an empty field reads as 0 and "-5" as -5, and both become 1. The
    // upper limit is left to onApply.
    const PixelSize size{std::max<qint64>(1, quickEditFieldValue(m_width)), std::max<qint64>(1, quickEditFieldValue(m_height))};
    // A refusal keeps the dialog open with its reason shown, so the numbers can be corrected and
    // applied again.
    if (const auto refused = m_onApply(size)) {
        m_refusal->setText(*refused);
        m_refusal->show();
        return;
    }
    accept();
}

QuickEditView::QuickEditView(std::shared_ptr<QuickEditDocument> document, QWidget* parent)
    : QWidget(parent)
    , m_document(std::move(document))
    , m_commands(PageCommands::Action{QStringLiteral("Open Image…"), [this] { openImage(); }},
                 PageCommands::Action{QStringLiteral("Save Image"), [this] { save(); }},
                 PageCommands::Action{QStringLiteral("Save Image As…"), [this] { saveAs(); }})
{
    m_commands.follow(this);
    using Chooser = QORDialogs::FileChooser;
    m_panels.openImage = [](QWidget* parent) {
        return QORDialogs::chooseOne(
            parent, {.kind = Chooser::Kind::openFile,
                     .nameFilters = {QStringLiteral("Images (*.png *.jpg *.jpeg *.tiff *.tif *.heic *.PNG *.JPG *.JPEG "
                                                    "*.TIFF *.TIF *.HEIC)")},
                     .place = Chooser::Place::pictures});
    };
    m_panels.saveImageAs = [](QWidget* parent, const QString& suggested) {
        return QORDialogs::chooseOne(
            parent, {.kind = Chooser::Kind::save,
                     .nameFilters = {QStringLiteral("PNG (*.png)"), QStringLiteral("JPEG (*.jpg *.jpeg)"),
                                     QStringLiteral("TIFF (*.tiff *.tif)"), QStringLiteral("HEIC (*.heic)")},
                     .place = Chooser::Place::pictures,
                     .suggestedName = suggested});
    };
    m_panels.showError = [](QWidget* parent, const QString& message) {
        QORDialogs::report(parent, QStringLiteral("Quick Edit"), message);
    };
    // open() returns at once, so the sheet lives on after this call and is deleted when it closes.
    // A replacement callback takes over both showing and disposing of the sheet.
    m_panels.showResizeSheet = [](ResizeCanvasSheet* sheet) {
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    };

    build();
    // The page is the context object of these connections, so they end with it even if the
    // document lives on in another holder.
    connect(m_document.get(), &QuickEditDocument::changed, this, &QuickEditView::refresh);
    // An empty error means the picture was opened, and then no message is shown.
    connect(m_document.get(), &QuickEditDocument::opened, this, [this](std::optional<QuickEditImageError> error) {
        if (error)
            showError(QuickEditDocument::errorText(*error));
    });
    connect(m_document.get(), &QuickEditDocument::editRefused, this, &QuickEditView::showError);
    // A reason sent with the error is preferred to the general text for that error; success, with
    // no error, is silent.
    connect(m_document.get(), &QuickEditDocument::saved, this,
            [this](std::optional<QuickEditImageError> error, const QString& reason) {
                if (error)
                    showError(reason.isEmpty() ? QuickEditDocument::errorText(*error) : reason);
            });
    // The document may already hold a picture when the page is created, and its earlier signals
    // are gone, so the first state has to be read here.
    refresh();
}

QuickEditView::~QuickEditView() = default;

void QuickEditView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new QORPageHeader(QStringLiteral("Quick Edit"),
                                        QStringLiteral("Open a screenshot, select a region, move or replace it, save — fast."),
                                        QStringLiteral("crop")));

    // The button actions capture this reference. It stays valid because the page holds the shared
    // pointer and the connections end with the page.
    QuickEditDocument& doc = *m_document;
    // Makes a button that shows only a symbol, so the title goes into the tooltip and the
    // accessible name. The title is also the object name that button() searches, so it must be
    // unique and match the strings used in refresh.
    auto addButton = [&](QHBoxLayout* row, const QString& title, const QString& symbol, QORButtonStyle style,
                         const QKeySequence& key, std::function<void()> action) {
        auto* button = new QORButton(style, {}, content);
        button->setSymbolName(symbol);
        button->setToolTip(title);
        button->setAccessibleName(title);
        button->setObjectName(title);
        connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button);
        m_buttons << button;
        if (!key.isEmpty()) {
            // The shortcut belongs to the page and calls the action directly, not through the
            // button. Without the isEnabled check, a key could start an action that refresh has
            // switched off.
            auto* shortcut = new QShortcut(key, this);
            // Lets the key work wherever the focus is in the window, not just on the page widget
            // itself.
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [button, action] {
                if (button->isEnabled())
                    action();
            });
        }
        return button;
    };
    // A plain vertical line, kept out of m_buttons because it has no state to refresh.
    auto divider = [&](QHBoxLayout* row) {
        auto* line = new QFrame(content);
        line->setFrameShape(QFrame::VLine);
        line->setFixedHeight(18);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(QORTheme::border().color().name(QColor::HexArgb)));
        row->addWidget(line);
    };
    using S = QORButtonStyle;

    // Toolbar. Open, Save and Save As reach the page through the File menu's
    // own shortcuts, which it publishes while in front.
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    addButton(toolbar, QStringLiteral("Open"), QStringLiteral("folder"), S::secondary, {}, [this] { openImage(); });
    addButton(toolbar, QStringLiteral("Save"), QStringLiteral("square.and.arrow.down"), S::primary, {}, [this] { save(); });
    addButton(toolbar, QStringLiteral("Save As"), QStringLiteral("square.and.arrow.down.on.square"), S::secondary, {},
              [this] { saveAs(); });
    divider(toolbar);
    addButton(toolbar, QStringLiteral("Undo"), QStringLiteral("arrow.uturn.backward"), S::secondary,
              QKeySequence(Qt::CTRL | Qt::Key_Z), [&doc] { doc.undo(); });
    addButton(toolbar, QStringLiteral("Redo"), QStringLiteral("arrow.uturn.forward"), S::secondary,
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [&doc] { doc.redo(); });
    toolbar->addStretch(1);

    // Edit bar. Crop takes Ctrl+Shift+K: Ctrl+K opens the tool finder everywhere.
    auto* edit = new QHBoxLayout;
    edit->setSpacing(8);
    addButton(edit, QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), S::secondary, QKeySequence(Qt::CTRL | Qt::Key_C),
              [&doc] { doc.copySelection(); });
    addButton(edit, QStringLiteral("Cut"), QStringLiteral("scissors"), S::secondary, QKeySequence(Qt::CTRL | Qt::Key_X),
              [&doc] { doc.cutSelection(); });
    addButton(edit, QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard"), S::secondary,
              QKeySequence(Qt::CTRL | Qt::Key_V), [&doc] { doc.paste(); });
    addButton(edit, QStringLiteral("Delete"), QStringLiteral("trash"), S::secondary, QKeySequence(Qt::Key_Delete),
              [&doc] { doc.deleteSelection(); });
    addButton(edit, QStringLiteral("Crop"), QStringLiteral("crop"), S::secondary,
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K), [&doc] { doc.cropToSelection(); });
    addButton(edit, QStringLiteral("Resize"), QStringLiteral("square.resize"), S::secondary,
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), [this] { showResizeSheet(); });
    edit->addStretch(1);
    addButton(edit, QStringLiteral("Fit"), QStringLiteral("arrow.up.left.and.arrow.down.right"), S::secondary,
              QKeySequence(Qt::CTRL | Qt::Key_0), [this] { fit(); });
    auto* out = addButton(edit, QStringLiteral("Zoom out"), QStringLiteral("minus.magnifyingglass"), S::secondary,
                          QKeySequence(Qt::CTRL | Qt::Key_Minus), [&doc] { doc.zoomOut(); });
    edit->setSpacing(8);
    m_zoom = new QORLabel({}, QORTheme::monoCaption(), QORTheme::textPrimary(), content);
    // A fixed width keeps the Zoom in button in place when the text grows, as from 50% to 100%.
    m_zoom->setFixedWidth(44);
    m_zoom->setAlignment(Qt::AlignCenter);
    edit->addWidget(m_zoom);
    addButton(edit, QStringLiteral("Zoom in"), QStringLiteral("plus.magnifyingglass"), S::secondary,
              QKeySequence(Qt::CTRL | Qt::Key_Plus), [&doc] { doc.zoomIn(); });
    // On many keyboards plus is Shift with the equals key, so Ctrl+= zooms in too. addButton binds
    // one key per button, so this second one is made here, with the same check that the button is
    // enabled.
    auto* equals = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), this);
    connect(equals, &QShortcut::activated, this, [this, &doc] {
        if (button(QStringLiteral("Zoom in"))->isEnabled())
            doc.zoomIn();
    });
    Q_UNUSED(out);

    auto* bars = new QVBoxLayout;
    bars->setSpacing(8);
    bars->addLayout(toolbar);
    bars->addLayout(edit);
    column->addLayout(bars);

    // The canvas area.
    auto* area = new CanvasArea(content);
    m_area = area;
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(2, 2, 2, 2);
    m_scroll = new QScrollArea(area);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The canvas view sets its own fixed size from the zoom, so the scroll area must leave it
    // alone: a larger canvas scrolls, and a smaller one is centred.
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignCenter);
    // The scroll area and its viewport are left unfilled so that the wash painted by CanvasArea
    // shows around the canvas.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    qorStyleScrollBars(m_scroll);
    m_canvasView = new QuickEditCanvasView(doc);
    // The canvas view is made without a parent; the scroll area takes ownership here.
    m_scroll->setWidget(m_canvasView);
    areaLayout->addWidget(m_scroll);
    // Before anything is opened, the page says how to begin instead of
    // showing a blank canvas. It covers the canvas, which keeps its place and
    // takes the drops that pass through.
    auto* empty = new QORPlate([] { return QORTheme::surface().color(); }, {}, 11, area);
    empty->setObjectName(QStringLiteral("quickEditEmpty"));
    empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(ViewCompatibility::contentUnavailable(
        QStringLiteral("Drop an image here"), QStringLiteral("photo.badge.plus"),
        QStringLiteral("Or open one with Open or Ctrl+O."), empty));
    emptyLayout->addStretch(1);
    // Not added to areaLayout, since there it would share the space with the scroll area instead
    // of covering it. CanvasArea::resizeEvent sets its geometry.
    area->overlay = empty;
    m_emptyState = empty;
    area->setAcceptDrops(true);
    QORDropZone::takeFileDrops(
        area, [this](bool targeted) { setDropTargeted(targeted); },
        [this](const QStringList& paths) {
            if (!paths.isEmpty())
                m_document->open(paths.first()); // only the first is opened
        });
    // The viewport fills the area up to its margin, so it takes drops as well as the area. Both
    // report hovering to setDropTargeted, so the outline looks the same wherever the file is held.
    m_scroll->viewport()->setAcceptDrops(true);
    QORDropZone::takeFileDrops(
        m_scroll->viewport(), [this](bool targeted) { setDropTargeted(targeted); },
        [this](const QStringList& paths) {
            if (!paths.isEmpty())
                m_document->open(paths.first()); // only the first is opened
        });
    // The stretch gives the canvas area the spare height, while the bars and the status line keep
    // their own.
    column->addWidget(area, 1);

    // Status line.
    auto* status = new QHBoxLayout;
    QFont font = QORTheme::monoCaption();
    m_name = new QORLabel({}, font, QORTheme::textPrimary(), content);
    m_name->setTextColor(QORTheme::textPrimary(), 0.85);
    m_size = new QORLabel({}, font, QORTheme::textPrimary(), content);
    m_size->setTextColor(QORTheme::textPrimary(), 0.85);
    status->addWidget(m_name);
    m_working = new QORLabel(QStringLiteral("Editing the picture\u2026"), QORType::caption(), QORTheme::accent(), content);
    m_working->setObjectName(QStringLiteral("working"));
    // Hidden at first; refresh shows it while an edit of the open picture is running.
    m_working->hide();
    status->addSpacing(12);
    status->addWidget(m_working);
    status->addStretch(1);
    m_historyNotice = new QORLabel({}, QORType::caption(), QORTheme::textSecondary(), content);
    m_historyNotice->setObjectName(QStringLiteral("historyNotice"));
    m_historyNotice->setWordWrap(true);
    m_historyNotice->hide();
    // Two parts of the spare width go to the notice and one to the gap before it, so a long
    // wrapped text has room beside the name and the size.
    status->addWidget(m_historyNotice, 2);
    status->addWidget(m_size);
    column->addLayout(status);

    QORPage::fill(this, content, 640, 480);
}

// Searches by the title given to addButton and returns null when none matches. refresh uses the
// result directly, so a renamed button needs its new title there too.
QORButton* QuickEditView::button(const QString& title) const
{
    for (QORButton* b : m_buttons) {
        if (b->objectName() == title)
            return b;
    }
    return nullptr;
}

bool QuickEditView::hasPicture() const
{
    return m_document->hasPicture();
}

// Derives the whole page from the document's present state, so it can be called at any time and in
// any number. Conditions build on each other: a picture, then no edit running, then a selection.
void QuickEditView::refresh()
{
    const QuickEditDocument& doc = *m_document;
    const bool picture = hasPicture();
    // While an edit of a large picture is being made, the next one waits.
    const bool free = picture && !doc.isEditing();
    // Copy, Cut, Delete and Crop need a selection as well as an idle document. Switching a button
    // off also stops its shortcut, which checks the button first.
    const bool selection = free && doc.hasSelection();
    // Saving depends on the picture alone, so it stays available while an edit is running, as do
    // the zoom buttons below.
    button(QStringLiteral("Save"))->setEnabled(picture);
    button(QStringLiteral("Save As"))->setEnabled(picture);
    button(QStringLiteral("Undo"))->setEnabled(free && doc.canUndo());
    button(QStringLiteral("Redo"))->setEnabled(free && doc.canRedo());
    button(QStringLiteral("Copy"))->setEnabled(selection);
    button(QStringLiteral("Cut"))->setEnabled(selection);
    // Paste needs something in the document's own buffer but no selection.
    button(QStringLiteral("Paste"))->setEnabled(free && doc.pasteBuffer().has_value());
    button(QStringLiteral("Delete"))->setEnabled(selection);
    button(QStringLiteral("Crop"))->setEnabled(selection);
    button(QStringLiteral("Resize"))->setEnabled(free);
    for (const QString& zoom : {QStringLiteral("Fit"), QStringLiteral("Zoom out"), QStringLiteral("Zoom in")})
        button(zoom)->setEnabled(picture);
    m_working->setVisible(picture && doc.isEditing());
    // Nothing about a picture until there is one: no zoom, name or size.
    m_zoom->setText(picture ? QStringLiteral("%1%").arg(qint64(doc.zoom() * 100)) : QString());
    // A changed picture reads like "shot.png • edited"; without unsaved changes the name stands
    // alone.
    m_name->setText(picture ? doc.displayName() + (doc.isDirty() ? QStringLiteral(" • edited") : QString()) : QString());
    // With a selection the text reads like "1920 × 1080 px · sel 300×200". The selection's figures
    // come from its clipped form, so parts outside the canvas are not counted.
    QString size;
    if (picture) {
        size = sizeText(doc.canvas().width(), doc.canvas().height());
        if (const auto clipped = doc.clippedSelection())
            size += QStringLiteral(" · sel %1×%2").arg(clipped->width).arg(clipped->height);
    }
    m_size->setText(size);
    // Without a notice the text is emptied as well as hidden, so no old notice stays in the label.
    const auto notice = doc.historyNotice();
    m_historyNotice->setText(notice.value_or(QString()));
    m_historyNotice->setVisible(notice.has_value());
    // The canvas size or the zoom may have changed, and the canvas view resizes and repaints only
    // when told.
    m_canvasView->refresh();
    // No selection can be drawn on a canvas that isn't shown.
    m_canvasView->setEnabled(picture);
    // The plate and the scroll area are siblings in the same place, so the plate is raised to lie
    // above the canvas.
    m_emptyState->setVisible(!picture);
    if (!picture)
        m_emptyState->raise();
}

// With neither name nor size the result is empty, not a lone separator.
QString QuickEditView::statusText() const
{
    if (m_name->text().isEmpty() && m_size->text().isEmpty())
        return {};
    return m_name->text() + QStringLiteral(" … ") + m_size->text();
}

// Tests the label's own hidden state, so the text is also reported when the page is not on screen.
QString QuickEditView::workingText() const
{
    return m_working->isHidden() ? QString() : m_working->text();
}

QString QuickEditView::zoomText() const
{
    return m_zoom->text();
}

// The message is held only while the callback runs, so the callback can read it from the page;
// afterwards there is no current error.
void QuickEditView::showError(const QString& message)
{
    m_errorMessage = message;
    if (m_panels.showError)
        m_panels.showError(this, message);
    m_errorMessage.reset();
}

// A cancelled chooser gives no path and leaves the document as it was. The outcome of opening
// comes back through the opened signal.
void QuickEditView::openImage()
{
    if (!m_panels.openImage)
        return;
    if (auto path = m_panels.openImage(this))
        m_document->open(*path);
}

// A document that has no file to write back to goes through saveAs, which asks for a path;
// otherwise it is written without a question.
void QuickEditView::save()
{
    if (m_document->needsSaveAs())
        saveAs();
    else
        m_document->save();
}

void QuickEditView::saveAs()
{
    // The File menu's command calls this without looking at the button's state, so the check for a
    // picture is repeated here.
    if (!m_panels.saveImageAs || !hasPicture())
        return;
    // A picture without a file of its own gets a neutral name; otherwise the current name is
    // offered.
    const QString suggested = m_document->needsSaveAs() ? QStringLiteral("Untitled.png") : m_document->displayName();
    if (auto path = m_panels.saveImageAs(this, suggested))
        m_document->saveAs(*path);
}

// The callback holds its own shared pointer to the document instead of the page, so the document
// stays alive as long as the sheet does. The size is tested before resizeCanvas, so a refused one
// leaves the canvas untouched and its reason goes back to the sheet.
void QuickEditView::showResizeSheet()
{
    auto document = m_document;
    auto* sheet = new ResizeCanvasSheet(document->canvas().size(),
                                        [document](PixelSize size) -> std::optional<QString> {
                                            if (auto refused = QuickEditDocument::sizeRefusal(size))
                                                return refused;
                                            document->resizeCanvas(size);
                                            return std::nullopt;
                                        },
                                        this);
    if (m_panels.showResizeSheet)
        m_panels.showResizeSheet(sheet);
}

void QuickEditView::fit()
{
    // The box to fit into is 900 by 560, whatever the window's present size.
    m_document->zoomToFit(900, 560);
}

void QuickEditView::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    // The cast holds because build stores a CanvasArea in m_area. targeted is a plain field, so
    // the repaint has to be asked for on the next line.
    static_cast<CanvasArea*>(m_area)->targeted = targeted;
    m_area->update();
}

