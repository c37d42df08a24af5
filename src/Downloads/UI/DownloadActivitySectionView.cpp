/*
 * Shows the section's current and finished downloads as two cards and keeps them up to date. A
 * change starts a timer, and its rebuild compares a text made of everything fixed at build time
 * with the text of the last build. If they are equal, the new numbers are written into the
 * existing widgets; if not, both cards are made anew. The summary strip has a text of its own, so
 * it can be exchanged without touching the lists. Groups and lines are found again by keys made of
 * a prefix and an id, which building and updating must spell alike.
 */
#include "DownloadActivitySectionView.h"

#include "Downloads/Activity/ActivityEntriesModel.h"
#include "Downloads/Activity/DownloadActivitySection.h"
#include "Downloads/FileDownloadManager.h"
#include "Downloads/QueueViewModel.h"
#include "Downloads/UI/ActivityViews.h"
#include "Downloads/UI/DownloadGroupRow.h"
#include "Downloads/UI/DownloadSummaryStrip.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QLocale>
#include <QTimer>

#include <algorithm>

namespace {
QORButton* tertiary(const QString& title, std::function<void()> action)
{
    auto* button = new QORButton(QORButtonStyle::tertiary, title);
    // The button is also the connection's context, so the action goes away with it. The action
    // must not be empty.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// A line of "In Progress" or "Recent": symbol, a column of texts, a gap, buttons.
struct Line {
    QWidget* widget;
    QVBoxLayout* texts;
    QHBoxLayout* row;
};

// The row layout belongs to the widget, so whatever is added to it becomes the widget's child. The
// widget itself has no parent until the caller puts it into a card. The text column takes the
// stretch, which keeps the buttons at the right edge.
Line makeLine(const QString& symbol, const QORDynamicColor& tint, int textSpacing)
{
    auto* widget = new QWidget;
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new SymbolView(symbol, tint, 18), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(textSpacing);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    return {widget, texts, row};
}
} // namespace

DownloadActivitySectionView::DownloadActivitySectionView(DownloadActivitySection& section, QWidget* parent)
    : QWidget(parent)
    , m_section(section)
    , m_layout(new QVBoxLayout(this))
    , m_redrawTimer(new QTimer(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(14);
    // The stretch stays last and takes the spare height. Cards are inserted before it, at index 0
    // or 1, and so keep to the top.
    m_layout->addStretch();
    m_redrawTimer->setSingleShot(true);
    connect(m_redrawTimer, &QTimer::timeout, this, &DownloadActivitySectionView::rebuild);
    connect(&m_section, &DownloadActivitySection::changed, this, &DownloadActivitySectionView::scheduleRebuild);
    // No card exists yet, so this first call goes through to buildAll.
    rebuild();
}

void DownloadActivitySectionView::scheduleRebuild()
{
    // Changes that arrive while the timer runs are folded into the pending redraw. None is lost,
    // as rebuild reads the section afresh.
    if (m_redrawTimer->isActive())
        return;
    // Never inside the handler that reported the change, and at most every interval.
    const qint64 since = m_lastRedraw.isValid() ? m_lastRedraw.elapsed() : redrawIntervalMs;
    // A change 40 ms after the last redraw waits for the interval less 40 ms. Past the interval
    // the wait is 0, which still goes through the event loop.
    m_redrawTimer->start(int(std::max<qint64>(0, redrawIntervalMs - since)));
}

void DownloadActivitySectionView::rebuild()
{
    // A direct call also covers a pending redraw. The clock restarts before the work, so the
    // interval runs from the start of one redraw to the next.
    m_redrawTimer->stop();
    m_lastRedraw.start();
    // Taken first: the strip's text, the strip itself and the in-place update all read m_counts
    // and have to agree on it.
    m_counts = m_section.allCounts();
    const QString structure = this->structure();
    const QString stripStructure = this->stripStructure();
    // Without a card there is nothing to update in place, so buildAll runs even if the text is
    // equal; with nothing to show it merely clears its state.
    if (structure == m_structure && (m_inProgress || m_recent)) {
        // The strip's buttons changed alone: it is made anew, the lists stay.
        if (stripStructure != m_stripStructure && m_inProgress)
            replaceStrip();
        m_stripStructure = stripStructure;
        updateInPlace();
        return;
    }
    m_structure = structure;
    m_stripStructure = stripStructure;
    buildAll();
}

// Each digit answers one yes or no question that makeStrip or the bar colour depends on, and the
// first tells whether there is a strip at all. A new condition in makeStrip needs its digit here,
// or the old buttons would stay. The third digit turns to 1 at the first failure and stays 1 at
// the second, so the second causes no new strip.
QString DownloadActivitySectionView::stripStructure() const
{
    // The strip's buttons and bar colour follow these; its numbers update in place.
    const ActivityCounts& counts = m_counts;
    return QStringLiteral("strip %1 %2 %3 %4 %5")
        .arg(int(counts.total() >= 2)).arg(int(counts.isWorking())).arg(int(counts.failed >= 1))
        .arg(int(counts.done + counts.failed >= 1)).arg(int(counts.running + counts.waiting + counts.failed == 0));
}

// Returns null for fewer than two downloads, which both callers handle. The new strip has no
// parent; the layout it is added to gives it one.
DownloadSummaryStrip* DownloadActivitySectionView::makeStrip(const QList<DownloadActivitySection::BatchGroup>& groups)
{
    const ActivityCounts& counts = m_counts;
    if (counts.total() < 2)
        return nullptr;
    // Each action is filled in only when the counts allow it and is otherwise passed empty. The
    // actions ask the section when pressed and hold no list of their own.
    DownloadSummaryStrip::Action cancelAll, retryFailed, clearFinished;
    if (counts.isWorking())
        cancelAll = [this] { m_section.cancelAll(); };
    if (counts.failed >= 1)
        retryFailed = [this] { m_section.retryAllFailed(); };
    if (counts.done + counts.failed >= 1)
        clearFinished = [this] { m_section.clearFinished(); };
    auto* strip = new DownloadSummaryStrip(counts, m_section.summaryStatus(counts, groups), cancelAll, retryFailed,
                                           clearFinished);
    strip->setObjectName(QStringLiteral("summaryStrip"));
    return strip;
}

// Covers a strip that appears, changes or goes away. The In Progress card must exist, which
// rebuild checks before calling.
void DownloadActivitySectionView::replaceStrip()
{
    DownloadSummaryStrip* fresh = makeStrip(m_section.batchGroups());
    QVBoxLayout* body = m_inProgress->body();
    if (m_strip) {
        // replaceWidget hands back the layout item that held the old strip, and the caller owns
        // it, hence the delete. The old strip itself is not deleted by this and is still a child
        // of the card.
        if (fresh)
            delete body->replaceWidget(m_strip, fresh);
        // Hidden at once, because deleteLater waits for the event loop and the old strip would
        // show until then. A hidden widget also takes no room in the layout, which matters when no
        // new strip replaces it.
        m_strip->hide();
        m_strip->deleteLater();
    } else if (fresh) {
        // Ahead of the groups and lines, where buildAll puts it too.
        body->insertWidget(0, fresh);
    }
    m_strip = fresh;
}

// Collects what buildAll writes into widgets and updateInPlace leaves alone: order, titles,
// states, messages and fixes. Anything new of that kind must be added here, or it would go stale
// on screen. Progress figures stay out, as every tick would otherwise rebuild both cards.
QString DownloadActivitySectionView::structure() const
{
    QStringList parts;
    const auto state = [](const ActivityEntry& e) {
        return e.id + QLatin1Char(':') + QString::number(int(e.state.kind)) + QLatin1Char(':') + e.title
            + QLatin1Char(':') + e.state.message + QLatin1Char(':') + (e.fix ? e.fix->title() : QString());
    };
    // A group updates its header and rows itself; only its title follows these.
    const auto groupHeader = [](const QList<ActivityEntry>& entries) {
        // Gives the number of entries and the number not cancelled; the second is the one in the
        // batch title. Five entries with two cancelled give 5 and 3, and cancelling another gives
        // 5 and 2, which rebuilds the title.
        int shown = 0;
        for (const auto& entry : entries)
            shown += entry.state.is(ActivityEntry::State::Kind::cancelled) ? 0 : 1;
        return QStringLiteral(" %1 %2").arg(entries.size()).arg(shown);
    };
    const auto groups = m_section.batchGroups();
    const auto items = m_section.activeUnbatchedItems();
    const auto files = m_section.activeUnbatchedFiles();
    if (!groups.isEmpty() || !items.isEmpty() || !files.isEmpty()) {
        parts << QStringLiteral("in progress");
        for (const auto& group : groups)
            parts << QStringLiteral("batch ") + group.batch.id.toString() + groupHeader(group.entries);
        for (const auto& item : items) {
            if (DownloadActivitySection::isPlaylistItem(item)) {
                // Its rows follow the queue in place; the title and count stay.
                parts << QStringLiteral("playlist ") + item.id.toString() + item.playlist->title
                        + QStringLiteral(" %1").arg(item.playlist->entries.size());
            } else {
                parts << state(ActivityEntry(item));
            }
        }
        for (const auto& file : files)
            parts << state(ActivityEntry(file));
    }
    // The Recent card has no in-place update, so the texts and flags its rows are built from are
    // listed here and a change in one of them rebuilds it.
    for (const auto& row : m_section.finishedRows()) {
        parts << QStringLiteral("recent %1 %2 %3 %4 %5 %6 %7")
                     .arg(row.id.toString(), row.title, row.detail)
                     .arg(int(row.succeeded)).arg(int(row.partial)).arg(int(row.canRetry)).arg(row.fix ? row.fix->title() : QString());
    }
    return parts.join(QLatin1Char('\n'));
}

// Runs only when the structure is unchanged, so the groups and lines made by buildAll still match
// the section. It writes numbers and detail texts and adds or removes no widget.
void DownloadActivitySectionView::updateInPlace()
{
    if (!m_inProgress)
        return;
    const auto groups = m_section.batchGroups();
    if (m_strip)
        m_strip->updateValues(m_counts, m_section.summaryStatus(m_counts, groups));
    // Read once, so that all groups reckon their time left from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const auto& group : groups) {
        // Must be spelled as in buildAll, without braces. An unknown key gives a null pointer and
        // is skipped.
        const QString key = QStringLiteral("batch-") + group.batch.id.toString(QUuid::WithoutBraces);
        if (DownloadGroupRow* row = m_groupRows.value(key))
            row->updateValues(group.entries, ActivityEntry::timeLeftText(group.batch.startedAt, now,
                                                                    ActivityCounts(group.entries).fraction));
    }
    for (const auto& item : m_section.activeUnbatchedItems()) {
        const QString id = item.id.toString(QUuid::WithoutBraces);
        if (DownloadActivitySection::isPlaylistItem(item)) {
            // Only the header is refreshed, because the rows are the queue's own model. A playlist
            // has no time left to show, here as in buildAll.
            if (DownloadGroupRow* row = m_groupRows.value(QStringLiteral("playlist-") + id))
                row->updateHeader(std::nullopt);
            continue;
        }
        if (QWidget* line = m_lines.value(QStringLiteral("item-") + id)) {
            // The bar and the detail label are found by the object names that makeQueueLine gives
            // them; renaming one there silently stops its updates. A percentage of 45 becomes
            // 0.45, and a missing one counts as 0.
            if (auto* bar = line->findChild<LinearProgress*>(QStringLiteral("progress")))
                bar->setValue(item.progressPercent.value_or(0) / 100.0);
            if (auto* detail = line->findChild<QORLabel*>(QStringLiteral("detail")))
                detail->setText(ActivityEntry::itemDetail(item));
        }
    }
    // Follows the names and the fraction used in makeFileLine.
    for (const auto& file : m_section.activeUnbatchedFiles()) {
        if (QWidget* line = m_lines.value(QStringLiteral("file-") + file.id.toString(QUuid::WithoutBraces))) {
            if (auto* bar = line->findChild<LinearProgress*>(QStringLiteral("progress")))
                bar->setValue(file.totalBytes < 1 ? 0.0 : double(file.bytesReceived) / double(file.totalBytes));
            if (auto* detail = line->findChild<QORLabel*>(QStringLiteral("detail")))
                detail->setText(ActivityEntry::fileDetail(file));
        }
    }
}

void DownloadActivitySectionView::buildAll()
{
    // Keeps the half-built view off the screen. Updates come back on in the last line, so an early
    // return in between would leave the view frozen.
    setUpdatesEnabled(false);
    for (QPointer<QORCard>* card : {&m_inProgress, &m_recent}) {
        // Deletion waits for the event loop, so the old card is hidden now and takes no more room,
        // though it may stay in the layout a little longer.
        if (*card) {
            (*card)->hide();
            (*card)->deleteLater();
        }
        *card = nullptr;
    }
    // The strip, groups and lines belong to the old card and go with it, so the pointers to them
    // are dropped before new ones are stored.
    m_strip = nullptr;
    m_groupRows.clear();
    m_lines.clear();

    // The buttons below keep a reference to the queue, so it has to outlive them.
    auto& queue = m_section.queueViewModel();
    const auto groups = m_section.batchGroups();
    const auto items = m_section.activeUnbatchedItems();
    const auto files = m_section.activeUnbatchedFiles();

    if (!groups.isEmpty() || !items.isEmpty() || !files.isEmpty()) {
        m_inProgress = new QORCard(QStringLiteral("In Progress"), QStringLiteral("arrow.down.circle.fill"));
        m_inProgress->setObjectName(QStringLiteral("inProgress"));
        auto* body = m_inProgress->body();
        body->setSpacing(10);

        if (DownloadSummaryStrip* strip = makeStrip(groups)) {
            body->addWidget(strip);
            m_strip = strip;
        }

        // Gathers the folding of the groups that are still shown. m_folding is read until the last
        // group is made, so it can be replaced only after the loops.
        QHash<QString, Folding> kept;
        const auto addGroup = [&](const QString& key, DownloadGroupRow* row) {
            row->setObjectName(key);
            // Stores each change as it happens, so the next build opens the group the way it was
            // left. The key is captured by copy because the reference ends with this call.
            connect(row, &DownloadGroupRow::foldingChanged, this, [this, key](bool expanded, bool showAll) {
                m_folding[key] = {expanded, showAll};
            });
            kept.insert(key, m_folding.value(key));
            body->addWidget(row);
            m_groupRows.insert(key, row);
        };

        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const auto& group : groups) {
            // Counted as in structure(), so that a changed title also changes the text compared
            // there.
            int shown = 0;
            for (const auto& entry : group.entries)
                shown += entry.state.is(ActivityEntry::State::Kind::cancelled) ? 0 : 1;
            const QString title = QStringLiteral("Batch %1 · %2 links").arg(group.batch.number).arg(shown);
            const QString note = QStringLiteral("added ")
                + QLocale().toString(group.batch.addedAt.toLocalTime().time(), QLocale::ShortFormat);
            DownloadGroupRow::Actions actions;
            // Only the id is kept for the group's actions. A copy of the entries would still hold
            // the states of this moment when the button is pressed.
            const QUuid batchID = group.batch.id;
            // Rows change state in place: a group action reads them when pressed.
            const auto currentRows = [this, batchID] {
                for (const auto& current : m_section.batchGroups()) {
                    if (current.batch.id == batchID)
                        return current.entries;
                }
                // The batch may be gone by the time of the press; the action then gets an empty
                // list.
                return QList<ActivityEntry>();
            };
            actions.cancelGroup = [this, currentRows] { m_section.cancelGroup(currentRows()); };
            actions.retryFailed = [this, currentRows] { m_section.retryFailed(currentRows()); };
            actions.clear = [this, batchID] { m_section.clearBatch(batchID); };
            // Row actions are handed their entry by the row, so they need no lookup.
            actions.retry = [this](const ActivityEntry& e) { m_section.retry(e); };
            actions.cancel = [this](const ActivityEntry& e) { m_section.cancel(e); };
            actions.fix = [this](const ActivityEntry& e) { m_section.fix(e); };
            const QString key = QStringLiteral("batch-") + batchID.toString(QUuid::WithoutBraces);
            // A group seen for the first time has no stored folding and gets the default one.
            const Folding folding = m_folding.value(key);
            addGroup(key, new DownloadGroupRow(
                              QStringLiteral("list.bullet.rectangle"), title, note, group.entries,
                              ActivityEntry::timeLeftText(group.batch.startedAt, now,
                                                          ActivityCounts(group.entries).fraction),
                              actions, folding.expanded, folding.showAll));
        }

        // Playlists become foldable groups and other items single lines, mixed in the order the
        // section lists them.
        for (const auto& item : items) {
            if (!DownloadActivitySection::isPlaylistItem(item)) {
                QWidget* line = makeQueueLine(item);
                m_lines.insert(line->objectName(), line);
                body->addWidget(line);
                continue;
            }
            DownloadGroupRow::Actions actions;
            const QUuid id = item.id;
            // Cancels the whole playlist by its id. The other actions stay empty for this group.
            actions.cancelGroup = [&queue, id] { queue.cancel(id); };
            const QString key = QStringLiteral("playlist-") + id.toString(QUuid::WithoutBraces);
            const Folding folding = m_folding.value(key);
            // The entries' rows live with the queue, which updates them as its lines arrive.
            addGroup(key, new DownloadGroupRow(
                              QStringLiteral("music.note.list"),
                              item.playlist->title.isEmpty() ? QStringLiteral("Playlist") : item.playlist->title,
                              QStringLiteral("playlist · %1 items").arg(item.playlist->entries.size()),
                              queue.playlistRows(id), std::nullopt, actions, folding.expanded, folding.showAll));
        }
        for (const auto& file : files) {
            QWidget* line = makeFileLine(file);
            m_lines.insert(line->objectName(), line);
            body->addWidget(line);
        }
        // Forgets groups that are no longer shown, so the map does not grow with each batch.
        m_folding = kept;
        m_layout->insertWidget(0, m_inProgress);
    } else {
        m_folding.clear();
    }

