/*
 * Drives the backup job editor through its widgets and public calls, then checks what it hands to
 * its callbacks and what ends up in the job store, the keyring, rclone's configuration and the
 * systemd units. The test functions share one temporary home with a small source tree and a
 * local-folder remote named dest, set up once; the job store is emptied before each function and
 * each data row. A typical test builds a job, opens an editor on it with a Recorder's callbacks,
 * clicks Save or Cancel, and compares the recorded calls with the store. Work that finishes later,
 * such as the password check, unit writing and browser sign-in, is awaited with the QTRY macros,
 * which keep the event loop turning. Tests that need a keyring skip themselves when the private
 * test session is absent.
 */
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupKeyReminder.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "Backup/Runs/RcloneService.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "Backup/UI/BackupEditorTexts.h"
#include "Backup/UI/BackupEncryptionSection.h"
#include "Backup/UI/BackupJobEditor.h"
#include "Backup/UI/BackupKeySavedSheet.h"
#include "Backup/UI/BackupOwnSkipListSection.h"
#include "Backup/UI/BackupRetentionSectionView.h"
#include "OS/Files.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORControlStyle.h"
#include "SharedUI/QORTheme.h"
#include "OS/Keychain.h"
#include "OS/UserDefaults.h"
#include "OS/UserUnits.h"
#include "../BackupScheduler/StandInSystemctl.h"
#include "TempHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

#include <csignal>

namespace {

// Stands in for the owner of the editor and counts what it is told. The callbacks capture this
// object's address, so a Recorder has to be declared before the editor that uses it and must not
// be moved or copied in between.
struct Recorder {
    std::vector<BackupJob> saved;
    int cancelled = 0;
    int deleted = 0;
    // When set, the save callback returns this sentence as the failure and neither records nor
    // stores the job. Left empty, saving goes through to the shared store.
    std::optional<QString> failWith;

    // Builds the callbacks in the order save, delete, cancel, and leaves the remaining two empty.
    // A test that wants to hear more, such as failed writes or removal reports, sets that member
    // on the returned value before passing it to the editor.
    BackupJobEditor::Callbacks callbacks()
    {
        return {[this](const BackupJob& job) -> std::optional<QString> {
                    if (failWith)
                        return failWith;
                    // Recorded before the store answers, so the list shows what the editor handed
                    // over, whatever the store then returns. An empty optional from the store
                    // means the save went through.
                    saved.push_back(job);
                    return BackupJobEditor::storeInSharedStore(job);
                },
                [this] { ++deleted; }, [this] { ++cancelled; }, {}, {}};
    }
};

// Finds a message box by object name among all descendants of the parent. Hidden boxes are passed
// over because an answered box can remain a child until it is deleted; without that test, a second
// question in the same editor could be mistaken for the first one. Returns null when none is
// showing.
QMessageBox* openBox(QWidget* parent, const char* name)
{
    for (QMessageBox* box : parent->findChildren<QMessageBox*>(QString::fromLatin1(name))) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

// Matches the button's whole text, so a changed caption gives null here. Callers click the result
// directly, which means the captions in the tests have to be kept in step with those in the
// editor.
QAbstractButton* boxButton(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == title)
            return b;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase once at the
// start and init before each function and data row. A slot whose name ends in _data supplies the
// rows for the function of the same name. The helpers stand outside the slots section so that they
// are not run as tests.
class BackupJobEditorTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void narrowingNamesWhatIsLeftOut_data();
    void narrowingNamesWhatIsLeftOut();
    void narrowingAsksBeforeSaving();
    void folderClashesAreRefused_data();
    void folderClashesAreRefused();
    void retentionIsClamped();
    void ownSkipListLinesBecomeRules();
    void encryptionDraftFollowsTheName();
    void failedStoreWriteKeepsTheSheet();
    void newEncryptedJobWaitsForTheKeyConfirmation();
    void newPasswordNeverWaitsOnTheSettingsFile();
    void cancelDuringThePasswordCheckSavesNothing();
    void cancelAsksBeforeDroppingWhatWasFilledIn();
    void savedJobRunsOnItsSchedule();
    void scheduleCardFollowsTheFrequency();
    void unlinkingTheSelectedAccountClearsIt();
    void browserSignInCanBeCancelledAndEndsWithTheEditor();
    void editorScrollsWithTheSlimBar();
    void editorScreenshot();

private:
    BackupJob existingJob(const QString& folder, const QStringList& subpaths = {}) const;
    static bool haveKeyring();

    std::unique_ptr<TempHome> m_home;
    QString m_source;
};

// Creates the home first, as the paths that follow are built on it. A failed QVERIFY here makes Qt
// Test skip the test functions, so they can rely on the folders and the dest remote being there.
void BackupJobEditorTests::initTestCase()
{
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
    m_source = m_home->file(QStringLiteral("Source"));
    for (const char* sub : {"Photos/2024", "Work/Reports", "Music"})
        QVERIFY(QDir().mkpath(m_source + QLatin1Char('/') + QLatin1String(sub)));
    // These two files are looked for again, under the remote folder, once
    // savedJobRunsOnItsSchedule has run a real backup. Renaming them here means changing that test
    // too.
    m_home->write(QStringLiteral("Source/Photos/2024/a.jpg"), QByteArray(2048, 'a'));
    m_home->write(QStringLiteral("Source/Work/Reports/q1.txt"), "report");
    // A local-folder remote in rclone's configuration; its folders are taken
    // from the root, so the remote folders below are absolute paths.
    const QString conf = BackupCredentialStore::configFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(conf).path()));
    QVERIFY(os::Files::writeAtomically(conf, "[dest]\ntype = local\n"));
    QDir::setCurrent(QStringLiteral("/"));
}

// Empties the store so that one test's jobs can't clash with the next one's destination folder,
// and so that counts such as the single stored job in folderClashesAreRefused hold for each row.
void BackupJobEditorTests::init()
{
    auto& store = BackupJobStore::shared();
    // Asks for the front job afresh on each turn instead of iterating, since removing a job
    // changes the list being walked.
    while (!store.jobs().empty())
        store.remove(store.jobs().front().id);
}

bool BackupJobEditorTests::haveKeyring()
{
    // Only inside the private session of scripts/test, never a real keyring.
    if (qEnvironmentVariable("CORVANE_TEST_ROOT").isEmpty())
        return false;
    // Asks for the number of entries under a probe name. Zero is a good answer, as it still shows
    // that the keyring replied; an empty optional means it could not be asked, and the caller then
    // skips.
    return os::Keychain::count(QStringLiteral("corvane-test-probe"), QStringLiteral("probe")).has_value();
}

