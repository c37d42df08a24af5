/*
 * Builds the Archive Utilities page: a create pane and an open pane in one stack, above strips for
 * progress, the last report and the extraction history. The view holds little beyond its widgets
 * and the current mode; inputs, format, preview, report and history belong to the shared
 * ArchiveWorkspace. Buttons and drops pass through the m_panels hooks or straight to the
 * workspace, whose change signals lead to refresh methods that read its state again and rewrite
 * the widgets. build() has to run before setMode() or a refresh, because those use the widgets it
 * creates.
 */
#include "FileTools/UI/ArchiveUtilitiesView.h"

#include "App/Format/QORFormat.h"
#include "FileTools/ArchiveWorkspace.h"
#include "OS/Desktop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORSegmentedSwitch.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "SharedUI/ViewCompatibility.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>

namespace ArchiveViews {

// One row of either list: a symbol, a name and a secondary text; input rows
// end in a remove button.
struct Row {
    // Handed back to RowDelegate::onRemove when the row's button is clicked. Input rows hold the
    // path exactly as the workspace lists it, so that removeInput() can find it again.
    QString key;
    QString symbol;
    bool accentSymbol = false;
    QString name;
    // Right-aligned beside the name: the parent folder for an input, the size for an archive
    // entry. When empty, the name gets that space too.
    QString detail;
};

// A flat, read-only list that is replaced as a whole. The refresh methods build a new set of rows
// from the workspace and hand it over, so no incremental insert or remove signals are needed.
class RowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    enum Roles { symbolRole = Qt::UserRole + 1, accentRole, detailRole, keyRole };

    // The swap has to sit between the begin and end calls: views drop their old indexes there, and
    // an index into the former rows could otherwise point past the end of the new ones.
    void setRows(QList<Row> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    // A list has no children, so a valid parent reports zero rows, as Qt's model contract asks of
    // flat models.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const Row& row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        // The delegate paints the row itself, so assistive tools depend on this role to learn the
        // name.
        case Qt::AccessibleTextRole:
            return row.name;
        case symbolRole:
            return row.symbol;
        case accentRole:
            return row.accentSymbol;
        case detailRole:
            return row.detail;
        case keyRole:
            return row.key;
        default:
            return {};
        }
    }

private:
    QList<Row> m_rows;
};

// Paints the rows of both lists. The two flags select the look: inputs are removable, with a
// tinted box and a button; archive entries are monospaced and plain. Colours and fonts are looked
// up during painting.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(bool removable, bool monospaced, QObject* parent)
        : QStyledItemDelegate(parent), m_removable(removable), m_monospaced(monospaced)
    {
    }
    std::function<void(const QString& key)> onRemove;

    // The height depends on the delegate and not on the row, which rowList() relies on when it
    // turns on uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(200, m_removable ? 28 : 22);
    }

    // Lays the row out from the right: `right` starts at the content edge and moves left past the
    // button and the detail, and the name gets what remains. In a removable row 400 px wide
    // starting at x = 0, `right` goes from 393 to 369; a 220 px detail then starts at 149 and
    // moves it to 139, leaving the name 109 px from x = 30.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // One pixel less at the top and bottom keeps the boxes of neighbouring rows from touching.
        QRectF box = QRectF(option.rect).adjusted(0, 1, 0, -1);
        if (m_removable) {
            QColor fill = QORTheme::textPrimary().color();
            fill.setAlphaF(0.08);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(box, 6, 6);
        }
        const QRect content = option.rect.adjusted(6, 0, -6, 0);
        const bool accent = index.data(RowModel::accentRole).toBool();
        const QColor symbolColor = accent ? QORTheme::accent().color() : QORTheme::textSecondary().color();
        // Rendered for the pixel density of the device being painted on, then drawn into a 14 px
        // logical square, so the symbol stays sharp on scaled displays.
        const QPixmap symbol = QORSymbol::pixmap(index.data(RowModel::symbolRole).toString(), 14, symbolColor,
                                                 painter->device()->devicePixelRatioF());
        painter->drawPixmap(QRect(content.left(), content.center().y() - 7, 14, 14), symbol);

        int right = content.right();
        if (m_removable) {
            const QPixmap remove = QORSymbol::pixmap(QStringLiteral("xmark.circle.fill"), 14,
                                                     QORTheme::textSecondary().color(), painter->device()->devicePixelRatioF());
            painter->drawPixmap(removeRect(option.rect), remove);
            right -= 24;
        }
        const QString detail = index.data(RowModel::detailRole).toString();
        QFont detailFont = QORType::caption();
        detailFont.setPointSizeF(detailFont.pointSizeF() - 1);
        if (!detail.isEmpty()) {
            painter->setFont(detailFont);
            painter->setPen(QORTheme::textSecondary().color());
            const QFontMetrics metrics(detailFont);
            // The cap keeps a long folder path from pushing out the name. A path over 220 px loses
            // its beginning, so the innermost folders stay readable.
            const int width = std::min(220, metrics.horizontalAdvance(detail));
            const QRect detailRect(right - width, content.top(), width, content.height());
            painter->drawText(detailRect, Qt::AlignVCenter | Qt::AlignRight,
                              metrics.elidedText(detail, m_removable ? Qt::ElideLeft : Qt::ElideNone, width));
            right = detailRect.left() - 10;
        }
        QFont nameFont = QORType::callout();
        if (m_monospaced)
            nameFont.setFamily(QStringLiteral("DejaVu Sans Mono"));
        painter->setFont(nameFont);
        painter->setPen(QORTheme::textPrimary().color());
        // The clamp matters in a narrow row, where the button and detail can use up more than the
        // full width and the remainder would turn negative.
        const QRect nameRect(content.left() + 24, content.top(), std::max(0, right - content.left() - 24), content.height());
        painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(nameFont).elidedText(index.data().toString(), Qt::ElideMiddle, nameRect.width()));
        painter->restore();
    }

    // The view passes mouse events on a row through here. A release over the remove symbol is
    // consumed; other events return false and go on to the view's default handling.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (!m_removable || event->type() != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The clickable area reaches 4 px beyond the symbol on each side, so a 14 px symbol
        // answers to a 22 px square.
        if (!removeRect(option.rect).adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint()))
            return false;
        // Copied out now because the index may no longer be valid when the queued call runs. The
        // delegate is that call's context object, so the call is dropped if the delegate is
        // destroyed first.
        const QString key = index.data(RowModel::keyRole).toString();
        // The model changes under the view: do it after this event.
        if (onRemove)
            QMetaObject::invokeMethod(this, [this, key] { onRemove(key); }, Qt::QueuedConnection);
        return true;
    }

