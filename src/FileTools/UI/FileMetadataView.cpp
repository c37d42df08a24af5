/*
 * Stages files, previews the title derived from each one, starts writing those titles and shows
 * the resulting counts. The view keeps no plan of its own: user actions call FileMetadataState,
 * whose signals trigger the refresh methods, which read the state again and update the widgets.
 * Staged items pass through ItemModel to ItemDelegate, which paints each row by hand. Dialogs and
 * the exiftool check are replaceable hooks in m_panels. The widgets must be built before the first
 * refresh, since the refresh methods use them unchecked.
 */
#include "FileTools/UI/FileMetadataView.h"

#include "FileTools/FileMetadataState.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORProgressRow.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QDropEvent>
#include <QFileInfo>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>

namespace FileMetadataViews {

// Numbering starts above Qt::UserRole so that these roles cannot clash with Qt's own.
enum Roles { titleRole = Qt::UserRole + 1, metadataBadgeRole, statusRole, lastRole };

struct Badge {
    QString text;
    QColor fill;
    QColor textColor;
};

// Single source for the wording and colours of a status, used for the painted capsule, the
// accessible text and badgeTexts().
Badge badge(MetadataPlanItem::Status status)
{
    switch (status) {
    case MetadataPlanItem::Status::readyPDF:
        return {QStringLiteral("PDF"), QORTheme::success().color(0.14), QORTheme::successTint().color()};
    case MetadataPlanItem::Status::readyExiftool:
    case MetadataPlanItem::Status::readyAudio:
        return {QStringLiteral("OK"), QORTheme::success().color(0.14), QORTheme::successTint().color()};
    case MetadataPlanItem::Status::needsExiftool:
        return {QStringLiteral("needs exiftool"), QORTheme::warning().color(0.14), QORTheme::warningTint().color()};
    case MetadataPlanItem::Status::unsupported:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enum. Without a default case, compilers can warn when a new status is not handled.
        break;
    }
    return {QStringLiteral("unsupported"), QORTheme::textSecondary().color(0.14), QORTheme::textSecondary().color()};
}

// A flat, read-only list over a snapshot of the staged items. Everything the delegate paints for a
// row is fetched through the roles.
class ItemModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces the whole list. The assignment has to sit between the begin and end calls so that
    // attached views drop their old indexes. Later changes to the state's list do not appear until
    // this is called again.
    void setItems(const QList<MetadataPlanItem>& items)
    {
        beginResetModel();
        m_items = items;
        endResetModel();
    }
    // A valid parent means a question about a row's children, and a flat list has none.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Past this check the list holds at least one item, which constLast() further down depends
        // on.
        if (!index.isValid() || index.row() >= m_items.size())
            return {};
        const MetadataPlanItem& item = m_items.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return QFileInfo(item.path).fileName();
        case Qt::AccessibleTextRole:
            // Title and badge are painted by hand, so assistive tools get the row as one sentence,
            // such as "qor_mentorship-intro.mp4 → qor mentorship intro, needs exiftool".
            return QStringLiteral("%1 → %2, %3")
                .arg(QFileInfo(item.path).fileName(), item.derivedTitle, badge(item.status).text);
        case titleRole:
            return item.derivedTitle;
        case metadataBadgeRole:
            return badge(item.status).text;
        case statusRole:
            // Sent as a plain int so that it fits in a QVariant; the delegate casts it back to the
            // enum.
            return int(item.status);
        // Compares paths instead of row numbers, so the result relies on each path being staged
        // once.
        case lastRole:
            // The divider goes under every row that is not the last staged item.
            return item.path == m_items.constLast().path;
        default:
            return {};
        }
    }

private:
    QList<MetadataPlanItem> m_items;
};

