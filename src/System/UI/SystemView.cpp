/*
 * Builds a page of three cards and keeps them current: live readings, home storage and a list of
 * folders to clean. build() makes the widgets once and connects them; after that applySnapshot(),
 * updateStorage() and updateCleaner() write the present state into them. Live figures come from
 * the telemetry hub, which also supplies the storage reading, passed on through the model. Clicks
 * on the page go to the model, and the model's signals bring the result back to the widgets. Being
 * shown is what asks the model for a scan.
 */
#include "System/UI/SystemView.h"

#include "App/Format/QORFormat.h"
#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORMeterBar.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPlate.h"
#include "SharedUI/QORResultSummary.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "System/SystemModel.h"
#include "System/TelemetryHub.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QSet>
#include <QToolButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The label is made without a parent, so the caller has to put it in a layout or container, which
// then takes ownership.
QORLabel* systemCaption(const QString& text, QORTextStyle style = QORTextStyle::caption)
{
    auto* label = new QORLabel(text, QORType::textStyle(style), QORTheme::textSecondary());
    return label;
}

// Swatch and text sit in one widget so that hiding the returned widget hides both. updateStorage()
// relies on this for the entry about the selected size.
QWidget* legendEntry(std::function<QColor()> color, QORLabel* text)
{
    auto* entry = new QWidget;
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto* swatch = new QORPlate(std::move(color), {}, 4);
    swatch->setFixedSize(9, 9);
    row->addWidget(swatch, 0, Qt::AlignVCenter);
    row->addWidget(text, 0, Qt::AlignVCenter);
    return entry;
}

// Replaces the alpha instead of scaling it: 0.4 on a colour that is already half transparent gives
// 0.4, not 0.2. The colour is taken by value, so the caller's own is unchanged.
QColor systemViewAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace

// One folder of the cleanup list, updated in place.
class CleanableRow : public QWidget {
public:
    // Makes an empty row: it has no id, texts or icon until apply() is called. The model is held
    // by reference and must outlive the row.
    CleanableRow(SystemModel& model, QWidget* parent = nullptr) : QWidget(parent), m_model(model)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(10);
        m_check = new QToolButton;
        m_check->setAutoRaise(true);
        m_check->setIconSize(QSize(16, 16));
        m_check->setCursor(Qt::PointingHandCursor);
        m_check->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        // m_id is read at the time of the click, so the row toggles whichever item apply() gave it
        // last. The icon isn't changed here; it follows when the model's new state is applied to
        // the row.
        QObject::connect(m_check, &QToolButton::clicked, this, [this] { m_model.toggleSelection(m_id); });
        row->addWidget(m_check, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        m_name = new QORLabel({}, QORType::textStyle(QORTextStyle::callout), QORTheme::textPrimary());
        m_note = systemCaption({}, QORTextStyle::caption2);
        texts->addWidget(m_name);
        texts->addWidget(m_note);
        row->addLayout(texts, 1);
        row->addSpacing(8);
        // Digits of equal width in the text face: a monospaced face spread
        // "12 KB" into what read as two spaces.
        m_size = new QORLabel({}, QORType::metric(QORType::captionSize, QFont::Normal), QORTheme::textSecondary());
        row->addWidget(m_size, 0, Qt::AlignVCenter);
    }

