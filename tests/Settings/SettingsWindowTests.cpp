// The Settings window's panes over real settings, the real autostart folder
// of a temporary home, and real model files. The read-only cases run as the
// unprivileged user "nobody" (through setpriv) when the tests run as root,
// since root may write anywhere.
#include "App/AppSettings.h"
#include "App/AppUpdater.h"
#include "Shell/ActivityRailView.h"
#include "Shell/CorvaneApp.h"
#include "Shell/WorkspaceShellView.h"
#include "OS/LoginItem.h"
#include "OS/UserDefaults.h"
#include "Settings/UI/DownloadsSettingsPane.h"
#include "Settings/UI/GeneralSettingsPane.h"
#include "Settings/UI/MenuBarSettingsPane.h"
#include "Settings/UI/ModelsFolderSection.h"
#include "Settings/UI/SettingsView.h"
#include "Settings/UI/ToolsSettingsPane.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "TempHome.h"
#include "Speech/WhisperModel.h"
#include "Tools/ModelsFolder.h"
#include "Tools/ToolSetupModel.h"
#include "Tools/UI/ToolRow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QMenuBar>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString writeModel(const QString& folder, const QString& name, qint64 size)
{
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, 'm'));
    return file.fileName();
}

// As root, runs one test function again as "nobody" and passes on its result.
// Returns false when the caller should run the case itself.
bool ranAsNobody(const char* function)
{
    // This is also what ends the recursion: the child started below has a non-root effective user,
    // gets false here and runs the test body itself.
    if (::geteuid() != 0)
        return false;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the environment of root, whose TMPDIR may point to a folder that "nobody"
    // cannot write to. /tmp is open to all users, so temporary folders can be made there.
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A Qt Test program given a function name as its argument runs just that function. The "--"
    // ends setpriv's own options, so what follows is taken as the program and its argument.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                 QStringLiteral("--"), QCoreApplication::applicationFilePath(), QString::fromLatin1(function)});
    // A child that never starts has tested nothing, so the whole run aborts here instead of
    // letting the case pass or skip unnoticed.
    if (!child.waitForStarted(10000))
        qFatal("setpriv could not start");
    child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    // The child's output, with both channels merged, is shown only when it crashed or failed; a
    // passing child stays silent.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        qWarning("%s", output.constData());
    // QCOMPARE expands to a plain `return;` on failure, which would not compile in a function
    // returning bool, hence the void lambda. A failure is still recorded against the running test,
    // and the function goes on to return true so the caller doesn't repeat the case as root.
    [&] { QCOMPARE(child.exitCode(), 0); }();
    return true;
}

} // namespace