    const auto finished = m_section.finishedRows();
    if (!finished.isEmpty()) {
        m_recent = new QORCard(QStringLiteral("Recent"), QStringLiteral("clock.arrow.circlepath"));
        m_recent->setObjectName(QStringLiteral("recent"));
        auto* body = m_recent->body();
        body->setSpacing(7);
        auto& fileManager = m_section.files();
        for (const auto& row : finished) {
            // Success is tested first, then partial success, and what is left counts as failed. A
            // row with both flags set gets the check mark.
            const Line line = row.succeeded ? makeLine(QStringLiteral("checkmark.circle.fill"), QORTheme::successTint(), 1)
                : row.partial
                ? makeLine(QStringLiteral("exclamationmark.triangle.fill"), QORTheme::warningTint(), 1)
                : makeLine(QStringLiteral("exclamationmark.circle.fill"), QORTheme::dangerTint(), 1);
            line.widget->setObjectName(QStringLiteral("finished-") + row.id.toString(QUuid::WithoutBraces));
            auto* title = ActivityViews::elidedLabel(row.title, QORTextStyle::callout, QORTheme::textPrimary());
            title->setObjectName(QStringLiteral("title"));
            line.texts->addWidget(title);
            auto* detail = ActivityViews::label(row.detail, QORTextStyle::caption2);
            detail->setObjectName(QStringLiteral("detail"));
            detail->setWordWrap(true);
            // A finished playlist names each failed entry on a line of its own.
            const int lines = row.succeeded || row.partial ? std::min(2 + 2 * int(row.detail.count(QLatin1Char('\n'))), 10) : 4;
            // Success and partial success get two lines plus two for each line break, up to ten:
            // three breaks give 8, and five would give 12 and are held to 10. A failed row gets 4
            // whatever its text. Longer text is cut off at this height.
            detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * lines + 2);
            line.texts->addWidget(detail);
            const QUuid id = row.id;
            // Only a finished file can be shown in its folder; other finished rows get no such
            // button.
            if (row.succeeded && row.isFile)
                line.row->addWidget(tertiary(QStringLiteral("Show"), [&fileManager, id] { fileManager.reveal(id); }));
            // Independent of the retry below, so a row can carry both buttons.
            if (row.fix) {
                auto* fix = new QORButton(QORButtonStyle::secondary, row.fix->title());
                fix->setObjectName(QStringLiteral("fix"));
                connect(fix, &QPushButton::clicked, fix, [&queue, id] { queue.applyFix(id); });
                line.row->addWidget(fix);
            }
            // The row is captured by copy, since the list it comes from ends with this function.
            if (row.canRetry)
                line.row->addWidget(tertiary(QStringLiteral("Retry"), [this, row] { m_section.retry(row); }));
            body->addWidget(line.widget);
        }
        auto* footer = new QHBoxLayout;
        footer->addStretch();
        footer->addWidget(tertiary(QStringLiteral("Clear finished"), [this] { m_section.clearFinished(); }));
        body->addLayout(footer);
        // Right after the new In Progress card, or first without one. Old cards awaiting deletion
        // are pushed behind and do not upset these positions.
        m_layout->insertWidget(m_inProgress ? 1 : 0, m_recent);
    }
    setUpdatesEnabled(true);
}

