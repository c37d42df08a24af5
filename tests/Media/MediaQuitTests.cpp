#include "ProcessWatch.h"
#include "MediaTestSupport.h"
#include "TempHome.h"

#include "Media/MediaConvertModel.h"
#include "OS/TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// Ignores TERM, records its pid, writes its output and hangs: only the kill
// that follows TERM ends it.
const QByteArray hangingFFmpeg = R"(#!/bin/sh
for a in "$@"; do out="$a"; done
trap '' TERM
printf x > "$out"
echo $$ > "$MEDIA_MARKS/ffmpeg.pid"
sleep 60
exit 0
)";


// The child side: the application's own quit path with one conversion running.
int runConvertingApplication(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    os::handleTerminationSignals();
    MediaConvertModel model;
    model.appendJobs({QString::fromLocal8Bit(argv[2])});
    model.convertAll();
    return app.exec();
}

} // namespace

class MediaQuitTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Logout sends SIGTERM: the application quits in order, so ffmpeg is not
    // left running and its working file is gone.
    void terminationSignalStopsTheConversion()
    {
        TempHome home;
        const QString folder = home.file("media");
        const QString marks = home.file("marks");
        QDir().mkpath(folder);
        QDir().mkpath(marks);
        qputenv("MEDIA_MARKS", QFile::encodeName(marks));
        MediaTestSupport::installStandIn("ffmpeg", hangingFFmpeg);
        const QString clip = folder + "/talk.wav";
        QFile f(clip);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
        f.close();

        QProcess app;
        app.setProgram(QCoreApplication::applicationFilePath());
        app.setArguments({"--converting-application", clip});
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start();
        QVERIFY(app.waitForStarted());
        const auto recordedPid = [&marks] {
            QFile pidFile(marks + "/ffmpeg.pid");
            return pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(recordedPid() > 0, 30000);
        const qint64 ffmpeg = recordedPid();

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(ffmpeg), 10000);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"talk.wav"}));
    }
};

int main(int argc, char** argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--converting-application") == 0)
        return runConvertingApplication(argc, argv);
    QCoreApplication app(argc, argv);
    MediaQuitTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MediaQuitTests.moc"