// Paints a row without calling the base class, so no selection, hover or focus look is drawn.
class ItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The 12 extra pixels are the 6 above and 6 below that paint() trims off: a font height of
        // 15 gives a row of 27. The height depends on the font alone, which the list's uniform
        // item sizes require.
        return QSize(300, QFontMetrics(QORTheme::monoCaption()).height() + 12);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view reuses one painter for many rows, so pen, brush, font and hints are put back at
        // the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect content = option.rect.adjusted(0, 6, 0, -6);
        const Badge look = badge(MetadataPlanItem::Status(index.data(statusRole).toInt()));

        // Trailing capsule.
        QFont badgeFont = QORType::sectionLabel();
        badgeFont.setBold(true);
        const QFontMetrics badgeMetrics(badgeFont);
        // Adds 7 pixels on either side of the text, so a label 40 wide gets a capsule of 54.
        const int badgeWidth = badgeMetrics.horizontalAdvance(look.text) + 14;
        const int badgeHeight = badgeMetrics.height() + 4;
        // Anchored to the right edge by its own width, so short badges end where long ones do.
        const QRect capsule(content.right() - badgeWidth, content.center().y() - badgeHeight / 2, badgeWidth,
                            badgeHeight);
        painter->setPen(Qt::NoPen);
        painter->setBrush(look.fill);
        // A radius of half the height makes the ends fully round.
        painter->drawRoundedRect(capsule, badgeHeight / 2.0, badgeHeight / 2.0);
        painter->setFont(badgeFont);
        painter->setPen(look.textColor);
        painter->drawText(capsule, Qt::AlignCenter, look.text);

        // File name, arrow, title; the badge column is as wide as the widest
        // badge, so the arrows line up from row to row.
        const QFont mono = QORTheme::monoCaption();
        const QFontMetrics metrics(mono);
        // The literal must stay equal to the widest label in badge(); a wider one would run into
        // the title.
        const int badgeColumn = badgeMetrics.horizontalAdvance(QStringLiteral("needs exiftool")) + 14;
        // Takes off the badge column, a gap of 10 before it, and 30 for the arrow with a gap on
        // each side. With content from 0 to 599 and a badge column of 90, 469 remain and each text
        // gets 234. The floor of 0 keeps a very narrow row from producing negative widths.
        const int available = std::max(0, content.right() - badgeColumn - 10 - content.left() - 10 - 10 - 10);
        const int width = available / 2;
        painter->setFont(mono);
        const QRect name(content.left(), content.top(), width, content.height());
        painter->setPen(QORTheme::textSecondary().color());
        painter->drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(index.data().toString(), Qt::ElideRight, width));
        // QRect::right() is the last pixel inside the rectangle. In the example above the name
        // ends at 233, the arrow covers 243 to 252, and the title runs from 262 to 495, short of
        // the badge column at 509.
        const QRect arrow(name.right() + 10, content.center().y() - 5, 10, 10);
        // The device pixel ratio is passed along so that the symbol stays sharp on high-density
        // screens.
        painter->drawPixmap(arrow, QORSymbol::pixmap(QStringLiteral("arrow.right"), 10, QORTheme::textSecondary().color(),
                                                     painter->device()->devicePixelRatioF()));
        const QRect title(arrow.right() + 10, content.top(), width, content.height());
        painter->setPen(QORTheme::textPrimary().color());
        painter->drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(index.data(titleRole).toString(), Qt::ElideRight, width));

        if (!index.data(lastRole).toBool()) {
            // Without smoothing the one-pixel line stays crisp. It uses the full option.rect, not
            // the trimmed content, so it lies on the row's lowest pixels.
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setPen(QORTheme::border().color(0.35));
            painter->drawLine(option.rect.left(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
        }
        painter->restore();
    }
};

// The report panel's tinted, outlined background.
class ReportPanel : public QWidget {
public:
    explicit ReportPanel(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QORTheme::success().color(0.35), 1));
        painter.setBrush(QORTheme::success().color(0.08));
        // A one-pixel outline is centred on its path, so the half-pixel inset puts it exactly on
        // the outermost pixels instead of being smeared and clipped at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace FileMetadataViews