// Starts from the new-job template and fills in source, account and folder, which the tests count
// on being taken as a job that already exists. The job is not stored; a test that needs it in the
// store saves it itself.
BackupJob BackupJobEditorTests::existingJob(const QString& folder, const QStringList& subpaths) const
{
    BackupJob job = BackupJobEditor::newJobTemplate();
    job.name = QStringLiteral("Documents");
    job.sourcePath = m_source;
    // The provider is sftp while the remote named dest is of type local, so the editor shows an
    // ordinary account and the files still go to a folder on this machine, with no server needed.
    job.providerID = QStringLiteral("sftp");
    job.remoteName = QStringLiteral("dest");
    job.remoteFolder = folder;
    // Empty means the whole source folder; otherwise the paths are relative to it, such as
    // Work/Reports.
    job.includedSubpaths = subpaths;
    return job;
}

// The rows are lists of chosen subfolders before and after an edit, where an empty list stands for
// the whole source. Going from Photos and Work to Work leaves out Photos, which can be named.
// Going from the whole folder to two can't name what is lost, so the text counts what is kept
// instead.
void BackupJobEditorTests::narrowingNamesWhatIsLeftOut_data()
{
    QTest::addColumn<bool>("isNew");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("expected"); // empty: no question
    QTest::newRow("photos and work to work") << false << QStringList {"Photos", "Work"} << QStringList {"Work"}
                                             << QStringLiteral("Photos");
    QTest::newRow("whole folder to two") << false << QStringList {} << QStringList {"Photos", "Work"}
                                         << QStringLiteral("everything outside the 2 folders you chose");
    QTest::newRow("whole folder to one") << false << QStringList {} << QStringList {"Work"}
                                         << QStringLiteral("everything outside the 1 folder you chose");
    // Work already holds Work/Reports, so nothing drops out of the backup even though the two
    // lists have no entry in common. Comparing the strings alone would ask here for no reason.
    QTest::newRow("widened to parent") << false << QStringList {"Work/Reports"} << QStringList {"Work"} << QString();
    QTest::newRow("widened to whole") << false << QStringList {"Work"} << QStringList {} << QString();
    // The same lists as in the first row, but a new job has no earlier copies that could go stale,
    // so no question comes back.
    QTest::newRow("new job never asks") << true << QStringList {"Photos", "Work"} << QStringList {"Work"} << QString();
    // Slashes at either end are ignored in the comparison, so /Photos/ and Photos count as the
    // same folder.
    QTest::newRow("slashes only differ") << false << QStringList {"/Photos/"} << QStringList {"Photos"} << QString();
}

void BackupJobEditorTests::narrowingNamesWhatIsLeftOut()
{
    QFETCH(bool, isNew);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, expected);
    // An empty optional and an empty string look the same in this comparison; the rows use the
    // empty string for no question.
    QCOMPARE(BackupJobEditor::narrowedAway(isNew, before, after).value_or(QString()), expected);
}

void BackupJobEditorTests::narrowingAsksBeforeSaving()
{
    Recorder recorder;
    // The leading slash is cut off with mid(1), as the remote folder is written without it:
    // /home/x/Cloud/a becomes home/x/Cloud/a. It still reaches the same place because initTestCase
    // made the root the current directory.
    const BackupJob job = existingJob(m_home->file(QStringLiteral("Cloud/a")).mid(1), {"Photos", "Work"});
    QVERIFY(BackupJobStore::shared().save(job));
    BackupJobEditor editor(job, recorder.callbacks());
    editor.show();
    editor.applyFolderChoice({QStringLiteral("Work")});
    editor.saveButton()->click();
    // Looked up straight after the click, which works only because the question opens without
    // blocking. A box run with its own nested event loop would hold the click until it was
    // answered.
    QMessageBox* box = openBox(&editor, "narrowingConfirmation");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Stop backing up part of this folder?"));
    QCOMPARE(box->informativeText(), editor.narrowingMessage());
    QCOMPARE(editor.narrowingMessage(),
             QStringLiteral("This backup will no longer cover Photos. Copies already in the cloud are left where they "
                            "are \u2014 nothing is deleted \u2014 but they stop being kept up to date."));
    // The question has to come before the save callback, not after it; at this point the stored
    // job still covers both folders.
    QVERIFY(recorder.saved.empty());
    boxButton(box, QStringLiteral("Save anyway"))->click();
    // Waits instead of comparing at once, since the answer may reach the editor through the event
    // loop.
    QTRY_COMPARE(recorder.saved.size(), size_t(1));
    QCOMPARE(recorder.saved.front().includedSubpaths, QStringList {"Work"});
    QCOMPARE(BackupJobStore::shared().job(job.id)->includedSubpaths, QStringList {"Work"});
}

// One column is the folder of a job already stored as Other, the next is what gets typed for a
// second job on the same account. The expected text is the whole sentence, so the rows also fix
// which form of the folder name is shown to the user.
void BackupJobEditorTests::folderClashesAreRefused_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected"); // empty: saves
    const QString clash = QStringLiteral(
        "This backup can't share a destination with \u201COther\u201D \u2014 both would use the folder \u201C%1\u201D "
        "on the same account. Each run makes that folder match its own source, so the two backups would erase each "
        "other's files. Change the folder on one of them.");
    // The folders differ in letter case alone and still clash; the message quotes the name as it
    // was typed, in lower case.
    QTest::newRow("letter case") << "Photos" << "photos" << clash.arg("photos");
    // Spaces and slashes around the name are dropped both for the comparison and in the message,
    // so the typed text comes back as plain Photos.
    QTest::newRow("trailing slash and spaces") << "Photos" << " /Photos/ " << clash.arg("Photos");
    const QString nested = QStringLiteral("This job's destination folder would lie inside the one of \u201COther\u201D, "
                                          "or hold it \u2014 the two would erase each other's files.");
    // Either direction of nesting is refused: typed inside stored here, and typed around stored in
    // the next row, which mixes in a different case, a leading space and a trailing slash as well.
    QTest::newRow("nested inside") << "Photos" << "Photos/current" << nested;
    QTest::newRow("nested around") << "Photos/current" << " photos/" << nested;
    // Nesting goes by whole path parts. Photos2 begins with the letters of Photos but lies beside
    // it, so a bare prefix test would wrongly refuse this row.
    QTest::newRow("prefix is not nesting") << "Photos" << "Photos2" << QString();
}