    // Sets each visible property for both the protected and the ordinary case, so a row that
    // changes from one to the other keeps nothing of its former look.
    void apply(const CleanableItem& item)
    {
        m_id = item.id;
        // Protection wins over selection: an item flagged as both shows the lock and counts as not
        // selected here.
        const bool selected = item.isSelected && !item.isProtected;
        const QColor tint = item.isProtected ? systemViewAlpha(QORTheme::textSecondary().color(), 0.4)
                                             : QORTheme::accent().color();
        // A folder that is only listed for its size shows a lock, not a box
        // that can't be ticked.
        m_check->setIcon(QORSymbol::icon(item.isProtected ? QStringLiteral("lock.fill")
                                         : selected        ? QStringLiteral("checkmark.square.fill")
                                                           : QStringLiteral("square"),
                                         tint));
        // A disabled button sends no clicks, so a protected folder can't be toggled from its row.
        m_check->setEnabled(!item.isProtected);
        // The button has only an icon, so the folder's name and details are given separately for
        // screen readers.
        m_check->setAccessibleName(item.name);
        m_check->setAccessibleDescription(
            item.isProtected ? QStringLiteral("Protected system cache \u2014 cannot be cleaned")
                             : QStringLiteral("%1, %2").arg(QORFormat::bytes(item.sizeBytes), item.note));
        // The button isn't checkable and isChecked() would stay false; the tick is readable from
        // this property instead.
        m_check->setProperty("selectedToClean", selected);
        m_check->setToolTip(item.isProtected ? QStringLiteral("Listed for its size only \u2014 not cleaned from here")
                            : selected       ? QStringLiteral("Selected to clean")
                                             : QStringLiteral("Not selected"));
        m_name->setText(item.name);
        m_note->setText(item.note);
        m_size->setText(QORFormat::bytes(item.sizeBytes));
        // The same opacity goes to all three labels, so a protected row is dimmed evenly.
        const double opacity = item.isProtected ? 0.55 : 1.0;
        m_name->setTextColor(QORTheme::textPrimary(), opacity);
        m_note->setTextColor(QORTheme::textSecondary(), opacity);
        m_size->setTextColor(QORTheme::textSecondary(), opacity);
    }

    QToolButton* checkBox() const { return m_check; }

private:
    // Not owned; used only to pass on clicks.
    SystemModel& m_model;
    // Id of the item last applied, and the key the model gets on a click.
    QString m_id;
    QToolButton* m_check;
    QORLabel* m_name;
    QORLabel* m_note;
    QORLabel* m_size;
};

// The model is made as a child of the page and goes away with it.
SystemView::SystemView(TelemetryHub& telemetry, QWidget* parent)
    : QWidget(parent), m_model(new SystemModel(this))
{
    build(telemetry);
}

// The pointer is used without a null check from build() onwards, so the caller has to pass a real
// model and keep it alive as long as the page.
SystemView::SystemView(TelemetryHub& telemetry, SystemModel* model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    build(telemetry);
}