private:
    // Shared by paint() and editorEvent(), so the symbol and its click area stay together. In a
    // row spanning x = 0 to 399 it covers 379 to 392, clear of the text, which paint() ends at
    // 369.
    static QRect removeRect(const QRect& row) { return QRect(row.right() - 6 - 14, row.center().y() - 7, 14, 14); }
    bool m_removable;
    bool m_monospaced;
};


// A rounded tinted strip behind the banners.
class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    // The tint is derived from the theme's text colour at each paint rather than stored, so a
    // repaint uses whatever colour the theme gives then.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = QORTheme::textPrimary().color();
        fill.setAlphaF(0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

} // namespace ArchiveViews

using namespace ArchiveViews;

namespace {
// GZIP leaves the switch and is returned at the end, so every path yields a title. The titles must
// stay distinct, because refreshFormat() finds the chosen format in the picker by its text.
QString formatTitle(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::zip:
        return QStringLiteral("ZIP");
    case ArchiveFormat::tar:
        return QStringLiteral("TAR");
    case ArchiveFormat::tarGZ:
        return QStringLiteral("TAR.GZ");
    case ArchiveFormat::gzip:
        break;
    }
    return QStringLiteral("GZIP");
}

// Adds a plain "s" unless n is 1, so 0 gives "0 items", 1 gives "1 item" and 2 gives "2 items". It
// suits only words with a regular plural.
QString plural(qsizetype n, const QString& word)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(word, n == 1 ? QString() : QStringLiteral("s"));
}

QORLabel* caption(const QString& text, QWidget* parent = nullptr)
{
    return new QORLabel(text, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary(), parent);
}

// Builds the framed card that both panes use and hands its parts back through the reference
// parameters, which the callers bind to their members. The title, the count and the stack start
// out empty. The returned widget is the same object as outlineOut, and it has no parent until the
// caller adds it to a layout.
QWidget* groupBox(QORLabel*& title, QORLabel*& count, QStackedWidget*& stack, QWidget*& outlineOut)
{
    auto* outline = new QORDropOutline;
    outlineOut = outline;
    QORCard* card = outline->addCard();
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    title = new QORLabel({}, QORType::textStyle(QORTextStyle::headline), QORTheme::textPrimary(), card);
    header->addWidget(title, 0);
    header->addStretch(1);
    count = caption({}, card);
    header->addWidget(count);
    card->body()->addLayout(header);
    stack = new QStackedWidget(card);
    stack->setMinimumHeight(160);
    card->body()->addWidget(stack, 1);
    outline->setAcceptDrops(true);
    return outline;
}

// Sets up a list for either pane. The list becomes the owner of the delegate but not of the model,
// which stays with the parent its creator gave it.
QListView* rowList(RowModel* model, RowDelegate* delegate, int spacing)
{
    auto* list = new QListView;
    list->setModel(model);
    list->setItemDelegate(delegate);
    // setItemDelegate() doesn't take ownership, and the callers create the delegate without a
    // parent; without this line it would leak.
    delegate->setParent(list);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // The view may then measure one row and use its size for the rest, which keeps long archive
    // listings quick to lay out. It requires a sizeHint() that is the same for all rows.
    list->setUniformItemSizes(true);
    list->setSpacing(spacing);
    list->setMinimumHeight(160);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    list->viewport()->setAutoFillBackground(false);
    return list;
}
} // namespace