// The object name is also the line's key in m_lines, and the names inside let updateInPlace find
// the bar and the detail. The title is set only here, because a changed title alters the structure
// and brings a new line.
QWidget* DownloadActivitySectionView::makeQueueLine(const DownloadItem& item)
{
    const Line line = makeLine(QStringLiteral("play.rectangle"), QORTheme::accent(), 2);
    line.widget->setObjectName(QStringLiteral("item-") + item.id.toString(QUuid::WithoutBraces));
    const ActivityEntry entry(item);
    auto* title = ActivityViews::elidedLabel(entry.title, QORTextStyle::callout, QORTheme::textPrimary());
    title->setObjectName(QStringLiteral("title"));
    line.texts->addWidget(title);
    auto* bar = new LinearProgress(item.progressPercent.value_or(0) / 100.0, QORTheme::accent());
    bar->setObjectName(QStringLiteral("progress"));
    line.texts->addWidget(bar);
    // Equal-width digits keep the text from shifting sideways as the numbers change.
    auto* detail = ActivityViews::digitsLabel(ActivityEntry::itemDetail(item), QORTextStyle::caption2);
    detail->setObjectName(QStringLiteral("detail"));
    line.texts->addWidget(detail);
    auto& queue = m_section.queueViewModel();
    const QUuid id = item.id;
    line.row->addWidget(tertiary(QStringLiteral("Cancel"), [&queue, id] { queue.cancel(id); }));
    return line.widget;
}