void BackupJobEditorTests::folderClashesAreRefused()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    BackupJob other = existingJob(stored);
    other.name = QStringLiteral("Other");
    // Stored directly, without an editor, so that it is the one job the draft can clash with.
    QVERIFY(BackupJobStore::shared().save(other));

    Recorder recorder;
    BackupJobEditor editor(existingJob(QStringLiteral("somewhere")), recorder.callbacks());
    editor.show();
    editor.folderField()->clear();
    QTest::keyClicks(editor.folderField(), typed);
    // The draft keeps the text exactly as typed, spaces and slashes included. Tidying belongs to
    // the check on saving; doing it on each keystroke would fight the user in the field.
    QCOMPARE(editor.draft().remoteFolder, typed);
    editor.saveButton()->click();
    if (expected.isEmpty()) {
        QCOMPARE(editor.saveError(), std::nullopt);
        QCOMPARE(recorder.saved.size(), size_t(1));
        return;
    }
    QCOMPARE(editor.saveError().value_or(QString()), expected);
    // Checked on the page as well as through the accessor, so that a refusal the user can't see
    // fails the test.
    QVERIFY(editor.visibleTexts().contains(expected));
    QVERIFY(recorder.saved.empty());
    // Still the one job stored above, which shows that the refused draft did not slip into the
    // store by another way.
    QCOMPARE(BackupJobStore::shared().jobs().size(), size_t(1));
}

// Covers the three ways to a number of days: the setter, the stepper and the save. The range is 0
// to 3650, where 0 keeps old versions forever; 5000 becomes 3650 and -4 becomes 0.
void BackupJobEditorTests::retentionIsClamped()
{
    Recorder recorder;
    BackupJob job = existingJob(QStringLiteral("Keep"));
    job.versionRetentionDays.reset();
    BackupJobEditor editor(job, recorder.callbacks());
    // Absent reads 0 and stays absent unless changed.
    QCOMPARE(editor.retentionDays(), 0);
    // An absent value is shown as 0 but must not be written back as 0, or opening and saving an
    // old job would change it without the user having touched the field.
    QCOMPARE(editor.builtJob().versionRetentionDays, std::nullopt);
    QCOMPARE(editor.retentionSection()->labelText(), QStringLiteral("Keep old versions forever"));

    editor.setRetentionDays(5000);
    QCOMPARE(editor.draft().versionRetentionDays, std::optional<int>(3650));
    QCOMPARE(editor.retentionSection()->stepper()->value(), 3650);
    editor.setRetentionDays(-4);
    QCOMPARE(editor.draft().versionRetentionDays, std::optional<int>(0));
    // Typed into the stepper, a value past the top lands on it.
    QSpinBox* stepper = editor.retentionSection()->stepper();
    stepper->selectAll();
    QTest::keyClicks(stepper, QStringLiteral("5000"));
    // An upper bound is enough here, as the number left in the box depends on how the spin box
    // treats digits that would carry it past its top.
    QCOMPARE(editor.draft().versionRetentionDays.value_or(-1) <= 3650, true);
    stepper->setValue(15);
    QCOMPARE(editor.retentionSection()->labelText(), QStringLiteral("Keep old versions for 15 days"));
    // Put past the top once more just before saving, so that the value checked in the store has
    // gone through the clamp and is not the 15 set above.
    editor.setRetentionDays(5000);
    editor.saveButton()->click();
    QCOMPARE(recorder.saved.size(), size_t(1));
    QCOMPARE(BackupJobStore::shared().job(job.id)->versionRetentionDays, std::optional<int>(3650));
    // One day takes the singular, which the 15-day label above can't show.
    QCOMPARE(BackupRetentionSection::label(1), QStringLiteral("Keep old versions for 1 day"));
}

void BackupJobEditorTests::ownSkipListLinesBecomeRules()
{
    Recorder recorder;
    BackupJob job = existingJob(QStringLiteral("Own"));
    // An optional that holds an empty list, which is not the same as an absent one: the job has a
    // skip list of its own with nothing in it yet, and the section for it is expected to be
    // visible.
    job.excludePatterns = QStringList {};
    BackupJobEditor editor(job, recorder.callbacks());
    editor.show();
    QVERIFY(editor.ownSkipListSection()->isVisible());
    // Four lines give three rules. The blank line is dropped, the spaces and tabs around *.tmp are
    // trimmed, and the line starting with # is kept as it stands.
    editor.ownSkipListSection()->editor()->setPlainText(
        QStringLiteral("scratch/**\n\n   *.tmp\t \n# only a note"));
    editor.saveButton()->click();
    QCOMPARE(recorder.saved.size(), size_t(1));
    const QStringList expected {"scratch/**", "*.tmp", "# only a note"};
    QCOMPARE(recorder.saved.front().excludePatterns, std::optional<QStringList>(expected));
    QCOMPARE(BackupJobStore::shared().job(job.id)->excludePatterns, std::optional<QStringList>(expected));
    // The splitter takes a carriage return with line feed, a lone carriage return and the Unicode
    // line separator as line ends, so text pasted from elsewhere still gives one rule per line:
    // four here, with no empty one between a and b.
    QCOMPARE(BackupOwnSkipListSection::rules(QStringLiteral("a\r\nb\rc\u2028d")), (QStringList {"a", "b", "c", "d"}));
}

