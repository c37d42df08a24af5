/*
 * Turns the state of the job store, rclone, the run monitor and the scheduler into a column of job
 * cards, and turns clicks on those cards into calls on the same shared objects. Change signals
 * meet in one short timer that leads to refresh(), which matches the card widgets to the stored
 * jobs. Slow look-ups run in futures or callbacks, and their results come back as cached members
 * that the next refresh reads. The two sheets follow m_editing and m_keyToConfirm: their setters
 * open a sheet when the value appears and close it when the value goes, so actions change the
 * value and leave the sheet alone.
 */
#include "Backup/UI/BackupSetupView.h"

#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupDiskApproval.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupKeyReminder.h"
#include "Backup/Model/BackupSourceGuard.h"
#include "Backup/Runs/BackupJobDeletion.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/ForeignJobRemovalController.h"
#include "Backup/Runs/RcloneService.h"
#include "Backup/Runs/ScheduledRunMonitor.h"
#include "Backup/Sources/BackupAccessMonitor.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/PreRunAccessCheck.h"
#include "Backup/UI/BackupAccessRow.h"
#include "Backup/UI/BackupJobEditor.h"
#include "Backup/UI/BackupKeySavedSheet.h"
#include "Backup/UI/BackupSurface.h"
#include "Backup/UI/ForeignJobRemovalAlert.h"
#include "Backup/UI/ForeignJobsCard.h"
#include "Backup/UI/RemovalReportCard.h"
#include "Downloads/UI/ActivityViews.h"
#include "OS/FutureCall.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace {

// canonicalFilePath() gives an empty string for a path that does not exist. Turning that into
// nullopt makes callers decide what a missing path means instead of comparing against "".
std::optional<QString> realPath(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    return resolved;
}

// Puts curly quotes around a name for use inside a sentence: Photos becomes “Photos”.
QString quoted(const QString& name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

} // namespace

// The initialiser is positional, so its order must follow the members of Services. Services holds
// references, so whatever is passed in has to outlive the page.
BackupSetupView::Services BackupSetupView::sharedServices()
{
    return {BackupJobStore::shared(),      BackupConnectionStore::shared(), RcloneService::shared(),
            ScheduledRunMonitor::shared(), BackupScheduler::shared(),       BackupAccessMonitor::shared(),
            os::UserDefaults::standard()};
}

BackupSetupView::BackupSetupView(QWidget* parent) : BackupSetupView(sharedServices(), parent) {}

