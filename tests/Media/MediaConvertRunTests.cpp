#include "ProcessWatch.h"
#include "MediaTestSupport.h"
#include "TempHome.h"

#include "Media/ConversionCounter.h"
#include "Media/MediaConvertModel.h"
#include "Media/MediaConvertTexts.h"
#include "Media/MediaConvertService.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <memory>

using Kind = MediaConvertModel::State::Kind;

namespace {

void list(MediaConvertModel& model, const QStringList& paths, int expected)
{
    const QUuid token = model.beginReading();
    model.add(paths, token);
    QTRY_COMPARE_WITH_TIMEOUT(int(model.jobs().size()), expected, 10000);
    QVERIFY(!model.hasPendingReads());
}

bool allEnded(const MediaConvertModel& model)
{
    return !model.isConverting() && model.waitingCount() == 0 && model.runningCount() == 0;
}

QStringList leftovers(const QString& folder)
{
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name.contains(".converting-"))
            out << name;
    return out;
}

// Ignores TERM; records its pid; writes its output; "slow" names hang.
const QByteArray standIn = R"(#!/bin/sh
for a in "$@"; do out="$a"; done
trap '' TERM
echo $$ > "$MEDIA_MARKS/$(basename "$out").pid"
printf x > "$out"
case "$out" in
  *slow*) sleep 30 ;;
  *fast*) sleep 1 ;;
  *) sleep 0.4 ;;
esac
exit 0
)";


} // namespace

class MediaConvertRunTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void everyTargetGivesItsCodecs();
    void secondRunTakesTheNextNameAndTrimKeepsTheSpan();
    void nameAppearingDuringTheRunIsLeftAlone();
    void cancelKillsAChildThatIgnoresTerm();
    void concurrencyFollowsTheTarget();
    void quittingStopsChildrenAndKeepsFinishedOutput();
    void foldersListInNaturalOrder();
    void refusals();
    void ffmpegRunsAtUtilityPriority();
    void withoutFFmpegEveryJobFailsAtOnce();
    void theListIsBounded();

private:
    std::unique_ptr<TempHome> m_home;
    QString m_marks;
    QString folder() const { return m_home->file("media"); }
};

void MediaConvertRunTests::init()
{
    m_home = std::make_unique<TempHome>();
    QDir().mkpath(folder());
    m_marks = m_home->file("marks");
    QDir().mkpath(m_marks);
    qputenv("MEDIA_MARKS", QFile::encodeName(m_marks));
}

void MediaConvertRunTests::cleanup()
{
    m_home.reset();
}

void MediaConvertRunTests::everyTargetGivesItsCodecs()
{
    const QString clip = folder() + "/clip.mp4";
    QVERIFY(MediaTestSupport::makeClip(clip, 2));
    const QList<std::pair<MediaTarget, QStringList>> table = {
        {MediaTarget::mp3, {"audio:mp3"}},
        {MediaTarget::m4a, {"audio:aac"}},
        {MediaTarget::mp4H264, {"video:h264", "audio:aac"}},
        {MediaTarget::mp4HEVC, {"video:hevc", "audio:aac"}},
        {MediaTarget::gif, {"video:gif"}},
        {MediaTarget::keep, {"video:h264", "audio:aac"}},
    };
    QStringList outputs;
    for (const auto& [target, expected] : table) {
        MediaConvertModel model;
        list(model, {clip}, 1);
        model.setTarget(target);
        if (target == MediaTarget::keep) {
            model.setTrimEnabled(true);
            model.setTrimStartText("0:00");
            model.setTrimEndText("0:01");
        }
        model.convertAll();
        QVERIFY(model.isConverting());
        QCOMPARE(runningConversionCount, 1);
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 120000);
        QCOMPARE(runningConversionCount, 0);
        const auto& job = model.jobs().first();
        QVERIFY2(job.state.kind == Kind::done, qPrintable(job.state.message));
        QCOMPARE(job.progress, 1.0);
        QStringList codecs = MediaTestSupport::codecs(job.state.result.outputPath);
        QCOMPARE(codecs, expected);
        QVERIFY(job.state.result.outputBytes > 0);
        QCOMPARE(job.state.result.inputBytes, QFileInfo(clip).size());
        outputs << QFileInfo(job.state.result.outputPath).fileName();
    }
    QCOMPARE(outputs, QStringList({"clip.mp3", "clip.m4a", "clip-2.mp4", "clip-3.mp4", "clip.gif", "clip-trimmed.mp4"}));
    QCOMPARE(leftovers(folder()), QStringList());
}