// Tests the draft on its own first, without an editor, then the section for a job that is already
// encrypted, and last the line that describes the destination.
void BackupJobEditorTests::encryptionDraftFollowsTheName()
{
    BackupJob fresh = BackupJobEditor::newJobTemplate();
    BackupEncryptionDraft draft(fresh, true);
    // With no choice made yet, the answer depends on the provider: on for google-drive and off for
    // dropbox in a new job. Setting the choice, as further down, overrides that default.
    QVERIFY(draft.isOn(QStringLiteral("google-drive")));
    QVERIFY(!draft.isOn(QStringLiteral("dropbox")));
    draft.setKeyNameTyped(QStringLiteral("Family"));
    // The folder copies the password's name until the user types a folder. After Vault is typed,
    // renaming to Family 2 leaves it alone; otherwise a late rename would wipe out what the user
    // had entered.
    QCOMPARE(draft.rootFolder, QStringLiteral("Family"));
    draft.setRootFolderTyped(QStringLiteral("Vault"));
    draft.setKeyNameTyped(QStringLiteral("Family 2"));
    QCOMPARE(draft.rootFolder, QStringLiteral("Vault"));
    draft.choice = true;
    // The fields are set directly from here on, which bypasses the link between name and folder. A
    // name of blanks and tabs counts as no name, and it is reported before the folder is looked
    // at.
    draft.keyName = QStringLiteral(" \t");
    QCOMPARE(draft.problem(QStringLiteral("dropbox")), std::optional<QString>("Give the backup password a name."));
    draft.keyName = QStringLiteral("K");
    // With the name filled in, the folder is what remains to complain about: a slash between
    // spaces leaves nothing once it is trimmed.
    draft.rootFolder = QStringLiteral(" / ");
    QCOMPARE(draft.problem(QStringLiteral("dropbox")),
             std::optional<QString>("Choose the folder the encrypted backup goes in."));

    BackupJob locked = existingJob(QStringLiteral("x"));
    locked.providerID = QStringLiteral("google-drive");
    locked.encryption = BackupEncryption {QStringLiteral("Family"), QStringLiteral("Vault")};
    BackupEncryptionSection section;
    section.setProviderID(locked.providerID);
    section.setDraft(BackupEncryptionDraft(locked, false));
    // For a stored job the section shows its encryption as a fixed sentence. The provider is set
    // before the draft, as what the section shows depends on both.
    QCOMPARE(section.lockedText(), QStringLiteral("Encrypted \u00B7 Password: Family \u00B7 Drive folder: Vault"));

    // The root folder loses its outer slashes and stands alone when the job has no folder of its
    // own. With Photos as the folder the two are joined, and with a root that trims to nothing
    // there is no line at all.
    QCOMPARE(BackupText::destinationFolderLine(QString(), BackupEncryption {"K", "/Vault/"}),
             std::optional<QString>("Vault (encrypted)"));
    QCOMPARE(BackupText::destinationFolderLine(QStringLiteral("Photos"), BackupEncryption {"K", "Vault"}),
             std::optional<QString>("Vault \u25B8 Photos (encrypted)"));
    QCOMPARE(BackupText::destinationFolderLine(QStringLiteral("Photos"), BackupEncryption {"K", " / "}), std::nullopt);
}

// A save that the callback refuses has to leave the editor open with the reason on the page and
// Save ready for another try, and it must not touch the schedule.
void BackupJobEditorTests::failedStoreWriteKeepsTheSheet()
{
    Recorder recorder;
    recorder.failWith = QStringLiteral("Couldn't save the backup.");
    int applied = 0;
    const auto standard = BackupJobEditor::schedulerHooks().applySchedule;
    // The scheduler hooks are shared by all editors, so the real one is kept and put back at the
    // end. The replacement merely counts, which shows whether the failed job was scheduled.
    BackupJobEditor::schedulerHooks().applySchedule = [&applied](const BackupJob&) { ++applied; };
    BackupJobEditor editor(existingJob(QStringLiteral("Fails")), recorder.callbacks());
    editor.show();
    editor.saveButton()->click();
    QCOMPARE(editor.saveError(), std::optional<QString>("Couldn't save the backup."));
    QVERIFY(editor.visibleTexts().contains(QStringLiteral("Couldn't save the backup.")));
    QVERIFY(editor.saveButton()->isEnabled());
    // Gives queued events a turn, so that a schedule call put off to the event loop would be
    // counted too and not missed by the check below.
    QTest::qWait(0);
    BackupJobEditor::schedulerHooks().applySchedule = standard;
    QCOMPARE(applied, 0);
}

// Follows a new password from the form to the stored job. The order matters: the password goes
// into the keyring and onto the reminder list first, the sheet asks for confirmation next, and the
// job is saved after that. Nothing is stored until the user confirms having kept a copy.
void BackupJobEditorTests::newEncryptedJobWaitsForTheKeyConfirmation()
{
    if (!haveKeyring())
        QSKIP("Needs the private keyring session of scripts/test.");
    Recorder recorder;
    BackupJob job = BackupJobEditor::newJobTemplate();
    BackupJobEditor editor(job, recorder.callbacks());
    editor.show();
    editor.applySourceFolder(m_source);
    // A name the user has not typed is taken from the last part of the source path.
    QCOMPARE(editor.draft().name, QStringLiteral("Source"));
    editor.setProviderSelection(QStringLiteral("sftp"));
    editor.selectAccount(BackupConnection {QStringLiteral("sftp"), QStringLiteral("dest"), QString(), {}});
    editor.setRemoteFolder(QStringLiteral("Photos"));
    // Eight random characters keep this password apart from others in a keyring that other tests
    // use at the same time.
    const QString keyName = QStringLiteral("Editor key ") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QVERIFY(!editor.encryptionDraft().isOn(QStringLiteral("sftp")));
    editor.encryptionSection()->toggle()->click();
    QVERIFY(editor.encryptionDraft().isOn(QStringLiteral("sftp")));
    // The encrypted folder is a new folder under the temporary HOME.
    BackupEncryptionDraft draft = editor.encryptionDraft();
    draft.keyName = keyName;
    // Typed through the setter, so the folder counts as the user's own and no longer follows the
    // name.
    draft.setRootFolderTyped(m_home->file(QStringLiteral("Cloud/") + keyName).mid(1));
    editor.setEncryptionDraft(draft);
    QVERIFY(editor.canSave());

    editor.saveButton()->click();
    QVERIFY(editor.isSaving());
    // The click returns while the password check is still running, so the sheet is awaited with a
    // generous limit.
    QTRY_VERIFY_WITH_TIMEOUT(editor.keySavedSheet() && editor.keySavedSheet()->isVisible(), 60000);
    QCOMPARE(editor.saveError(), std::nullopt);
    QCOMPARE(editor.keySavedSheet()->keyName(), keyName);
    // With the sheet still open, the password exists and is on the reminder list while the job is
    // in neither the recorder nor the store. Should the program end here, the reminder is what
    // remains to tell the user about the password.
    QVERIFY(recorder.saved.empty());
    QVERIFY(!BackupJobStore::shared().job(job.id));
    QVERIFY(BackupKeyReminder().names().contains(keyName));
    QVERIFY(BackupCryptKeychain::passwordExists(keyName).value_or(false));

    // Escape does not close it; only the button does.
    QTest::keyClick(editor.keySavedSheet(), Qt::Key_Escape);
    QVERIFY(editor.keySavedSheet()->isVisible());
    editor.keySavedSheet()->confirmButton()->click();
    QCOMPARE(recorder.saved.size(), size_t(1));
    const auto stored = BackupJobStore::shared().job(job.id);
    QVERIFY(stored);
    QCOMPARE(stored->encryption, std::optional<BackupEncryption>(BackupEncryption {keyName, draft.rootFolder}));
    // Confirming also takes the name off the reminder list, so the user is not asked again about a
    // password already kept.
    QVERIFY(!BackupKeyReminder().names().contains(keyName));
}