using namespace FileMetadataViews;

// Order matters: hooks first, then build(), then connections and refreshes that use the widgets.
// The state is shared and may already hold items or a report, so the page is filled once without
// waiting for a signal.
FileMetadataView::FileMetadataView(std::shared_ptr<FileMetadataState> state, QWidget* parent)
    : QWidget(parent), m_state(std::move(state))
{
    m_panels.chooseFiles = [](QWidget* parent) {
        return QORDialogs::choose(parent, {.kind = QORDialogs::FileChooser::Kind::openFilesAndFolders,
                                           .title = QStringLiteral("Choose Files")});
    };
    m_panels.confirm = &QORDialogs::confirmAction;
    // Looks for exiftool on each call and stores nothing, so a later installation is noticed the
    // next time the hook is asked.
    m_panels.exiftoolAvailable = [] { return MetadataWriter::locateExiftool().has_value(); };
    build();

    FileMetadataState* model = m_state.get();
    connect(model, &FileMetadataState::itemsChanged, this, &FileMetadataView::refreshItems);
    // The count label carries the "adding…" suffix, so a change in adding goes through the item
    // refresh.
    connect(model, &FileMetadataState::addingChanged, this, &FileMetadataView::refreshItems);
    connect(model, &FileMetadataState::writingChanged, this, &FileMetadataView::refreshWriting);
    connect(model, &FileMetadataState::progressChanged, this, &FileMetadataView::refreshWriting);
    connect(model, &FileMetadataState::reportChanged, this, &FileMetadataView::refreshReport);
    refreshItems();
    refreshWriting();
    refreshReport();
}

FileMetadataView::~FileMetadataView() = default;

// All three hooks are replaced together. The hint is worked out again because the new exiftool
// check may answer differently.
void FileMetadataView::setPanels(Panels panels)
{
    m_panels = std::move(panels);
    refreshHint();
}

QString FileMetadataView::exiftoolHint()
{
    return QStringLiteral(
        "PDF, MP3, FLAC and WAV titles write natively. Images, video and M4A audio need exiftool — sudo apt install "
        "libimage-exiftool-perl");
}

QString FileMetadataView::reportNote()
{
    return QStringLiteral("The file manager shows Title in the file’s properties and desktop search finds it.");
}

// Stacks header, input card, preview card, report panel and a final spacer in one column, and
// wraps that column in a page.
void FileMetadataView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(QStringLiteral("Metadata"),
                                        QStringLiteral("Write titles onto files from their filenames. Previewed first, "
                                                       "always."),
                                        QStringLiteral("tag")));
    column->addWidget(buildInput());
    column->addWidget(buildPreview(), 1);
    column->addWidget(buildReport());
    // Takes the spare height while there is no preview to give it to.
    column->addStretch(1);
    // refreshItems() changes the stretch of the column's last entry, so the spacer must stay last;
    // anything added after it would receive the stretch instead.
    m_column = column;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new QORPage(content, 680, 574));
}