// Built like the queue's line, with the key prefix "file-" and a fraction of bytes in place of a
// percentage.
QWidget* DownloadActivitySectionView::makeFileLine(const FileDownloadItem& file)
{
    const Line line = makeLine(QStringLiteral("doc"), QORTheme::accent(), 2);
    line.widget->setObjectName(QStringLiteral("file-") + file.id.toString(QUuid::WithoutBraces));
    auto* title = ActivityViews::elidedLabel(file.shownName(), QORTextStyle::callout, QORTheme::textPrimary());
    title->setObjectName(QStringLiteral("title"));
    line.texts->addWidget(title);
    // A total below 1 gives an empty bar and avoids dividing by zero. The casts keep the fraction,
    // as 250 of 1000 bytes would be 0 in whole numbers and is 0.25 here.
    const double value = file.totalBytes < 1 ? 0.0 : double(file.bytesReceived) / double(file.totalBytes);
    auto* bar = new LinearProgress(value, QORTheme::accent());
    bar->setObjectName(QStringLiteral("progress"));
    line.texts->addWidget(bar);
    auto* detail = ActivityViews::digitsLabel(ActivityEntry::fileDetail(file), QORTextStyle::caption2);
    detail->setObjectName(QStringLiteral("detail"));
    line.texts->addWidget(detail);
    const bool paused = file.state.is(FileDownloadItem::State::Kind::paused);
    line.row->addWidget(tertiary(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"),
                                 [this, file] { m_section.togglePause(file); }));
    auto& files = m_section.files();
    const QUuid id = file.id;
    // Cancelling a file removes it from the file manager; the id is enough, so no copy of the item
    // is kept for it.
    line.row->addWidget(tertiary(QStringLiteral("Cancel"), [&files, id] { files.remove(id); }));
    return line.widget;
}