// Order matters here: build() creates the widgets that refresh() dereferences without null checks,
// and the sheet functions must be set before a show event or a click can call setEditing() or
// setKeyToConfirm().
BackupSetupView::BackupSetupView(const Services& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_foreignRemoval(std::make_unique<ForeignJobRemovalController>(services.scheduler))
    , m_preRunCheck(new PreRunAccessCheck(this))
    , m_refreshTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("backupSetupView"));
    // Progress arrives many times a second; the cards follow ten times a second.
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(100);
    connect(m_refreshTimer, &QTimer::timeout, this, &BackupSetupView::refresh);

    build();

    // Most signals need just a redraw from state that is already cached, so they share this
    // handler and ignore their arguments.
    auto later = [this] { scheduleRefresh(); };
    BackupJobStore& store = m_services.jobStore;
    // An edited job can have another source folder or another recorded volume ID, so the cached
    // disk answers are worked out again as well as the cards.
    connect(&store, &BackupJobStore::jobsChanged, this, [this] {
        scheduleRefresh();
        refreshDiskApprovals();
    });
    connect(&store, &BackupJobStore::outcomesChanged, this, later);
    connect(&store, &BackupJobStore::expectationsChanged, this, later);
    RcloneService& rclone = m_services.rclone;
    for (auto signal : {&RcloneService::runStateChanged, &RcloneService::progressChanged,
                        &RcloneService::runningJobIDChanged, &RcloneService::queuedJobIDsChanged,
                        &RcloneService::lastActivityAtChanged})
        connect(&rclone, signal, this, later);
    // A refusal can arrive through this signal as well as in the answer that finishPreRunCheck()
    // reads. Both end in the same banner, and setRunError() ignores a repeat of the same text.
    connect(&rclone, &RcloneService::startRefused, this,
            [this](const QUuid&, const QString& message) { setRunError(message); });
    // The disk answers are cached and nothing here watches the drives, so the end of a run is used
    // as one more moment to bring them up to date.
    connect(&rclone, &RcloneService::runEnded, this, [this] { refreshDiskApprovals(); });
    ScheduledRunMonitor& monitor = m_services.scheduledRuns;
    for (auto signal : {&ScheduledRunMonitor::activeJobIDsChanged, &ScheduledRunMonitor::progressChanged,
                        &ScheduledRunMonitor::lastActivityAtChanged})
        connect(&monitor, signal, this, later);
    connect(&m_services.scheduler, &BackupScheduler::scheduleProblemsChanged, this, later);
    connect(&m_services.scheduler, &BackupScheduler::foreignJobsChanged, this, later);
    connect(&m_services.access, &BackupAccessMonitor::stateChanged, this, later);
    connect(m_preRunCheck, &PreRunAccessCheck::checkingChanged, this, later);
    // A new report may mean that foreign jobs were removed, so their list is loaded again besides
    // redrawing the report card.
    connect(m_foreignRemoval.get(), &ForeignJobRemovalController::reportChanged, this, [this] {
        scheduleRefresh();
        refreshForeignJobs();
    });
    // The saved connections supply part of the names that refreshForeignJobs() searches for, so a
    // change to them can change which foreign jobs match.
    connect(&m_services.connections, &BackupConnectionStore::connectionsChanged, this,
            [this] { refreshForeignJobs(); });
    ForeignJobRemovalAlert::attach(*m_foreignRemoval, this);

    // The editor and the key-saved sheet are window-modal sheets over the
    // page. They are closed from their own button handlers, so never deleted
    // at once.
    presentEditor = [](BackupSetupView& page, const BackupJob& job) {
        // The sheet's parent is the window, not the page, so it can outlive the page. Each
        // callback therefore goes through this guarded pointer instead of a plain reference.
        QPointer<BackupSetupView> owner(&page);
        BackupJobEditor::Callbacks callbacks;
        callbacks.onSave = [owner](const BackupJob& saved) -> std::optional<QString> {
            // nullopt would tell the editor that the job was stored, so a vanished page has to
            // answer with a sentence.
            if (!owner)
                return QStringLiteral("The Backup page has closed, so the backup was not saved.");
            return owner->saveJob(saved);
        };
        callbacks.onDelete = [owner] {
            // The editor passes no job back. The one to delete is whatever m_editing holds, which
            // is the job as it was when the sheet opened, without changes typed since.
            if (owner && owner->editing())
                owner->deleteJob(*owner->editing());
        };
        callbacks.onCancel = [owner] {
            if (owner)
                owner->cancelEditing();
        };
        callbacks.onRemovalReport = [owner](const BackupScheduler::RemovalReport& report) {
            if (owner)
                owner->takeRemovalReport(report);
        };
        callbacks.onWriteFailed = [owner](const QString& sentence) {
            if (owner)
                owner->setRunError(sentence);
        };
        auto* editor = new BackupJobEditor(job, std::move(callbacks), page.window());
        editor->setWindowModality(Qt::WindowModal);
        page.m_editorSheet = editor;
        editor->open();
    };
    dismissEditor = [](BackupSetupView& page) {
        // The pointer reads null if the window has already destroyed the sheet, so dismissing it
        // then does nothing.
        if (QWidget* sheet = page.m_editorSheet.data()) {
            sheet->hide();
            sheet->deleteLater();
        }
        page.m_editorSheet.clear();
    };
    presentKeySaved = [](BackupSetupView& page, const QString& name) {
        QPointer<BackupSetupView> owner(&page);
        // The name is copied into the callback because the reference passed in belongs to
        // m_keyToConfirm, which changes while the sheet is still around.
        auto* sheet = new BackupKeySavedSheet(
            name,
            [owner, name] {
                if (owner)
                    owner->confirmKeySaved(name);
            },
            page.window());
        sheet->setWindowModality(Qt::WindowModal);
        page.m_keySheet = sheet;
        sheet->open();
    };
    dismissKeySaved = [](BackupSetupView& page) {
        if (QWidget* sheet = page.m_keySheet.data()) {
            sheet->hide();
            sheet->deleteLater();
        }
        page.m_keySheet.clear();
    };

    // Called directly instead of through the timer, so the page has its cards from the start. The
    // disk answers are still empty at this point; the approval action appears once the pass
    // started next has finished.
    refresh();
    refreshDiskApprovals();
}

// Defined here, where ForeignJobRemovalController is a complete type. The header only declares
// that class, and the unique_ptr needs the full definition to delete it.
BackupSetupView::~BackupSetupView() = default;

