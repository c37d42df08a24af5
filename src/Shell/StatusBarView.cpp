/*
 * Fills a row of chips from three sources. The telemetry hub pushes snapshots into applySnapshot,
 * the probes are asked by refresh when the bar is shown, and the download count is handed in from
 * outside. The tool chip also follows the setup model, whose verdict can arrive after the first
 * show. Chips with nothing to report are hidden instead of removed, and the text lists used by
 * tests skip them.
 */
#include "Shell/StatusBarView.h"
#include "App/Format/QORFormat.h"

#include "OS/Paths.h"
#include "SharedUI/QORStatusBar.h"
#include "SharedUI/QORTheme.h"
#include "System/StorageSnapshot.h"
#include "System/TelemetryHub.h"
#include "Tools/ToolSetupModel.h"
#include "Tools/YTDLPToolLocator.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace {

QWidget* chipRow(const QList<QORStatusChip*>& chips)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // Adding a chip to the layout makes it a direct child of the row, which is where visibleTexts
    // looks for it. A hidden chip takes no room in the layout.
    for (QORStatusChip* chip : chips)
        layout->addWidget(chip);
    return row;
}

QStringList visibleTexts(const QWidget* row)
{
    QStringList texts;
    // isHidden is true only for a chip hidden itself, so the texts can be read even while the
    // whole bar is off screen; isVisible would drop them all then.
    for (QORStatusChip* chip : row->findChildren<QORStatusChip*>(Qt::FindDirectChildrenOnly)) {
        if (!chip->isHidden())
            texts << chip->text();
    }
    return texts;
}

} // namespace

StatusBarView::Probes StatusBarView::liveProbes()
{
    Probes probes;
    // No free-space probe: the bar shows the hub's reading, as every page does.
    probes.toolIsPresent = [](const QString& name) { return YTDLPToolLocator::locate(name).has_value(); };
    probes.tools = &ToolSetupModel::shared();
    return probes;
}

StatusBarView::StatusBarView(int toolCount, std::function<void()> onOpenSystem,
                             std::function<void()> onOpenDownloads, TelemetryHub& telemetry, Probes probes,
                             QWidget* parent)
    : QWidget(parent)
    , m_probes(std::move(probes))
    , m_telemetry(&telemetry)
{
    const QORDynamicColor& secondary = QORTheme::textSecondary();
    m_cpu = new QORStatusChip({}, QStringLiteral("cpu"), secondary, std::nullopt, onOpenSystem);
    m_ram = new QORStatusChip({}, QStringLiteral("memorychip"), secondary, std::nullopt, onOpenSystem);
    m_network = new QORStatusChip({}, QStringLiteral("network"), secondary, std::nullopt, onOpenSystem);
    m_downloads = new QORStatusChip({}, QStringLiteral("arrow.down.circle"), QORTheme::accent(), std::nullopt,
                                    std::move(onOpenDownloads));
    m_free = new QORStatusChip({}, QStringLiteral("internaldrive"), secondary, std::nullopt, onOpenSystem);
    // Starts out as if both tools were missing; the first showEvent replaces this with what the
    // probe finds.
    m_tools = new QORStatusChip(toolPresenceText(false, false), QStringLiteral("exclamationmark.triangle"),
                                QORTheme::warningTint());
    m_count = new QORStatusChip(QStringLiteral("%1 tools").arg(toolCount), QStringLiteral("square.grid.2x2"),
                                secondary);
    // These two have no text yet. setActiveDownloadCount and refreshFreeSpace show them once there
    // is something to say.
    m_downloads->hide();
    m_free->hide();

    m_leading = chipRow({m_cpu, m_ram, m_network, m_downloads});
    m_trailing = chipRow({m_free, m_tools, m_count});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QORStatusBar(m_leading, m_trailing));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // Called by hand once, because the signal reports only later changes and the chips would stay
    // blank until then.
    applySnapshot(telemetry.snapshot());
    connect(&telemetry, &TelemetryHub::snapshotChanged, this, &StatusBarView::applySnapshot);
    connect(&telemetry, &TelemetryHub::homeStorageChanged, this, &StatusBarView::refreshFreeSpace);
    // The readings are taken only while the bar is on screen.
    telemetry.addViewer(this, isVisible());
    // A version check lands after the window is up; its verdict shows when it does.
    if (m_probes.tools)
        connect(m_probes.tools, &ToolSetupModel::rowsChanged, this, [this] {
            // A hidden bar can skip this: showEvent reads the tools again before the chip is next
            // seen.
            if (isVisible())
                refreshTools();
        });
}

