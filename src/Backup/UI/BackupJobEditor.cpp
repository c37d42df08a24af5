/*
 * Edits one backup job in a draft and hands it to the caller's callbacks when it is saved,
 * discarded or deleted. The source and destination sections work on that same draft, while the
 * schedule section keeps its own values until builtJob() gathers everything into one job. A save
 * runs from save() through an optional narrowing question to performSave(), which for a new
 * encrypted job goes by way of a password check and possibly a key sheet before commit(). Saving,
 * discarding and deleting set m_closed, which makes later or queued steps stop early.
 */
#include "Backup/UI/BackupJobEditor.h"

#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupEncryptionSetup.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupKeyReminder.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ForeignJobRemovalController.h"
#include "Backup/Runs/ForeignScheduledJob.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/UI/BackupSourcesWidgets.h"
#include "Backup/UI/BackupEditorCard.h"
#include "Backup/UI/BackupEditorDestinationSection.h"
#include "Backup/UI/BackupEditorTexts.h"
#include "Backup/UI/BackupEncryptionSection.h"
#include "Backup/UI/BackupKeySavedSheet.h"
#include "Backup/UI/BackupOwnSkipListSection.h"
#include "Backup/UI/BackupRetentionSectionView.h"
#include "Backup/UI/BackupScheduleSectionView.h"
#include "OS/FutureCall.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "SharedUI/QORPageLayouts.h"
#include "Tools/YTDLPToolLocator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using BackupSourcesWidgets::text;

namespace {

// A reminder write that did not land is told to the owner, even once the
// sheet that asked for it has closed.
std::function<void(bool)> tellUnlessLanded(std::function<void(const QString&)> failed, QString sentence)
{
    // Both values are captured by copy, so the returned function works after the editor that made
    // it is gone. A failed write is logged even when there is no callback to tell.
    return [failed = std::move(failed), sentence = std::move(sentence)](bool landed) {
        if (landed)
            return;
        qWarning("%s", qPrintable(sentence));
        if (failed)
            failed(sentence);
    };
}

// What the worker thread brings back from a password check. An empty outcome means the check
// failed, and then failure holds the sentence to show.
struct PasswordCheck {
    std::optional<BackupEncryptionSetup::KeyOutcome> outcome;
    QString failure;
};

} // namespace

// ---------------------------------------------------------------------------

