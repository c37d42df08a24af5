#include "ToolFixtures.h"

#include "OS/UserDefaults.h"
#include "Settings/UI/ModelsFolderSection.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "Tools/ModelsFolder.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ToolSetupModel.h"
#include "Tools/UI/ToolRow.h"
#include "Tools/UI/ToolSetupView.h"
#include "Tools/YTDLPToolLocator.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

class ToolSetupViewTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_sandbox = std::make_unique<ToolFixtures::ToolSandbox>();
        m_home = &m_sandbox->home;
    }
    void cleanup() { m_sandbox.reset(); }

    void everythingMissing()
    {
        m_sandbox->isolate(QStringList{m_home->file("bin")});
        ToolSetupModel model;
        bool done = false;
        ToolSetupView view(model, [&] { done = true; });
        view.show();
        for (const auto& row : model.rows()) {
            ToolRow* shown = view.rowFor(row.tool.id);
            if (row.tool.id == "whisper-cli") {
                QCOMPARE(shown->trailingText(), QString("manual"));
                QCOMPARE(shown->detailText(), *row.tool.manualHint);
            } else {
                QCOMPARE(shown->trailingText(), QString("Install"));
                QCOMPARE(shown->detailText(), row.tool.purpose);
            }
            QCOMPARE(shown->iconSymbol(), QString("circle.dashed"));
        }
        QVERIFY(view.setUpButton()->isVisible());
        // Before the one click that starts it, the large download is said.
        QCOMPARE(view.downloadNote(), QStringLiteral("This includes the speech model, a download of about 574 MB."));
        QVERIFY(!view.showsEverythingReady());
        QCOMPARE(view.doneButton()->buttonStyle(), QORButtonStyle::secondary);

        // A running installation: progress, and the set-up button waits.
        model.install("whisper-cli"); // fails at once: no source
        model.updateProgress("ffmpeg", 0.427);
        QCOMPARE(view.rowFor("ffmpeg")->detailText(), QString("Downloading from the official source…"));
        QCOMPARE(view.rowFor("ffmpeg")->trailingText(), QString("42%"));
        QTRY_COMPARE(view.rowFor("whisper-cli")->trailingText(), QString("Retry"));
        QCOMPARE(view.rowFor("whisper-cli")->detailText(), QString("The download source is misconfigured."));
        QCOMPARE(view.rowFor("whisper-cli")->iconSymbol(), QString("exclamationmark.triangle.fill"));

        QTest::mouseClick(view.doneButton(), Qt::LeftButton);
        QVERIFY(done);
    }

    // The sheet checks the tools again each time it opens; an out-of-date
    // copy keeps its warning and note meanwhile, never a green tick.
    void anOutdatedCopyKeepsItsWarningWhenTheSheetOpens()
    {
        m_sandbox->isolate(QStringList{m_home->file("bin")});
        // A copy that answers only once let: until then its row is being
        // checked, with no tick.
        const QString gate = m_home->file("answer-now");
        ToolFixtures::writeFile(ManagedToolPaths::appBinFolder() + "/yt-dlp",
                                "#!/bin/sh\nwhile [ ! -e '" + gate.toUtf8() + "' ]; do sleep 0.05; done\necho 2023.03.04\n",
                                true);
        ToolSetupModel model;
        {
            ToolSetupView first(model, [] {});
            first.show();
            QVERIFY(model.isCheckingVersion("yt-dlp"));
            QCOMPARE(first.rowFor("yt-dlp")->iconSymbol(), QString());
            QCOMPARE(first.rowFor("yt-dlp")->trailingText(), QString("checking…"));
            ToolFixtures::writeFile(gate, "");
            QTRY_COMPARE_WITH_TIMEOUT(first.rowFor("yt-dlp")->iconSymbol(), QString("exclamationmark.triangle.fill"),
                                      10000);
        }
        QCOMPARE(model.outdatedTools().size(), 1);
        ToolSetupView view(model, [] {});
        view.show(); // refreshes the model
        ToolRow* row = view.rowFor("yt-dlp");
        QCOMPARE(row->iconSymbol(), QString("exclamationmark.triangle.fill"));
        QVERIFY2(row->detailText().startsWith("Version 2023.03.04 is about "), qPrintable(row->detailText()));
        QCOMPARE(row->trailingText(), QString("Update"));
    }

    void debianToolsShowFoundWithVersions()
    {
        ToolSetupModel model;
        ToolSetupView view(model, [] {});
        view.show();
        for (const QString id : {"yt-dlp", "ffmpeg", "ffprobe", "rclone", "exiftool"}) {
            ToolRow* row = view.rowFor(id);
            QVERIFY2(row->detailText() == "system · /usr/bin/" + id || row->trailingText() == "Update", qPrintable(id));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!model.versionOf("ffmpeg").isEmpty() && !model.versionOf("exiftool").isEmpty() &&
                                     !model.versionOf("yt-dlp").isEmpty(),
                                 15000);
        // install-deps builds whisper-cli into /usr/local/bin; without it the row asks for a manual build.
        if (QFileInfo::exists("/usr/local/bin/whisper-cli"))
            QCOMPARE(view.rowFor("whisper-cli")->detailText(), QString("system · /usr/local/bin/whisper-cli"));
        else
            QCOMPARE(view.rowFor("whisper-cli")->trailingText(), QString("manual"));

        const QString screens = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
        if (!screens.isEmpty()) {
            // Debian's yt-dlp is older than the age limit: it shows as outdated.
            QTRY_VERIFY_WITH_TIMEOUT(!model.versionOf("rclone").isEmpty() && !model.versionOf("yt-dlp").isEmpty(),
                                     15000);
            QTRY_COMPARE_WITH_TIMEOUT(view.rowFor("yt-dlp")->iconSymbol(), QString("exclamationmark.triangle.fill"), 15000);
            view.resize(view.sizeHint());
            QCoreApplication::processEvents();
            QVERIFY(view.grab().save(screens + "/tool-setup.png"));
        }

        // An app-managed copy offers an update.
        const QString own = ManagedToolPaths::appBinFolder() + "/rclone";
        ToolFixtures::copyProgram(own);
        model.refresh();
        QCOMPARE(view.rowFor("rclone")->detailText(), "app-managed · " + own);
        QCOMPARE(view.rowFor("rclone")->trailingText(), QString("Update"));
        QCOMPARE(view.rowFor("rclone")->button()->buttonStyle(), QORButtonStyle::tertiary);

        // Nothing missing any more: the bar says so and Done becomes primary.
        QVERIFY(view.setUpButton()->isVisible());
        const QString whisper = m_home->file(".local/bin/whisper-cli");
        ToolFixtures::copyProgram(whisper);
        QFile speechModel(m_home->file(".cache/whisper/ggml-base.bin"));
        QDir().mkpath(QFileInfo(speechModel).absolutePath());
        QVERIFY(speechModel.open(QIODevice::WriteOnly));
        speechModel.close();
        model.refresh();
        QVERIFY(view.showsEverythingReady());
        QVERIFY(!view.setUpButton()->isVisible());
        QCOMPARE(view.doneButton()->buttonStyle(), QORButtonStyle::primary);
        QCOMPARE(view.rowFor("whisper-model")->detailText(), "Base · system · " + speechModel.fileName());
        QCOMPARE(view.rowFor("whisper-model")->trailingText(), QString("Update"));
    }

    void modelsFolderFailuresAreSaid();
    void aHeldSettingsFileNeverStopsAFolderSwitch();

    void sourcesNoteNamesTheFolder()
    {
        QCOMPARE(ToolSetupView::sourcesNote(),
                 QString("Sources: yt-dlp (GitHub official) · ffmpeg/ffprobe (ffmpeg.martin-riedl.de official builds) · "
                         "exiftool (official repo). Installed to ~/.local/share/Corvane/bin. Tools already on your "
                         "computer are used as-is."));
    }