// Qt Test runs each private slot as one case, in the order of declaration. Each case creates its
// TempHome before it touches settings or model folders; being declared first, the home is also
// destroyed last, after the panes and settings that use it.
class SettingsWindowTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Gives settings on both sides of the reset a value that differs from the expected result,
    // clicks the real button, then reads the store back by key. A setting that gets added to the
    // reset needs a changed value before the click as well as a check after it, or the check
    // proves nothing.
    void resetLeavesOnlyTheGeneralTable()
    {
        TempHome home;
        os::UserDefaults& defaults = os::UserDefaults::standard();
        AppSettings settings(defaults);
        AppUpdater updater(defaults, QStringLiteral("0.1.0"));
        settings.setVideoCompatibility(VideoCompatibility::highestQuality);
        settings.setMenuBarShowsCPU(false);
        settings.setMenuBarShowsNetwork(false);
        settings.setToolSetupPromptDone(true);
        settings.setPolicyAccepted(true);
        settings.setShowInDock(false);
        settings.setAppearance(Appearance::light);
        settings.setDefaultVideoQuality(VideoQuality::p720);
        settings.setDefaultAudioQuality(AudioQuality::mp3_128);
        settings.setDefaultMode(DownloadMode::audio);
        settings.setPlaylistNumberingEnabled(true);
        settings.setSafariCookiesEnabled(true);
        settings.setDownloadFolderPath(home.file(QStringLiteral("elsewhere")));
        settings.setDisabledCapabilityIDs({QStringLiteral("downloads")});
        // The folder grant and the remembered browser are written straight to the store by key.
        // The reset has to remove these two keys altogether, not store empty values, which is why
        // contains() is checked for them below.
        defaults.set(QString::fromLatin1(AppSettings::keyDownloadFolderBookmark), QByteArray("grant"));
        defaults.set(QString::fromLatin1(AppSettings::keyRememberedSignInBrowser), QStringLiteral("firefox"));
        const QString models = home.file(QStringLiteral("models"));
        ModelsFolder::setCustom(models);
        updater.setAutomaticallyChecksForUpdates(true);

        SettingsView view(settings, updater, *new ToolSetupModel(&settings));
        QTest::mouseClick(view.general()->resetButton(), Qt::LeftButton);

        // The keys are spelled out as literals from here on, so the checks cover the names used on
        // disk: renaming a key would lose users' stored values, and it fails here.
        QCOMPARE(defaults.string(QStringLiteral("downloadFolderPathFallback")), AppSettings::defaultDownloadPath());
        QVERIFY(!defaults.contains(QStringLiteral("downloadFolderBookmark")));
        QVERIFY(!defaults.contains(QStringLiteral("rememberedSignInBrowser")));
        QCOMPARE(defaults.boolValue(QStringLiteral("safariCookiesEnabled")), false);
        QCOMPARE(defaults.string(QStringLiteral("defaultModeRaw")), QStringLiteral("video"));
        QCOMPARE(defaults.string(QStringLiteral("defaultVideoQualityRaw")), QStringLiteral("best"));
        QCOMPARE(defaults.string(QStringLiteral("defaultAudioQualityRaw")), QStringLiteral("mp3_320"));
        QCOMPARE(defaults.boolValue(QStringLiteral("playlistNumberingEnabled")), false);
        QCOMPARE(defaults.boolValue(QStringLiteral("showInDock")), true);
        QCOMPARE(defaults.boolValue(QStringLiteral("policyAccepted")), false);
        QCOMPARE(defaults.stringArray(QStringLiteral("disabledCapabilityIDs")), QStringList());
        QCOMPARE(defaults.string(QStringLiteral("appearance")), QStringLiteral("dark"));
        // Left alone.
        QCOMPARE(defaults.string(QStringLiteral("videoCompatibilityRaw")), QStringLiteral("highestQuality"));
        // CPU and network were switched off above and must stay off, while RAM was never touched
        // and must still be on. The mix shows that the reset neither turns all readings on nor
        // turns them all off.
        QCOMPARE(defaults.boolValue(QStringLiteral("menuBarShowsCPU")), false);
        QCOMPARE(defaults.boolValue(QStringLiteral("menuBarShowsNetwork")), false);
        QVERIFY(settings.menuBarShowsRAM());
        QCOMPARE(defaults.boolValue(QStringLiteral("toolSetupPromptDone")), true);
        QCOMPARE(defaults.string(QStringLiteral("modelsRootDirectory")), models);
        QVERIFY(updater.automaticallyChecksForUpdates());

        // The panes show the new values at once.
        DownloadsSettingsPane* downloads = view.downloads();
        // The view was built before the click, so these texts can only be right if the panes
        // refresh themselves after the reset. The codec picker must go on showing "Highest
        // quality", as that setting isn't part of the reset.
        QCOMPARE(downloads->modePicker()->currentText(), QStringLiteral("Video"));
        QCOMPARE(downloads->videoQualityPicker()->currentText(), QStringLiteral("Best available"));
        QCOMPARE(downloads->audioQualityPicker()->currentText(), QStringLiteral("MP3 320 kbps"));
        QCOMPARE(downloads->codecPicker()->currentText(), QStringLiteral("Highest quality"));
        QVERIFY(!downloads->numberingToggle()->isChecked());
        QVERIFY(!downloads->signInToggle()->isChecked());
        QVERIFY(downloads->folderLabel()->toolTip() == AppSettings::defaultDownloadPath());
        QVERIFY(view.general()->showInDockToggle()->isChecked());
        QCOMPARE(view.general()->taskbarCaptionLabel()->text(), GeneralSettingsPane::taskbarCaption(true));
        QCOMPARE(view.menuBar()->toggles()[0]->isChecked(), false);
        QCOMPARE(view.menuBar()->toggles()[1]->isChecked(), true);
        QCOMPARE(view.tabs()->count(), 4);
        QCOMPARE(view.tabs()->tabText(3), QStringLiteral("Tools"));
    }

    void controlsStoreAtOnce()
    {
        TempHome home;
        AppSettings settings(os::UserDefaults::standard());
        DownloadsSettingsPane downloads(settings);
        // QComboBox sends activated() for a user's choice but not for setCurrentIndex(), so the
        // test emits the signal itself to act as a user picking the second entry.
        downloads.codecPicker()->activated(1);
        QCOMPARE(settings.videoCompatibility(), VideoCompatibility::highestQuality);
        QCOMPARE(downloads.codecCaptionLabel()->text(), DownloadsSettingsPane::codecCaption(true));
        // Audio mode leaves the video pickers enabled and as they were.
        downloads.modePicker()->activated(1);
        QCOMPARE(settings.defaultMode(), DownloadMode::audio);
        QVERIFY(downloads.videoQualityPicker()->isEnabled());
        // No step here picks a video quality, yet the picker reads "1080p", while the reset case
        // ends at "Best available". The value a new home starts with and the value a reset stores
        // are not the same, so one can't be used to check the other.
        QCOMPARE(downloads.videoQualityPicker()->currentText(), QStringLiteral("1080p"));

        MenuBarSettingsPane tray(settings);
        for (QCheckBox* box : tray.toggles())
            box->setChecked(false);
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into several macro arguments.
        QCOMPARE(settings.menuBarReadings(), (AppSettings::MenuBarReadings{false, false, false, false}));
        QCOMPARE(os::UserDefaults::standard().boolValue(QStringLiteral("menuBarShowsDisk")), false);

        AppUpdater updater(os::UserDefaults::standard(), QStringLiteral("0.1.0"));
        GeneralSettingsPane general(settings, updater);
        QCOMPARE(general.statusLabel()->text(), QStringLiteral("No update check yet"));
        general.showInDockToggle()->setChecked(false);
        QVERIFY(!settings.showInDock());
        QCOMPARE(general.taskbarCaptionLabel()->text(), GeneralSettingsPane::taskbarCaption(false));
        general.automaticChecksToggle()->setChecked(true);
        QVERIFY(updater.automaticallyChecksForUpdates());
    }

    void loginToggleWritesTheAutostartEntry()
    {
        TempHome home;
        AppSettings settings(os::UserDefaults::standard());
        AppUpdater updater(os::UserDefaults::standard(), QStringLiteral("0.1.0"));
        GeneralSettingsPane pane(settings, updater);
        const QString entry = os::LoginItem::desktopFilePath();
        // This check must come before the toggle is used: a failed QVERIFY leaves the function, so
        // nothing is written or deleted when the entry's path lies outside the temporary home.
        QVERIFY(entry.startsWith(home.home()));
        QVERIFY(!pane.launchAtLoginToggle()->isChecked());
        // The pane says which program starts at login.
        QCOMPARE(pane.loginProgramLabel()->text(), os::LoginItem::programDescription());
        QVERIFY(pane.loginProgramLabel()->text().contains(os::LoginItem::executablePath()));

        pane.launchAtLoginToggle()->setChecked(true);
        QVERIFY(QFile::exists(entry));
        QVERIFY(os::LoginItem::isEnabled());
        QVERIFY(pane.launchAtLoginToggle()->isChecked());
        QVERIFY(pane.loginItemErrorLabel()->isHidden());
        pane.launchAtLoginToggle()->setChecked(false);
        QVERIFY(!QFile::exists(entry));

        // A switched-off entry counts as off.
        home.write(QStringLiteral(".config/autostart/org.corvane.Corvane.desktop"),
                   "[Desktop Entry]\nType=Application\nHidden=true\n");
        // The file exists and is a valid entry, but Hidden=true tells the desktop to treat it as
        // deleted. isEnabled() therefore has to read the content and can't go by the file's
        // presence alone.
        QVERIFY(!os::LoginItem::isEnabled());
        QFile::remove(entry);

        // A percent sign in the program's path is written twice.
        QVERIFY(os::LoginItem::desktopEntry(QStringLiteral("/opt/100% sure/corvane"))
                    .contains("Exec=\"/opt/100%% sure/corvane\"\n"));

        // A file where the autostart folder should be: the failure is shown
        // and the toggle shows the real state.
        QDir(home.file(QStringLiteral(".config/autostart"))).removeRecursively();
        // The folder has to be gone before a file can take its name. With a plain file at that
        // path, neither the folder nor the entry inside it can be created, whichever user runs the
        // test.
        home.write(QStringLiteral(".config/autostart"), "not a folder");
        // The box is unchecked at this point, so this is a real change and its signal fires. After
        // the failed write the pane has to put the box back itself, which the next line checks.
        pane.launchAtLoginToggle()->setChecked(true);
        QVERIFY(!pane.launchAtLoginToggle()->isChecked());
        QVERIFY(!pane.loginItemErrorLabel()->isHidden());
        QVERIFY(pane.loginItemErrorLabel()->text().startsWith(QStringLiteral("Couldn't enable launch at login: ")));
    }

    // Replaces the folder dialog and the grant maker with functions, so the pane's own logic runs
    // without a window to click. A chosen folder always stores its path; the grant stored beside
    // it has to belong to the latest choice or be absent.
    void downloadFolderAndItsGrant()
    {
        TempHome home;
        AppSettings settings(os::UserDefaults::standard());
        DownloadsSettingsPane pane(settings);
        const QString key = QString::fromLatin1(AppSettings::keyDownloadFolderBookmark);
        const QString chosen = home.file(QStringLiteral("Media/Incoming"));
        QDir().mkpath(chosen);
        pane.setChooseFolder([chosen](QWidget*) { return std::optional<QString>(chosen); });

        pane.setMakeBookmark([](const QString&) { return std::optional<QByteArray>("grant"); });
        pane.chooseDownloadFolder();
        QCOMPARE(os::UserDefaults::standard().data(key), QByteArray("grant"));

        // No grant for the next folder: the old one goes, the path stays.
        pane.setMakeBookmark([](const QString&) { return std::nullopt; });
        // The dialog function set above is still in place, so the same folder is chosen a second
        // time. A grant that cannot be made must delete the old key, as otherwise a grant from an
        // earlier choice would stay beside the new path.
        pane.chooseDownloadFolder();
        QVERIFY(!os::UserDefaults::standard().contains(key));
        QCOMPARE(settings.downloadFolderPath(), chosen);
        QCOMPARE(pane.folderLabel()->toolTip(), chosen);

        // A cancelled panel changes nothing.
        pane.setChooseFolder([](QWidget*) { return std::nullopt; });
        pane.chooseDownloadFolder();
        QCOMPARE(settings.downloadFolderPath(), chosen);
    }

    void toolRowsWrapTheirSentences()
    {
        TempHome home;
        ToolSetupModel tools;
        ToolsSettingsPane pane(tools);
        pane.resize(520, 1400);
        pane.show();
        // Row heights are only final once the window is laid out, so the test waits until it is on
        // screen and then polls with QTRY instead of checking once. The 1400 pixels of height keep
        // rows from being squeezed for lack of room.
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // The speech model's sentence is far longer than a narrow row: it
        // takes several lines, and every row is as tall as its text needs.
        ToolRow* model = pane.rowFor(QStringLiteral("whisper-model"));
        QVERIFY(model);
        QTRY_VERIFY(model->detailView()->height() >= 2 * model->detailView()->fontMetrics().height());
        for (const ToolSetupModel::Row& row : tools.rows()) {
            QWidget* detail = pane.rowFor(row.tool.id)->detailView();
            // heightForWidth() gives the height the wrapped text needs at the row's present width;
            // anything less would cut off lines. The tool id is printed on failure to show which
            // row is too small.
            QTRY_VERIFY2(detail->height() >= detail->heightForWidth(detail->width()), qPrintable(row.tool.id));
        }
    }

    // Walks one section through three folder changes in order: a switch with the models left
    // behind, a switch back with a move, and a refused choice. Each step starts from the files and
    // the folder the step before left, so the steps can't be reordered or run alone.
    void modelsStatusAndMove()
    {
        TempHome home;
        ToolSetupModel tools;
        QTRY_VERIFY(!tools.isMigrating()); // old models move into place first
        ToolsSettingsPane pane(tools);
        QVERIFY(pane.rowFor(QStringLiteral("yt-dlp")));
        ModelsFolderSection* section = pane.modelsFolder();
        QCOMPARE(ModelsFolderSection::statusLine(), QStringLiteral("No models stored yet"));
        QVERIFY(section->useDefaultButton()->isHidden());

        const QString oldWhisper = ModelsFolder::defaultURL() + QStringLiteral("/whisper");
        writeModel(oldWhisper, QStringLiteral("ggml-base.bin"), 1'500'000);
        // The text file sits beside the model but must not be counted: the status stays at 1
        // model. Sizes are decimal, so 1,500,000 bytes read as 1.5 MB.
        writeModel(oldWhisper, QStringLiteral("notes.txt"), 10);
        QCOMPARE(ModelsFolderSection::statusLine(), QStringLiteral("1 model \u00B7 1.5 MB"));

        // One file: "1 model (…)"; the answer is "Leave them".
        QString asked;
        section->setConfirmMove([&asked](QWidget*, const QString&, const QString& message) {
            asked = message;
            return false;
        });
        const QString custom = home.file(QStringLiteral("External/models"));
        QDir().mkpath(custom);
        section->setChooseFolder([custom](QWidget*, const std::optional<QString>&) { return std::optional(custom); });
        section->chooseModelsFolder();
        // The folder change isn't finished when chooseModelsFolder() returns, so the test runs the
        // event loop until saving ends before it looks at the question or the folder.
        QTRY_VERIFY_WITH_TIMEOUT(!section->isSaving(), 30000);
        QCOMPARE(asked, QStringLiteral("1 model (1.5 MB) are in the old folder. Moving them avoids downloading them again."));
        QCOMPARE(ModelsFolder::current(), custom);
        QVERIFY(!section->useDefaultButton()->isHidden());
        // Answering no still switches the folder; it only leaves the files where they were. The
        // model left here is counted again in the total at the end of the next step.
        QVERIFY(QFile::exists(oldWhisper + QStringLiteral("/ggml-base.bin")));

        // Back to the default folder: no models there to offer... then move
        // two models across to a custom folder on another drive when one exists.
        writeModel(custom + QStringLiteral("/whisper"), QStringLiteral("ggml-small.bin"), 3'000'000);
        section->setConfirmMove([&asked](QWidget*, const QString&, const QString& message) {
            asked = message;
            return true;
        });
        QSignalSpy finished(section, &ModelsFolderSection::moveFinished);
        // An empty optional stands for the default folder. The question now counts the folder
        // being left, so it names only the 3 MB model in the custom folder and not the 1.5 MB one
        // already at the destination.
        section->switchFolder(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!section->isSaving(), 30000);
        QCOMPARE(asked, QStringLiteral("1 model (3 MB) are in the old folder. Moving them avoids downloading them again."));
        // wait() only notices a signal that arrives while it is waiting. The count covers a move
        // that had already ended during the polling above.
        QVERIFY(finished.wait(30000) || finished.count() == 1);
        QVERIFY(!section->problem());
        QVERIFY(QFile::exists(oldWhisper + QStringLiteral("/ggml-small.bin")));
        QVERIFY(!QFile::exists(custom + QStringLiteral("/whisper/ggml-small.bin")));
        // The moved model joins the one left behind earlier: 1,500,000 + 3,000,000 bytes give 2
        // models and 4.5 MB.
        QCOMPARE(ModelsFolderSection::statusLine(), QStringLiteral("2 models \u00B7 4.5 MB"));
        QCOMPARE(ModelsFolderSection::moveMessage(2, 4'500'000),
                 QStringLiteral("2 models (4.5 MB) are in the old folder. Moving them avoids downloading them again."));

        // A folder that is a file is refused and nothing changes.
        const QString file = home.write(QStringLiteral("plain.txt"), "x");
        section->setChooseFolder([file](QWidget*, const std::optional<QString>&) { return std::optional(file); });
        section->chooseModelsFolder();
        // The refusal is there as soon as chooseModelsFolder() returns, so nothing is polled here.
        // The current folder is still the default one that the step before switched to.
        QCOMPARE(section->problem(), QStringLiteral("That's a file, not a folder."));
        QCOMPARE(ModelsFolder::current(), ModelsFolder::defaultURL());
    }

    // Models left in the default folder move into its "whisper" folder on a
    // worker: the window goes on, the section shows the move and allows no
    // folder change until it ends, and a move stopped part-way is told.
    void oldModelsMoveOffTheWindowThread()
    {
        TempHome home;
        const QString root = ModelsFolder::defaultURL();
        const QString base = writeModel(root, QStringLiteral("ggml-base.bin"), 2000);
        // The semaphore starts with no permits, so a worker stops at acquire() until the test lets
        // it go. It is shared because the function handed to the model keeps a copy, which may
        // outlive this scope.
        auto gate = std::make_shared<QSemaphore>();
        // Runs however the function ends, also after a failed check, so no worker is left waiting
        // at the semaphore.
        const auto open = qScopeGuard([gate] { gate->release(1000); });
        // Only the start is held back; the real migration then runs with the arguments it was
        // given, so the files on disk are moved by the same code the application uses.
        const auto held = [gate](const QString& modelsRoot, const std::function<void(qint64, qint64)>& progress) {
            gate->acquire();
            return WhisperModel::migrateModelsFolderIfNeeded(modelsRoot, progress);
        };
        {
            ToolSetupModel tools(nullptr, held);
            QVERIFY(tools.isMigrating());
            ToolsSettingsPane pane(tools);
            ModelsFolderSection* section = pane.modelsFolder();
            QVERIFY(section->isMoving());
            bool asked = false;
            section->setChooseFolder([&asked](QWidget*, const std::optional<QString>&) {
                asked = true;
                return std::optional<QString>();
            });
            section->chooseModelsFolder();
            // While the move is held, the section must turn the request down before it opens the
            // folder dialog. The flag would be set if the dialog function had been called at all.
            QVERIFY(!asked);
            QVERIFY(QFile::exists(base));
            // One permit lets exactly one acquire() through, so the gate is closed again for the
            // second model further down.
            gate->release();
            QTRY_VERIFY_WITH_TIMEOUT(!tools.isMigrating(), 30000);
            QVERIFY(!section->isMoving());
            QVERIFY(!section->problem());
            QVERIFY(!QFile::exists(base));
            QVERIFY(QFile::exists(root + QStringLiteral("/whisper/ggml-base.bin")));
            QCOMPARE(ModelsFolderSection::statusLine(), QStringLiteral("1 model \u00B7 2 KB"));
        }

        // A folder in the way of one file: the move stops with a sentence,
        // and every model is whole in one of the two folders.
        const QString small = writeModel(root, QStringLiteral("ggml-small.bin"), 20000);
        const QString tiny = writeModel(root, QStringLiteral("ggml-tiny.bin"), 3000);
        // writeModel() creates its folder argument, so this makes a directory with the very name
        // the model file should get. The file inside keeps that directory from being empty.
        writeModel(root + QStringLiteral("/whisper/ggml-small.bin"), QStringLiteral("keep.txt"), 1);
        ToolSetupModel tools(nullptr, held);
        ToolsSettingsPane pane(tools);
        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(!tools.isMigrating(), 30000);
        const QString sentence = pane.modelsFolder()->problem().value_or(QString());
        QVERIFY2(sentence.startsWith(QStringLiteral("Moving the speech models into \u201C") + root
                                     + QStringLiteral("/whisper\u201D stopped. Couldn't move \u201Cggml-small.bin\u201D: ")),
                 qPrintable(sentence));
        QVERIFY2(sentence.endsWith(QStringLiteral(" The others stay in \u201C") + root
                                   + QStringLiteral("\u201D and are still used from there.")),
                 qPrintable(sentence));
        QVERIFY(QFileInfo(small).size() == 20000);
        const bool tinyMoved = QFileInfo(root + QStringLiteral("/whisper/ggml-tiny.bin")).size() == 3000;
        // The order in which the two files are tried isn't fixed, so the small model's failure may
        // come before or after the tiny one's turn. On two bools != is an exclusive or: the tiny
        // model must be complete in one folder and absent from the other. Finding it in both or in
        // neither fails.
        QVERIFY(tinyMoved != QFile::exists(tiny));
        // A section made later still tells it.
        ModelsFolderSection later(tools);
        QCOMPARE(later.problem(), sentence);
    }

    void unavailableFolderAndReadOnlyMove()
    {
        // When run as root, the child has done the whole case and its result is already recorded,
        // so there is nothing left to do here.
        if (ranAsNobody("unavailableFolderAndReadOnlyMove"))
            return;
        TempHome home;
        // A models folder under a folder nobody may write: "Unavailable".
        const QString locked = home.file(QStringLiteral("locked"));
        // The folders must exist before they lose write permission, since nothing can be created
        // inside them afterwards. Mode 0555 still allows listing and entering. The modes go back
        // to 0755 further down, because deleting what is inside a folder needs write permission on
        // it.
        QDir().mkpath(locked + QStringLiteral("/whisper"));
        // The "drive" folder does not exist and cannot be created under the locked parent, much
        // like the mount point of a drive that isn't connected.
        ModelsFolder::setCustom(locked + QStringLiteral("/drive/models"));
        ::chmod(QFile::encodeName(locked + QStringLiteral("/whisper")).constData(), 0555);
        ::chmod(QFile::encodeName(locked).constData(), 0555);
        QCOMPARE(ModelsFolderSection::statusLine(), QStringLiteral("Unavailable \u2014 is the drive connected?"));
        ModelsFolder::setCustom(std::nullopt);

        // A move into a read-only folder fails with a sentence; every model stays.
        const QString from = ModelsFolder::defaultURL() + QStringLiteral("/whisper");
        writeModel(from, QStringLiteral("a.bin"), 2000);
        writeModel(from, QStringLiteral("b.bin"), 2000);
        ToolSetupModel tools;
        QTRY_VERIFY(!tools.isMigrating()); // old models move into place first
        ModelsFolderSection section(tools);
        QSignalSpy finished(&section, &ModelsFolderSection::moveFinished);
        // Skips the dialogs and hands over a ready-made move. The last two values match the files
        // written above: 2 models of 2000 bytes each, 4000 bytes in all.
        section.performMove({QUuid::createUuid(), from, locked + QStringLiteral("/whisper"), 2, 4000});
        QVERIFY(section.isMoving());
        QVERIFY(finished.wait(30000) || finished.count() == 1);
        QVERIFY(!section.isMoving());
        QVERIFY(section.problem());
        QVERIFY(section.problem()->startsWith(QStringLiteral("Couldn't move the models: Couldn't move “")));
        QVERIFY(section.problem()->endsWith(QStringLiteral("Permission denied")));
        // Both originals must still be there and nothing may count as a model at the destination,
        // so a failed move leaves no model lost or doubled.
        QCOMPARE(ModelsFolder::modelFiles(from).size(), 2);
        QVERIFY(ModelsFolder::modelFiles(locked + QStringLiteral("/whisper")).isEmpty());
        ::chmod(QFile::encodeName(locked + QStringLiteral("/whisper")).constData(), 0755);
        ::chmod(QFile::encodeName(locked).constData(), 0755);

        // Across drives, a copy whose original cannot be removed is reported
        // and not counted as moved.
        const QString otherDrive = QStringLiteral("/dev/shm");
        struct stat a {};
        struct stat b {};
        // Different device numbers mean different filesystems, where a rename can't work and a
        // file has to be copied and then deleted. On a single filesystem the step under test would
        // not occur, so the case is skipped. The numbers are compared only after both stat() calls
        // have succeeded.
        if (::stat("/dev/shm", &b) != 0 || ::stat(QFile::encodeName(from).constData(), &a) != 0 || a.st_dev == b.st_dev)
            QSKIP("No second drive (/dev/shm) to move across.");
        QTemporaryDir target(otherDrive + QStringLiteral("/corvane-test-XXXXXX"));
        QVERIFY(target.isValid());
        ::chmod(QFile::encodeName(from).constData(), 0555);
        // With the source folder read-only its files can still be read and copied, but removing a
        // name needs write permission on the folder. The copy thus works and the delete fails. The
        // mode is restored before the checks, because a failed QVERIFY returns at once.
        const auto result = ModelsFolder::moveModels(from, target.path());
        ::chmod(QFile::encodeName(from).constData(), 0755);
        QVERIFY(!result);
        QVERIFY(result.error().startsWith(QStringLiteral("Copied “")));
        QVERIFY(result.error().contains(QStringLiteral("couldn't remove it from the old one")));
    }

    // Last: the application's shared objects outlive this test's home.
    void settingsOpensFromTheRailAndTheMenu()
    {
        TempHome home;
        // Past the first-run sheets, so nothing stands in the way.
        os::UserDefaults::standard().set(QStringLiteral("policyAccepted"), true);
        os::UserDefaults::standard().set(QStringLiteral("toolSetupPromptDone"), true);
        // Declared after the home, so the application is destroyed while its folder still exists.
        CorvaneApp app;
        QMainWindow* window = app.mainWindow();
        // Looks for a visible settings window among all top-level widgets, so a closed one counts
        // as gone even if its object is kept. The cast on the null pointer gives both returns the
        // same type, which the lambda needs to deduce its result.
        const auto shownSettings = [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (qobject_cast<SettingsView*>(w) && w->isVisible())
                    return qobject_cast<SettingsView*>(w);
            }
            return static_cast<SettingsView*>(nullptr);
        };
        auto* shell = qobject_cast<WorkspaceShellView*>(window->centralWidget());
        QVERIFY(shell);
        QAbstractButton* gear = shell->rail()->settingsButton();
        QVERIFY(!gear->isHidden());
        gear->click();
        QTRY_VERIFY(shownSettings());
        shownSettings()->close();
        QVERIFY(!shownSettings());

        QAction* command = nullptr;
        // The search is recursive, so it also finds actions inside the menus. The command is
        // picked by its shortcut, which makes the check of its text below a separate one.
        for (QAction* action : window->menuBar()->findChildren<QAction*>()) {
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Comma))
                command = action;
        }
        QVERIFY(command);
        QCOMPARE(command->text(), QStringLiteral("Settings\u2026"));
        command->trigger();
        QTRY_VERIFY(shownSettings());
        QCOMPARE(shownSettings()->width(), 540);
        // Handles events still queued after the window opened while the application and its home
        // both exist.
        QCoreApplication::processEvents();
    }
};

// Creates the QApplication that widgets need and runs the cases in declaration order, or just
// those named on the command line, which the rerun as "nobody" relies on. The .moc file has to be
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(SettingsWindowTests)
#include "SettingsWindowTests.moc"