// Sets the default dialogs, builds the widgets, restores the mode, connects the signals and then
// fills everything in once. That first fill is needed because the workspace may already hold
// inputs, an open archive or a running operation from an earlier page, and no signal will announce
// them.
ArchiveUtilitiesView::ArchiveUtilitiesView(std::shared_ptr<ArchiveWorkspace> workspace, QWidget* parent)
    : QWidget(parent), m_workspace(std::move(workspace))
{
    using Chooser = QORDialogs::FileChooser;
    // The methods that use these hooks test them first, so an empty hook makes its button do
    // nothing instead of failing.
    m_panels.chooseInputs = [](QWidget* parent) {
        return QORDialogs::choose(parent, {.kind = Chooser::Kind::openFilesAndFolders, .title = QStringLiteral("Add Files")});
    };
    m_panels.chooseArchiveDestination = [](QWidget* parent, const QString& suggested) {
        // An existing archive is never replaced; the workspace says so.
        return QORDialogs::chooseOne(parent, {.kind = Chooser::Kind::save,
                                              .title = QStringLiteral("Create Archive"),
                                              .suggestedName = suggested,
                                              .confirmOverwrite = false});
    };
    // The patterns are listed in both cases because file name matching can be case-sensitive.
    // "*.gz" covers ".tar.gz" names as well.
    m_panels.chooseArchive = [](QWidget* parent) {
        return QORDialogs::chooseOne(
            parent, {.kind = Chooser::Kind::openFile,
                     .title = QStringLiteral("Open Archive"),
                     .nameFilters = {QStringLiteral("Archives (*.zip *.tar *.gz *.tgz *.ZIP *.TAR *.GZ *.TGZ)")}});
    };
    m_panels.chooseExtractFolder = [](QWidget* parent) {
        return QORDialogs::chooseOne(parent, {.kind = Chooser::Kind::folder,
                                              .title = QStringLiteral("Extract"),
                                              .acceptLabel = QStringLiteral("Extract Here")});
    };
    m_panels.confirm = &QORDialogs::confirmAction;
    m_panels.reveal = [](const QString& path) { os::Desktop::reveal(path); };

    build();
    // Without this call the stack shows the first page added to it, which is the create pane.
    if (m_workspace->showsOpenedArchive())
        setMode(Mode::open);
    ArchiveWorkspace* w = m_workspace.get();
    // With the view as receiver, Qt drops these connections when the page is destroyed, while the
    // workspace can live on. Busy and progress changes share one refresh because the strip's text
    // and visibility are set together.
    connect(w, &ArchiveWorkspace::inputsChanged, this, &ArchiveUtilitiesView::refreshInputs);
    connect(w, &ArchiveWorkspace::formatChanged, this, &ArchiveUtilitiesView::refreshFormat);
    connect(w, &ArchiveWorkspace::previewChanged, this, &ArchiveUtilitiesView::refreshPreview);
    connect(w, &ArchiveWorkspace::busyChanged, this, &ArchiveUtilitiesView::refreshBusy);
    connect(w, &ArchiveWorkspace::progressChanged, this, &ArchiveUtilitiesView::refreshBusy);
    connect(w, &ArchiveWorkspace::reportChanged, this, &ArchiveUtilitiesView::refreshReport);
    connect(w, &ArchiveWorkspace::historyChanged, this, &ArchiveUtilitiesView::refreshHistory);
    // Also refreshes the format picker, so that needs no call of its own here.
    refreshInputs();
    refreshPreview();
    refreshBusy();
    refreshReport();
    refreshHistory();
}

ArchiveUtilitiesView::~ArchiveUtilitiesView() = default;

void ArchiveUtilitiesView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new QORPageHeader(
        QStringLiteral("Archives"),
        QStringLiteral("Create ZIP, TAR or GZIP archives, or open one to preview and extract. Originals are always kept."),
        QStringLiteral("archivebox")));
    column->addWidget(buildModeSwitch());
    m_panes = new QStackedWidget(content);
    // The order fixes the page numbers: setMode() uses 0 for the create pane and 1 for the open
    // pane, and the segments of the mode switch follow the same order.
    m_panes->addWidget(buildCreatePane());
    m_panes->addWidget(buildOpenPane());
    column->addWidget(m_panes, 1);
    column->addWidget(buildBanners());

    QORPage::fill(this, content, 700, 574);
}

QWidget* ArchiveUtilitiesView::buildModeSwitch()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The doubled ampersand is Qt's escape for a literal one; a single "&" would mark a keyboard
    // shortcut. The segment order has to match the index test in the handler below.
    m_modeSwitch = new QORSegmentedSwitch({QStringLiteral("Create Archive"), QStringLiteral("Open && Extract")}, row);
    m_modeSwitch->setFixedHeight(32);
    layout->addWidget(m_modeSwitch);
    layout->addStretch(1);
    connect(m_modeSwitch, &QORSegmentedSwitch::activated, this,
            [this](int index) { setMode(index == 0 ? Mode::create : Mode::open); });
    return row;
}