// The password check puts a new password on the reminder list without
// waiting on the settings file: another process holding it delays only the
// file, and a file that can't be written is told to the page, for the new
// name and for its confirmation alike.
void BackupJobEditorTests::newPasswordNeverWaitsOnTheSettingsFile()
{
    if (!haveKeyring())
        QSKIP("Needs the private keyring session of scripts/test.");
    const QString file = os::UserDefaults::standardFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    Recorder recorder;
    QStringList told;
    // Up to the key-saved sheet for a new encrypted job with a new password.
    const auto saveNewEncryptedJob = [&](BackupJobEditor& editor, const QString& keyName) {
        editor.show();
        editor.applySourceFolder(m_source);
        editor.setProviderSelection(QStringLiteral("sftp"));
        editor.selectAccount(BackupConnection {QStringLiteral("sftp"), QStringLiteral("dest"), QString(), {}});
        editor.setRemoteFolder(QStringLiteral("Photos ") + keyName);
        editor.encryptionSection()->toggle()->click();
        BackupEncryptionDraft draft = editor.encryptionDraft();
        draft.keyName = keyName;
        draft.setRootFolderTyped(m_home->file(QStringLiteral("Cloud/") + keyName).mid(1));
        editor.setEncryptionDraft(draft);
        editor.saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.keySavedSheet() && editor.keySavedSheet()->isVisible(), 60000);
        QCOMPARE(editor.saveError(), std::nullopt);
    };
    auto callbacks = recorder.callbacks();
    callbacks.onWriteFailed = [&told](const QString& sentence) { told << sentence; };

    const QString held = QStringLiteral("Held key ") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    // Opens the settings file anew on each call, so it reports what has reached the disk and not
    // what the shared instance holds in memory. An absent list reads as empty.
    const auto onDisk = [&file] { return os::UserDefaults(file).stringArray(BackupKeyReminder::key).value_or(QStringList()); };
    // Earlier writes of the shared stores first, so only this test holds the lock.
    QVERIFY(os::UserDefaults::standard().waitForPendingWrites());
    // Takes the lock file beside the settings file, as another process writing there would. A zero
    // wait makes the test fail at once if someone else holds it.
    QLockFile lock(file + QStringLiteral(".lock"));
    QVERIFY(lock.tryLock(0));
    {
        BackupJobEditor editor(BackupJobEditor::newJobTemplate(), callbacks);
        saveNewEncryptedJob(editor, held);
        // The window has the name at once; the file waits for the lock.
        QVERIFY(BackupKeyReminder().names().contains(held));
        QVERIFY(!onDisk().contains(held));
        // Let go once the gap between memory and disk has been seen; the pending write then has to
        // go through by itself, with no further action in the editor.
        lock.unlock();
        QTRY_VERIFY_WITH_TIMEOUT(onDisk().contains(held), 30000);
        editor.keySavedSheet()->confirmButton()->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!onDisk().contains(held), 30000);
    QVERIFY(os::UserDefaults::standard().waitForPendingWrites());
    // A write that was merely late is not a failure, so nothing may have been told up to here. The
    // next part relies on this too, as it looks at the first sentence in the list.
    QCOMPARE(told, QStringList());

    // A settings file that can't be written: both writes are told.
    QVERIFY(QFile::remove(file));
    // A directory in the file's place makes writes fail whatever the permissions are. The guard
    // below removes it again, even when a check returns early, so later tests find the path free.
    QVERIFY(QDir().mkpath(file));
    auto restore = qScopeGuard([&] { QDir(file).removeRecursively(); });
    const QString failing = QStringLiteral("Failing key ") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    BackupJobEditor editor(BackupJobEditor::newJobTemplate(), callbacks);
    saveNewEncryptedJob(editor, failing);
    // The sheet has come up all the same, since the helper waits for it. The failed write is told
    // separately and does not stop the save.
    QTRY_VERIFY_WITH_TIMEOUT(told.contains(BackupKeyReminder::notRememberedSentence(failing)), 30000);
    QCOMPARE(told.constFirst(),
             QString::fromUtf8("Couldn't add “%1” to the passwords waiting for a saved copy: the settings file is busy "
                               "or can't be written. Keep a copy of that password now; Corvane may not remind you "
                               "later.")
                 .arg(failing));
    editor.keySavedSheet()->confirmButton()->click();
    // Confirming needs a write of its own to take the name off the list, and its failure has a
    // different sentence: the user will be asked again, and no password is at risk.
    QTRY_VERIFY_WITH_TIMEOUT(told.contains(QString::fromUtf8("Corvane couldn't record that you saved “%1”, so it will "
                                                             "ask again next time.")
                                               .arg(failing)),
                             30000);
}

void BackupJobEditorTests::cancelDuringThePasswordCheckSavesNothing()
{
    if (!haveKeyring())
        QSKIP("Needs the private keyring session of scripts/test.");
    Recorder recorder;
    BackupJob job = BackupJobEditor::newJobTemplate();
    job.sourcePath = m_source; // the editor decides "new" from this; make it new again below
    job.sourcePath.clear();
    BackupJobEditor editor(job, recorder.callbacks());
    editor.applySourceFolder(m_source);
    editor.setProviderSelection(QStringLiteral("sftp"));
    editor.selectAccount(BackupConnection {QStringLiteral("sftp"), QStringLiteral("dest"), QString(), {}});
    const QString keyName = QStringLiteral("Cancelled ") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    BackupEncryptionDraft draft = editor.encryptionDraft();
    // Sets the choice in the draft directly instead of clicking the toggle, as this editor is
    // never shown.
    draft.choice = true;
    draft.keyName = keyName;
    draft.rootFolder = m_home->file(QStringLiteral("Cloud/") + keyName).mid(1);
    editor.setEncryptionDraft(draft);
    editor.saveButton()->click();
    QVERIFY(editor.isSaving());
    // Pressed while the check is still running, which is the case under test. The draft has been
    // filled in, so the discard question comes up before anything closes.
    editor.cancelButton()->click();
    QMessageBox* discard = openBox(&editor, "discardConfirmation");
    QVERIFY(discard);
    boxButton(discard, QStringLiteral("Discard"))->click();
    QTRY_COMPARE(recorder.cancelled, 1);
    // Leaving the editor does not end the check at once. Waiting for it to finish matters, because
    // a late result is just what could save the job or open the sheet; the checks below would
    // prove little if made earlier.
    QTRY_VERIFY_WITH_TIMEOUT(!editor.isSaving(), 60000);
    QVERIFY(recorder.saved.empty());
    QVERIFY(!BackupJobStore::shared().job(job.id));
    QVERIFY(!editor.keySavedSheet());
}

