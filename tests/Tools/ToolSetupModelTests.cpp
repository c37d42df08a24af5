/*
 * Exercises the model behind the tool list: which status a row gets from the lookup, how a version
 * probe changes it later, and what an installation does to it. A row is filled as soon as the
 * model is made, while versions come from child processes, so tests check the first directly and
 * wait for the second with the event loop running. Folder settings therefore have to be in place
 * before a model is created. Most tests cut the search down to a temporary home; two use the tools
 * installed on the machine.
 */
#include "ToolFixtures.h"
#include "TestHttpServer.h"

#include "OS/ChildProcess.h"
#include "OS/UserDefaults.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ModelsFolder.h"
#include "Tools/ToolInstaller.h"
#include "Tools/ToolSetupModel.h"
#include "OS/StartupHold.h"
#include "Tools/ToolSources.h"
#include "Tools/YTDLPToolLocator.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimeZone>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ToolFixtures;

namespace {
using Kind = ToolSetupModel::Status::Kind;

// A stand-in yt-dlp that prints a chosen version, as the real one does.
QString versionScript(const QString& path, const QString& version)
{
    // The version goes unescaped between single quotes in the script, so it must not contain one
    // itself.
    return writeFile(path, "#!/bin/sh\necho '" + version.toUtf8() + "'\n", true);
}

// Refers to the row inside the model, so the tests look it up again after a refresh rather than
// keep it. An unknown id ends the whole run, because qFatal aborts; that is also why no return
// follows it.
const ToolSetupModel::Row& rowOf(const ToolSetupModel& model, const QString& id)
{
    for (const auto& row : model.rows()) {
        if (row.tool.id == id)
            return row;
    }
    qFatal("no row %s", qPrintable(id));
}
} // namespace

class ToolSetupModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_sandbox = std::make_unique<ToolSandbox>();
        // Borrowed from the sandbox and valid until cleanup destroys it; the next init sets it
        // anew.
        m_home = &m_sandbox->home;
    }
    void cleanup() { m_sandbox.reset(); }

    void nothingInstalledAnywhere()
    {
        isolateFromSystem();
        ToolSetupModel model;
        // Five downloadable or packaged programs, whisper-cli and the whisper-model row make
        // seven. A tool added to the catalogue changes this count.
        QCOMPARE(model.rows().size(), 7);
        for (const auto& row : model.rows())
            QVERIFY2(row.status.kind == Kind::missing, qPrintable(row.tool.id));
        QVERIFY(model.hasMissingTools());
        QCOMPARE(rowOf(model, "whisper-cli").tool.manualHint.value(),
                 QStringLiteral("No official Linux build to download — build whisper.cpp and put whisper-cli in ~/.local/bin"));
    }

    // Runs without isolation, so it needs these five tools in /usr/bin of the machine.
    void debianToolsAreFoundWithVersions()
    {
        ToolSetupModel model;
        for (const QString id : {"yt-dlp", "ffmpeg", "ffprobe", "rclone", "exiftool"}) {
            const auto& status = rowOf(model, id).status;
            // A packaged yt-dlp may be old enough to count as outdated, depending on the day the
            // test runs, so both kinds pass.
            QVERIFY2(status.kind == Kind::found || status.kind == Kind::outdated, qPrintable(id));
            QCOMPARE(status.source, QStringLiteral("system"));
            QCOMPARE(status.path, QStringLiteral("/usr/bin/") + id);
        }
        // Each version arrives when its own probe ends, in no fixed order, so the wait covers all
        // five together.
        QTRY_VERIFY_WITH_TIMEOUT(!model.versionOf("ffmpeg").isEmpty() && !model.versionOf("rclone").isEmpty() &&
                                     !model.versionOf("exiftool").isEmpty() && !model.versionOf("yt-dlp").isEmpty() &&
                                     !model.versionOf("ffprobe").isEmpty(),
                                 15000);
        QVERIFY(model.versionOf("exiftool").at(0).isDigit());
        QVERIFY(model.versionOf("rclone").startsWith('v'));

        // whisper-cli is not packaged; install-deps builds it into
        // /usr/local/bin, and a build put in an earlier searched folder wins.
        if (QFileInfo::exists("/usr/local/bin/whisper-cli"))
            QCOMPARE(rowOf(model, "whisper-cli").status.path, QStringLiteral("/usr/local/bin/whisper-cli"));
        else
            QCOMPARE(rowOf(model, "whisper-cli").status.kind, Kind::missing);
        const QString built = copyProgram(m_home->file(".local/bin/whisper-cli"));
        // The model looked for whisper-cli when it was made; the new copy shows up after another
        // lookup.
        model.refresh();
        QCOMPARE(rowOf(model, "whisper-cli").status, ToolSetupModel::Status::found(built, "system"));
    }

    void heldProbesStartWhenReleased()
    {
        // While held, rows are found but no tool is started; releasing runs
        // the probes of every model made or refreshed meanwhile.
        os::StartupHold::hold();
        // A failing check returns from the function early, and the hold would then stay on for
        // later tests. The guard releases it in that case.
        auto release = qScopeGuard([] { os::StartupHold::release(); });
        ToolSetupModel model;
        model.refresh();
        QCOMPARE(rowOf(model, "rclone").status.path, QStringLiteral("/usr/bin/rclone"));
        // Gives a start that was merely queued the chance to happen, so that finding no child
        // process below means something.
        QCoreApplication::processEvents();
        QVERIFY(model.findChildren<os::ChildProcess*>().isEmpty());
        QVERIFY(model.versionOf("rclone").isEmpty());
        // Dismissed before the release by hand, so that one hold is matched by exactly one
        // release.
        release.dismiss();
        os::StartupHold::release();
        QTRY_VERIFY_WITH_TIMEOUT(!model.versionOf("rclone").isEmpty() && !model.versionOf("ffmpeg").isEmpty(), 30000);
    }

    // The word follows from the folder a program is found in: the app's own folder gives
    // "app-managed", the bundled one "bundled", a fixed folder "system".
    void sourceWords()
    {
        isolateFromSystem();
        const QString own = copyProgram(ManagedToolPaths::appBinFolder() + "/yt-dlp");
        const QString whisper = copyProgram(ManagedToolPaths::appBinFolder() + "/whisper-cli");
        const QString bundled = m_home->path() + "/bundle";
        ManagedToolPaths::setBundledBinFolderOverride(bundled);
        const QString shipped = copyProgram(bundled + "/rclone");
        const QString local = copyProgram(m_home->file("sys-b/ffmpeg"));
        // sys-a is searched before sys-b, so a plain search would find this ffprobe. The row stays
        // missing because ffmpeg comes from sys-b and the two must share a folder.
        copyProgram(m_home->file("sys-a/ffprobe")); // not beside ffmpeg: not used
        ToolSetupModel model;
        QCOMPARE(rowOf(model, "yt-dlp").status, ToolSetupModel::Status::found(own, "app-managed"));
        QCOMPARE(rowOf(model, "whisper-cli").status, ToolSetupModel::Status::found(whisper, "app-managed"));
        QCOMPARE(rowOf(model, "rclone").status, ToolSetupModel::Status::found(shipped, "bundled"));
        QCOMPARE(rowOf(model, "ffmpeg").status, ToolSetupModel::Status::found(local, "system"));
        QCOMPARE(rowOf(model, "ffprobe").status.kind, Kind::missing);
    }

    void ytdlpAge_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("outdated");
        QTest::newRow("old date") << "2024.01.01" << true;
        // The fourth part is a build number; the first three still give the date.
        QTest::newRow("old date with build number") << "2024.01.01.1" << true;
        // Without a date there is no age, so the copy counts as found rather than outdated.
        QTest::newRow("not a date") << "stable" << false;
        // Worked out from today, so that this row does not grow old with the test.
        QTest::newRow("recent") << QDateTime::currentDateTimeUtc().addDays(-10).toString("yyyy.MM.dd") << false;
    }
    void ytdlpAge()
    {
        QFETCH(QString, version);
        QFETCH(bool, outdated);
        isolateFromSystem();
        const QString path = versionScript(ManagedToolPaths::appBinFolder() + "/yt-dlp", version);
        ToolSetupModel model;
        QTRY_COMPARE_WITH_TIMEOUT(model.versionOf("yt-dlp").isEmpty(), false, 10000);
        // The version may be set before the status that depends on it; this lets waiting events
        // run before the row is read.
        QCoreApplication::processEvents();
        const auto& status = rowOf(model, "yt-dlp").status;
        if (!outdated) {
            QCOMPARE(status, ToolSetupModel::Status::found(path, "app-managed"));
            return;
        }
        // Whole days since midnight UTC, rounded down. For example, noon on 1 March 2024 is 60.5
        // days after 1 January and gives 60, which the note below turns into 60 / 30 = 2 months.
        const int age = int(QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc())
                                .secsTo(QDateTime::currentDateTimeUtc()) / 86400);
        QCOMPARE(status, ToolSetupModel::Status::outdated(path, "app-managed", version, age));
        QCOMPARE(ToolSetupModel::versionNote(version, status.ageDays),
                 QStringLiteral("Version %1 is about %2 months old — YouTube blocks downloads from out-of-date "
                                "copies. Update to fix it.")
                     .arg(version)
                     .arg(age / 30));
    }

    // The verdict of a probed file stands across a refresh, so no view shows
    // an out-of-date copy as fine while its probe runs again; a new file at
    // the same place is judged afresh.
    void refreshKeepsTheVerdictOfTheSameFile()
    {
        isolateFromSystem();
        const QString path = versionScript(ManagedToolPaths::appBinFolder() + "/yt-dlp", "2023.03.04");
        ToolSetupModel model;
        // Waits for the status itself, because the row reads as found until the probe has reported
        // the old date.
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(model, "yt-dlp").status.kind, Kind::outdated, 10000);
        QCOMPARE(model.outdatedTools().size(), 1);
        QCOMPARE(model.outdatedTools().first().second,
                 ToolSetupModel::versionNote("2023.03.04", rowOf(model, "yt-dlp").status.ageDays));

        model.refresh();
        // Compared at once, without waiting: the verdict must already be there when refresh
        // returns, before a new probe can answer.
        QCOMPARE(rowOf(model, "yt-dlp").status.kind, Kind::outdated);
        QCOMPARE(rowOf(model, "yt-dlp").status.path, path);

        const QString recent = QDateTime::currentDateTimeUtc().addDays(-3).toString("yyyy.MM.dd");
        QFile::remove(path);
        // Both dates have ten characters, so a plain rewrite would leave the size unchanged. The
        // two spaces make the script two bytes longer, and the version compared below shows that
        // they are trimmed from the output.
        versionScript(path, recent + "  "); // another size: another file
        model.refresh();
        // Also checked without waiting: the old verdict must be gone right after the refresh, not
        // just once the new probe ends.
        QCOMPARE(rowOf(model, "yt-dlp").status, ToolSetupModel::Status::found(path, "app-managed"));
        QTRY_COMPARE_WITH_TIMEOUT(model.versionOf("yt-dlp"), recent, 10000);
        QCOMPARE(rowOf(model, "yt-dlp").status, ToolSetupModel::Status::found(path, "app-managed"));
        QVERIFY(model.outdatedTools().isEmpty());
    }

    void versionNote_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<QString>("ageText");
        // The wording changes at 60 days. From there months are age / 30 rounded down, so 89 still
        // gives 2 and 90 gives 3.
        QTest::newRow("59") << 59 << "59 days old";
        QTest::newRow("60") << 60 << "about 2 months old";
        QTest::newRow("89") << 89 << "about 2 months old";
        QTest::newRow("90") << 90 << "about 3 months old";
        QTest::newRow("120") << 120 << "about 4 months old";
    }
    void versionNote()
    {
        QFETCH(int, age);
        QFETCH(QString, ageText);
        QCOMPARE(ToolSetupModel::versionNote("2024.01.01", age),
                 "Version 2024.01.01 is " + ageText +
                     " — YouTube blocks downloads from out-of-date copies. Update to fix it.");
    }

    void shortVersion_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("version");
        // In each row the expected word is the first one starting with a digit, or with v and a
        // digit. Here "version" starts with v but has no digit after it, and the years 2000-2024
        // come too late to be picked.
        QTest::newRow("ffmpeg") << "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers"
                                << "5.1.6-0+deb12u1";
        QTest::newRow("rclone") << "rclone v1.60.1-DEV" << "v1.60.1-DEV";
        QTest::newRow("yt-dlp") << "2023.03.04" << "2023.03.04";
        QTest::newRow("exiftool") << "12.57" << "12.57";
        // The words before the number, brackets included, are skipped.
        QTest::newRow("coreutils") << "true (GNU coreutils) 9.1" << "9.1";
    }
    void shortVersion()
    {
        QFETCH(QString, line);
        QFETCH(QString, version);
        QCOMPARE(ToolSetupModel::shortVersion(line), version);
    }

    void speechModelRow()
    {
        isolateFromSystem();
        const QString whisperFolder = ModelsFolder::defaultURL() + "/whisper";
        // The label comes from the file name, so four bytes are enough to stand for a model.
        writeFile(whisperFolder + "/ggml-base.bin", "GGUF");
        const QString small = writeFile(whisperFolder + "/ggml-small.bin", "GGUF");
        {
            // Small is preferred to Base, and "+1 more" counts the one not shown. The block ends
            // this model's life before the folder changes, so that the next one is built with the
            // new setting.
            ToolSetupModel model;
            QCOMPARE(rowOf(model, "whisper-model").status,
                     ToolSetupModel::Status::found(small, "Small · app-managed · +1 more"));
        }
        const QString chosen = m_home->path() + "/chosen";
        ModelsFolder::setCustom(chosen);
        const QString turbo = writeFile(chosen + "/whisper/ggml-large-v3-turbo-q5_0.bin", "GGUF");
        // A model left directly in the default folder moves to the chosen one
        // when the model is created.
        const QString leftOver = writeFile(ModelsFolder::defaultURL() + "/ggml-large-v3-q5_0.bin", "GGUF");
        {
            ToolSetupModel model;
            // The move goes on after the constructor returns, so the row is final only when it has
            // ended.
            QTRY_VERIFY(!model.isMigrating()); // old models move into place first
            QVERIFY(!QFileInfo::exists(leftOver));
            // Large v3 has been moved into the whisper subfolder and is preferred to the turbo
            // model there, which is the "+1 more". Base and Small in the default folder are no
            // longer counted.
            QCOMPARE(rowOf(model, "whisper-model").status,
                     ToolSetupModel::Status::found(chosen + "/whisper/ggml-large-v3-q5_0.bin",
                                                   "Large v3 (best quality) · chosen folder · +1 more"));
        }
        QVERIFY(QFileInfo::exists(turbo));
        // A path in neither the default nor the chosen folder is labelled "system".
        QCOMPARE(ToolSetupModel::modelSourceLabel(m_home->file(".cache/whisper/ggml-base.bin")), QString("system"));
    }

    void speechModelFolderNotWritable()
    {
        isolateFromSystem();
        QString locked = m_home->path() + "/locked";
        QDir().mkpath(locked);
        ::chmod(QFile::encodeName(locked).constData(), 0555);
        // Write permission has to come back before the sandbox is removed, and also after a failed
        // check. The path is built anew because locked may point to /proc/sys by then.
        auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(m_home->path() + "/locked").constData(), 0755); });
        if (::access(QFile::encodeName(locked).constData(), W_OK) == 0) {
            // Permissions do not stop root; a read-only kernel folder does.
            locked = QStringLiteral("/proc/sys");
            if (::access("/proc/sys", W_OK) == 0)
                QSKIP("no folder here is read-only for this user");
        }
        // The models folder does not exist yet, and its parent forbids creating it. The row must
        // say so and name the full path, instead of reporting the model as missing.
        ModelsFolder::setCustom(locked + "/models");
        ToolSetupModel model;
        QCOMPARE(rowOf(model, "whisper-model").status,
                 ToolSetupModel::Status::unavailable("Models folder unavailable — " + locked + "/models"));
    }

    void installsAndFailures()
    {
        isolateFromSystem();
        TestHttpServer server;
        // Sends the ffmpeg download to the local server; it has to be set before install is
        // called.
        os::UserDefaults::standard().set(ToolSources::keyFFmpegHost, server.url(QString()).toString());
        // The download path contains the processor's name, so it is derived from the running
        // machine and the route matches on each supported one.
        const QString arch = ToolInstaller::processorWord(ToolInstaller::machineName()).value();
        const QString ffmpegPath = "/redirect/latest/linux/" + arch + "/release/ffmpeg.zip";
        // A slow answer keeps the installation running while we look at it.
        auto slow = TestHttpServer::Response::withStatus(404, "gone");
        slow.delayBeforeHeadersMs = 400;
        server.route(ffmpegPath, slow);

        ToolSetupModel model;
        QSignalSpy busy(&model, &ToolSetupModel::busyChanged);
        model.install("ffmpeg");
        QVERIFY(model.isBusy());
        // The row changes within the install call itself, before any answer from the server, so
        // progress starts at 0.
        QCOMPARE(rowOf(model, "ffmpeg").status, ToolSetupModel::Status::downloading(0));
        // A second install of the same tool is refused, and a refresh keeps the row.
        model.install("ffmpeg");
        model.refresh();
        QCOMPARE(rowOf(model, "ffmpeg").status.kind, Kind::downloading);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isBusy(), 10000);
        // One request in total proves that the second install did not start another download.
        QCOMPARE(server.requestCount(ffmpegPath), 1);
        QCOMPARE(rowOf(model, "ffmpeg").status, ToolSetupModel::Status::failed("Download failed: HTTP 404"));

        // Tools without a download source fail plainly.
        model.install("whisper-cli");
        QTRY_VERIFY_WITH_TIMEOUT(!model.isBusy(), 10000);
        QCOMPARE(rowOf(model, "whisper-cli").status,
                 ToolSetupModel::Status::failed("The download source is misconfigured."));
        // Each of the two installations turns busy on and off once, which makes 4. The refused
        // second ffmpeg install adds nothing.
        QCOMPARE(busy.count(), 4);
        // A failure lasts until the next refresh, which looks for the program again and finds
        // none.
        model.refresh();
        QCOMPARE(rowOf(model, "ffmpeg").status.kind, Kind::missing);
    }

private:
    // Only the temporary HOME's folders are searched.
    void isolateFromSystem()
    {
        m_sandbox->isolate(
            QStringList{m_home->file("bin"), m_home->file(".local/bin"), m_home->file("sys-a"), m_home->file("sys-b")});
    }

    std::unique_ptr<ToolSandbox> m_sandbox;
    TempHome* m_home = nullptr;
};

// Runs with a QCoreApplication and no display. Its event loop is what delivers probe results and
// server answers while a test waits.
QTEST_GUILESS_MAIN(ToolSetupModelTests)
#include "ToolSetupModelTests.moc"