// Assembles the staged list and its action row. It leaves the count, the picker's entries and the
// enabled states unset; the constructor's first refreshes supply them.
QWidget* ArchiveUtilitiesView::buildCreatePane()
{
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(groupBox(m_inputsTitle, m_inputsCount, m_inputStack, m_createDrop), 1);
    m_inputsTitle->setText(QStringLiteral("Files to archive"));
    // The first callback follows a drag entering or leaving and changes only the outline; the
    // second receives the dropped paths.
    QORDropZone::takeFileDrops(
        m_createDrop, [this](bool targeted) { setDropTargeted(m_createDrop, targeted); },
        [this](const QStringList& paths) { handleDrop(paths); });
    auto* empty = ViewCompatibility::contentUnavailable(
        QStringLiteral("Drop files or folders to archive"), QStringLiteral("plus.rectangle.on.folder"),
        QStringLiteral("Or use “Add Files…”. They’ll be packed into one archive; originals stay put."));
    empty->setMinimumHeight(160);
    // Page 0 is the hint and page 1 the list, the numbers refreshInputs() switches between.
    m_inputStack->addWidget(empty);
    m_inputModel = new RowModel(this);
    auto* delegate = new RowDelegate(true, false, nullptr);
    // The key is the staged path. Removal isn't applied to the model here; the list changes when
    // the workspace reports its inputs changed.
    delegate->onRemove = [this](const QString& key) { m_workspace->removeInput(key); };
    m_inputList = rowList(m_inputModel, delegate, 1);
    m_inputList->setObjectName(QStringLiteral("inputList"));
    m_inputStack->addWidget(m_inputList);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* add = new QORButton(QORButtonStyle::secondary, QStringLiteral("Add Files…"));
    connect(add, &QPushButton::clicked, this, &ArchiveUtilitiesView::addFiles);
    actions->addWidget(add);
    m_clear = new QORButton(QORButtonStyle::secondary, QStringLiteral("Clear"));
    connect(m_clear, &QPushButton::clicked, this, &ArchiveUtilitiesView::confirmClearInputs);
    actions->addWidget(m_clear);
    actions->addStretch(1);
    actions->addWidget(new QORLabel(QStringLiteral("Format"), pane));
    m_formatPicker = new QComboBox(pane);
    m_formatPicker->setAccessibleName(QStringLiteral("Format"));
    m_formatPicker->setFixedWidth(190);
    // QComboBox emits activated for a user's choice and not for changes made in code, so refilling
    // the picker doesn't come back here. The index is looked up in a freshly computed format list,
    // which must match the one formatTitles() used.
    connect(m_formatPicker, &QComboBox::activated, this, [this](int index) {
        // An empty list is treated as one input, so the picker has formats to offer before
        // anything is staged.
        const auto formats = ArchiveFormats::available(std::max<qsizetype>(1, m_workspace->inputs().size()));
        // refreshFormat() can append one entry that isn't an offered format. With three formats
        // offered, that entry has index 3, fails this test and leaves the format as it is.
        if (index >= 0 && index < formats.size())
            m_workspace->setFormat(formats.at(index));
        // Refills the picker even if the choice changed nothing. After an offered format is
        // picked, this removes the extra entry.
        refreshFormat();
    });
    actions->addWidget(m_formatPicker);
    m_create = new QORButton(QORButtonStyle::primary, QStringLiteral("Create Archive…"));
    m_create->setSymbolName(QStringLiteral("archivebox"));
    connect(m_create, &QPushButton::clicked, this, &ArchiveUtilitiesView::createArchiveWithPanel);
    actions->addWidget(m_create);
    column->addLayout(actions);
    return pane;
}

// Assembles the preview of an opened archive and its action row. As in the create pane, the texts
// and enabled states come from the refresh methods.
QWidget* ArchiveUtilitiesView::buildOpenPane()
{
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(groupBox(m_archiveTitle, m_archiveCount, m_entryStack, m_openDrop), 1);
    QORDropZone::takeFileDrops(
        m_openDrop, [this](bool targeted) { setDropTargeted(m_openDrop, targeted); },
        [this](const QStringList& paths) { handleDrop(paths); });
    auto* empty = ViewCompatibility::contentUnavailable(
        QStringLiteral("Drop an archive to preview"), QStringLiteral("archivebox"),
        QStringLiteral("ZIP, TAR, TAR.GZ or GZIP. You’ll see the contents before extracting."));
    empty->setMinimumHeight(160);
    // The pages are added in the order openPaneState() numbers them: 0 for this hint, 1 for the
    // empty-archive message, 2 for the entry list.
    m_entryStack->addWidget(empty);
    m_emptyArchive = new QORLabel(QStringLiteral("This archive appears to be empty."), QORType::body(),
                                  QORTheme::textSecondary());
    m_emptyArchive->setAlignment(Qt::AlignCenter);
    m_emptyArchive->setMinimumHeight(160);
    m_entryStack->addWidget(m_emptyArchive);
    m_entryModel = new RowModel(this);
    // Entries can't be removed, so the delegate gets no button, and onRemove stays unset.
    m_entryList = rowList(m_entryModel, new RowDelegate(false, true, nullptr), 0);
    m_entryList->setObjectName(QStringLiteral("entryList"));
    m_entryStack->addWidget(m_entryList);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* open = new QORButton(QORButtonStyle::secondary, QStringLiteral("Open Archive…"));
    connect(open, &QPushButton::clicked, this, &ArchiveUtilitiesView::openArchiveWithPanel);
    actions->addWidget(open);
    m_close = new QORButton(QORButtonStyle::secondary, QStringLiteral("Close"));
    connect(m_close, &QPushButton::clicked, this, &ArchiveUtilitiesView::confirmCloseArchive);
    actions->addWidget(m_close);
    actions->addStretch(1);
    m_extract = new QORButton(QORButtonStyle::primary, QStringLiteral("Extract…"));
    m_extract->setSymbolName(QStringLiteral("arrow.down.doc"));
    connect(m_extract, &QPushButton::clicked, this, &ArchiveUtilitiesView::extractWithPanel);
    actions->addWidget(m_extract);
    column->addLayout(actions);
    return pane;
}

