/*
 * Lays out a page for editing a PDF and turns clicks, drops and menu commands into calls on a
 * shared workspace, which holds the pages and the selection. State comes back by one route: the
 * workspace's change signals lead to refresh(), which rereads it and sets the buttons, the labels
 * and the visible half of the pages box. Choosers and confirmations go through replaceable
 * callbacks, so the actions open no dialogs themselves. The drop highlight is kept in the view,
 * not in the workspace.
 */
#include "PdfTools/UI/PDFUtilitiesView.h"

#include "App/PageCommands.h"
#include "OS/Paths.h"
#include "PdfTools/PDFWorkspace.h"
#include "PdfTools/UI/PDFPageListModel.h"
#include "PdfTools/UI/PDFPageListView.h"
#include "PdfTools/UI/PDFPageRowDelegate.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "SharedUI/UtilityControlsCard.h"
#include "SharedUI/ViewCompatibility.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// Adds a plain "s" unless the count is exactly 1: "1 page", "3 pages", and "0 pages" for zero. The
// noun must therefore form its plural that way and end with the word being counted, as "selected
// page" does.
QString plural(qsizetype count, const QString& noun)
{
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

// The grouped box around the page list: its label above a quiet rounded
// surface, outlined in the accent colour while files are dragged over it.
class PagesBox final : public QWidget {
public:
    // The box stores no highlight flag of its own. It reports drags through setTargeted and asks
    // targeted() while painting, so the owner's flag is the only copy and must be readable for as
    // long as the box can paint.
    PagesBox(std::function<bool()> targeted, std::function<void(bool)> setTargeted,
             std::function<void(const QList<QUrl>&)> onDrop, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_targeted(std::move(targeted))
        , m_setTargeted(std::move(setTargeted))
        , m_onDrop(std::move(onDrop))
    {
        // Without this Qt sends the box none of the drag and drop events handled below.
        setAcceptDrops(true);
    }

    // Where the surface starts (below the label row).
    int surfaceTop = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of 1 on each side leaves room for the 2-wide accent pen, which is centred on
        // the path. A 400 by 300 box with surfaceTop 24 gets a surface from (1, 25) to (399, 299).
        const QRectF surface = QRectF(rect()).adjusted(1, surfaceTop + 1, -1, -1);
        QPainterPath path;
        path.addRoundedRect(surface, 8, 8);
        p.fillPath(path, QORTheme::subtleFill().color(0.5));
        p.setPen(QPen(QORTheme::border().color(0.6), 1));
        p.drawPath(path);
        // Drawn last and on the same path, so the accent line covers the thin border.
        if (m_targeted()) {
            p.setPen(QPen(QORTheme::accent().color(), 2));
            p.drawPath(path);
        }
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // A drag without local files is refused here and never lights the outline.
        if (QORDropZone::localFiles(event->mimeData()).isEmpty()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        m_setTargeted(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        // The same test as on entry, since each move event is accepted or ignored separately.
        if (QORDropZone::localFiles(event->mimeData()).isEmpty()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { m_setTargeted(false); }
    void dropEvent(QDropEvent* event) override
    {
        // Qt sends no leave event after a drop, so the outline has to be cleared here. It goes
        // before m_onDrop runs, whatever the drop contained.
        m_setTargeted(false);
        const QList<QUrl> files = QORDropZone::localFiles(event->mimeData());
        event->acceptProposedAction(); // a drop is always taken, even of nothing usable
        if (!files.isEmpty())
            m_onDrop(files);
    }

private:
    std::function<bool()> m_targeted;
    std::function<void(bool)> m_setTargeted;
    std::function<void(const QList<QUrl>&)> m_onDrop;
};

// A thin vertical rule between button groups. Its colour is read from the theme once, when the
// rule is made.
QWidget* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFixedSize(1, 16);
    // The HexArgb form keeps the alpha of the border colour, which the default "#rrggbb" name
    // would lose.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(QORTheme::border().color().name(QColor::HexArgb)));
    return line;
}

// Beside the open document; without one, where the choosers leave it.
QString startFolder(const PDFWorkspace& workspace)
{
    // The choosers call this each time they open, so the folder follows the document that is open
    // then, not the one open when the page was made.
    if (!workspace.fileURL().isEmpty())
        return QFileInfo(workspace.fileURL().toLocalFile()).absolutePath();
    return {};
}

} // namespace

// Shares ownership of the workspace, which must not be null: it is dereferenced without a check
// from here on. The order matters: build() creates the widgets that refresh() writes to, so the
// signals are connected and the first refresh made only after it.
PDFUtilitiesView::PDFUtilitiesView(std::shared_ptr<PDFWorkspace> workspace, QWidget* parent)
    : QWidget(parent), m_workspace(std::move(workspace))
{
    using Chooser = QORDialogs::FileChooser;
    // These are the default panels, and setPanels() replaces the whole set at once. Here an empty
    // list means that nothing was chosen. Both spellings of the suffix are listed because name
    // filters can be case-sensitive.
    m_panels.openPDFs = [this](QWidget* parent) {
        return QORDialogs::chooseUrls(parent, {.kind = Chooser::Kind::openFiles,
                                               .title = QStringLiteral("Add PDFs"),
                                               .nameFilters = {QStringLiteral("PDF documents (*.pdf *.PDF)")},
                                               .directory = startFolder(*m_workspace),
                                               .place = Chooser::Place::documents});
    };
    // No value means the chooser was cancelled, and callers then do nothing.
    m_panels.savePDF = [this](QWidget* parent, const QString& suggestedName) {
        return QORDialogs::chooseOneUrl(parent, {.kind = Chooser::Kind::save,
                                                 .nameFilters = {QStringLiteral("PDF documents (*.pdf)")},
                                                 .directory = startFolder(*m_workspace),
                                                 .place = Chooser::Place::documents,
                                                 .suggestedName = suggestedName,
                                                 .defaultSuffix = QStringLiteral("pdf")});
    };
    m_panels.chooseFolder = [this](QWidget* parent) {
        return QORDialogs::chooseOneUrl(parent, {.kind = Chooser::Kind::folder,
                                                 .directory = startFolder(*m_workspace),
                                                 .place = Chooser::Place::documents,
                                                 .acceptLabel = QStringLiteral("Split Here")});
    };
    // Returns before the user has answered, because open() does not block. Work that depends on
    // the answer belongs in `confirmed`, not after the call.
    m_panels.confirm = [](QWidget* parent, const QString& title, const QString& message, const QString& action,
                          std::function<void()> confirmed) {
        QMessageBox* box = QORDialogs::warningBox(parent, title, title, message);
        // The box outlives this function, so it has to delete itself once closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        auto* destructive = new QORButton(QORButtonStyle::danger, action);
        box->addButton(destructive, QMessageBox::DestructiveRole);
        auto* cancel = new QORButton(QORButtonStyle::secondary, QStringLiteral("Cancel"));
        box->addButton(cancel, QMessageBox::RejectRole);
        // Both Enter and Escape lead to Cancel, so the destructive action takes a deliberate
        // choice of its own button.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        // Cancel, Escape and closing the box all end here too, so the clicked button is compared
        // before `confirmed` runs.
        QObject::connect(box, &QMessageBox::finished, box, [box, destructive, confirmed] {
            if (box->clickedButton() == destructive)
                confirmed();
        });
        box->open();
    };

    // Wraps a method as a menu action. The weak pointer turns the action into a no-op if it is
    // still held somewhere after the view is gone.
    const auto action = [this](const QString& title, void (PDFUtilitiesView::*method)()) {
        return PageCommands::Action{title, [view = QPointer<PDFUtilitiesView>(this), method] {
                                        if (view)
                                            (view->*method)();
                                    }};
    };
    m_commands = std::make_unique<PageCommandsModifier>(action(QStringLiteral("Add PDFs…"), &PDFUtilitiesView::openPDFs),
                                                        action(QStringLiteral("Save PDF"), &PDFUtilitiesView::save),
                                                        action(QStringLiteral("Save PDF As…"), &PDFUtilitiesView::saveAs));
    m_commands->follow(this);
    build();

    PDFWorkspace* model = m_workspace.get();
    // The braced list has a single element type, so a signal added here must have the same
    // signature as the others. Each one triggers a full refresh, with no attempt to update just
    // the part that changed.
    for (auto signal : {&PDFWorkspace::pagesChanged, &PDFWorkspace::selectionChanged, &PDFWorkspace::fileURLChanged,
                        &PDFWorkspace::isDirtyChanged, &PDFWorkspace::lastMessageChanged, &PDFWorkspace::busyChanged})
        connect(model, signal, this, &PDFUtilitiesView::refresh);
    // No signal has fired for this view yet, so the state already in the workspace has to be shown
    // by hand. This matters when the page is rebuilt over a document that is already open.
    refresh();
}

// Defined here because the header only forward-declares PageCommandsModifier, and the unique_ptr
// needs the full type to delete it.
PDFUtilitiesView::~PDFUtilitiesView() = default;

// Returns a button without a parent; the caller has to put it in a layout, which gives it one. The
// object name is what findChild() can look it up by.
QORButton* PDFUtilitiesView::addButton(const QString& name, const QString& title, const QString& symbol)
{
    auto* button = new QORButton(QORButtonStyle::secondary, title);
    button->setObjectName(name);
    button->setSymbolName(symbol);
    button->setFont(QORType::callout());
    button->setFixedHeight(32);
    return button;
}

// Runs once, from the constructor. Texts and enabled states that depend on the workspace are left
// for refresh(), which is why several labels start empty.
void PDFUtilitiesView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    column->addWidget(new QORPageHeader(
        QStringLiteral("PDF Tools"),
        QStringLiteral("Drop PDFs to merge, then reorder, rotate, delete, extract or split pages."),
        QStringLiteral("doc.richtext")));

    // The controls card: two rows of buttons.
    auto* card = new UtilityControlsCard;
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* add = addButton(QStringLiteral("addPDFs"), QStringLiteral("Add PDFs"), QStringLiteral("plus.rectangle.on.folder"));
    connect(add, &QPushButton::clicked, this, &PDFUtilitiesView::openPDFs);
    first->addWidget(add);
    first->addWidget(divider());
    m_rotateLeft = addButton(QStringLiteral("rotateLeft"), QStringLiteral("Rotate Left"), QStringLiteral("rotate.left"));
    // The sign gives the direction: -90 turns left, and the button below passes 90 to turn right.
    connect(m_rotateLeft, &QPushButton::clicked, this, [this] { m_workspace->rotateSelected(-90); });
    first->addWidget(m_rotateLeft);
    m_rotateRight =
        addButton(QStringLiteral("rotateRight"), QStringLiteral("Rotate Right"), QStringLiteral("rotate.right"));
    connect(m_rotateRight, &QPushButton::clicked, this, [this] { m_workspace->rotateSelected(90); });
    first->addWidget(m_rotateRight);
    m_delete = addButton(QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("trash"));
    connect(m_delete, &QPushButton::clicked, this, &PDFUtilitiesView::confirmDelete);
    first->addWidget(m_delete);
    first->addStretch(1);
    card->body()->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    m_selectAll =
        addButton(QStringLiteral("selectAll"), QStringLiteral("Select All"), QStringLiteral("checkmark.circle"));
    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_workspace->selectAll(); });
    second->addWidget(m_selectAll);
    m_deselect = addButton(QStringLiteral("deselect"), QStringLiteral("Deselect"), QStringLiteral("circle"));
    // Deselecting is setting an empty selection.
    connect(m_deselect, &QPushButton::clicked, this, [this] { m_workspace->setSelection({}); });
    second->addWidget(m_deselect);
    second->addWidget(divider());
    m_extract = addButton(QStringLiteral("extractSelected"), QStringLiteral("Extract Selected"),
                          QStringLiteral("square.and.arrow.up.on.square"));
    connect(m_extract, &QPushButton::clicked, this, &PDFUtilitiesView::extractSelected);
    second->addWidget(m_extract);
    m_split = addButton(QStringLiteral("splitToFolder"), QStringLiteral("Split to Folder"),
                        QStringLiteral("square.split.2x1"));
    connect(m_split, &QPushButton::clicked, this, &PDFUtilitiesView::splitToFolder);
    second->addWidget(m_split);
    second->addStretch(1);
    m_save = addButton(QStringLiteral("save"), QStringLiteral("Save"), QStringLiteral("square.and.arrow.down"));
    m_save->setButtonStyle(QORButtonStyle::primary);
    m_save->setFixedHeight(36);
    connect(m_save, &QPushButton::clicked, this, &PDFUtilitiesView::save);
    second->addWidget(m_save);
    m_saveAs = addButton(QStringLiteral("saveAs"), QStringLiteral("Save As"),
                         QStringLiteral("square.and.arrow.down.on.square"));
    connect(m_saveAs, &QPushButton::clicked, this, &PDFUtilitiesView::saveAs);
    second->addWidget(m_saveAs);
    m_clear = addButton(QStringLiteral("clear"), QStringLiteral("Clear"), QStringLiteral("xmark"));
    connect(m_clear, &QPushButton::clicked, this, &PDFUtilitiesView::confirmClear);
    second->addWidget(m_clear);
    card->body()->addLayout(second);
    column->addWidget(card);

    // The pages box.
    auto* box = new PagesBox([this] { return m_dropTargeted; }, [this](bool on) { setDropTargeted(on); },
                             [this](const QList<QUrl>& urls) { handleDrop(urls); });
    box->setObjectName(QStringLiteral("pagesBox"));
    // m_box is a plain QWidget because PagesBox is local to this source file. Members such as
    // surfaceTop are therefore set through `box`, here in build().
    m_box = box;
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(6);
    auto* labelRow = new QHBoxLayout;
    labelRow->setContentsMargins(2, 0, 2, 0);
    labelRow->setSpacing(6);
    labelRow->addWidget(new QORLabel(QStringLiteral("Pages"), QORType::textStyle(QORTextStyle::headline),
                                     QORTheme::textPrimary()));
    m_countLabel = new QORLabel({}, QORType::caption(), QORTheme::textSecondary());
    m_countLabel->setObjectName(QStringLiteral("pagesCount"));
    labelRow->addWidget(m_countLabel);
    labelRow->addStretch(1);
    boxColumn->addLayout(labelRow);
    // The painted surface has to begin under the label row, at its height plus the gap: a row 18
    // high with the spacing of 6 gives 24. It is measured once, so a later change in the row's
    // height would not move the surface.
    box->surfaceTop = labelRow->sizeHint().height() + boxColumn->spacing();

    // The order of insertion matters: refresh() shows index 0, the empty notice, when there are no
    // pages, and index 1, the list, otherwise.
    m_boxContent = new QStackedWidget;
    auto* empty = ViewCompatibility::contentUnavailable(
        QStringLiteral("Drop PDFs here"), QStringLiteral("doc.badge.plus"),
        QStringLiteral("Drop one PDF to edit it, or several to merge them. Drag rows to reorder pages."));
    empty->setMinimumHeight(240);
    m_boxContent->addWidget(empty);
    m_list = new PDFPageListView;
    m_list->setObjectName(QStringLiteral("pageList"));
    m_list->setMinimumHeight(240);
    // Lets the surface painted by the pages box show through behind the rows.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // setModel() does not take ownership, so the view is made the model's parent. The same holds
    // for the delegate below, whose parent is the list.
    m_model = new PDFPageListModel(*m_workspace, this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new PDFPageRowDelegate(m_list));
    // The list reports a row but the workspace selects by page id, so the row is translated here.
    // With three pages only rows 0 to 2 pass; others, such as -1, are ignored.
    m_list->setOnToggle([this](int row) {
        if (row >= 0 && row < m_workspace->pages().size())
            m_workspace->toggleSelection(m_workspace->pages()[row].id);
    });
    // Rows and gap go to the workspace as they come from the list, with no checks on the way.
    m_list->setOnMove([this](const QSet<qint64>& rows, qint64 gap) { m_workspace->movePages(rows, gap); });
    auto* listHolder = new QWidget;
    auto* listMargins = new QVBoxLayout(listHolder);
    listMargins->setContentsMargins(6, 6, 6, 6);
    listMargins->addWidget(m_list);
    m_boxContent->addWidget(listHolder);
    // With the stretch here and on the box itself, spare height goes to the page list and not to
    // the controls or the footer.
    boxColumn->addWidget(m_boxContent, 1);
    column->addWidget(box, 1);

    // The footer line.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    m_nameLabel = new QORLabel({}, QORType::caption(), QORTheme::textPrimary());
    m_nameLabel->setTextColor(QORTheme::textPrimary(), 0.85);
    m_nameLabel->setObjectName(QStringLiteral("footerName"));
    footer->addWidget(m_nameLabel);
    // The text is fixed; refresh() only shows or hides it.
    m_mergedLabel =
        new QORLabel(QStringLiteral("· merged — use Save As"), QORType::caption(), QORTheme::warningTint());
    m_mergedLabel->setObjectName(QStringLiteral("mergedNote"));
    footer->addWidget(m_mergedLabel);
    footer->addStretch(1);
    m_messageLabel = new QORLabel({}, QORType::caption(), QORTheme::textPrimary());
    m_messageLabel->setObjectName(QStringLiteral("message"));
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    footer->addWidget(m_messageLabel);
    m_dismiss = new QToolButton;
    m_dismiss->setObjectName(QStringLiteral("dismissMessage"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setIcon(QORSymbol::icon(QStringLiteral("xmark.circle.fill"), QORTheme::textSecondary()));
    m_dismiss->setIconSize(QSize(14, 14));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss message"));
    m_dismiss->setToolTip(QStringLiteral("Dismiss message"));
    m_dismiss->setCursor(Qt::PointingHandCursor);
    m_dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // Clears the message in the workspace and not just on screen, since the next refresh() would
    // otherwise bring it back. The label and this button are then hidden through
    // lastMessageChanged.
    connect(m_dismiss, &QToolButton::clicked, this, [this] { m_workspace->setLastMessage(std::nullopt); });
    footer->addWidget(m_dismiss);
    column->addLayout(footer);

    QORPage::fill(this, content, 680, 574);
}

// Derives every state below from the workspace alone, so it can be called at any time after
// build() and repeated without harm.
void PDFUtilitiesView::refresh()
{
    const PDFWorkspace& w = *m_workspace;
    const bool hasPages = !w.pages().isEmpty();
    const bool hasSelection = !w.selection().isEmpty();
    const bool busy = w.isBusy();

    m_rotateLeft->setEnabled(hasPages);
    m_rotateRight->setEnabled(hasPages);
    m_delete->setEnabled(hasSelection);
    m_selectAll->setEnabled(hasPages);
    m_deselect->setEnabled(hasSelection);
    // Writing waits for the file work already under way.
    m_extract->setEnabled(hasSelection && !busy);
    // Save, Save As and Split need pages but no selection, while Extract above needs both a
    // selection and an idle workspace. Clear is also held back while work is running.
    m_split->setEnabled(hasPages && !busy);
    m_save->setEnabled(hasPages && !busy);
    m_saveAs->setEnabled(hasPages && !busy);
    m_clear->setEnabled(hasPages && !busy);

    m_countLabel->setText(pagesCountText());
    m_countLabel->setVisible(hasPages);
    m_boxContent->setCurrentIndex(hasPages ? 1 : 0);

    m_nameLabel->setText(footerNameText());
    m_mergedLabel->setVisible(showsMergedNote());
    const std::optional<QString> message = w.lastMessage();
    // A real message takes precedence over the working note, so a report that arrives during
    // further work stays readable and can be dismissed.
    if (busy && !message) { // files are being opened or written
        m_messageLabel->setText(QStringLiteral("Working…"));
        m_messageLabel->setVisible(true);
        m_dismiss->setVisible(false);
        // Going on would replace the note with an empty text and hide the label, as there is no
        // message.
        return;
    }
    m_messageLabel->setText(message.value_or(QString()));
    m_messageLabel->setVisible(message.has_value());
    m_dismiss->setVisible(message.has_value());
}

// Gives "3 pages" with nothing selected and "3 pages · 2 selected" with two of them selected.
// Without pages the text is empty, whatever the selection.
QString PDFUtilitiesView::pagesCountText() const
{
    const PDFWorkspace& w = *m_workspace;
    if (w.pages().isEmpty())
        return {};
    QString text = plural(w.pages().size(), QStringLiteral("page"));
    if (!w.selection().isEmpty())
        text += QStringLiteral(" · ") + QString::number(w.selection().size()) + QStringLiteral(" selected");
    return text;
}

// The display name, followed by " • edited" while there are unsaved changes.
QString PDFUtilitiesView::footerNameText() const
{
    return m_workspace->displayName() + (m_workspace->isDirty() ? QStringLiteral(" • edited") : QString());
}

// Uses the same needsSaveAs() test that makes save() ask for a destination, so the note and the
// button agree. It stays hidden without pages, when there is nothing to save.
bool PDFUtilitiesView::showsMergedNote() const
{
    return m_workspace->needsSaveAs() && !m_workspace->pages().isEmpty();
}

// Returns the workspace's own message only. The "Working…" text that refresh() may be showing is
// not included.
std::optional<QString> PDFUtilitiesView::shownMessage() const
{
    return m_workspace->lastMessage();
}

// Drag events, drops and hiding all set the flag through here. An unchanged value returns early
// and causes no repaint; a changed one schedules a paint, in which the box reads the flag back.
void PDFUtilitiesView::setDropTargeted(bool targeted)
{
    if (targeted == m_dropTargeted)
        return;
    m_dropTargeted = targeted;
    m_box->update();
}

// A page hidden in the middle of a drag may get neither a leave nor a drop, and the outline would
// still be lit when it is shown again.
void PDFUtilitiesView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    setDropTargeted(false);
}

// MARK: actions

void PDFUtilitiesView::openPDFs()
{
    // The whole choice goes to the workspace in one call, unlike handleDrop(), which makes one
    // call for each file.
    const QList<QUrl> urls = m_panels.openPDFs(this);
    if (!urls.isEmpty())
        m_workspace->addPDFs(urls);
}

// Writes over the open file unless the workspace asks for a new destination, in which case this
// becomes Save As, chooser included.
void PDFUtilitiesView::save()
{
    if (m_workspace->needsSaveAs()) {
        saveAs();
        return;
    }
    m_workspace->save(m_workspace->fileURL());
}

// Offers the display name as the file name and does nothing if the chooser is cancelled.
void PDFUtilitiesView::saveAs()
{
    const std::optional<QUrl> url = m_panels.savePDF(this, m_workspace->displayName());
    if (!url)
        return;
    PDFWorkspace* workspace = m_workspace.get();
    // The document moves to the new location only after a successful write; after a failed one it
    // keeps the URL it had. The callback does not touch the view, which may have closed by then.
    workspace->save(*url, [workspace, target = *url](bool written) {
        if (written)
            workspace->setFileURL(target);
    });
}

// A document with the base name "report" is offered as "report-extract.pdf". The file URL is not
// changed here, so a later Save still goes to the working document's own file.
void PDFUtilitiesView::extractSelected()
{
    const std::optional<QUrl> url =
        m_panels.savePDF(this, m_workspace->baseName() + QStringLiteral("-extract.pdf"));
    if (url)
        m_workspace->extractSelected(*url);
}

void PDFUtilitiesView::splitToFolder()
{
    const std::optional<QUrl> folder = m_panels.chooseFolder(this);
    if (folder)
        m_workspace->split(*folder);
}

// The count is checked again because this can be called without the button, which is disabled when
// nothing is selected. Two selected pages give the title "Delete 2 selected pages?".
void PDFUtilitiesView::confirmDelete()
{
    const qsizetype count = m_workspace->selection().size();
    if (count == 0)
        return;
    const QString title = QStringLiteral("Delete ") + plural(count, QStringLiteral("selected page")) + QLatin1Char('?');
    // The callback shares ownership of the workspace, so an answer given after the page has closed
    // still has a valid object to act on. It deletes what is selected at that time, while the
    // title holds the earlier count.
    m_panels.confirm(this, title, QStringLiteral("This can't be undone once you Save."), QStringLiteral("Delete"),
                     [workspace = m_workspace] { workspace->deleteSelected(); });
}

// Counts all pages, selected or not, and asks nothing when there are none. As with deletion, the
// callback keeps the workspace alive until the question is answered.
void PDFUtilitiesView::confirmClear()
{
    const qsizetype count = m_workspace->pages().size();
    if (count == 0)
        return;
    const QString title = QStringLiteral("Clear all ") + plural(count, QStringLiteral("page")) + QLatin1Char('?');
    m_panels.confirm(this, title,
                     QStringLiteral("This closes the working document without saving. Unsaved changes are lost."),
                     QStringLiteral("Clear"), [workspace = m_workspace] { workspace->clear(); });
}

void PDFUtilitiesView::handleDrop(const QList<QUrl>& urls)
{
    // Three dropped files make three calls, each with a list of one.
    for (const QUrl& url : urls)
        m_workspace->addPDFs({url});
}