void MediaConvertRunTests::secondRunTakesTheNextNameAndTrimKeepsTheSpan()
{
    const QString clip = folder() + "/clip.wav";
    QVERIFY(MediaTestSupport::makeClip(clip, 4, {}, true));
    MediaConvertModel model;
    list(model, {clip}, 1);
    QTRY_VERIFY_WITH_TIMEOUT(model.singleJobDuration().has_value(), 20000);
    QCOMPARE(model.trimEndText(), "0:04"); // the probe fills the empty To field
    for (const QString& name : {"clip.mp3", "clip-2.mp3"}) {
        model.convertAll();
        if (model.jobs().first().state.kind == Kind::done) {
            // A done job is not run again: list it afresh.
            model.clearAll();
            list(model, {clip}, 1);
            model.convertAll();
        }
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 60000);
        QCOMPARE(QFileInfo(model.jobs().first().state.result.outputPath).fileName(), name);
    }
    model.clearAll();
    list(model, {clip}, 1);
    model.setTarget(MediaTarget::keep);
    model.setTrimEnabled(true);
    model.setTrimStartText("1");
    model.setTrimEndText("0:02.5");
    model.convertAll();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 60000);
    const QString trimmed = model.jobs().first().state.result.outputPath;
    QCOMPARE(QFileInfo(trimmed).fileName(), "clip-trimmed.wav");
    QVERIFY2(std::abs(MediaTestSupport::duration(trimmed) - 1.5) < 0.05, qPrintable(QString::number(MediaTestSupport::duration(trimmed))));
    QCOMPARE(leftovers(folder()), QStringList());
}

void MediaConvertRunTests::nameAppearingDuringTheRunIsLeftAlone()
{
    const QString clip = folder() + "/long.mkv";
    QVERIFY(MediaTestSupport::makeClip(clip, 30, "640x360"));
    MediaConvertModel model;
    list(model, {clip}, 1);
    model.setTarget(MediaTarget::mp4H264);
    model.convertAll();
    QTRY_VERIFY_WITH_TIMEOUT(!leftovers(folder()).isEmpty(), 30000);
    QFile intruder(folder() + "/long.mp4");
    QVERIFY(intruder.open(QIODevice::WriteOnly));
    intruder.write("not ours");
    intruder.close();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 120000);
    const auto& job = model.jobs().first();
    QVERIFY2(job.state.kind == Kind::done, qPrintable(job.state.message));
    QCOMPARE(job.state.result.outputPath, folder() + "/long-2.mp4");
    QVERIFY(intruder.open(QIODevice::ReadOnly));
    QCOMPARE(intruder.readAll(), "not ours");
}

void MediaConvertRunTests::cancelKillsAChildThatIgnoresTerm()
{
    MediaTestSupport::installStandIn("ffmpeg", standIn);
    const QString clip = folder() + "/slow.wav";
    QVERIFY(MediaTestSupport::makeClip(clip, 1, {}, true));
    MediaConvertModel model;
    list(model, {clip}, 1);
    model.convertAll();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_marks + "/" + leftovers(folder()).value(0) + ".pid"), 20000);
    QFile pidFile(m_marks + "/" + leftovers(folder()).value(0) + ".pid");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    QElapsedTimer clock;
    clock.start();
    model.cancel(model.jobs().first().id);
    // The row says it is stopping from the click, long before ffmpeg is gone.
    QVERIFY(model.jobs().first().cancelling);
    QCOMPARE(MediaConvertTexts::detail(model.jobs().first()), QStringLiteral("Cancelling\u2026"));
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 20000);
    QVERIFY2(clock.elapsed() >= 2500, "TERM was ignored, so only the kill 3 s later ends it");
    QCOMPARE(model.jobs().first().state.kind, Kind::cancelled);
    QVERIFY(!model.jobs().first().cancelling);
    QVERIFY(processGone(pid));
    QCOMPARE(leftovers(folder()), QStringList());
}