// Stacks three strips that are shown independently of one another: refreshBusy(), refreshReport()
// and refreshHistory() each switch their own. A hidden strip takes no room in the layout.
QWidget* ArchiveUtilitiesView::buildBanners()
{
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The running operation.
    m_progress = new Banner(holder);
    auto* progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(10, 10, 10, 10);
    progressRow->setSpacing(10);
    auto* spinner = new QProgressBar(m_progress);
    // Equal minimum and maximum put QProgressBar in its busy state, with a moving bar and no
    // percentage; the label beside it carries the details.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    progressRow->addWidget(spinner);
    m_progressLabel = new QORLabel({}, QORType::caption(), QORTheme::textPrimary(), m_progress);
    m_progressLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    progressRow->addWidget(m_progressLabel, 1);
    auto* cancel = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { m_workspace->cancel(); });
    progressRow->addWidget(cancel);
    column->addWidget(m_progress);

    // The outcome of the last operation.
    m_report = new QWidget(holder);
    auto* reportRow = new QHBoxLayout(m_report);
    reportRow->setContentsMargins(0, 0, 0, 0);
    reportRow->setSpacing(10);
    m_reportIcon = new QLabel(m_report);
    m_reportIcon->setFixedSize(16, 16);
    reportRow->addWidget(m_reportIcon);
    m_reportText = new QORLabel({}, QORType::callout(), QORTheme::textPrimary(), m_report);
    m_reportText->setWrapping(true);
    m_reportText->setTextInteractionFlags(Qt::NoTextInteraction);
    reportRow->addWidget(m_reportText, 1);
    m_reveal = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Show in Folder"));
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        // Read at the moment of the click, so the button follows the report now held by the
        // workspace and not the one present when the strip was built.
        const auto& report = m_workspace->lastReport();
        if (report && report->outputPath && m_panels.reveal)
            m_panels.reveal(*report->outputPath);
    });
    reportRow->addWidget(m_reveal);
    auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), m_report);
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    connect(dismiss, &QPushButton::clicked, this, [this] {
        // Clearing the report hides the strip that contains this button. Queuing lets the button
        // finish handling its click first.
        QMetaObject::invokeMethod(this, [this] { m_workspace->setLastReport(std::nullopt); }, Qt::QueuedConnection);
    });
    reportRow->addWidget(dismiss);
    column->addWidget(m_report);

    // This session's extractions.
    m_history = new QWidget(holder);
    auto* historyColumn = new QVBoxLayout(m_history);
    historyColumn->setContentsMargins(0, 0, 0, 0);
    historyColumn->setSpacing(4);
    auto* historyHeader = new QHBoxLayout;
    auto* historyTitle = new QORLabel(QStringLiteral("This session’s extractions"),
                                      QORType::make(QFont::Medium, QORType::captionSize), QORTheme::textPrimary(),
                                      m_history);
    historyHeader->addWidget(historyTitle);
    historyHeader->addStretch(1);
    auto* clearHistory = new QPushButton(QStringLiteral("Clear"), m_history);
    clearHistory->setFlat(true);
    clearHistory->setFont(QORType::caption());
    clearHistory->setCursor(Qt::PointingHandCursor);
    connect(clearHistory, &QPushButton::clicked, this, [this] {
        // Queued for the same reason as Dismiss: an empty history hides the strip around this
        // button.
        QMetaObject::invokeMethod(this, [this] { m_workspace->clearHistory(); }, Qt::QueuedConnection);
    });
    historyHeader->addWidget(clearHistory);
    historyColumn->addLayout(historyHeader);
    // Holds the rows alone, so refreshHistory() can empty it without touching the heading and its
    // Clear button.
    m_historyRows = new QVBoxLayout;
    m_historyRows->setSpacing(2);
    historyColumn->addLayout(m_historyRows);
    column->addWidget(m_history);
    return holder;
}