// Cancel, Escape and the window's close button close an untouched sheet at
// once, but ask before throwing away a filled-in one.
void BackupJobEditorTests::cancelAsksBeforeDroppingWhatWasFilledIn()
{
    Recorder recorder;
    // The three ways out, picked by number: 0 is the Cancel button, 1 is Escape and 2 is closing
    // the window. They must behave alike, so the loop runs the same steps for each.
    const auto closeBy = [](BackupJobEditor& editor, int way) {
        if (way == 0)
            editor.cancelButton()->click();
        else if (way == 1)
            QTest::keyClick(&editor, Qt::Key_Escape);
        else
            editor.close();
    };
    for (int way = 0; way < 3; ++way) {
        {
            BackupJobEditor untouched(BackupJobEditor::newJobTemplate(), recorder.callbacks());
            untouched.show();
            // Waits until the window is really on screen, as the key press and the close request
            // are meant for a shown window.
            QVERIFY(QTest::qWaitForWindowExposed(&untouched));
            // The recorder is shared by the whole loop, so the count is compared with its value
            // just before the step and not with a fixed number.
            const int before = recorder.cancelled;
            closeBy(untouched, way);
            QCOMPARE(recorder.cancelled, before + 1);
            QVERIFY(!openBox(&untouched, "discardConfirmation"));
        }
        BackupJobEditor editor(BackupJobEditor::newJobTemplate(), recorder.callbacks());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClicks(editor.nameField(), QStringLiteral("Photos"));
        QVERIFY(editor.hasChanges());
        const int before = recorder.cancelled;
        closeBy(editor, way);
        QMessageBox* box = openBox(&editor, "discardConfirmation");
        QVERIFY2(box, "no question before dropping the filled-in job");
        // The question alone must not report a cancel; that comes after Discard.
        QCOMPARE(recorder.cancelled, before);
        // Keep Editing leaves everything as it was.
        boxButton(box, QStringLiteral("Keep Editing"))->click();
        QTRY_VERIFY(!openBox(&editor, "discardConfirmation"));
        QCOMPARE(recorder.cancelled, before);
        QCOMPARE(editor.draft().name, QStringLiteral("Photos"));
        // Discard closes it.
        closeBy(editor, way);
        box = openBox(&editor, "discardConfirmation");
        QVERIFY(box);
        boxButton(box, QStringLiteral("Discard"))->click();
        QTRY_COMPARE(recorder.cancelled, before + 1);
        QVERIFY(recorder.saved.empty());
    }
    // An existing job whose fields are only looked at closes at once.
    BackupJobEditor existing(existingJob(QStringLiteral("Looked")), recorder.callbacks());
    existing.show();
    const int before = recorder.cancelled;
    existing.cancelButton()->click();
    QCOMPARE(recorder.cancelled, before + 1);
}

// Goes from the editor to a real backup: save with a schedule, read the units that were written,
// start their command by hand and look for the copied files, then save without a schedule and see
// the units go.
void BackupJobEditorTests::savedJobRunsOnItsSchedule()
{
    if (!haveKeyring())
        QSKIP("Needs the private keyring session of scripts/test.");
    // The runner reads rclone's passphrase from the keyring: make it exist.
    QVERIFY(BackupCredentialStore::rcloneEnvironment().has_value());
    // Records the calls made to it, so no timer is started in the user's own systemd session. The
    // override is global to the program and is cleared at the end of the test.
    StandInSystemctl systemctl;
    os::UserUnits::setProgramOverride(systemctl.path());

    Recorder recorder;
    BackupJobEditor editor(BackupJobEditor::newJobTemplate(), recorder.callbacks());
    editor.show();
    editor.applySourceFolder(m_source);
    editor.setProviderSelection(QStringLiteral("sftp"));
    editor.selectAccount(BackupConnection {QStringLiteral("sftp"), QStringLiteral("dest"), QString(), {}});
    const QString remoteFolder = m_home->file(QStringLiteral("Cloud/scheduled")).mid(1);
    editor.setRemoteFolder(remoteFolder);
    editor.setScheduleEnabled(true);
    // Hourly at minute 15. The hour 23 is kept in the schedule though an hourly run has no use for
    // it, and the comparison below expects all the fields back unchanged.
    editor.setSchedule(BackupSchedule {BackupSchedule::Frequency::hourly, 23, 15, 1});
    editor.saveButton()->click();
    QCOMPARE(recorder.saved.size(), size_t(1));
    const BackupJob job = recorder.saved.front();
    QCOMPARE(job.schedule, std::optional<BackupSchedule>(BackupSchedule {BackupSchedule::Frequency::hourly, 23, 15, 1}));

    // The units are written and the timer is started, off the GUI thread.
    const QString label = BackupScheduler::label(job.id);
    const QString calls = systemctl.state() + QStringLiteral("/calls");
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The enable call is awaited first, since the units must be written by the time the timer is
    // started. The two files can then be read without further waiting.
    QTRY_VERIFY_WITH_TIMEOUT(read(calls).contains(QStringLiteral("enable --now ") + label + QStringLiteral(".timer")),
                             60000);
    QVERIFY(read(BackupScheduler::timerPath(job.id)).contains(QStringLiteral("OnCalendar=") + *job.schedule->systemdCalendar()));
    const QString service = read(BackupScheduler::servicePath(job.id));
    // Takes the command back out of the service file, so the test runs exactly what systemd would
    // and not a command line built separately here.
    const QStringList command = BackupScheduler::execStartArguments(service);
    QVERIFY2(!command.isEmpty(), qPrintable(service));

    // What the timer starts, run by hand: the backup lands in the remote folder.
    // The keyring is shared with tests running beside this one, some of which
    // remove rclone's passphrase; it is made again before each attempt.
    QByteArray output;
    bool ran = false;
    for (int attempt = 0; attempt < 3 && !ran; ++attempt) {
        QVERIFY(BackupCredentialStore::rcloneEnvironment().has_value());
        QProcess run;
        // Error output is merged in, because the text is searched for the retry reason and shown
        // when the run fails.
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(command.first(), command.mid(1));
        QVERIFY(run.waitForFinished(120000));
        output = run.readAll();
        ran = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
        // Tries again for the one failure that the shared keyring can cause. Any other error ends
        // the loop at once, so a real fault is reported after one run and is not hidden by
        // repeats.
        if (!ran && !output.contains("no saved connection"))
            break;
    }
    QVERIFY2(ran, output.constData());
    // Puts back the slash that mid(1) took off, giving the absolute path. The files lie in a
    // current folder beneath the job's remote folder.
    const QString mirror = QLatin1Char('/') + remoteFolder + QStringLiteral("/current");
    QVERIFY(QFile::exists(mirror + QStringLiteral("/Photos/2024/a.jpg")));
    QVERIFY(QFile::exists(mirror + QStringLiteral("/Work/Reports/q1.txt")));
    // Besides copying files, the run leaves a record of how it ended; it has to be readable and
    // carry exit status 0.
    QFile outcomeFile(BackupScheduler::outcomePath(job.id));
    QVERIFY(outcomeFile.open(QIODevice::ReadOnly));
    const auto outcome = ScheduledRunOutcome::fromBytes(outcomeFile.readAll());
    QVERIFY(outcome);
    QCOMPARE(outcome->exitStatus, 0);

    // Saved again without a schedule, its units go.
    BackupJobEditor again(job, recorder.callbacks());
    again.setScheduleEnabled(false);
    again.saveButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(BackupScheduler::timerPath(job.id)), 60000);
    QVERIFY(!QFile::exists(BackupScheduler::servicePath(job.id)));
    os::UserUnits::setProgramOverride(std::nullopt);
}