// Creates the fixed widgets once. Later calls to refresh() show, hide and fill them, and insert
// the job cards at the front of m_list, so the order there is job cards, empty state, add row,
// foreign jobs, removal report, stretch.
void BackupSetupView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(QStringLiteral("Backup"),
                                        QStringLiteral("Keep folders mirrored to the cloud, with deleted files "
                                                       "recoverable."),
                                        QStringLiteral("externaldrive.badge.icloud")));

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    qorStyleScrollBar(scroll->verticalScrollBar());
    auto* listHost = new QWidget;
    listHost->setAutoFillBackground(false);
    m_list = new QVBoxLayout(listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(14);

    // Empty state.
    auto* empty = new BackupSurface(BackupSurface::card());
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 16, 16, 16);
    emptyColumn->setSpacing(12);
    emptyColumn->addWidget(BackupViews::text(QStringLiteral("No backups yet"), BackupViews::font(15, QFont::DemiBold),
                                             QORTheme::textPrimary()));
    emptyColumn->addWidget(BackupViews::text(
        QStringLiteral("Pick a folder and where it should go. Everything else \u2014 what to skip, when to run \u2014 is "
                       "set up in the same place."),
        QORType::callout(), QORTheme::textSecondary(), true));
    auto* setUp = new QORButton(QORButtonStyle::primary, QStringLiteral("Set up a backup"));
    setUp->setFixedHeight(36);
    connect(setUp, &QPushButton::clicked, this, &BackupSetupView::startNewJob);
    emptyColumn->addWidget(setUp, 0, Qt::AlignLeft);
    m_emptyCard = empty;
    m_list->addWidget(empty);

    // Add another.
    auto addStyle = BackupSurface::Style{std::nullopt, 0, QORTheme::border(), true, 12};
    auto* add = new BackupSurface(addStyle);
    add->setObjectName(QStringLiteral("addAnother"));
    auto* addRow = new QHBoxLayout(add);
    addRow->setContentsMargins(13, 13, 13, 13);
    addRow->addWidget(BackupViews::text(QStringLiteral("Add another backup"), BackupViews::font(13),
                                        QORTheme::textSecondary()));
    addRow->addStretch();
    auto* addButton = new QORButton(QORButtonStyle::tertiary, QStringLiteral("\uFF0B New"));
    addButton->setFixedHeight(32);
    connect(addButton, &QPushButton::clicked, this, &BackupSetupView::startNewJob);
    addRow->addWidget(addButton);
    m_addRow = add;
    m_list->addWidget(add);

    // Starts with no jobs; refresh() supplies the list and hides the card while that list is
    // empty.
    m_foreignCard = new ForeignJobsCard({}, [this](const ForeignScheduledJob& job) { removeForeignJob(job); });
    m_list->addWidget(m_foreignCard);
    m_reportCard = new RemovalReportCard({}, [this] { dismissRemovalReport(); });
    m_list->addWidget(m_reportCard);
    // Takes up the spare height, so a short list stays at the top instead of being spread over the
    // scroll area.
    m_list->addStretch();
    scroll->setWidget(listHost);
    // setWidget() turns background filling on; the backdrop must show through.
    listHost->setAutoFillBackground(false);
    // The stretch factor gives the scroll area the remaining height. The banner and the note are
    // added to the outer column, so they stay in view while the cards scroll.
    column->addWidget(scroll, 1);

    // Error banner.
    auto* banner = new BackupSurface(BackupSurface::tinted(QORTheme::danger(), 0.12));
    banner->setObjectName(QStringLiteral("errorBanner"));
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(11, 11, 11, 11);
    bannerRow->setSpacing(9);
    bannerRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), QORTheme::dangerTint(), 12), 0,
                         Qt::AlignTop);
    m_errorText = BackupViews::text({}, BackupViews::caption(), QORTheme::dangerTint(), true, true);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    bannerRow->addWidget(m_errorText, 1);
    m_errorBanner = banner;
    banner->hide();
    column->addWidget(banner);

    // Safety note.
    auto* note = new BackupSurface(BackupSurface::tinted(QORTheme::warning(), 0.10));
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(11, 11, 11, 11);
    noteRow->setSpacing(9);
    noteRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), QORTheme::warningTint(), 12), 0,
                       Qt::AlignTop);
    noteRow->addWidget(BackupViews::text(QStringLiteral("Replaced and deleted files are kept. Anything overwritten "
                                                        "moves to a dated versions folder instead of being removed, "
                                                        "so choosing the wrong folder is always recoverable."),
                                         BackupViews::caption(), QORTheme::textSecondary(), true),
                       1);
    column->addWidget(note);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new QORPage(content, 680, 613));
}

void BackupSetupView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. The page was not opened anew then, so the start steps are not repeated.
    if (event->spontaneous())
        return;
    pageStart();
    // A key reminder waits while the editor or another reminder is open, so that two modal sheets
    // do not end up on the same window.
    if (!m_editing && !m_keyToConfirm)
        setKeyToConfirm(nextPendingKeyConfirmation());
}

// ---- Page start and refreshes ------------------------------------------------