// The one place that changes the mode. It keeps the member, the switch and the visible pane in
// step, and records the choice in the workspace so that a page built later opens in the same mode.
void ArchiveUtilitiesView::setMode(Mode mode)
{
    m_mode = mode;
    m_workspace->setShowsOpenedArchive(mode == Mode::open);
    m_modeSwitch->setCurrentIndex(mode == Mode::create ? 0 : 1);
    m_panes->setCurrentIndex(mode == Mode::create ? 0 : 1);
}

// Rebuilds the input rows and everything that depends on how many there are.
void ArchiveUtilitiesView::refreshInputs()
{
    const QStringList& inputs = m_workspace->inputs();
    QList<Row> rows;
    for (const QString& path : inputs) {
        // Cleaning the path drops a trailing slash, without which a folder would have no name:
        // "/data/docs/" shows as "docs" in "/data". The key keeps the uncleaned path for
        // removeInput().
        rows.append({path, m_workspace->isFolderInput(path) ? QStringLiteral("folder") : QStringLiteral("doc"), false,
                     QFileInfo(QDir::cleanPath(path)).fileName(), QFileInfo(QDir::cleanPath(path)).absolutePath()});
    }
    m_inputModel->setRows(rows);
    m_inputStack->setCurrentIndex(inputs.isEmpty() ? 0 : 1);
    m_inputsCount->setText(plural(inputs.size(), QStringLiteral("item")));
    m_inputsCount->setHidden(inputs.isEmpty());
    m_clear->setEnabled(!inputs.isEmpty());
    // The number of inputs decides which formats are offered and can affect whether an archive can
    // be created.
    refreshFormat();
}

// The titles must keep the order of ArchiveFormats::available(), because the picker's handler
// turns a row index straight back into a format.
QStringList ArchiveUtilitiesView::formatTitles() const
{
    QStringList titles;
    for (ArchiveFormat format : ArchiveFormats::available(std::max<qsizetype>(1, m_workspace->inputs().size())))
        titles << formatTitle(format);
    return titles;
}

// Rebuilds the picker from the formats offered for the current inputs, selects the workspace's
// format, and updates the Create button to match.
void ArchiveUtilitiesView::refreshFormat()
{
    // Clearing and refilling moves the current index several times; the blocker keeps those
    // passing selections from being signalled.
    const QSignalBlocker blocker(m_formatPicker);
    const QStringList titles = formatTitles();
    m_formatPicker->clear();
    m_formatPicker->addItems(titles);
    // A chosen format no longer offered shows as its own entry, disabled
    // Create tells the user to change it.
    const QString current = formatTitle(m_workspace->format());
    // If ZIP and TAR are offered while GZIP is chosen, GZIP becomes a third entry. It must be
    // added before setCurrentText(), which can select only an entry that exists.
    if (!titles.contains(current))
        m_formatPicker->addItem(current);
    m_formatPicker->setCurrentText(current);
    m_create->setEnabled(m_workspace->canCreate());
}

// Rebuilds the entry list, the heading and the buttons from the workspace's preview. It also
// serves the closed state, where the heading falls back to "Archive" and the count is hidden.
void ArchiveUtilitiesView::refreshPreview()
{
    const auto& entries = m_workspace->previewEntries();
    QList<Row> rows;
    rows.reserve(entries.size());
    for (const ArchiveEntry& entry : entries) {
        // Folders get the accent colour and no size; a file whose size isn't known has an empty
        // detail.
        rows.append({entry.path, entry.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc.text"),
                     entry.isDirectory, entry.path,
                     !entry.isDirectory && entry.sizeBytes ? QORFormat::bytes(*entry.sizeBytes) : QString()});
    }
    m_entryModel->setRows(rows);
    const bool open = m_workspace->openedArchive().has_value();
    m_archiveTitle->setText(open ? m_workspace->openedArchiveName() : QStringLiteral("Archive"));
    // Asked of the workspace instead of counted from the rows, which include folders and may be a
    // shortened listing.
    QString count = plural(m_workspace->extractableFileCount(), QStringLiteral("file"));
    // A listing longer than the preview holds says so: the rest is extracted
    // all the same, it just isn't shown.
    if (m_workspace->isPreviewCut())
        count += QStringLiteral(" \u00B7 the first %L1 of %L2 entries shown")
                     .arg(m_workspace->previewEntries().size())
                     .arg(m_workspace->previewTotalEntries());
    m_archiveCount->setText(count);
    m_archiveCount->setHidden(!open);
    m_entryStack->setCurrentIndex(openPaneState());
    m_close->setEnabled(open);
    m_extract->setEnabled(m_workspace->canExtract());
}

// Chooses the page of the open pane's stack: 0 with no archive open, 1 for an archive without
// entries, 2 for the list.
int ArchiveUtilitiesView::openPaneState() const
{
    if (!m_workspace->openedArchive())
        return 0;
    // While work is running, a missing listing may simply not have arrived yet, so the blank list
    // is shown rather than a claim that the archive is empty.
    if (m_workspace->previewEntries().isEmpty() && !m_workspace->isBusy())
        return 1;
    return 2;
}