private:
    std::unique_ptr<ToolFixtures::ToolSandbox> m_sandbox;
    TempHome* m_home = nullptr;
};

// Another process holding the settings file (a --backup- verb, a slow home
// folder) never holds the window: the choice shows as being saved, and the
// old folder stays in use until the file has the new one.
void ToolSetupViewTests::aHeldSettingsFileNeverStopsAFolderSwitch()
{
    ToolSetupModel tools;
    QTRY_VERIFY(!tools.isMigrating()); // old models move into place first
    ModelsFolderSection section(tools);
    const QString defaultRoot = ModelsFolder::defaultURL();
    const QString custom = m_home->file("External/models");
    QDir().mkpath(custom);
    ToolFixtures::writeFile(defaultRoot + "/whisper/ggml-base.bin", QByteArray(1'500'000, 'g'));
    QString asked;
    section.setConfirmMove([&asked](QWidget*, const QString&, const QString& message) {
        asked = message;
        return false;
    });
    const QString file = os::UserDefaults::standardFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    {
        QLockFile held(file + ".lock");
        QVERIFY(held.tryLock(0));
        section.switchFolder(custom);
        // Back at once, with the write still waiting for the lock.
        QVERIFY(section.isSaving());
        QCOMPARE(section.problem(), std::nullopt);
        QCOMPARE(ModelsFolder::current(), defaultRoot);
        QCOMPARE(section.statusLabel()->text(), QString("Saving this choice…"));
        QVERIFY(asked.isEmpty());
        // Nothing starts a second switch meanwhile.
        QVERIFY(!section.useDefaultButton()->isEnabled() || section.useDefaultButton()->isHidden());
        const QString screens = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
        if (!screens.isEmpty()) {
            for (const auto& [scheme, name] : {std::pair{QORColorScheme::dark, "dark"}, std::pair{QORColorScheme::light, "light"}}) {
                QORAppearanceState::instance().setOverride(scheme);
                qApp->setPalette(QORTheme::palette(scheme));
                section.resize(560, section.sizeHint().height());
                QCoreApplication::processEvents();
                QVERIFY(section.grab().save(screens + "/models-folder-saving-" + name + ".png"));
            }
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!section.isSaving(), 30000);
    QCOMPARE(section.problem(), std::nullopt);
    QCOMPARE(ModelsFolder::current(), custom);
    QCOMPARE(os::UserDefaults(file).string(ModelsFolder::keyRootDirectory), std::optional<QString>(custom));
    // The move is offered once the new folder is in use.
    QCOMPARE(asked, QString("1 model (1.5 MB) are in the old folder. Moving them avoids downloading them again."));
}

void ToolSetupViewTests::modelsFolderFailuresAreSaid()
{
    ToolSetupModel tools;
    QTRY_VERIFY(!tools.isMigrating()); // old models move into place first
    ModelsFolderSection section(tools);
    const QString defaultRoot = ModelsFolder::defaultURL();
    const QString custom = m_home->file("External/models");
    QDir().mkpath(custom);

    // A settings file that cannot be written: the old folder stays, and the page says so.
    const QString defaults = os::UserDefaults::standardFilePath();
    QVERIFY(os::UserDefaults::standard().waitForPendingWrites());
    QFile::remove(defaults);
    QVERIFY(QDir().mkpath(defaults));
    section.switchFolder(custom);
    QTRY_VERIFY_WITH_TIMEOUT(!section.isSaving(), 30000);
    QCOMPARE(section.problem().value_or(""),
             QString::fromUtf8("Couldn't switch the models folder: the settings file could not be written. Corvane "
                               "keeps using “%1”.")
                 .arg(defaultRoot));
    QCOMPARE(ModelsFolder::current(), defaultRoot);
    QVERIFY(QDir(defaults).removeRecursively());

    // A move that fails midway names the reason and goes back to the folder
    // that still holds the model, so nothing offers to download it again.
    const QString small = m_home->file("small");
    QVERIFY(QDir().mkpath(small));
    if (::getuid() != 0 || QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", small}) != 0)
        QSKIP("needs to mount a small file system (root)");
    auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", small}); });
    ToolFixtures::writeFile(defaultRoot + "/whisper/ggml-base.bin", QByteArray(3 << 20, 'g'));
    section.setConfirmMove([](QWidget*, const QString&, const QString&) { return true; });
    QSignalSpy finished(&section, &ModelsFolderSection::moveFinished);
    section.switchFolder(small);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(section.problem().value_or(""),
             QString::fromUtf8("Couldn't move the models: Couldn't copy “ggml-base.bin” to the new folder: The drive "
                               "is full. Corvane keeps using “%1”, which still holds them.")
                 .arg(defaultRoot));
    QCOMPARE(ModelsFolder::current(), defaultRoot);
    QVERIFY(!ModelsFolder::isCustom());
    QCOMPARE(QFileInfo(defaultRoot + "/whisper/ggml-base.bin").size(), qint64(3 << 20));
}

QTEST_MAIN(ToolSetupViewTests)
#include "ToolSetupViewTests.moc"