void BackupSetupView::pageStart()
{
    // Showing the page again before the previous start has finished does nothing. The flag is
    // cleared in the pruneConnections() callback below, which ends the sequence.
    if (m_startRunning)
        return;
    m_startRunning = true;
    BackupJobStore& store = m_services.jobStore;
    // 1. Follow scheduled runs (imports finished ones; the timer stays on).
    BackupScheduler& scheduler = m_services.scheduler;
    // Set before start(), so the monitor already has it for the first runs it handles. The lambda
    // captures the scheduler and not the page, because the monitor can go on calling it after the
    // page is gone.
    m_services.scheduledRuns.setRunnerRefresher(
        [&scheduler](const BackupJob& job) { scheduler.refreshRunnerScriptInBackground(job); });
    m_services.scheduledRuns.start(store);
    // 2. Repair runner scripts and units, off the GUI thread.
    m_services.scheduler.refreshInBackground(store.jobs());
    // 3. Disk access of every job, not awaited.
    m_services.access.checkAll(store.jobs());
    refreshDiskApprovals();
    // 4.-6. Remotes, saved sign-ins, other scheduled jobs.
    // A failed listing is no list of remotes: the saved sign-ins stay then.
    m_services.rclone.pruneConnections(this, [this](bool) {
        // The success flag is ignored on purpose of the sequence: the start counts as finished
        // either way, as otherwise one failed listing would block every later page start. The
        // foreign jobs come after pruning because their look-up reads the connections that are
        // left.
        m_startRunning = false;
        refreshForeignJobs();
    });
}

// Searches for scheduled jobs that use one of the known sign-ins. The names are rclone's own
// remotes plus those of the saved connections, so a listing that fails still leaves the saved
// names to search for. Calls are not merged, so settled() is emitted once for each reload that
// finishes.
void BackupSetupView::refreshForeignJobs()
{
    m_services.rclone.listRemotes(this, [this](QStringList names, bool) {
        for (const BackupConnection& connection : m_services.connections.connections())
            names << connection.remoteName;
        os::whenFinished(this, m_services.scheduler.reloadForeignJobs(names), [this] { Q_EMIT settled(); });
    });
}

// Recomputes which jobs may offer disk approval, with one pass at a time. Calls made during a pass
// are folded into a single further pass: three calls while one is running lead to one more run,
// not three.
void BackupSetupView::refreshDiskApprovals()
{
    if (m_diskRefreshRunning) {
        m_diskRefreshAgain = true;
        return;
    }
    m_diskRefreshRunning = true;
    m_diskRefreshAgain = false;
    // The list is copied on the GUI thread, so the worker does not touch the store while it may be
    // changing.
    const std::vector<BackupJob> jobs = m_services.jobStore.jobs();
    auto future = QtConcurrent::run([jobs] {
        QHash<QUuid, bool> result;
        for (const BackupJob& job : jobs)
            result.insert(job.id, offersDiskApproval(job));
        return result;
    });
    os::whenFinished(this, future, [this](const QHash<QUuid, bool>& result) {
        m_diskRefreshRunning = false;
        // An unchanged result causes no redraw, which matters because this also runs after each
        // finished run and each change to the jobs.
        if (result != m_diskApprovable) {
            m_diskApprovable = result;
            scheduleRefresh();
        }
        // The jobs changed while the worker was busy, so its answers may already be old. The new
        // pass takes a fresh copy of the list and resets the flag itself.
        if (m_diskRefreshAgain)
            refreshDiskApprovals();
    });
}

// True when the source lies on a mounted volume whose ID is unreadable or differs from the one
// recorded in the job. With 1A2B-3C4D recorded, a drive reporting 5E6F-7A8B gives true, and one
// reporting 1a2b-3c4d gives false because case is ignored.
bool BackupSetupView::offersDiskApproval(const BackupJob& job, const QStringList& volumesDirectories)
{
    // A job without a recorded volume ID is not tied to a drive, so there is nothing to approve
    // anew.
    if (!job.sourceVolumeID || job.sourceVolumeID->toUpper().isEmpty())
        return false;
    const auto source = realPath(job.sourcePath);
    if (!source)
        return false;
    // The first directory under which a volume root is found decides the answer; later ones are
    // tried only while none has matched.
    for (const QString& directory : volumesDirectories) {
        // The source path has its links resolved, so the directory must be resolved too or the two
        // would not share a prefix. A directory that does not exist is used as written.
        const QString volumes = realPath(directory).value_or(directory);
        const auto root = BackupSourceGuard::volumeRoot(*source, volumes);
        if (!root)
            continue;
        const auto rootDevice = BackupDiskApproval::deviceID(*root);
        const auto volumesDevice = BackupDiskApproval::deviceID(volumes);
        // Equal device IDs mean that the folder lies on the same file system as the directory
        // holding it, so no drive is mounted there. Offering approval would then record the wrong
        // disk. An ID that cannot be read is treated the same way.
        if (!rootDevice || !volumesDevice || *rootDevice == *volumesDevice)
            return false;
        const auto uuid = BackupSourceGuard::volumeUUID(*root);
        return !uuid || uuid->toUpper() != job.sourceVolumeID->toUpper();
    }
    return false;
}