// Runs when the busy state changes and again on each progress signal, so it sets plain values and
// rebuilds no rows.
void ArchiveUtilitiesView::refreshBusy()
{
    const bool busy = m_workspace->isBusy();
    m_progress->setVisible(busy);
    // Falls back to a general text while the operation has given no progress message.
    m_progressLabel->setText(m_workspace->progressText().value_or(QStringLiteral("Working…")));
    m_modeSwitch->setEnabled(!busy);
    m_create->setEnabled(m_workspace->canCreate());
    m_extract->setEnabled(m_workspace->canExtract());
    // The page depends on the busy state too: when work ends without entries, an open archive
    // moves from page 2 to page 1 here.
    m_entryStack->setCurrentIndex(openPaneState());
}

// Shows the outcome of the last operation, or hides the strip when there is none. The archive box
// symbol set first stays for reports that are neither extractions nor failures.
void ArchiveUtilitiesView::refreshReport()
{
    const auto& report = m_workspace->lastReport();
    m_report->setVisible(report.has_value());
    // The lines below dereference the report, so the strip is hidden and the method left before
    // them.
    if (!report)
        return;
    QString symbol = QStringLiteral("archivebox.fill");
    QColor tint = QORTheme::accent().color();
    if (report->kind == ArchiveReport::Kind::extracted)
        symbol = QStringLiteral("checkmark.circle.fill");
    if (report->kind == ArchiveReport::Kind::failed) {
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        tint = QORTheme::dangerTint().color();
    }
    m_reportIcon->setPixmap(QORSymbol::pixmap(symbol, 16, tint, devicePixelRatioF()));
    // A pixmap doesn't reveal which symbol it was made from, so the name is kept beside it as a
    // dynamic property.
    m_reportIcon->setProperty("symbol", symbol);
    m_reportText->setText(report->message);
    // A report without an output path has nothing to reveal.
    m_reveal->setVisible(report->outputPath.has_value());
}