void MediaConvertRunTests::concurrencyFollowsTheTarget()
{
    MediaTestSupport::installStandIn("ffmpeg", standIn);
    QStringList clips;
    for (int i = 1; i <= 4; ++i) {
        clips << folder() + QStringLiteral("/c%1.wav").arg(i);
        QFile f(clips.last());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    for (const auto& [target, limit] : {std::pair{MediaTarget::mp3, 2}, std::pair{MediaTarget::mp4H264, 1},
                                        std::pair{MediaTarget::mp4HEVC, 1}, std::pair{MediaTarget::gif, 1}}) {
        MediaConvertModel model;
        list(model, clips, 4);
        model.setTarget(target);
        int most = 0;
        connect(&model, &MediaConvertModel::changed, this, [&] { most = std::max(most, model.runningCount()); });
        model.convertAll();
        // Changing the target mid-run changes neither the limit nor the run.
        model.setTarget(MediaTarget::m4a);
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 60000);
        QCOMPARE(most, limit);
        QCOMPARE(model.doneCount(), 4);
    }
}

void MediaConvertRunTests::quittingStopsChildrenAndKeepsFinishedOutput()
{
    MediaTestSupport::installStandIn("ffmpeg", standIn);
    const QStringList clips = {folder() + "/fast.wav", folder() + "/slow.wav"};
    for (const QString& clip : clips) {
        QFile f(clip);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    MediaConvertModel model;
    list(model, clips, 2);
    model.convertAll();
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_marks).entryList(QDir::Files).size(), 2, 20000);
    QCOMPARE(runningConversionCount, 1);
    QFile slowPid(m_marks + "/" + QDir(m_marks).entryList({"slow*"}).value(0));
    QVERIFY(slowPid.open(QIODevice::ReadOnly));
    const qint64 pid = slowPid.readAll().trimmed().toLongLong();

    QElapsedTimer clock;
    clock.start();
    model.applicationWillTerminate();
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(processGone(pid));
    // "fast" ignored TERM but finished its file: it is put in place.
    QFile finished(folder() + "/fast.mp3");
    QVERIFY(finished.open(QIODevice::ReadOnly));
    QCOMPARE(finished.readAll(), "x");
    QVERIFY(!QFile::exists(folder() + "/slow.mp3"));
    QCOMPARE(leftovers(folder()), QStringList());
    QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), 3); // both sources and fast.mp3
}

void MediaConvertRunTests::foldersListInNaturalOrder()
{
    const QString root = folder() + "/drop";
    for (const QString& name : {"clip10.mp4", "clip2.MP4", ".hidden.mp4", "notes.txt", "x.converting-1A2B3C4D.mp4",
                                "sub/a.mp3", ".cache/b.mp3", "sub/deeper/z.flac"}) {
        QDir().mkpath(QFileInfo(root + "/" + name).absolutePath());
        QFile f(root + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QStringList found =
        MediaConvertModel::expandMediaFiles({root, root + "/clip2.MP4"}, MediaConvertModel::acceptedExtensions());
    QCOMPARE(found, QStringList({root + "/clip2.MP4", root + "/clip10.mp4", root + "/sub/a.mp3",
                                 root + "/sub/deeper/z.flac"}));
    // A symbolic link to a listed file is the same file.
    QVERIFY(QFile::link(root + "/clip10.mp4", folder() + "/link.mp4"));
    MediaConvertModel model;
    list(model, {root}, 4);
    const QUuid token = model.beginReading();
    model.add({folder() + "/link.mp4", root + "/x.converting-1A2B3C4D.mp4"}, token);
    QVERIFY(model.errorMessage().value_or("").startsWith("A file named \u201C\u2026.converting-\u2026\u201D"));
    QTRY_VERIFY_WITH_TIMEOUT(!model.hasPendingReads(), 10000);
    QCOMPARE(model.jobs().size(), 4);
}

void MediaConvertRunTests::refusals()
{
    const QString a = folder() + "/a.wav", b = folder() + "/b.wav";
    QVERIFY(MediaTestSupport::makeClip(a, 1, {}, true));
    QVERIFY(MediaTestSupport::makeClip(b, 1, {}, true));
    MediaConvertModel model;
    list(model, {a}, 1);
    model.setTarget(MediaTarget::keep);
    model.convertAll();
    QCOMPARE(model.errorMessage().value_or(""),
             "\u201CKeep format\u201D only trims \u2014 switch trim on, or pick a target format.");
    model.setTrimEnabled(true);
    model.setTrimStartText("0:10");
    model.setTrimEndText("0:05");
    model.convertAll();
    QCOMPARE(model.errorMessage().value_or(""), "Trim times don't make sense \u2014 use M:SS, end after start.");
    list(model, {b}, 2);
    QVERIFY(!model.trimEnabled() && model.trimEndText().isEmpty());
    model.convertAll();
    QCOMPARE(model.errorMessage().value_or(""),
             "\u201CKeep format\u201D only trims one file at a time \u2014 pick a target format.");
    model.setTarget(MediaTarget::mp3);
    model.beginReading(); // a read still in flight
    model.convertAll();
    QCOMPARE(model.errorMessage().value_or(""), "Still reading what you added \u2014 press Convert again in a moment.");
    QVERIFY(!model.isConverting());
    model.clearAll();
    list(model, {a, b}, 2);
    model.convertAll();
    QVERIFY(model.isConverting());
    const QUuid token = model.beginReading();
    model.add({folder() + "/c.wav"}, token);
    QCOMPARE(model.errorMessage().value_or(""), "Files can be added once the current run has finished.");
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 60000);
    QCOMPARE(model.doneCount(), 2);
}

void MediaConvertRunTests::ffmpegRunsAtUtilityPriority()
{
    // Records its own CPU nice value and I/O priority.
    MediaTestSupport::installStandIn("ffmpeg", R"SH(#!/bin/sh
for a in "$@"; do out="$a"; done
echo "$(cut -d' ' -f19 /proc/$$/stat) $(ionice -p $$)" > "$MEDIA_MARKS/priority"
printf x > "$out"
exit 0
)SH");
    const QString clip = folder() + "/tone.wav";
    QFile f(clip);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();
    MediaConvertModel model;
    list(model, {clip}, 1);
    model.convertAll();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 30000);
    QCOMPARE(model.doneCount(), 1);
    QFile priority(m_marks + "/priority");
    QVERIFY(priority.open(QIODevice::ReadOnly));
    QCOMPARE(priority.readAll().trimmed(), QByteArray("10 best-effort: prio 7"));
}