// A running timer is left alone instead of being restarted, so a steady stream of progress signals
// cannot keep pushing the redraw back. Signals at 0, 30 and 60 ms lead to one refresh at about 100
// ms.
void BackupSetupView::scheduleRefresh()
{
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

// Tests the run state as well as the ID, so an ID that is still set while nothing is running does
// not count.
bool BackupSetupView::runsHere(const QUuid& jobID) const
{
    const RcloneService& rclone = m_services.rclone;
    return rclone.runState().kind == RcloneService::RunState::Kind::running && rclone.runningJobID() == jobID;
}

// Covers whatever run the monitor sees outside this window, including one started from the command
// line; card() tells the two apart. A run in this window wins, so a job is not counted as both.
bool BackupSetupView::runsOnSchedule(const QUuid& jobID) const
{
    return !runsHere(jobID) && m_services.scheduledRuns.activeJobIDs().contains(jobID);
}

// Collects a snapshot for one card from values already in memory, because refresh() calls it on
// the GUI thread for each job. The callbacks hold a plain pointer to the page, which works because
// the cards are its child widgets. They also hold the job as it is now, so an action that needs
// the newest version must read the store again.
BackupJobCard::Inputs BackupSetupView::card(const BackupJob& job) const
{
    const BackupJobStore& store = m_services.jobStore;
    const RcloneService& rclone = m_services.rclone;
    const ScheduledRunMonitor& monitor = m_services.scheduledRuns;
    const bool here = runsHere(job.id);
    const bool scheduled = runsOnSchedule(job.id);
    const QUuid id = job.id;
    auto* self = const_cast<BackupSetupView*>(this);

    BackupJobCard::Inputs in;
    in.job = job;
    // A job without an entry leaves the field at its default, so the card can tell "nothing known"
    // from a stored value.
    if (store.expectations().contains(id))
        in.expectation = store.expectations().value(id);
    if (store.outcomes().contains(id))
        in.outcome = store.outcomes().value(id);
    in.health = store.health(job);
    in.isRunning = here || scheduled;
    // An idle job also gets rclone's progress, which may belong to another job. The value says
    // something about this job only when isRunning is true.
    in.progress = scheduled ? monitor.progress() : rclone.progress();
    if (scheduled)
        in.lastActivityAt = monitor.lastActivityAt();
    else if (here)
        in.lastActivityAt = rclone.lastActivityAt();
    // A "run now" from the command line runs outside the window too, but
    // not on its schedule.
    in.isScheduledRun = scheduled && monitor.scheduledJobIDs().contains(id);
    // A job that the monitor lists as active but not among its scheduled IDs was started from the
    // command line: active {A, B} with scheduled {A} makes B a command-line run.
    in.isCommandLineRun = scheduled && !in.isScheduledRun;
    in.isQueued = rclone.queuedJobIDs().contains(id);
    in.passwordUnconfirmed = BackupKeyReminder(m_services.defaults).isAwaitingConfirmation(job);
    // The cached answer was worked out as if the job were idle, so it is not used during a run. A
    // job that the disk pass has not reached yet counts as false.
    if (!in.isRunning && m_diskApprovable.value(id, false))
        in.onApproveDisk = [self, id] { self->approveDisk(id); };
    in.access = m_services.access.state(job, in.outcome);
    in.onCheckAccess = [self, job] { self->checkAccess(job); };
    in.scheduleProblem = m_services.scheduler.scheduleProblem(id);
    in.onFixSchedule = [self, job] { self->fixSchedule(job); };
    in.isCheckingAccess = m_preRunCheck->checking().contains(id);
    in.onCancelAccessCheck = [self, id] { self->cancelAccessCheck(id); };
    in.onRun = [self, job] { self->runJob(job); };
    in.onEdit = [self, job] { self->editJob(job); };
    // Fixed when the card is built, so a click on cancel acts on the state that the card was
    // showing.
    const bool queued = in.isQueued;
    in.onCancel = [self, id, queued] { self->cancelRun(id, queued); };
    return in;
}

// Matches the widgets to the store: existing cards are updated in place, missing ones are created,
// and those whose job is gone are removed. Keeping the widgets means a redraw up to ten times a
// second does not destroy a button while it is being pressed.
void BackupSetupView::refresh()
{
    const std::vector<BackupJob>& jobs = m_services.jobStore.jobs();
    QSet<QUuid> present;
    int index = 0;
    for (const BackupJob& job : jobs) {
        present.insert(job.id);
        BackupJobCard* card = m_cards.value(job.id);
        if (!card) {
            // The card has no parent yet. It is not in the layout, so indexOf() gives -1 below and
            // the same branch that moves cards also inserts it, which makes it a child of the
            // list.
            card = new BackupJobCard(this->card(job));
            m_cards.insert(job.id, card);
        } else {
            card->setInputs(this->card(job));
        }
        // Keep the store's order without re-adding cards already in place.
        if (m_list->indexOf(card) != index) {
            // With widgets A, B and stored order B, A, the first step finds B at 1 and moves it to
            // 0. That pushes A to 1, so the second step leaves it alone.
            m_list->removeWidget(card);
            m_list->insertWidget(index, card);
        }
        card->show();
        ++index;
    }
    // The loop advances in its body, because erase() already returns the entry after the removed
    // one.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // Never deleted at once: the click that led here may be the card's own.
        BackupJobCard* gone = it.value();
        gone->hide();
        m_list->removeWidget(gone);
        gone->deleteLater();
        it = m_cards.erase(it);
    }
    // Exactly one of these two is visible, so there is one way to start a new backup at any time.
    m_emptyCard->setVisible(jobs.empty());
    m_addRow->setVisible(!jobs.empty());

    const std::vector<ForeignScheduledJob> foreign = m_services.scheduler.foreignJobs();
    m_foreignCard->setVisible(!foreign.empty());
    m_foreignCard->setJobs(foreign);
    const auto& report = m_foreignRemoval->report();
    m_reportCard->setVisible(report.has_value());
    if (report)
        m_reportCard->setReport(*report);

    m_errorBanner->setVisible(m_runError.has_value());
    m_errorText->setText(m_runError.value_or(QString()));
}