// Discards the old rows and builds one for each history item, in the workspace's order.
void ArchiveUtilitiesView::refreshHistory()
{
    // takeAt() returns null once the layout is empty, which ends the loop. It also hands over the
    // layout item, which must be deleted separately because that doesn't delete its widget.
    while (QLayoutItem* item = m_historyRows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater() waits for the event loop, and until then the old row is still a child
            // of the strip; hiding it keeps it from showing among the new rows.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto& history = m_workspace->history();
    m_history->setVisible(!history.isEmpty());
    for (const ArchiveHistoryItem& item : history) {
        auto* row = new QWidget(m_history);
        row->setObjectName(QStringLiteral("historyRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto symbol = [row](const QString& name) {
            auto* label = new QLabel(row);
            label->setPixmap(QORSymbol::pixmap(name, 10, QORTheme::textSecondary().color(), row->devicePixelRatioF()));
            return label;
        };
        layout->addWidget(symbol(QStringLiteral("clock.arrow.circlepath")));
        layout->addWidget(new QORLabel(item.archiveName, QORType::caption(), QORTheme::textPrimary(), row));
        layout->addWidget(symbol(QStringLiteral("arrow.right")));
        // Shows the last part of the destination; the full path is what the click reveals.
        auto* destination = new QPushButton(QFileInfo(item.destination).fileName(), row);
        destination->setFlat(true);
        destination->setFont(QORType::caption());
        destination->setCursor(Qt::PointingHandCursor);
        destination->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                                       .arg(QORTheme::accent().color().name()));
        // A copy, because `item` refers into the workspace's history, which may have changed or
        // been cleared by the time of a click.
        const QString path = item.destination;
        connect(destination, &QPushButton::clicked, this, [this, path] {
            if (m_panels.reveal)
                m_panels.reveal(path);
        });
        layout->addWidget(destination);
        layout->addWidget(caption(QStringLiteral("· ") + plural(item.fileCount, QStringLiteral("file")), row));
        layout->addStretch(1);
        m_historyRows->addWidget(row);
    }
}

// Gives the history as plain text in the wording of the rows, for example "photos.zip → Photos ·
// 12 files". The three values go into one arg() call, which replaces them in a single pass, so a
// "%2" inside an archive name is left alone.
QStringList ArchiveUtilitiesView::historyLines() const
{
    QStringList lines;
    for (const ArchiveHistoryItem& item : m_workspace->history())
        lines << QStringLiteral("%1 → %2 · %3")
                     .arg(item.archiveName, QFileInfo(item.destination).fileName(), plural(item.fileCount, QStringLiteral("file")));
    return lines;
}

void ArchiveUtilitiesView::addFiles()
{
    if (!m_panels.chooseInputs)
        return;
    const QStringList paths = m_panels.chooseInputs(this);
    // An empty list means nothing was chosen, and the staged inputs stay as they are.
    if (!paths.isEmpty())
        m_workspace->addInputs(paths);
}

// Asks canCreate() itself and doesn't rely on the button being disabled, so a direct call can't
// open the dialog at the wrong time. If no destination is chosen, nothing is created.
void ArchiveUtilitiesView::createArchiveWithPanel()
{
    if (!m_workspace->canCreate() || !m_panels.chooseArchiveDestination)
        return;
    if (auto output = m_panels.chooseArchiveDestination(this, m_workspace->suggestedArchiveName()))
        m_workspace->createArchive(*output);
}

void ArchiveUtilitiesView::openArchiveWithPanel()
{
    if (!m_panels.chooseArchive)
        return;
    if (auto archive = m_panels.chooseArchive(this))
        m_workspace->openArchive(*archive);
}

// Follows the pattern of createArchiveWithPanel(): check the workspace, ask for a folder, and
// start only if one was chosen.
void ArchiveUtilitiesView::extractWithPanel()
{
    if (!m_workspace->canExtract() || !m_panels.chooseExtractFolder)
        return;
    if (auto folder = m_panels.chooseExtractFolder(this))
        m_workspace->extract(*folder);
}

// Builds the question for the clear dialog, so 3 gives "Clear all 3 files from this archive?".
QString ArchiveUtilitiesView::clearTitle(qsizetype count)
{
    return QStringLiteral("Clear all %1 from this archive?").arg(plural(count, QStringLiteral("file")));
}

// Does nothing for an empty list, so the dialog can't ask about zero files. The list is cleared
// only after the user confirms.
void ArchiveUtilitiesView::confirmClearInputs()
{
    const qsizetype n = m_workspace->inputs().size();
    if (n == 0 || !m_panels.confirm)
        return;
    if (m_panels.confirm(this, clearTitle(n),
                         QStringLiteral("Nothing on disk is touched — this only clears the staged list."),
                         QStringLiteral("Clear")))
        m_workspace->clearInputs();
}

void ArchiveUtilitiesView::confirmCloseArchive()
{
    if (!m_workspace->openedArchive() || !m_panels.confirm)
        return;
    if (m_panels.confirm(this, QStringLiteral("Close this archive?"),
                         QStringLiteral("The archive file itself is untouched — this just clears the preview. Drop it "
                                        "again to reopen."),
                         QStringLiteral("Close")))
        m_workspace->closeArchive();
}

// Opens the first path whose name ends like an archive and ignores the rest: of "notes.txt",
// "B.TAR.GZ" and "c.zip", only "B.TAR.GZ" is opened. Names are lowercased before the comparison
// and the contents aren't looked at. If nothing matches, the current preview stays.
void ArchiveUtilitiesView::openFirstArchive(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName().toLower();
        for (const char* suffix : {".tar.gz", ".tgz", ".tar", ".zip", ".gz"}) {
            if (name.endsWith(QLatin1String(suffix))) {
                m_workspace->openArchive(path);
                return;
            }
        }
    }
}

// Both drop areas lead here, and the mode decides what a drop means. That agrees with the area
// used, since setMode() shows just the pane belonging to the mode.
void ArchiveUtilitiesView::handleDrop(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    if (m_mode == Mode::create)
        m_workspace->addInputs(paths);
    else
        openFirstArchive(paths);
}

QString ArchiveUtilitiesView::inputsTitle() const { return m_inputsTitle->text(); }
// Returns an empty string when the count is hidden, even though the label still holds its text.
// isHidden() reports the label's own flag, whereas isVisible() would also be false whenever the
// page itself isn't on screen.
QString ArchiveUtilitiesView::inputsCount() const { return m_inputsCount->isHidden() ? QString() : m_inputsCount->text(); }
QString ArchiveUtilitiesView::archiveTitle() const { return m_archiveTitle->text(); }
QString ArchiveUtilitiesView::archiveCount() const { return m_archiveCount->isHidden() ? QString() : m_archiveCount->text(); }
// The label isn't cleared when work ends, so this text means something only while
// isProgressShown() is true.
QString ArchiveUtilitiesView::progressText() const { return m_progressLabel->text(); }
QString ArchiveUtilitiesView::reportText() const { return m_reportText->text(); }
// Like the two checks below, this works before the page has been shown, because it asks for the
// widget's own hidden flag.
bool ArchiveUtilitiesView::isReportShown() const { return !m_report->isHidden(); }
bool ArchiveUtilitiesView::isProgressShown() const { return !m_progress->isHidden(); }
bool ArchiveUtilitiesView::isRevealShown() const { return !m_reveal->isHidden(); }
QString ArchiveUtilitiesView::emptyArchiveText() const { return m_emptyArchive->text(); }

void ArchiveUtilitiesView::setDropTargeted(QWidget* area, bool targeted)
{
    // The cast is unchecked, so `area` must be an outline made by groupBox(), as m_createDrop and
    // m_openDrop are.
    static_cast<QORDropOutline*>(area)->setTargeted(targeted);
}