BackupJobEditor::BackupJobEditor(const BackupJob& job, Callbacks callbacks, QWidget* parent)
    : QDialog(parent),
      m_callbacks(std::move(callbacks)),
      m_draft(job),
      m_isNew(job.sourcePath.isEmpty()),
      m_originalSubpaths(job.includedSubpaths),
      m_encryptionDraft(job, job.sourcePath.isEmpty()),
      m_source(new BackupEditorSourceSection(m_draft, this)),
      m_destination(new BackupEditorDestinationSection(
          m_draft, m_encryptionDraft,
          [](const QString& remoteName) {
              // The hook is looked up at each call, so one replaced while an editor is open takes
              // effect in that editor too.
              return schedulerHooks().foreignJobLabels ? schedulerHooks().foreignJobLabels(remoteName) : QStringList();
          },
          this))
{
    // An empty source path, not the id, is what marks a job as new. It decides the titles, whether
    // Delete is shown, and whether builtJob() takes its encryption from the encryption draft.
    setWindowTitle(m_isNew ? QStringLiteral("New backup") : QStringLiteral("Edit backup"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(660, 700);

    // The sections report two kinds of edit: "changed" redraws the whole editor, while "edited"
    // only passes the news on through stateChanged.
    connect(m_source, &BackupEditorSourceSection::changed, this, &BackupJobEditor::refresh);
    connect(m_source, &BackupEditorSourceSection::edited, this, &BackupJobEditor::stateChanged);
    connect(m_source, &BackupEditorSourceSection::scanFinished, this, &BackupJobEditor::scanFinished);
    connect(m_source, &BackupEditorSourceSection::defaultNameChosen, this, &BackupJobEditor::setName);
    connect(m_source, &BackupEditorSourceSection::ownSkipListWanted, this, &BackupJobEditor::scrollToOwnSkipList);
    connect(m_destination, &BackupEditorDestinationSection::changed, this, &BackupJobEditor::refresh);
    connect(m_destination, &BackupEditorDestinationSection::remoteFolderEdited, this, &BackupJobEditor::setRemoteFolder);
    // The report is passed on only when there is one, but the errors are redrawn either way, so a
    // report that has gone also updates the sheet.
    connect(m_destination, &BackupEditorDestinationSection::removalReportChanged, this, [this] {
        if (foreignRemoval()->report() && m_callbacks.onRemovalReport)
            m_callbacks.onRemovalReport(*foreignRemoval()->report());
        refreshErrors();
    });

    connect(&BackupConnectionStore::shared(), &BackupConnectionStore::connectionsChanged, this,
            &BackupJobEditor::refresh);
    connect(&BackupJobStore::shared(), &BackupJobStore::jobsChanged, this,
            [this] { m_encryption->setExistingJobs(BackupJobStore::shared().jobs()); });

    buildLayout();
    refresh();
    // The snapshot that hasChanges() compares against. It must come after buildLayout(), because
    // builtJob() reads the schedule section and the skip list text. Going through builtJob() also
    // means a default name filled in for an empty field does not count as a change.
    m_openedAs = builtJob();
    m_openedEncryption = m_encryptionDraft;
    if (!m_draft.sourcePath.isEmpty())
        m_source->startScan();
}

BackupJobEditor::~BackupJobEditor()
{
    // Set before the sign-in is ended, so that whatever ending it sets off finds the editor closed
    // and cannot save.
    m_closed = true;
    // A sign-in waiting in the browser ends with the editor that asked for it.
    m_destination->endSignIn();
}

// The starting point for a new backup: a fresh id, a default folder and 90 days of kept versions.
// The source path is left alone, since setting one would make the constructor treat the job as an
// existing one.
BackupJob BackupJobEditor::newJobTemplate()
{
    BackupJob job;
    job.id = QUuid::createUuid();
    job.remoteFolder = QStringLiteral("qor-workstation-backups");
    job.versionRetentionDays = 90;
    return job;
}

// Returns nothing on success and a sentence for the user on failure, the same form in which
// commit() reads the answer of onSave.
std::optional<QString> BackupJobEditor::storeInSharedStore(const BackupJob& job)
{
    if (BackupJobStore::shared().save(job))
        return std::nullopt;
    return QStringLiteral("Couldn't save the backup: its settings could not be written to disk. Check that there is "
                          "free space and that your settings folder is writable.");
}

// One set of hooks for the whole program, returned by reference so that it can be replaced. A
// replacement reaches every editor. Either hook may be empty, so callers test it before the call.
BackupJobEditor::SchedulerHooks& BackupJobEditor::schedulerHooks()
{
    // The values are given by position: the schedule hook first, then the label lookup. commit()
    // runs the first on a worker thread, so a replacement must not touch widgets.
    static SchedulerHooks hooks {
        [](const BackupJob& job) {
            BackupScheduler& scheduler = BackupScheduler::shared();
            // A job without a schedule is not merely skipped: its schedule is removed, so
            // switching the schedule off and saving also stops the runs set up earlier.
            if (job.schedule)
                scheduler.install(job, *job.schedule, TransferTuning::forProvider(job.providerID));
            else
                scheduler.removeSchedule(job.id, true);
        },
        [](const QString& remoteName) {
            QStringList labels;
            for (const ForeignScheduledJob& foreign : BackupScheduler::shared().foreignJobs(remoteName))
                labels.append(foreign.label);
            return labels;
        },
    };
    return hooks;
}

void BackupJobEditor::setFolderChooser(FolderChooser chooser)
{
    BackupEditorSourceSection::setFolderChooser(std::move(chooser));
}

// --- Layout ----------------------------------------------------------------

void BackupJobEditor::buildLayout()
{
    // Cards appear in the order they are added here. The encryption, retention and schedule
    // sections are created here too, so refresh() and builtJob() may only be called after this
    // method.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The kit's slim bar, as every other scrolling page has.
    qorStyleScrollBar(m_scroll->verticalScrollBar());
    auto* page = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    column->addWidget(text(m_isNew ? QStringLiteral("New backup") : QStringLiteral("Edit backup"),
                           QORTheme::font(QORFontDesign::rounded, 20, QFont::DemiBold), QORTheme::textPrimary().color(),
                           false, page));
    column->addWidget(buildNameCard());
    column->addWidget(m_source->buildSourceCard());
    m_source->addScanCard(column, page);
    column->addWidget(m_destination->buildCard());

    m_encryption = new BackupEncryptionSection(page);
    m_encryption->setDraft(m_encryptionDraft);
    m_encryption->setExistingJobs(BackupJobStore::shared().jobs());
    connect(m_encryption, &BackupEncryptionSection::draftChanged, this, &BackupJobEditor::setEncryptionDraft);
    column->addWidget(m_encryption);

    m_retention = new BackupRetentionSectionView(page);
    m_retention->setDays(retentionDays());
    connect(m_retention, &BackupRetentionSectionView::daysEdited, this, &BackupJobEditor::setRetentionDays);
    column->addWidget(m_retention);

    column->addWidget(m_source->buildOwnSkipList(page));

    // A job without a schedule still gives the section a value to start from. It is stored only if
    // the schedule is switched on, because builtJob() asks scheduleEnabled() first.
    m_scheduleSection = new BackupScheduleSectionView(
        m_draft.schedule.has_value(),
        m_draft.schedule.value_or(BackupSchedule {BackupSchedule::Frequency::daily, 23, 30, 1}));
    connect(m_scheduleSection, &BackupScheduleSectionView::edited, this, &BackupJobEditor::stateChanged);
    column->addWidget(m_scheduleSection);
    column->addStretch(1);
    // The scroll area sizes the column to its minimum height: cards must
    // never be squeezed below what they ask for.
    for (int i = 0; i < column->count(); ++i) {
        if (QWidget* w = column->itemAt(i)->widget())
            w->setSizePolicy(w->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    }

    m_scroll->setWidget(page);
    outer->addWidget(m_scroll, 1);
    outer->addWidget(buildBottomBar());
}

QWidget* BackupJobEditor::buildNameCard()
{
    auto* card = new BackupEditorCard(QStringLiteral("Name"));
    m_nameField = new QLineEdit(card);
    m_nameField->setPlaceholderText(QStringLiteral("e.g. QOR work folder"));
    m_nameField->setText(m_draft.name);
    // textEdited is sent for typing only, not for setText(), so setName() can write into the field
    // without being called again.
    connect(m_nameField, &QLineEdit::textEdited, this, &BackupJobEditor::setName);
    card->content()->addWidget(m_nameField);
    card->content()->addWidget(
        BackupEditorKit::caption(QStringLiteral("Shown on the backup list, so several backups stay tellable apart."), card));
    return card;
}

QWidget* BackupJobEditor::buildBottomBar()
{
    auto* bar = new BackupSourcesWidgets::Panel(QORTheme::insetFill(0.28).color(), std::nullopt, 0, this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    m_deleteButton = new QORButton(QORButtonStyle::secondary, QStringLiteral("Delete"), bar);
    // A new backup has nothing stored yet, so there is nothing to delete.
    m_deleteButton->setVisible(!m_isNew);
    connect(m_deleteButton, &QPushButton::clicked, this, &BackupJobEditor::requestDelete);
    row->addWidget(m_deleteButton);
    row->addStretch(1);
    m_cancelButton = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel"), bar);
    connect(m_cancelButton, &QPushButton::clicked, this, &BackupJobEditor::cancel);
    row->addWidget(m_cancelButton);
    m_savingIndicator = new QProgressBar(bar);
    // Equal minimum and maximum make Qt show a busy bar without a percentage, as the length of the
    // password check is not known.
    m_savingIndicator->setRange(0, 0);
    m_savingIndicator->setFixedWidth(60);
    m_savingIndicator->setTextVisible(false);
    m_savingIndicator->hide();
    row->addWidget(m_savingIndicator);
    m_saveButton = new QORButton(QORButtonStyle::primary, QStringLiteral("Save"), bar);
    // Enter in the dialog presses this button.
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &BackupJobEditor::save);
    row->addWidget(m_saveButton);
    return bar;
}

// --- Refresh ---------------------------------------------------------------

void BackupJobEditor::refresh()
{
    // Brings every part that depends on the draft up to date, then announces the change. Code that
    // sets m_saveError or m_isSaving calls this afterwards to make it show.
    m_source->refresh();
    m_destination->refresh();
    // With no known provider selected the pointer is null and the encryption section stays hidden.
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    m_encryption->setVisible(provider != nullptr);
    m_encryption->setProviderID(m_draft.providerID);
    m_encryption->setRemoteName(m_draft.remoteName);
    refreshErrors();
    refreshSaveButton();
    Q_EMIT stateChanged();
}

void BackupJobEditor::refreshErrors()
{
    // Save errors are shown by the destination section, including those from the password check
    // and from writing the settings.
    m_source->refreshAdviceError();
    m_destination->refreshErrors(m_saveError);
}

void BackupJobEditor::refreshSaveButton()
{
    m_saveButton->setEnabled(canSave());
    m_savingIndicator->setVisible(m_isSaving);
}

// --- Derived values --------------------------------------------------------

bool BackupJobEditor::canSave() const
{
    // Besides the required fields, this refuses a second save while a password check is running,
    // and any encryption settings that report a problem for the chosen provider. A folder that
    // trims down to nothing counts as missing.
    return !m_draft.sourcePath.isEmpty() && !m_draft.remoteName.isEmpty()
           && !BackupText::trimFolder(m_draft.remoteFolder).isEmpty() && !m_isSaving
           && !m_encryptionDraft.problem(m_draft.providerID).has_value();
}

int BackupJobEditor::retentionDays() const
{
    // Folds the missing, zero and negative cases into 0, while 90 stays 90.
    const int days = m_draft.versionRetentionDays.value_or(0);
    return days < 1 ? 0 : days;
}

// The section, not m_draft.schedule, holds what the user has set; builtJob() reads it through this
// method and schedule().
bool BackupJobEditor::scheduleEnabled() const
{
    return m_scheduleSection->scheduleEnabled();
}

const BackupSchedule& BackupJobEditor::schedule() const
{
    return m_scheduleSection->schedule();
}

ForeignJobRemovalController* BackupJobEditor::foreignRemoval() const
{
    return m_destination->foreignRemoval();
}

bool BackupJobEditor::isConnecting() const
{
    return m_destination->isConnecting();
}

QString BackupJobEditor::connectError() const
{
    return m_destination->connectError();
}

const std::optional<QString>& BackupJobEditor::unlinkError() const
{
    return m_destination->unlinkError();
}

QLineEdit* BackupJobEditor::folderField() const
{
    return m_destination->folderField();
}

// Names what an edit would stop covering, or returns nothing when no coverage is lost. An empty
// list stands for the whole source folder. Going from "Docs/Old" and "Photos" to "Docs" gives
// "Photos", since "Docs/Old" still lies inside "Docs". Going from "Docs" to "Docs/Old" gives
// "Docs".
std::optional<QString> BackupJobEditor::narrowedAway(bool isNew, const QStringList& original, const QStringList& current)
{
    if (isNew)
        return std::nullopt;
    const QStringList now = BackupFilterBuilder::normalizedSubpaths(current);
    const QStringList before = BackupFilterBuilder::normalizedSubpaths(original);
    // Now the whole folder is covered, so nothing can have been lost.
    if (now.isEmpty())
        return std::nullopt;
    // The whole folder was covered before, so the lost part has no list of names and is described
    // by what remains: with two folders chosen, "everything outside the 2 folders you chose".
    if (before.isEmpty())
        return QStringLiteral("everything outside the ") + QString::number(now.size()) + QStringLiteral(" folder")
               + (now.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" you chose");
    QStringList lost;
    for (const QString& earlier : before) {
        const bool covered = std::any_of(now.begin(), now.end(), [&](const QString& entry) {
            // The slash keeps whole folder names apart: "Docs" covers "Docs/Old" but not "Docs2".
            return earlier == entry || earlier.startsWith(entry + QLatin1Char('/'));
        });
        if (!covered)
            lost.append(earlier);
    }
    if (lost.isEmpty())
        return std::nullopt;
    return lost.join(QStringLiteral(", "));
}

QString BackupJobEditor::destinationConflictMessage(const BackupJob& other, const QString& folder)
{
    return QStringLiteral("This backup can't share a destination with \u201C") + other.name
           + QStringLiteral("\u201D \u2014 both would use the folder \u201C") + BackupText::trimFolder(folder)
           + QStringLiteral("\u201D on the same account. Each run makes that folder match its own source, so the two "
                            "backups would erase each other's files. Change the folder on one of them.");
}

// Without other jobs only the first paragraph is returned. For the labels "a" and "b" the second
// one reads "2 other scheduled jobs also use this sign-in and will keep running: a, b. You'll be
// asked about them next."
QString BackupJobEditor::deletionMessage(const QStringList& foreignLabels)
{
    QString message = QStringLiteral("This stops the schedule and forgets this backup's settings. Copies already made "
                                     "are left where they are \u2014 nothing already backed up is deleted.");
    if (foreignLabels.isEmpty())
        return message;
    const bool one = foreignLabels.size() == 1;
    message += QStringLiteral("\n\n");
    message += one ? QStringLiteral("Another scheduled job also uses")
                   : QString::number(foreignLabels.size()) + QStringLiteral(" other scheduled jobs also use");
    message += QStringLiteral(" this sign-in and will keep running: ") + foreignLabels.join(QStringLiteral(", "))
               + QStringLiteral(". You'll be asked about ") + (one ? QStringLiteral("it") : QStringLiteral("them"))
               + QStringLiteral(" next.");
    return message;
}

QString BackupJobEditor::deleteTitle(const QString& name)
{
    return QStringLiteral("Delete \u201C") + (name.isEmpty() ? QStringLiteral("this backup") : name)
           + QStringLiteral("\u201D?");
}

// --- Edits -----------------------------------------------------------------

void BackupJobEditor::setName(const QString& name)
{
    m_draft.name = name;
    // While the user types, the field already holds this text. Setting it again would move the
    // cursor to the end, so only a name from elsewhere, such as a default name, is written.
    if (m_nameField->text() != name)
        m_nameField->setText(name);
    Q_EMIT stateChanged();
}

void BackupJobEditor::applySourceFolder(const QString& path)
{
    m_source->applySourceFolder(path);
}

void BackupJobEditor::applyFolderChoice(const QStringList& subpaths)
{
    m_source->applyFolderChoice(subpaths);
}

void BackupJobEditor::scrollToOwnSkipList()
{
    m_scroll->ensureVisible(0, 0);
    // A widget's y() counts from the top of its parent, which matches the scroll bar's value as
    // long as the section sits directly on the scrolled page. The bar limits the value to its own
    // range.
    m_scroll->verticalScrollBar()->setValue(ownSkipListSection()->y());
}

void BackupJobEditor::setProviderSelection(const std::optional<QString>& providerID)
{
    m_destination->setProviderSelection(providerID);
}

void BackupJobEditor::selectAccount(const BackupConnection& connection)
{
    m_destination->selectAccount(connection);
}

void BackupJobEditor::signInWithBrowser()
{
    m_destination->signInWithBrowser();
}

void BackupJobEditor::unlinkAccount(const BackupConnection& connection)
{
    m_destination->unlinkAccount(connection);
}

// The folder bears on the destination text and on canSave(), so just those two are redrawn and the
// source section is left alone.
void BackupJobEditor::setRemoteFolder(const QString& folder)
{
    m_draft.remoteFolder = folder;
    m_destination->refreshDestination();
    refreshSaveButton();
    Q_EMIT stateChanged();
}

void BackupJobEditor::setEncryptionDraft(const BackupEncryptionDraft& draft)
{
    // The draft is kept here as well as in the section because canSave(), builtJob() and
    // hasChanges() read this copy.
    m_encryptionDraft = draft;
    m_encryption->setDraft(draft);
    m_destination->refreshDestination();
    refreshSaveButton();
    Q_EMIT stateChanged();
}

void BackupJobEditor::setRetentionDays(int days)
{
    // The draft holds the clamped number. If that differs from what the section shows, the section
    // is corrected, so the two agree after an out-of-range value.
    m_draft.versionRetentionDays = BackupRetentionSection::clamped(days);
    if (m_retention->days() != *m_draft.versionRetentionDays)
        m_retention->setDays(*m_draft.versionRetentionDays);
    Q_EMIT stateChanged();
}

void BackupJobEditor::setScheduleEnabled(bool enabled)
{
    m_scheduleSection->setScheduleEnabled(enabled);
}

void BackupJobEditor::setSchedule(const BackupSchedule& schedule)
{
    m_scheduleSection->setSchedule(schedule);
}

// --- Save ------------------------------------------------------------------

void BackupJobEditor::save()
{
    // Checked again here because the method can be reached other than through the enabled button.
    if (!canSave())
        return;
    // The same folder is named here; folders inside one another are refused
    // by the validation below, with its own sentence.
    const auto other = m_draft.destinationConflict(BackupJobStore::shared().jobs());
    // Upper and lower case are treated as equal, so "Backups" and "backups" on one account are the
    // same folder. A conflict of another kind passes on to performSave().
    if (other && BackupText::trimFolder(other->remoteFolder).toLower() == BackupText::trimFolder(m_draft.remoteFolder).toLower()) {
        m_saveError = destinationConflictMessage(*other, m_draft.remoteFolder);
        refresh();
        return;
    }
    // An error from an earlier attempt must not stay on screen behind the narrowing question or
    // during the password check.
    m_saveError.reset();
    refresh();
    // Asked before anything is stored. The save ends here for now, and goes on only if the user
    // chooses "Save anyway".
    if (const auto what = narrowedAway(m_isNew, m_originalSubpaths, m_draft.includedSubpaths)) {
        showNarrowingConfirmation(*what);
        return;
    }
    performSave();
}

void BackupJobEditor::showNarrowingConfirmation(const QString& what)
{
    m_narrowingMessage = QStringLiteral("This backup will no longer cover ") + what
                         + QStringLiteral(". Copies already in the cloud are left where they are \u2014 nothing is "
                                          "deleted \u2014 but they stop being kept up to date.");
    auto* box = BackupEditorKit::alertBox(QStringLiteral("Stop backing up part of this folder?"), m_narrowingMessage, this);
    box->setObjectName(QStringLiteral("narrowingConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* go = box->addButton(QStringLiteral("Save anyway"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, go](QAbstractButton* button) {
        // Queued, so that the box has finished handling its click before the save starts, which
        // may open another sheet or lead the caller to close the editor.
        if (button == go)
            QMetaObject::invokeMethod(this, &BackupJobEditor::performSave, Qt::QueuedConnection);
    });
    m_narrowingBox = box;
    box->open();
}

void BackupJobEditor::performSave()
{
    // A queued call can arrive after the editor was discarded.
    if (m_closed)
        return;
    // Built once and passed by value through the check, the key sheet and commit(), so the job
    // that was checked is the one stored, even if a field changes in between.
    const BackupJob job = builtJob();
    if (const auto checked = BackupCommandLine::conflict(job, BackupJobStore::shared().jobs()); !checked) {
        m_saveError = checked.error().message();
        refresh();
        return;
    }
    // Only a new job can bring in new encryption settings, so only that case needs the tool and
    // the check. An edited job goes straight to commit().
    if (m_isNew && job.encryption) {
        const auto rclone = YTDLPToolLocator::locate(QStringLiteral("rclone"));
        if (!rclone) {
            m_saveError = QStringLiteral("The backup tool isn't set up yet, so the password can't be checked. Set up "
                                         "the missing tools first.");
            refresh();
            return;
        }
        // Set before the refresh, which then disables Save and shows the busy bar before the work
        // begins.
        m_isSaving = true;
        m_saveError.reset();
        refresh();
        startPasswordCheck(job, *rclone);
        return;
    }
    commit(job);
}

BackupJob BackupJobEditor::builtJob() const
{
    // Works on a copy and leaves the draft alone, so hasChanges() can call it at any time.
    BackupJob job = m_draft;
    // An existing job keeps the encryption it was opened with, whatever the encryption draft says.
    if (m_isNew)
        job.encryption = m_encryptionDraft.encryption(m_draft.providerID);
    if (job.name.trimmed().isEmpty())
        job.name = BackupJob::defaultName(job.sourcePath);
    // The skip list text is read only for a job that already has its own patterns. One without
    // them stays without, rather than getting an empty list.
    if (job.excludePatterns)
        job.excludePatterns = BackupOwnSkipListSection::rules(m_source->ownSkipText());
    job.schedule = scheduleEnabled() ? std::optional<BackupSchedule>(schedule()) : std::nullopt;
    return job;
}

void BackupJobEditor::startPasswordCheck(const BackupJob& job, const QString& rclonePath)
{
    // A new password goes on the reminder list without waiting on the
    // settings file; a write that fails is told to the owner.
    BackupEncryptionSetup::Steps steps = BackupEncryptionSetup::defaultSteps();
    // This step holds a copy of the callback and not the editor, so the owner can still be told
    // after the editor is gone.
    steps.remember = [failed = m_callbacks.onWriteFailed](const QString& name) {
        BackupKeyReminder().rememberSoon(name, nullptr,
                                         tellUnlessLanded(failed, BackupKeyReminder::notRememberedSentence(name)));
    };
    // The work runs on another thread and uses only copies of the job, the path and the steps. It
    // touches no member of the editor; those are used in the second function, which handles the
    // result.
    os::whenFinished(this, QtConcurrent::run([job, rclonePath, steps] {
        PasswordCheck check;
        const auto environment = BackupCredentialStore::rcloneEnvironment();
        if (!environment) {
            check.failure = environment.error().message();
            return check;
        }
        const auto outcome = BackupEncryptionSetup::ensureKey(job, rclonePath, *environment, steps);
        if (outcome)
            check.outcome = *outcome;
        else
            check.failure = BackupEncryptionSetup::message(outcome.error());
        return check;
    }), [this, job](const PasswordCheck& check) {
        // Cleared before any of the exits below, since Save stays disabled for as long as it is
        // set.
        m_isSaving = false;
        // The user closed the sheet meanwhile: nothing of this edit is saved.
        if (m_closed) {
            Q_EMIT stateChanged();
            return;
        }
        if (!check.outcome) {
            m_saveError = check.failure;
            refresh();
            return;
        }
        refresh();
        // A key created just now has to be confirmed as saved by the user before the job is
        // stored. With any other outcome there is nothing to confirm.
        if (*check.outcome == BackupEncryptionSetup::KeyOutcome::created)
            showKeySavedSheet(job);
        else
            commit(job);
    });
}

void BackupJobEditor::showKeySavedSheet(const BackupJob& job)
{
    // Holds the job that waits for the user's confirmation; confirmKeySaved() clears it.
    m_pendingKeyJob = job;
    const QString name = job.encryption ? job.encryption->keyName.trimmed() : QString();
    auto* sheet = new BackupKeySavedSheet(name, {}, this);
    QPointer<BackupKeySavedSheet> guard(sheet);
    // Closing must not delete the sheet, as the handler below does that itself. It uses
    // deleteLater() because it runs inside a signal of the sheet's own button.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(sheet->confirmButton(), &QPushButton::clicked, this, [this, guard, job] {
        if (guard) {
            guard->hide();
            guard->deleteLater();
        }
        confirmKeySaved(job);
    });
    m_keySheet = sheet;
    sheet->open();
    Q_EMIT stateChanged();
}

void BackupJobEditor::confirmKeySaved(const BackupJob& job)
{
    if (job.encryption) {
        // Told even when the sheet has closed by then.
        const QString name = job.encryption->keyName.trimmed();
        // The write is not waited for: the job is committed next even if the reminder fails, and
        // the failure is reported separately.
        BackupKeyReminder().confirmSavedSoon(
            name, nullptr, tellUnlessLanded(m_callbacks.onWriteFailed, BackupKeyReminder::notConfirmedSentence(name)));
    }
    m_pendingKeyJob.reset();
    commit(job);
}

// The last step of each save. The order matters: the job is stored first, and only then is the
// editor marked closed and the schedule applied, so a failed write leaves the schedule untouched
// and the user can try again.
void BackupJobEditor::commit(const BackupJob& job)
{
    if (m_closed)
        return;
    if (m_callbacks.onSave) {
        if (const auto failure = m_callbacks.onSave(job)) {
            // The job did not reach the store: keep the sheet and the schedule as they are.
            m_saveError = *failure;
            refresh();
            return;
        }
    }
    m_closed = true;
    // The service manager is called off the GUI thread; a failure is kept by
    // the scheduler for the page, and the stored job stays.
    if (const auto apply = schedulerHooks().applySchedule)
        (void)QtConcurrent::run([apply, job] { apply(job); });
}

bool BackupJobEditor::hasChanges() const
{
    // The encryption draft is compared separately, because builtJob() leaves it out for an
    // existing job.
    return builtJob() != m_openedAs || m_encryptionDraft != m_openedEncryption;
}

void BackupJobEditor::cancel()
{
    if (m_closed)
        return;
    if (!hasChanges()) {
        discard();
        return;
    }
    // Pressing Escape or Cancel again must not stack a second question on the first.
    if (m_discardBox && m_discardBox->isVisible())
        return;
    auto* box = BackupEditorKit::alertBox(
        m_isNew ? QStringLiteral("Discard this backup?") : QStringLiteral("Discard your changes?"),
        m_isNew ? QStringLiteral("What you filled in is not saved, and no backup is set up.")
                : QStringLiteral("The backup stays as it was before you opened it."),
        this);
    box->setObjectName(QStringLiteral("discardConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* keep = box->addButton(QStringLiteral("Keep Editing"), QMessageBox::RejectRole);
    QPushButton* drop = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    // Enter and Escape both keep the edits, so discarding takes a deliberate choice.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    connect(box, &QMessageBox::buttonClicked, this, [this, drop](QAbstractButton* button) {
        if (button == drop)
            QMetaObject::invokeMethod(this, &BackupJobEditor::discard, Qt::QueuedConnection);
    });
    m_discardBox = box;
    box->open();
}

void BackupJobEditor::discard()
{
    if (m_closed)
        return;
    // Marked closed first, so a password check still under way finds it set and does not save. The
    // sign-in and the scan are ended before the caller is told, as the caller may then remove the
    // editor.
    m_closed = true;
    m_destination->endSignIn();
    m_source->cancelScan();
    if (m_callbacks.onCancel)
        m_callbacks.onCancel();
}

// Qt calls this for Escape and for closing the window. The base version is not called, so the
// dialog stays open while the question is asked, and hiding it is left to whoever receives
// onCancel.
void BackupJobEditor::reject()
{
    cancel();
}

void BackupJobEditor::requestDelete()
{
    // The labels are fetched when the question opens, so it names the jobs that use the sign-in at
    // that moment. With no hook the list is empty and the shorter message is shown.
    auto* box = BackupEditorKit::alertBox(deleteTitle(m_draft.name),
                         deletionMessage(schedulerHooks().foreignJobLabels
                                             ? schedulerHooks().foreignJobLabels(m_draft.remoteName)
                                             : QStringList()),
                         this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove)
            QMetaObject::invokeMethod(this, &BackupJobEditor::confirmDelete, Qt::QueuedConnection);
    });
    box->open();
}

void BackupJobEditor::confirmDelete()
{
    // Set first, so that a save still under way cannot store the job again after its deletion. The
    // deletion itself is the work of onDelete.
    m_closed = true;
    m_source->cancelScan();
    if (m_callbacks.onDelete)
        m_callbacks.onDelete();
}

QStringList BackupJobEditor::visibleTexts() const
{
    QStringList texts;
    for (const QLabel* label : findChildren<QLabel*>()) {
        // Visibility is judged relative to the editor, so this also works before the editor is on
        // screen. Only labels are collected, not text typed into fields.
        if (label->isVisibleTo(const_cast<BackupJobEditor*>(this)) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