// The card holds a stack whose page order is fixed: page 0 is the drop zone and page 1 the row
// with the count and buttons. refreshItems(), countText() and isDropZoneShown() depend on those
// indexes.
QWidget* FileMetadataView::buildInput()
{
    auto* card = new QORCard(QStringLiteral("Input"), QStringLiteral("tray.and.arrow.down"));
    m_input = card;
    // The card accepts drops as well as the zone inside it, so more files can be dropped once the
    // zone's page has been replaced by the staged row.
    QORDropZone::takeFileDrops(
        card, [this](bool targeted) { setDropTargeted(targeted); },
        [this](const QStringList& paths) { handleDrop(paths); });

    m_inputStack = new QStackedWidget(card);
    m_dropZone = new QORDropZone(QStringLiteral("Drop files or a folder"),
                                 QStringLiteral("Titles are derived from each filename — “qor_mentorship-intro.mp4” "
                                                "becomes “qor mentorship intro”. Previewed before anything is written."),
                                 QStringLiteral("tag"));
    m_dropZone->setBrowse([this] { chooseFiles(); }, QStringLiteral("Choose Files…"));
    // The zone delivers URLs while handleDrop() takes paths, so they are converted here in the
    // same order.
    m_dropZone->setOnDrop([this](const QList<QUrl>& urls) {
        QStringList paths;
        for (const QUrl& url : urls)
            paths << url.toLocalFile();
        handleDrop(paths);
    });
    m_inputStack->addWidget(m_dropZone);

    auto* staged = new QWidget;
    auto* row = new QHBoxLayout(staged);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_count = new QORLabel({}, QORType::make(QFont::Medium, QORType::calloutSize), QORTheme::textPrimary(), staged);
    row->addWidget(m_count);
    row->addStretch(1);
    auto* add = new QORButton(QORButtonStyle::secondary, QStringLiteral("Add…"));
    connect(add, &QPushButton::clicked, this, &FileMetadataView::chooseFiles);
    row->addWidget(add);
    m_clear = new QORButton(QORButtonStyle::secondary, QStringLiteral("Clear"));
    connect(m_clear, &QPushButton::clicked, this, &FileMetadataView::confirmClear);
    row->addWidget(m_clear);
    m_inputStack->addWidget(staged);
    card->body()->addWidget(m_inputStack);

    // Sits outside the stack, so it can show with either page; refreshHint() alone decides when.
    m_hint = new QWidget(card);
    auto* hintRow = new QHBoxLayout(m_hint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(6);
    auto* info = new QLabel(m_hint);
    info->setPixmap(QORSymbol::pixmap(QStringLiteral("info.circle"), 12, QORTheme::warningTint().color(),
                                      info->devicePixelRatioF()));
    hintRow->addWidget(info);
    auto* hintText = new QORLabel(exiftoolHint(), QORType::textStyle(QORTextStyle::caption2), QORTheme::warningTint(),
                                  m_hint);
    hintText->setWrapping(true);
    hintRow->addWidget(hintText, 1);
    card->body()->addWidget(m_hint);
    return card;
}

QWidget* FileMetadataView::buildPreview()
{
    auto* card = new QORCard(QStringLiteral("Preview"), QStringLiteral("list.bullet.rectangle"));
    m_preview = card;
    // Parented to the view because setModel() does not take ownership. The same goes for the
    // delegate, which the list owns through its parent argument.
    m_model = new ItemModel(this);
    m_list = new QListView(card);
    m_list->setObjectName(QStringLiteral("titleList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ItemDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Lets the view measure one row and apply the result to the rest, which keeps long lists quick
    // to lay out.
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    qorStyleScrollBar(m_list->verticalScrollBar());
    card->body()->addWidget(m_list, 1);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 10, 0, 0);
    actions->setSpacing(10);
    // Has no text yet; refreshWriting() sets the label and the enabled state.
    m_write = new QORButton(QORButtonStyle::primary);
    m_write->setMinimumHeight(36);
    connect(m_write, &QPushButton::clicked, this, &FileMetadataView::startWrite);
    actions->addWidget(m_write);
    actions->addWidget(new QORLabel(QStringLiteral("Writes Title metadata in place — file contents are never touched."),
                                    QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary(), card));
    actions->addStretch(1);
    card->body()->addLayout(actions);

    // While titles are written: how far along, and a way to stop.
    m_progress = new QORProgressRow(card);
    auto* cancel = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Stop"));
    cancel->setToolTip(QStringLiteral("Files not yet begun are left as they are"));
    // Only passes on the request. The progress row stays until the state reports that writing has
    // ended and refreshWriting() hides it.
    connect(cancel, &QPushButton::clicked, this, [this] { m_state->cancelWrite(); });
    m_progress->addTrailing(cancel);
    card->body()->addWidget(m_progress);
    return card;
}

// Creates the panel with empty numbers; refreshReport() fills them in and decides whether the
// panel shows.
QWidget* FileMetadataView::buildReport()
{
    m_report = new ReportPanel;
    auto* row = new QHBoxLayout(m_report);
    row->setContentsMargins(13, 13, 13, 13);
    row->setSpacing(18);
    // This order fixes the positions in m_reportNumbers: 0 written, 1 skipped, 2 failed.
    // refreshReport() and failedNumberColor() index by it, so a change here must be made there
    // too.
    for (const QString& label : {QStringLiteral("Written"), QStringLiteral("Skipped"), QStringLiteral("Failed")}) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(2);
        QFont number = QORTheme::font(QORFontDesign::rounded, QORType::bodySize, QFont::Bold);
        auto* value = new QORLabel({}, number, QORTheme::textPrimary(), m_report);
        m_reportNumbers << value;
        cell->addWidget(value);
        cell->addWidget(new QORLabel(label, QORType::sectionLabel(), QORTheme::textSecondary(), m_report));
        row->addLayout(cell);
    }
    m_reportNote = new QORLabel(reportNote(), QORType::caption(), QORTheme::textSecondary(), m_report);
    m_reportNote->setWrapping(true);
    row->addWidget(m_reportNote, 1);
    return m_report;
}

// Brings everything that depends on the staged list in line with the state. It ends with the hint
// and the write button, since the writable count may have changed too.
void FileMetadataView::refreshItems()
{
    const QList<MetadataPlanItem>& items = m_state->items();
    m_model->setItems(items);
    m_inputStack->setCurrentIndex(items.isEmpty() ? 0 : 1);
    // The stack is as tall as the page shown.
    m_inputStack->setFixedHeight(m_inputStack->currentWidget()->sizeHint().height());
    // Twelve staged files of which nine can be written read "12 files · 9 writable".
    QString count = QStringLiteral("%1 files · %2 writable").arg(items.size()).arg(m_state->writableCount());
    // Dropped folders are read on a worker; until they are in, say so.
    if (m_state->isAdding())
        count += QStringLiteral(" · adding\u2026");
    m_count->setText(count);
    m_clear->setEnabled(!items.isEmpty());
    m_preview->setVisible(!items.isEmpty());
    // With no items the spacer takes the free height; with items its stretch drops to 0 and the
    // preview card, added with stretch 1, gets it all.
    m_column->setStretch(m_column->count() - 1, items.isEmpty() ? 1 : 0);
    refreshHint();
    refreshWriting();
}

void FileMetadataView::refreshHint()
{
    // Shows only when a check exists and answers no; without a hook the hint stays hidden.
    m_hint->setVisible(m_panels.exiftoolAvailable && !m_panels.exiftoolAvailable());
}

// Serves both the start and end of a write and each progress step, so it sets every dependent
// widget from the state each time.
void FileMetadataView::refreshWriting()
{
    const bool writing = m_state->isWriting();
    const qsizetype writable = m_state->writableCount();
    m_write->setText(writing ? QStringLiteral("Writing…") : QStringLiteral("Write titles · %1 files").arg(writable));
    // The same condition that startWrite() tests, so an enabled button has something to write.
    m_write->setEnabled(!writing && writable > 0);
    m_progress->setVisible(writing);
    const qsizetype total = m_state->progressTotal();
    m_progress->setProgress(m_state->progressDone(), total,
                            QStringLiteral("%1 of %2 files").arg(m_state->progressDone()).arg(total));
}

// Without a report the panel is hidden and the old numbers stay in their labels. With one, all
// numbers, colours and the note are set afresh.
void FileMetadataView::refreshReport()
{
    const auto& report = m_state->report();
    m_report->setVisible(report.has_value());
    if (!report)
        return;
    // Must list the counts in the order in which buildReport() created the labels.
    const qint64 values[] = {report->written, report->skipped, report->failed};
    for (int i = 0; i < 3; ++i)
        m_reportNumbers[i]->setText(QString::number(values[i]));
    m_reportNumbers[0]->setTextColor(QORTheme::successTint());
    m_reportNumbers[1]->setTextColor(QORTheme::textPrimary());
    // Set in both cases, so the danger colour from an earlier report with failures does not linger
    // when the next one has none.
    m_reportNumbers[2]->setTextColor(report->failed > 0 ? QORTheme::dangerTint() : QORTheme::textPrimary());
    // A notice from the write takes the place of the standard sentence; an empty one brings it
    // back.
    m_reportNote->setText(report->notice.isEmpty() ? reportNote() : report->notice);
}

// Hands the whole selection to the state in one call, with the exiftool answer of that moment. An
// empty selection stages nothing.
void FileMetadataView::chooseFiles()
{
    if (!m_panels.chooseFiles)
        return;
    const QStringList paths = m_panels.chooseFiles(this);
    if (!paths.isEmpty())
        m_state->add(paths, m_panels.exiftoolAvailable && m_panels.exiftoolAvailable());
}

// Clears only after a yes. With nothing staged, or no confirm hook to ask, it returns without
// clearing.
void FileMetadataView::confirmClear()
{
    if (m_state->items().isEmpty() || !m_panels.confirm)
        return;
    if (m_panels.confirm(this, QStringLiteral("Clear staged files?"),
                         QStringLiteral("This removes every staged file and clears the last report. This can't be "
                                        "undone."),
                         QStringLiteral("Clear")))
        m_state->clear();
}

void FileMetadataView::startWrite()
{
    if (m_state->isWriting() || m_state->writableCount() == 0)
        return;
    // Passes the full list, including items that are not writable, not just those in the writable
    // count.
    m_state->writeTitles(m_state->items());
}

// Three dropped paths make three add() calls, each with a fresh exiftool check, whereas
// chooseFiles() makes a single call for its whole selection.
void FileMetadataView::handleDrop(const QStringList& paths)
{
    // One path per staging, in the order they arrive.
    for (const QString& path : paths)
        m_state->add({path}, m_panels.exiftoolAvailable && m_panels.exiftoolAvailable());
}

// Empty while the drop zone page is up, even though the label behind it still holds a text.
QString FileMetadataView::countText() const { return m_inputStack->currentIndex() == 1 ? m_count->text() : QString(); }
QString FileMetadataView::writeButtonText() const { return m_write->text(); }
// isHidden() reflects the widget's own flag, whereas isVisible() would be false until the whole
// window is shown. The checks below use it for the same reason.
bool FileMetadataView::isHintShown() const { return !m_hint->isHidden(); }
bool FileMetadataView::isDropZoneShown() const { return m_inputStack->currentIndex() == 0; }
bool FileMetadataView::isPreviewShown() const { return !m_preview->isHidden(); }
bool FileMetadataView::isReportShown() const { return !m_report->isHidden(); }

QStringList FileMetadataView::reportNumbers() const
{
    QStringList numbers;
    for (QORLabel* label : m_reportNumbers)
        numbers << label->text();
    return numbers;
}

QString FileMetadataView::reportNoteText() const { return m_reportNote->text(); }

QColor FileMetadataView::failedNumberColor() const
{
    // Reads the colour back from the label's palette, so it relies on setTextColor() storing it
    // under WindowText.
    return m_reportNumbers[2]->palette().color(QPalette::WindowText);
}

// Reads the badges through the model's role, in row order, so no painting is needed.
QStringList FileMetadataView::badgeTexts() const
{
    QStringList texts;
    for (int row = 0; row < m_model->rowCount(); ++row)
        texts << m_model->index(row).data(metadataBadgeRole).toString();
    return texts;
}

void FileMetadataView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshHint(); // exiftool may have been installed meanwhile
}

// The card's drag tracking ends here and is passed to the drop zone, which is on screen only while
// nothing is staged.
void FileMetadataView::setDropTargeted(bool targeted)
{
    m_dropZone->setTargeted(targeted);
}