// Runs once, from either constructor. The order matters at the end: the first fill needs every
// widget and m_rows in place, because the update methods use them unchecked.
void SystemView::build(TelemetryHub& telemetry)
{
    // One free-space reading for the whole app: the hub's.
    TelemetryHub* hub = &telemetry;
    // The callable holds a bare pointer to the hub, so the hub has to live for as long as the
    // model may ask for storage.
    m_model->setStorageSource([hub] { return hub->homeStorage(); });
    connect(hub, &TelemetryHub::homeStorageChanged, m_model, &SystemModel::storageSourceChanged);
    // Comes after the source and the connection, so that a reading announced by the refresh, even
    // at once, reaches the model.
    hub->refreshHomeStorage();
    QVBoxLayout* column = qorHeaderedScrollingPage(
        this, QStringLiteral("System"), QStringLiteral("What your computer is doing right now, and what's safe to clear."),
        QStringLiteral("gauge"), int(QORPageMetrics::wideWidth), 16);

    // Live readings.
    auto* live = new QORCard(QStringLiteral("Live"), QStringLiteral("waveform.path.ecg"));
    auto* readings = new QHBoxLayout;
    readings->setSpacing(26);
    // Adds one icon, value and caption group and returns the value label, the only part that
    // changes later. Its captures are by reference, which holds because it is called only within
    // build().
    auto addCell = [&](const QString& symbol, const QString& label) {
        auto* cell = new QHBoxLayout;
        cell->setSpacing(8);
        auto* icon = new QLabel;
        // The device pixel ratio is passed so that the symbol is drawn with enough pixels for a
        // high-density screen.
        icon->setPixmap(QORSymbol::pixmap(symbol, 14, QORTheme::accent().color(), devicePixelRatioF()));
        cell->addWidget(icon, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* value = new QORLabel({}, QORType::metric(12, QFont::DemiBold), QORTheme::textPrimary());
        texts->addWidget(value);
        texts->addWidget(new QORLabel(label.toUpper(), QORType::sectionLabel(), QORTheme::textSecondary()));
        cell->addLayout(texts);
        readings->addLayout(cell);
        return value;
    };
    m_cpu = addCell(QStringLiteral("cpu"), QStringLiteral("CPU"));
    m_memory = addCell(QStringLiteral("memorychip"), QStringLiteral("Memory"));
    m_download = addCell(QStringLiteral("arrow.down"), QStringLiteral("Download"));
    m_upload = addCell(QStringLiteral("arrow.up"), QStringLiteral("Upload"));
    // The stretch keeps the cells at the left and pushes the tray hint, if there is one, to the
    // right edge.
    readings->addStretch(1);
    // Only true where the desktop shows a tray.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        readings->addWidget(systemCaption(QStringLiteral("Also live in the tray icon"), QORTextStyle::caption2), 0,
                            Qt::AlignVCenter);
    live->body()->addLayout(readings);
    column->addWidget(live);

    // Storage.
    auto* storage = new QORCard(QStringLiteral("Storage"), QStringLiteral("internaldrive"));
    // This line and m_storageDetails take turns: updateStorage() shows the first until a reading
    // exists, then the second.
    m_storageReading = systemCaption(QStringLiteral("Reading volume capacity\u2026"));
    storage->body()->addWidget(m_storageReading);
    m_storageDetails = new QWidget;
    auto* details = new QVBoxLayout(m_storageDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    // The used part of the home volume.
    m_storageBar = new QORMeterBar(10, 5, 0.25, 8);
    details->addWidget(m_storageBar);
    auto* legend = new QHBoxLayout;
    legend->setSpacing(18);
    m_usedLegend = systemCaption({});
    m_freeLegend = systemCaption({});
    m_selectedLegendText = systemCaption({});
    // The accent colour here matches the one updateStorage() gives the bar's level; change both
    // together.
    legend->addWidget(legendEntry([] { return QORTheme::accent().color(); }, m_usedLegend));
    legend->addWidget(legendEntry([] { return QORTheme::shade(0.35).color(); }, m_freeLegend));
    // Two pointers are kept for this entry: the whole widget to show or hide, and the label inside
    // it to write the size.
    m_selectedLegend = legendEntry([] { return QColor(255, 149, 0); }, m_selectedLegendText);
    legend->addWidget(m_selectedLegend);
    legend->addStretch(1);
    details->addLayout(legend);
    storage->body()->addWidget(m_storageDetails);
    column->addWidget(storage);

    // Cleaner.
    auto* cleaner = new QORCard(QStringLiteral("Cleaner"), QStringLiteral("sparkles"));
    // Kept as a member because updateCleaner() later adds the result summary to this column and
    // takes it out again. Being added last, the summary lands below everything else in the card.
    m_cleanerColumn = cleaner->body();
    // The first of three alternative contents of the card; updateCleaner() shows this, the list or
    // the "nothing found" line.
    m_scanning = new QWidget;
    auto* scanningRow = new QHBoxLayout(m_scanning);
    scanningRow->setContentsMargins(0, 20, 0, 20);
    scanningRow->setSpacing(8);
    scanningRow->addStretch(1);
    scanningRow->addWidget(new BusySpinner(12));
    scanningRow->addWidget(systemCaption(QStringLiteral("Scanning cleanable locations\u2026")));
    scanningRow->addStretch(1);
    m_cleanerColumn->addWidget(m_scanning);

    m_list = new QWidget;
    auto* listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    // The folder rows get a layout of their own, so they can come and go without disturbing the
    // button row below them in listColumn.
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    listColumn->addLayout(rows);
    // m_rows is an optional because it can't be made before this layout exists. From here on it is
    // filled, and updateCleaner() dereferences it without asking. The callable makes the dividers
    // between rows.
    m_rows.emplace(rows, [this] {
        auto* divider = new QFrame(m_list);
        divider->setFixedHeight(1);
        // A plain frame paints no background of its own; with auto-fill it is painted in the
        // palette's Window colour, which gives a line one pixel high.
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, systemViewAlpha(QORTheme::border().color(), 0.4));
        divider->setPalette(palette);
        return divider;
    });
    m_cleanButton = new QORButton(QORButtonStyle::primary);
    connect(m_cleanButton, &QPushButton::clicked, m_model, &SystemModel::cleanSelected);
    m_rescanButton = new QORButton(QORButtonStyle::secondary, QStringLiteral("Rescan"));
    // Passes true where showEvent() passes false, so the model can tell a rescan the user asked
    // for from a page merely being shown.
    connect(m_rescanButton, &QPushButton::clicked, m_model, [this] { m_model->scan(true); });
    m_trashNote = systemCaption(QStringLiteral("Moves to Trash first \u2014 recoverable until you empty it."),
                                QORTextStyle::caption2);
    listColumn->addLayout(QORCard::actionRow({m_cleanButton, m_rescanButton, m_trashNote}, {}, 6));
    m_cleanerColumn->addWidget(m_list);

    m_nothingFound = systemCaption(QStringLiteral("Nothing worth cleaning was found."));
    m_nothingFound->setContentsMargins(0, 16, 0, 16);
    m_cleanerColumn->addWidget(m_nothingFound);
    column->addWidget(cleaner);
    column->addStretch(1);

    // The signal tells only of later snapshots, so the present one is applied by hand; otherwise
    // the labels would stay blank until the next.
    applySnapshot(telemetry.snapshot());
    connect(&telemetry, &TelemetryHub::snapshotChanged, this, &SystemView::applySnapshot);
    // Normally false at this point, since a page under construction has not been shown yet.
    telemetry.addViewer(this, isVisible());
    connect(m_model, &SystemModel::storageChanged, this, &SystemView::updateStorage);
    // A change of items, a toggled tick included, can alter the selected size, which appears both
    // on the clean button and in the storage legend. So both cards are refreshed.
    connect(m_model, &SystemModel::itemsChanged, this, [this] {
        updateCleaner();
        updateStorage();
    });
    connect(m_model, &SystemModel::stateChanged, this, &SystemView::updateCleaner);
    // A model handed in from outside may already hold a reading, items or a result, and would send
    // no signal for them.
    updateStorage();
    updateCleaner();
}