// Uses the real check box, spin boxes and frequency buttons, so it tests that the card and the
// schedule stay in step in both directions.
void BackupJobEditorTests::scheduleCardFollowsTheFrequency()
{
    Recorder recorder;
    BackupJobEditor editor(existingJob(QStringLiteral("Sched")), recorder.callbacks());
    editor.show();
    // A job without a schedule opens switched off, at "Every day" 23:30 once on.
    QVERIFY(!editor.scheduleEnabled());
    QCOMPARE(editor.schedule(), (BackupSchedule {BackupSchedule::Frequency::daily, 23, 30, 1}));
    auto* toggle = editor.findChild<QCheckBox*>();
    QVERIFY(toggle);
    // The editor has more than one check box, so the one for the schedule is picked by its
    // caption.
    for (QCheckBox* box : editor.findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("Run on a schedule"))
            toggle = box;
    }
    toggle->click();
    QVERIFY(editor.scheduleEnabled());
    // The spin boxes show the time; their labels only name it.
    const auto spin = [&](const QString& name) -> QSpinBox* {
        for (QSpinBox* box : editor.findChildren<QSpinBox*>()) {
            if (box->accessibleName() == name)
                return box;
        }
        return nullptr;
    };
    QVERIFY(spin(QStringLiteral("Hour")) && spin(QStringLiteral("Minute")));
    QVERIFY(spin(QStringLiteral("Hour"))->isVisibleTo(&editor));
    QCOMPARE(spin(QStringLiteral("Hour"))->text(), QStringLiteral("23"));
    QVERIFY(editor.visibleTexts().contains(QStringLiteral("Hour")));
    QVERIFY(editor.visibleTexts().contains(editor.schedule().summary()));
    // The chosen frequency shows as chosen, and the choice is the editor's.
    QAbstractButton* daily = nullptr;
    QAbstractButton* hourly = nullptr;
    for (QAbstractButton* b : editor.findChildren<QAbstractButton*>()) {
        if (b->text() == QStringLiteral("Every hour"))
            hourly = b;
        if (b->text() == QStringLiteral("Every day"))
            daily = b;
    }
    QVERIFY(hourly && daily);
    QVERIFY(daily->isChecked());
    hourly->click();
    QCOMPARE(editor.schedule().frequency, BackupSchedule::Frequency::hourly);
    // The buttons exclude each other: choosing one has to clear the other. The hour is then hidden
    // as it has no meaning for an hourly run, while the minute keeps the 30 from before.
    QVERIFY(hourly->isChecked() && !daily->isChecked());
    QVERIFY(!spin(QStringLiteral("Hour"))->isVisibleTo(&editor));
    QCOMPARE(spin(QStringLiteral("Minute"))->text(), QStringLiteral("30"));
    // Off again before saving: stored without a schedule.
    toggle->click();
    editor.saveButton()->click();
    QCOMPARE(recorder.saved.size(), size_t(1));
    // Switching off removes the schedule from the job as saved, even though a frequency was chosen
    // in the meantime.
    QCOMPARE(recorder.saved.front().schedule, std::nullopt);
}

// Removes a linked account while a job in the editor still uses it, and checks the places it lived
// in: the draft, the connection store and rclone's configuration.
void BackupJobEditorTests::unlinkingTheSelectedAccountClearsIt()
{
    if (!haveKeyring())
        QSKIP("Needs the private keyring session of scripts/test.");
    const QString conf = BackupCredentialStore::configFilePath();
    QFile file(conf);
    // Appended, so the dest section that the other tests use stays in the file. The section and
    // the stored connection share the name leaving, which ties them together.
    QVERIFY(file.open(QIODevice::Append));
    file.write("\n[leaving]\ntype = local\n");
    file.close();
    const BackupConnection leaving {QStringLiteral("sftp"), QStringLiteral("leaving"), QStringLiteral("me@host"),
                                    QDateTime::currentDateTimeUtc()};
    QVERIFY(BackupConnectionStore::shared().add(leaving));

    Recorder recorder;
    std::vector<BackupScheduler::RemovalReport> reports;
    auto callbacks = recorder.callbacks();
    // Collects the reports through a callback that the Recorder leaves to the test. The first
    // report marks the end of the removal, which goes on after unlinkAccount has returned.
    callbacks.onRemovalReport = [&reports](const BackupScheduler::RemovalReport& r) { reports.push_back(r); };
    BackupJob job = existingJob(QStringLiteral("Unlinked"));
    job.remoteName = QStringLiteral("leaving");
    BackupJobEditor editor(job, callbacks);
    editor.show();
    QVERIFY(editor.canSave());
    editor.unlinkAccount(leaving);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.empty(), 60000);
    QCOMPARE(reports.front().connectionNote, std::optional<QString>("Sign-in leaving removed from this computer."));
    QCOMPARE(editor.unlinkError(), std::nullopt);
    // A draft that still named the removed account could be saved and would then fail on its runs,
    // so the name is cleared and Save is off until another account is chosen.
    QVERIFY(editor.draft().remoteName.isEmpty());
    QVERIFY(!editor.canSave());
    for (const BackupConnection& c : BackupConnectionStore::shared().connections())
        QVERIFY(c.remoteName != QStringLiteral("leaving"));
    // The same QFile object, closed after the append above and opened again for reading, so it
    // sees the file as the removal left it.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("[leaving]"));
    QTRY_VERIFY(editor.visibleTexts().contains(QStringLiteral("Sign-in leaving removed from this computer.")));
}