// Compares the new reading with the one on display and rewrites only the chips that differ. If
// just the download rate moved, the processor and memory chips are left alone.
void StatusBarView::applySnapshot(const TelemetrySnapshot& s)
{
    // A reading comes every two seconds: only those that changed are written again.
    const bool first = !m_shown;
    // `first` has to be tested before the comparison, since m_shown holds no value until the first
    // snapshot is stored.
    if (first || s.cpuUsage != m_shown->cpuUsage)
        m_cpu->setText(QStringLiteral("CPU ") + TelemetrySnapshot::percentText(s.cpuUsage));
    if (first || s.ramUsedBytes != m_shown->ramUsedBytes || s.ramTotalBytes != m_shown->ramTotalBytes) {
        m_ram->setText(QStringLiteral("RAM ") + TelemetrySnapshot::gigabytesText(s.ramUsedBytes) + u'/' +
                       TelemetrySnapshot::gigabytesText(s.ramTotalBytes) + QStringLiteral(" GB"));
    }
    if (first || s.downloadBytesPerSecond != m_shown->downloadBytesPerSecond)
        m_network->setText(QStringLiteral("\u2193 ") + TelemetrySnapshot::rateText(s.downloadBytesPerSecond));
    // Stored last, as the comparisons above need the previous reading.
    m_shown = s;
}

void StatusBarView::setActiveDownloadCount(int count)
{
    // With a count of 0 the text becomes "Downloading 0", but the chip is hidden and leadingTexts
    // leaves it out.
    m_downloads->setText(QStringLiteral("Downloading %1").arg(count));
    m_downloads->setVisible(count > 0);
}

void StatusBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void StatusBarView::refresh()
{
    refreshFreeSpace();
    refreshTools();
}

void StatusBarView::refreshFreeSpace()
{
    std::optional<qint64> free;
    // A probe that is set decides alone: when it returns no value the hub is not asked instead,
    // and the chip is hidden.
    if (m_probes.freeBytes)
        free = m_probes.freeBytes();
    else if (const auto& storage = m_telemetry->homeStorage())
        free = storage->freeBytes;
    if (free)
        m_free->setText(freeSpaceText(*free));
    m_free->setVisible(free.has_value());
}

// Chooses the chip's text, picture, tint and tooltip from presence, the version verdict and a
// check still under way. With both tools found and no verdict against yt-dlp the chip is quiet;
// any other case turns it to the warning look.
void StatusBarView::refreshTools()
{
    // Without a probe a tool counts as missing.
    const bool hasYTDLP = m_probes.toolIsPresent && m_probes.toolIsPresent(QStringLiteral("yt-dlp"));
    const bool hasFFmpeg = m_probes.toolIsPresent && m_probes.toolIsPresent(QStringLiteral("ffmpeg"));
    // Found but too old to work is no better than missing: the verdict of
    // Settings › Tools, its note under the pointer.
    std::optional<QString> outdated;
    // A verdict matters only for a yt-dlp that was found; a missing one is reported as missing.
    if (m_probes.tools && hasYTDLP) {
        for (const auto& [tool, note] : m_probes.tools->outdatedTools()) {
            if (tool.id == QLatin1String("yt-dlp"))
                outdated = note;
        }
    }
    const bool fine = hasYTDLP && hasFFmpeg && !outdated;
    // While yt-dlp's version is still being asked the chip claims nothing:
    // no tick until the verdict is in.
    const bool checking = fine && m_probes.tools && m_probes.tools->isCheckingVersion(QStringLiteral("yt-dlp"));
    // A missing ffmpeg outranks an old yt-dlp: with yt-dlp outdated and ffmpeg absent the text is
    // "ffmpeg missing", while the tooltip still carries the version note.
    m_tools->setText(outdated && hasFFmpeg ? QStringLiteral("yt-dlp out of date") : toolPresenceText(hasYTDLP, hasFFmpeg));
    m_tools->setSystemImage(checking ? std::nullopt
                            : fine   ? std::optional<QString>(QStringLiteral("checkmark.circle"))
                                     : std::optional<QString>(QStringLiteral("exclamationmark.triangle")));
    // A pending check keeps the quiet tint, because `fine` already holds; only the picture is
    // withheld.
    m_tools->setTint(fine ? QORTheme::textSecondary() : QORTheme::warningTint());
    // Writing an empty string clears the note of an earlier verdict. The tooltip is its only
    // store, and toolNote reads it back from there.
    m_tools->setToolTip(outdated.value_or(QString()));
}

QString StatusBarView::toolNote() const
{
    return m_tools->toolTip();
}

QString StatusBarView::toolPresenceText(bool hasYTDLP, bool hasFFmpeg)
{
    if (hasYTDLP && hasFFmpeg)
        return QStringLiteral("yt-dlp \u00B7 ffmpeg");
    if (hasFFmpeg)
        return QStringLiteral("yt-dlp missing");
    // Both tools present was handled first, so reaching this test with yt-dlp found means ffmpeg
    // is the one absent.
    if (hasYTDLP)
        return QStringLiteral("ffmpeg missing");
    return QStringLiteral("yt-dlp & ffmpeg missing");
}

QString StatusBarView::freeSpaceText(qint64 bytes)
{
    // Decimal units, as the file manager shows sizes.
    return QORFormat::bytes(bytes) + QStringLiteral(" free");
}

QStringList StatusBarView::leadingTexts() const
{
    return visibleTexts(m_leading);
}

QStringList StatusBarView::trailingTexts() const
{
    return visibleTexts(m_trailing);
}

QList<QORStatusChip*> StatusBarView::chips() const
{
    // Lists hidden chips too, unlike the text lists, in the order they stand from left to right.
    return {m_cpu, m_ram, m_network, m_downloads, m_free, m_tools, m_count};
}