// Cleaning is tested first, so the progress title wins even while folders are still selected. A
// total below one byte drops the size instead of showing a zero.
QString SystemView::cleanButtonTitle() const
{
    if (m_model->isCleaning())
        return QStringLiteral("Cleaning\u2026");
    const qint64 selected = m_model->selectedBytes();
    if (selected < 1)
        return QStringLiteral("Clean selected");
    return QStringLiteral("Clean selected \u00B7 ~") + QORFormat::bytes(selected);
}

// Overwrites the four live labels and keeps nothing of the snapshot itself.
void SystemView::applySnapshot(const TelemetrySnapshot& s)
{
    m_cpu->setText(TelemetrySnapshot::percentText(s.cpuUsage));
    // The two-argument arg() fills both places in one pass, so nothing in the first text can be
    // mistaken for a placeholder.
    m_memory->setText(QStringLiteral("%1 / %2 GB")
                          .arg(TelemetrySnapshot::gigabytesText(s.ramUsedBytes),
                               TelemetrySnapshot::gigabytesText(s.ramTotalBytes)));
    m_download->setText(TelemetrySnapshot::rateText(s.downloadBytesPerSecond));
    m_upload->setText(TelemetrySnapshot::rateText(s.uploadBytesPerSecond));
}

// Qt sends show events for a restored window as well as for a page being switched to, so this can
// run many times. The model gets false each time and decides what to do with it.
void SystemView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->scan(false);
}