// A browser sign-in (a stand-in `rclone authorize` that waits, as for a user
// who never finishes in the browser) shows Cancel, which ends it; one that
// fails shows its sentence under the button; closing the editor ends one.
void BackupJobEditorTests::browserSignInCanBeCancelledAndEndsWithTheEditor()
{
    const QString pidFile = m_home->file(QStringLiteral("authorize.pid"));
    // Writes its own process id and then turns into sleep through exec, which keeps the same id,
    // so the number in the file is that of the waiting process. Commands other than authorize go
    // on to the real rclone. The 600 seconds outlast the waits below, so the process can't seem to
    // have been ended by just finishing.
    const QString standIn = m_home->write(QStringLiteral("bin/rclone"),
                                          "#!/bin/bash\nif [ \"$1\" = authorize ]; then\n  echo $$ > "
                                              + QFile::encodeName(pidFile)
                                              + "\n  exec sleep 600\nfi\nexec /usr/bin/rclone \"$@\"\n");
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RcloneService& service = RcloneService::shared();
    const RcloneService::Hooks before = service.hooks();
    RcloneService::Hooks hooks = before;
    auto real = RcloneService::defaultHooks().tool;
    // Asks the default hook first and swaps the program alone, leaving the rest of the tool as it
    // was. If the default hook fails, its error is passed on unchanged.
    hooks.tool = [real, standIn]() -> std::expected<RcloneService::Tool, RcloneService::ServiceError> {
        auto tool = real();
        if (tool)
            tool->program = standIn;
        return tool;
    };
    service.setHooks(hooks);
    // The service is shared, so the hooks and the time limit are put back on any way out of the
    // test, including a failed check.
    auto restore = qScopeGuard([&] {
        service.setHooks(before);
        service.setSignInTimeLimitMs(RcloneService::signInTimeLimitMs);
    });
    const auto signedInPid = [&]() -> qint64 {
        if (!QTest::qWaitFor([&] { return QFileInfo(pidFile).size() > 0; }, 30000))
            return 0;
        QFile file(pidFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    };
    BackupJob job = existingJob(QStringLiteral("SignIn"));
    job.providerID = QStringLiteral("dropbox");
    // Without an account the job is in the state in which a browser sign-in is needed.
    job.remoteName.clear();

    Recorder recorder;
    // Held by pointer so that it can be destroyed in the middle of a sign-in further down. The
    // cancel button belongs to it and must not be used after that.
    auto editor = std::make_unique<BackupJobEditor>(job, recorder.callbacks());
    editor->show();
    auto* cancel = editor->findChild<QPushButton*>(QStringLiteral("cancelSignIn"));
    QVERIFY(cancel);
    QVERIFY(!cancel->isVisible());
    editor->signInWithBrowser();
    qint64 pid = signedInPid();
    QVERIFY(pid > 0);
    QVERIFY(cancel->isVisible());
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isConnecting(), 30000);
    // Signal 0 sends nothing and just tells whether the process exists. A process that has ended
    // but has not been waited for still counts as existing, so this also shows that it was reaped.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 30000);
    QVERIFY(!cancel->isVisible());
    // Cancelling is the user's own wish and leaves no error on the page, unlike the time limit
    // tried next.
    QCOMPARE(editor->connectError(), QString());

    // Removed before the next sign-in, or a later wait could read the id of the process that has
    // already ended.
    QFile::remove(pidFile);
    service.setSignInTimeLimitMs(1000);
    editor->signInWithBrowser();
    QTRY_COMPARE_WITH_TIMEOUT(editor->connectError(), RcloneService::signInTimedOutMessage(), 60000);
    QVERIFY(!editor->isConnecting());

    QFile::remove(pidFile);
    // Back to the normal limit, so that the last sign-in is ended by the editor going away and not
    // by running out of time.
    service.setSignInTimeLimitMs(RcloneService::signInTimeLimitMs);
    editor->signInWithBrowser();
    pid = signedInPid();
    QVERIFY(pid > 0);
    editor.reset();
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 30000);
    // The service outlives the editor, so it has to notice the end itself; otherwise it would
    // still count as signing in for the next editor.
    QTRY_VERIFY_WITH_TIMEOUT(!service.isSigningIn(), 30000);
}

void BackupJobEditorTests::editorScrollsWithTheSlimBar()
{
    // The kit's slim bar, shown only while the editor is taller than its
    // window, not the platform's boxed bar with arrow buttons.
    Recorder recorder;
    BackupJob job = BackupJobEditor::newJobTemplate();
    BackupJobEditor editor(job, recorder.callbacks());
    // Set to 500 high, which the form does not fit into, so the bar has something to scroll.
    editor.resize(760, 500);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    auto* scroll = editor.findChild<QScrollArea*>();
    QVERIFY(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    // The style marks its slim bar with this property, which tells it apart from the platform's
    // bar without comparing pixels.
    QVERIFY(bar->property(QORControlStyle::slimScrollBarProperty).toBool());
    QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

// Checks that the folder scan gives a result, and saves pictures when asked to. It changes the
// colours of the whole application and does not set them back, so it is best kept as the last
// slot.
void BackupJobEditorTests::editorScreenshot()
{
    // Dark unless CORVANE_EDITOR_SHOT_SCHEME asks for light.
    const QORColorScheme scheme = qEnvironmentVariable("CORVANE_EDITOR_SHOT_SCHEME") == QLatin1String("light")
                                      ? QORColorScheme::light
                                      : QORColorScheme::dark;
    QORAppearanceState::instance().setOverride(scheme);
    qApp->setPalette(QORTheme::palette(scheme));
    Recorder recorder;
    BackupJob job = BackupJobEditor::newJobTemplate();
    BackupJobEditor editor(job, recorder.callbacks());
    editor.show();
    editor.applySourceFolder(m_source);
    editor.setProviderSelection(QStringLiteral("google-drive"));
    // The scan runs on after the folder is applied; waiting for it puts its result into the
    // pictures.
    QTRY_VERIFY_WITH_TIMEOUT(editor.scan().has_value(), 30000);
    // Used as the beginning of the file names: a value of /tmp/editor gives /tmp/editor-top.png
    // and /tmp/editor-page.png. When it is unset, no picture is taken.
    const QString out = qEnvironmentVariable("CORVANE_EDITOR_SHOT");
    if (!out.isEmpty()) {
        // Children added by the last refresh are shown by the event loop.
        QCoreApplication::processEvents();
        QVERIFY(editor.grab().save(out + QStringLiteral("-top.png")));
        // The whole column, top to bottom.
        QWidget* page = editor.findChild<QScrollArea*>()->widget();
        QVERIFY(page->grab().save(out + QStringLiteral("-page.png")));
    }
}

QTEST_MAIN(BackupJobEditorTests)
#include "BackupJobEditorTests.moc"