// ---- State -------------------------------------------------------------------

void BackupSetupView::setRunError(std::optional<QString> message)
{
    if (message == m_runError)
        return;
    m_runError = std::move(message);
    m_errorBanner->setVisible(m_runError.has_value());
    m_errorText->setText(m_runError.value_or(QString()));
    Q_EMIT runErrorChanged();
}

// Compares the value before and after to decide about the sheet. Going from empty to a job opens
// it and going back closes it; replacing one job with another changes the value and emits the
// signal but leaves the open sheet as it is.
void BackupSetupView::setEditing(std::optional<BackupJob> job)
{
    const bool wasOpen = m_editing.has_value();
    m_editing = std::move(job);
    Q_EMIT editingChanged();
    if (m_editing && !wasOpen) {
        presentEditor(*this, *m_editing);
    } else if (!m_editing && wasOpen) {
        dismissEditor(*this);
        // Work that must follow the sheet runs once it has gone.
        QTimer::singleShot(0, this, &BackupSetupView::editorClosed);
    }
}

// Runs the work left in m_afterEditorCloses. If the editor was opened again before the zero timer
// fired, the work stays stored until the next close.
void BackupSetupView::editorClosed()
{
    if (m_editing)
        return;
    // Emptied before the call, so work that opens and closes the editor itself cannot be run a
    // second time.
    auto after = std::exchange(m_afterEditorCloses, nullptr);
    if (after)
        after();
}

// Works like setEditing(): a sheet appears only when the value goes from empty to set. Showing the
// next name therefore needs a step through nullopt, which confirmKeySaved() takes.
void BackupSetupView::setKeyToConfirm(std::optional<QString> name)
{
    const bool wasOpen = m_keyToConfirm.has_value();
    m_keyToConfirm = std::move(name);
    Q_EMIT keyToConfirmChanged();
    if (m_keyToConfirm && !wasOpen)
        presentKeySaved(*this, *m_keyToConfirm);
    else if (!m_keyToConfirm && wasOpen)
        dismissKeySaved(*this);
}

// Gives one name at a time, so several unconfirmed keys are asked about one after another.
std::optional<QString> BackupSetupView::nextPendingKeyConfirmation() const
{
    const QStringList names = BackupKeyReminder(m_services.defaults).names();
    if (names.isEmpty())
        return std::nullopt;
    return names.first();
}

// Does nothing on success, so callers can pass the result of a write straight in. An earlier error
// stays in the banner in that case.
void BackupSetupView::reportStoreWrite(bool landed, const QString& name)
{
    if (landed)
        return;
    // The sentence names the folder that holds the settings file, since that is what the user has
    // to make writable: /a/b/file gives /a/b.
    setRunError(QStringLiteral("The change to ") + quoted(name)
                + QStringLiteral(" could not be written to disk, so it will be lost when Corvane quits. Check that ")
                + QFileInfo(m_services.defaults.filePath()).absolutePath() + QStringLiteral(" is writable, then try again."));
}

// ---- Actions -------------------------------------------------------------------

void BackupSetupView::startNewJob()
{
    setEditing(BackupJobEditor::newJobTemplate());
}

void BackupSetupView::editJob(const BackupJob& job)
{
    setEditing(job);
}

void BackupSetupView::cancelEditing()
{
    setEditing(std::nullopt);
}

std::optional<QString> BackupSetupView::saveJob(const BackupJob& job)
{
    // A job that did not reach the disk is not shown as saved: the editor
    // stays open with the sentence, and the banner says it too.
    if (!m_services.jobStore.save(job)) {
        reportStoreWrite(false, job.name);
        // reportStoreWrite() has just set this sentence, so the value is not empty here and the
        // editor cannot take it for success.
        return m_runError;
    }
    setEditing(std::nullopt);
    // The source or destination may have changed, so access is checked again. The result reaches
    // the card through stateChanged.
    m_services.access.check(job);
    return std::nullopt;
}