// Without a reading, only the placeholder line is shown and the method ends before it touches the
// figures.
void SystemView::updateStorage()
{
    const auto& storage = m_model->storage();
    m_storageReading->setVisible(!storage);
    m_storageDetails->setVisible(bool(storage));
    if (!storage)
        return;
    // Held at zero, in case the free space is reported larger than the total: 500 in total with
    // 520 free gives 0, not -20.
    const qint64 used = std::max<qint64>(0, storage->totalBytes - storage->freeBytes);
    // The level is a fraction from 0 up: 375 used of 500 gives 0.75. A total below one gives 0.0
    // and avoids dividing by zero.
    m_storageBar->setLevel(storage->totalBytes < 1 ? 0.0 : double(used) / double(storage->totalBytes), QORTheme::accent());
    m_usedLegend->setText(QStringLiteral("Used ") + QORFormat::bytes(used));
    m_freeLegend->setText(QStringLiteral("Free %1 of %2")
                              .arg(QORFormat::bytes(storage->freeBytes), QORFormat::bytes(storage->totalBytes)));
    const qint64 selected = m_model->selectedBytes();
    // The whole entry, swatch included, disappears when nothing is selected; the text set below is
    // then simply not seen.
    m_selectedLegend->setVisible(selected >= 1);
    m_selectedLegendText->setText(QStringLiteral("Selected to clean ~") + QORFormat::bytes(selected));
}

// Rebuilds the card's state from the model alone, so it may be called at any time and repeatedly,
// whichever signal caused it.
void SystemView::updateCleaner()
{
    const SystemModel& model = *m_model;
    const QList<CleanableItem>& items = model.items();
    // Exactly one of the three is shown: the spinner during a scan, even if old items remain, then
    // the list if there are items, or else the line saying nothing was found.
    m_scanning->setVisible(model.isScanning());
    m_list->setVisible(!model.isScanning() && !items.isEmpty());
    m_nothingFound->setVisible(!model.isScanning() && items.isEmpty());

    // The callables give an item's key, make an empty row and fill a row. Rows are keyed by item
    // id, so ids have to be unique within the list.
    m_rows->update(
        items, [](const CleanableItem& item) { return item.id; },
        [this] { return new CleanableRow(*m_model, m_list); },
        [](CleanableRow* row, const CleanableItem& item) { row->apply(item); });

    m_cleanButton->setText(cleanButtonTitle());
    // Disabled while cleaning, so a click can't start a second run on top of the first.
    m_cleanButton->setEnabled(model.selectedBytes() != 0 && !model.isCleaning());
    // Only folders listed for their size: there is nothing to tick, so no
    // clean button that could never be used, and a word on why.
    const bool anyCleanable =
        std::any_of(items.begin(), items.end(), [](const CleanableItem& item) { return !item.isProtected; });
    // An empty list also counts as having nothing cleanable, but then m_list is hidden as a whole.
    m_cleanButton->setVisible(anyCleanable);
    m_trashNote->setText(anyCleanable
                             ? QStringLiteral("Moves to Trash first \u2014 recoverable until you empty it.")
                             : QStringLiteral("Nothing here is large enough to clean yet; small caches are only "
                                              "listed."));
    // Keeps the user from starting a new scan while the listed folders are being moved.
    m_rescanButton->setEnabled(!model.isCleaning());

    // The summary is replaced on every update, not edited. deleteLater() acts only once control is
    // back in the event loop, so the old widget is hidden at once, and the pointer is cleared so
    // that no later update touches it.
    if (m_result) {
        m_cleanerColumn->removeWidget(m_result);
        m_result->hide();
        m_result->deleteLater();
        m_result = nullptr;
    }
    // Without a result from the model nothing is added, and m_result stays null.
    if (const auto& result = model.cleanResult()) {
        using Count = QORResultSummary::Count;
        QORResultSummary summary({Count(QStringLiteral("Cleaned"), result->cleanedCount, Count::Emphasis::primary),
                                  Count(QStringLiteral("Failed"), result->failedCount, Count::Emphasis::failure)},
                                 QStringLiteral("Freed %1 \u2014 in the Trash until you empty it.")
                                     .arg(QORFormat::bytes(result->freedBytes)),
                                 {});
        m_result = summary.makeWidget();
        m_result->setObjectName(QStringLiteral("cleanResult"));
        m_cleanerColumn->addWidget(m_result);
    }
}