void MediaConvertRunTests::withoutFFmpegEveryJobFailsAtOnce()
{
    const QString empty = m_home->file("no-tools");
    QDir().mkpath(empty);
    YTDLPToolLocator::setFixedFoldersOverride(QStringList{empty});
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty));
    const auto restore = qScopeGuard([&path] {
        YTDLPToolLocator::setFixedFoldersOverride(std::nullopt);
        qputenv("PATH", path);
    });
    QVERIFY(!YTDLPToolLocator::locate("ffmpeg"));

    // Far more jobs than a list takes: each one used to start (and fail) from
    // inside the last one's failure, checking every other job's file.
    QList<MediaConvertModel::Job> jobs;
    for (int i = 0; i < 20000; ++i)
        jobs.append({QUuid::createUuid(), folder() + QStringLiteral("/clip%1.wav").arg(i),
                     MediaConvertModel::State::waiting(), 0, std::nullopt, std::nullopt});
    MediaConvertModel model;
    model.setJobsForTesting(jobs);
    model.convertAll();
    QVERIFY(!model.isConverting());
    QCOMPARE(model.failedCount(), 20000);
    QCOMPARE(model.jobs().last().state.message,
             MediaConvertService::errorText(MediaConvertService::ServiceError::ffmpegMissing));
}

void MediaConvertRunTests::theListIsBounded()
{
    const QString drop = folder() + "/drop";
    QDir().mkpath(drop);
    const int extra = 5;
    for (int i = 0; i < MediaConvertModel::listLimit + extra; ++i) {
        QFile f(drop + QStringLiteral("/clip%1.mp3").arg(i));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("ID3");
    }
    MediaConvertModel model;
    list(model, {drop}, MediaConvertModel::listLimit);
    QCOMPARE(model.errorMessage().value_or(""),
             QString("The list holds up to 1,000 files, so 5 of the files you added were not listed. Convert these, "
                     "then add the rest."));
    // The size comes with the listing: the page never reads the disk to show it.
    QCOMPARE(model.jobs().first().sourceBytes.value_or(-1), 3);
    QCOMPARE(QFileInfo(model.jobs().first().path).fileName(), QString("clip0.mp3"));
}

QTEST_GUILESS_MAIN(MediaConvertRunTests)
#include "MediaConvertRunTests.moc"