// Refuses at once if this window is running or queueing the job, and otherwise leaves the work to
// the scheduler and handles its three possible answers. In each case the editor closes; the
// answers differ in what is reported and offered afterwards.
void BackupSetupView::deleteJob(const BackupJob& job)
{
    // As the command line does: never while it runs, the schedule first, and
    // the job leaves the list only once its schedule is gone.
    const RcloneService& rclone = m_services.rclone;
    // A queued job counts as busy too, because it could otherwise start after its entry had been
    // deleted.
    if (runsHere(job.id) || rclone.activeJobID() == job.id || rclone.queuedJobIDs().contains(job.id)) {
        setEditing(std::nullopt);
        setRunError(BackupJobDeletion::Failure{BackupJobDeletion::Failure::Kind::running, job.name, std::nullopt, {}}
                        .message());
        return;
    }
    // The scheduler carries the deletion through, lock and all, even when
    // this page is closed before it ends.
    m_services.scheduler.deleteJob(job, m_services.jobStore, this,
                                   [this, job](const BackupScheduler::JobDeletion& result) {
        switch (result.kind) {
        // The early test sees just this window's rclone. Here the scheduler found a run elsewhere,
        // and result.holder goes into the sentence.
        case BackupScheduler::JobDeletion::Kind::running:
            setEditing(std::nullopt);
            setRunError(BackupJobDeletion::Failure{BackupJobDeletion::Failure::Kind::running, job.name, result.holder, {}}
                            .message());
            return;
        case BackupScheduler::JobDeletion::Kind::scheduleLeft:
            setEditing(std::nullopt);
            setRunError(BackupJobDeletion::Failure{BackupJobDeletion::Failure::Kind::agentNotRemoved, {}, std::nullopt,
                                                   result.report.summary()}
                            .message());
            // The job is still in the list, so no foreign jobs are offered; the report alone is
            // passed on to show what was left behind.
            m_foreignRemoval->offer({}, quoted(job.name), result.report);
            return;
        case BackupScheduler::JobDeletion::Kind::deleted: {
            const BackupScheduler::RemovalReport report = result.report;
            // Stored before setEditing() starts the closing, so it is in place when editorClosed()
            // runs. The offer can raise an alert, which must not appear over the sheet. The job
            // and the report are copied because both are gone by then.
            m_afterEditorCloses = [this, job, report] { offerForeignRemoval(job, report); };
            setEditing(std::nullopt);
            // The schedule is gone even if the shortened list could not be written, so that
            // failure is reported on top of the deletion.
            reportStoreWrite(result.listSaved, job.name);
            return;
        }
        }
    });
}

// Looks for other scheduled jobs that use the deleted job's remote and offers them for removal,
// together with the report of the deletion itself.
void BackupSetupView::offerForeignRemoval(const BackupJob& job, const BackupScheduler::RemovalReport& report)
{
    m_foreignRemoval->offer(m_services.scheduler.foreignJobs(job.remoteName), quoted(job.name), report);
}

void BackupSetupView::takeRemovalReport(const BackupScheduler::RemovalReport& report)
{
    m_foreignRemoval->merge(report);
}

// Offers a single job picked on the foreign jobs card. There is no earlier deletion to tell about,
// hence no report.
void BackupSetupView::removeForeignJob(const ForeignScheduledJob& job)
{
    m_foreignRemoval->offer({job}, job.label, std::nullopt);
}

void BackupSetupView::dismissRemovalReport()
{
    m_foreignRemoval->clearReport();
}

// Does not start the run itself. The access check comes first, and finishPreRunCheck() goes on
// when it has an answer; until then the card shows the check and can cancel it by job ID.
void BackupSetupView::runJob(const BackupJob& job)
{
    BackupAccessMonitor& access = m_services.access;
    m_preRunCheck->start(
        job.id, [&access, job] { return access.check(job); },
        [this, job](const BackupAccessState& state) { finishPreRunCheck(state, job); });
}

void BackupSetupView::finishPreRunCheck(const BackupAccessState& state, const BackupJob& job)
{
    // Only a state that waits for the user's consent stops the run here. Other states go on to
    // rclone, which can still refuse.
    if (state.kind == BackupAccessState::Kind::needsOK) {
        setRunError(BackupAccessRow::explanation(state.waiting));
        return;
    }
    // The job as stored now: the card's copy may be older than an edit.
    const BackupJob current = m_services.jobStore.job(job.id).value_or(job);
    const RcloneService::StartAnswer answer = m_services.rclone.startOrQueue(current);
    // Being queued counts as success as well, so an old error is cleared even if the run has not
    // begun.
    if (answer.result == RcloneService::StartResult::refused)
        setRunError(answer.message);
    else
        setRunError(std::nullopt);
}

void BackupSetupView::cancelAccessCheck(const QUuid& jobID)
{
    m_preRunCheck->cancel(jobID);
    setRunError(std::nullopt);
}

// The ID matters only for a queued job, which is taken out of the queue by itself. cancelAll()
// takes no ID and acts on the service as a whole.
void BackupSetupView::cancelRun(const QUuid& jobID, bool isQueued)
{
    if (isQueued)
        m_services.rclone.dequeue(jobID);
    else
        m_services.rclone.cancelAll();
}

void BackupSetupView::checkAccess(const BackupJob& job)
{
    m_services.access.check(job);
}

// Two kinds of repair. When the app has moved, the scripts and units are refreshed in the
// background; for another problem, or none on record any more, the stored job's schedule is
// applied again.
void BackupSetupView::fixSchedule(const BackupJob& job)
{
    const auto problem = m_services.scheduler.scheduleProblem(job.id);
    if (problem && problem->kind == ScheduleProblem::Kind::appMoved) {
        m_services.scheduler.refreshInBackground({job});
        return;
    }
    BackupScheduler& scheduler = m_services.scheduler;
    const BackupJob current = m_services.jobStore.job(job.id).value_or(job);
    // The stored job decides: its schedule installed, or none left running.
    os::whenFinished(this, QtConcurrent::run([&scheduler, current] { return scheduler.applySchedule(current); }),
                 [this](bool installed) {
                     if (installed)
                         setRunError(std::nullopt);
                     else
                         setRunError(m_services.scheduler.lastError());
                 });
}

// Records the drive now holding the source as the one the job expects. It takes three steps: find
// the drive on a worker, save it into the job on the GUI thread, then refresh the runner script
// that scheduled runs use.
void BackupSetupView::approveDisk(const QUuid& jobID)
{
    const auto stored = m_services.jobStore.job(jobID);
    if (!stored) {
        setRunError(BackupDiskApproval::Failure{BackupDiskApproval::Failure::Kind::unknownJob,
                                                jobID.toString(QUuid::WithoutBraces).toLower()}
                        .message());
        return;
    }
    // The drive look-ups may block, so the drive is worked out off the GUI
    // thread; only its result is saved here.
    const BackupJob job = *stored;
    using Drive = std::expected<std::optional<QString>, BackupDiskApproval::Failure>;
    // Drive has two layers: the outer one says whether the look-up worked, the inner one whether
    // there is a volume ID. An empty inner value is a valid result and not an error.
    os::whenFinished(this, QtConcurrent::run([job]() -> Drive { return BackupDiskApproval::driveToApprove(job); }),
                 [this, jobID](const Drive& drive) {
        if (!drive) {
            setRunError(drive.error().message());
            return;
        }
        // Read again because the job may have been edited or deleted during the look-up. Changing
        // one field of the newest version keeps such edits; saving the copy from before would undo
        // them.
        auto current = m_services.jobStore.job(jobID);
        if (!current) {
            setRunError(BackupDiskApproval::Failure{BackupDiskApproval::Failure::Kind::unknownJob,
                                                    jobID.toString(QUuid::WithoutBraces).toLower()}
                            .message());
            return;
        }
        // An empty result clears the recorded ID, after which offersDiskApproval() answers false
        // for this job.
        current->sourceVolumeID = *drive;
        if (!m_services.jobStore.save(*current)) {
            setRunError(BackupDiskApproval::Failure{BackupDiskApproval::Failure::Kind::notSaved, current->name}.message());
            return;
        }
        setRunError(std::nullopt);
        refreshDiskApprovals();
        // Scheduled runs must expect the new drive too.
        const QString name = current->name;
        // The approval is already saved at this point. A problem with the script is shown in the
        // banner but does not take the approval back.
        os::whenFinished(this, m_services.scheduler.refreshRunnerScriptInBackground(*current),
                     [this, name](const std::optional<QString>& problem) {
                         if (problem)
                             setRunError(BackupDiskApproval::runnerProblemText(name, *problem));
                     });
    });
}

// Writes the confirmation in the background and closes the sheet without waiting for it. If the
// write fails, the banner says so.
void BackupSetupView::confirmKeySaved(const QString& name)
{
    BackupKeyReminder(m_services.defaults).confirmSavedSoon(name, this, [this, name](bool landed) {
        if (!landed)
            setRunError(BackupKeyReminder::notConfirmedSentence(name));
    });
    setKeyToConfirm(std::nullopt);
    // Waits for the event loop so that the first sheet is closed before the next opens. With no
    // name left this sets nullopt again, which opens nothing.
    QTimer::singleShot(0, this, [this] { setKeyToConfirm(nextPendingKeyConfirmation()); });
}
