/*
 * Drives whole conversions through the model and checks the job states, the messages and what lies
 * in the folder afterwards. A test lists its files, waits for the reading to end, calls
 * convertAll() and polls until no job is waiting or running. The codec, trim and damaged-file
 * tests use the real ffmpeg; where timing, priority or failure has to be controlled, a shell
 * script is installed in its place. Scripts and tests talk through the folder named in
 * MEDIA_MARKS, where scripts leave pid files and the test opens a gate. The tests on mounted
 * drives are skipped where such drives cannot be had.
 */
#include "ProcessWatch.h"
#include "MediaTestSupport.h"
#include "TempHome.h"
#include "TestDrives.h"

#include "Media/ConversionCounter.h"
#include "Media/MediaConvertModel.h"
#include "Media/MediaConvertTexts.h"
#include "Media/MediaConvertService.h"
#include "OS/ChildProcess.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <unistd.h>
#include <memory>

using Kind = MediaConvertModel::State::Kind;
// Lets MediaTarget be a column of test data, which QTest stores by meta type. The macro has to
// stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(MediaTarget)

namespace {

// `expected` is the length of the whole list afterwards, not the number of files added: adding a
// second file to a list of one takes 2. The token from beginReading() ties the add to a read that
// the model counts as pending until it is finished. The helper returns void because the QTest
// checks leave a function with a bare return.
void list(MediaConvertModel& model, const QStringList& paths, int expected)
{
    const QUuid token = model.beginReading();
    model.add(paths, token);
    QTRY_COMPARE_WITH_TIMEOUT(int(model.jobs().size()), expected, 10000);
    QVERIFY(!model.hasPendingReads());
}

// Checks the run flag as well as the counts, so a run that is still winding up after its last job
// does not pass. Jobs that were listed but not yet started are waiting and keep this false too.
bool allEnded(const MediaConvertModel& model)
{
    return !model.isConverting() && model.waitingCount() == 0 && model.runningCount() == 0;
}

// Names, without their folder, of working files still present; a conversion writes to a name
// holding ".converting-" until the output gets its final one. Hidden files are included so that
// none goes unnoticed.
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
    void convertsOntoPluggedInDrives_data();
    void convertsOntoPluggedInDrives();
    void finishedFileTakesAFreeNameOnPluggedInDrives_data();
    void finishedFileTakesAFreeNameOnPluggedInDrives();
    void ffmpegWriteFailuresAreToldAsTheDrivesLimits_data();
    void ffmpegWriteFailuresAreToldAsTheDrivesLimits();
    void damagedSourcesAreToldByName_data();
    void damagedSourcesAreToldByName();
    void aFinishedFileThatCannotBeMovedSaysWhy();

private:
    std::unique_ptr<TempHome> m_home;
    // Where the scripts leave their marks; handed to them through the environment.
    QString m_marks;
    QString folder() const { return m_home->file("media"); }
};

// Both folders exist before a test body runs, and MEDIA_MARKS is set in this process so that the
// children it starts inherit it.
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
    // The order of the rows matters as well as their contents: all outputs go to the same folder,
    // so each name depends on the ones before it.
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
        // Keeping the format is refused unless trim is on, so this row trims to the first second.
        if (target == MediaTarget::keep) {
            model.setTrimEnabled(true);
            model.setTrimStartText("0:00");
            model.setTrimEndText("0:01");
        }
        model.convertAll();
        QVERIFY(model.isConverting());
        // The count goes up within convertAll() and is back at 0 once the run has ended, so both
        // values are compared without polling.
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
    // The source already holds clip.mp4, so the H.264 output becomes clip-2.mp4 and the HEVC one
    // clip-3.mp4. The other extensions are free, and the trimmed copy has a suffix of its own.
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
    // The first pass converts the listed job to clip.mp3. On the second that job is already done
    // and convertAll() leaves it alone, so it has to be listed again, and clip-2.mp3 is the next
    // free name.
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
    // Trim is set after the file is listed, because adding to the list can switch it off and empty
    // its end field, as refusals() shows.
    model.setTrimEnabled(true);
    // Both ways of writing a time are used: "1" is plain seconds and "0:02.5" has minutes and a
    // fraction. The span is 2.5 - 1 = 1.5 seconds, checked to within 0.05.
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
    // The real ffmpeg converts, once the name has appeared: it starts when
    // the gate file is there, so the run cannot end before the test moves.
    MediaTestSupport::installStandIn("ffmpeg", R"SH(#!/bin/sh
for a in "$@"; do out="$a"; done
echo $$ > "$MEDIA_MARKS/$(basename "$out").pid"
while [ ! -e "$MEDIA_MARKS/go" ]; do sleep 0.05; done
exec /usr/bin/ffmpeg "$@"
)SH");
    const QString clip = folder() + "/long.mkv";
    QVERIFY(MediaTestSupport::makeClip(clip, 2));
    MediaConvertModel model;
    list(model, {clip}, 1);
    model.setTarget(MediaTarget::mp4H264);
    model.convertAll();
    // The pid file shows that the child has started, so the run has already settled on a name.
    // Only then is long.mp4 created by someone else.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(m_marks).entryList({"*.pid"}, QDir::Files).size() == 1, 30000);
    QVERIFY(model.isConverting());
    QFile intruder(folder() + "/long.mp4");
    QVERIFY(intruder.open(QIODevice::WriteOnly));
    intruder.write("not ours");
    intruder.close();
    // Creating the gate file lets the script go on to the real ffmpeg, which takes over the same
    // process.
    QFile gate(m_marks + "/go");
    QVERIFY(gate.open(QIODevice::WriteOnly));
    gate.close();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 120000);
    const auto& job = model.jobs().first();
    QVERIFY2(job.state.kind == Kind::done, qPrintable(job.state.message));
    // The name was free at the start but taken by the end, so the finished file moves on to the
    // next number instead of replacing it.
    QCOMPARE(job.state.result.outputPath, folder() + "/long-2.mp4");
    QVERIFY(intruder.open(QIODevice::ReadOnly));
    QCOMPARE(intruder.readAll(), "not ours");
}

void MediaConvertRunTests::cancelKillsAChildThatIgnoresTerm()
{
    MediaTestSupport::installStandIn("ffmpeg", standIn);
    // "slow" in the name makes the script sleep for 30 seconds, longer than any wait in this test,
    // so the child cannot end by itself in time.
    const QString clip = folder() + "/slow.wav";
    QVERIFY(MediaTestSupport::makeClip(clip, 1, {}, true));
    MediaConvertModel model;
    list(model, {clip}, 1);
    model.convertAll();
    // The script names its pid file after the working file. Until there is one, value(0) gives an
    // empty string and the path looked for does not exist, so the wait goes on.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_marks + "/" + leftovers(folder()).value(0) + ".pid"), 20000);
    QFile pidFile(m_marks + "/" + leftovers(folder()).value(0) + ".pid");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    QElapsedTimer clock;
    clock.start();
    // The pid is read beforehand, because the working file that leads to it is gone after the
    // cancel.
    model.cancel(model.jobs().first().id);
    // The row says it is stopping from the click, long before ffmpeg is gone.
    QVERIFY(model.jobs().first().cancelling);
    QCOMPARE(MediaConvertTexts::detail(model.jobs().first()), QStringLiteral("Cancelling\u2026"));
    // The limit of 20 seconds is shorter than the script's sleep, so passing means that the child
    // was killed. The lower bound of 2.5 seconds below leaves some slack under the 3 second grace
    // period.
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 20000);
    QVERIFY2(clock.elapsed() >= 2500, "TERM was ignored, so only the kill 3 s later ends it");
    QCOMPARE(model.jobs().first().state.kind, Kind::cancelled);
    QVERIFY(!model.jobs().first().cancelling);
    QVERIFY(processGone(pid));
    // A cancelled job takes its half-written working file with it.
    QCOMPARE(leftovers(folder()), QStringList());
}

void MediaConvertRunTests::concurrencyFollowsTheTarget()
{
    // Each conversion holds until the gate file is there: the run fills its
    // slots at once, so what runs before the gate opens is the limit.
    MediaTestSupport::installStandIn("ffmpeg", R"SH(#!/bin/sh
for a in "$@"; do out="$a"; done
printf x > "$out"
while [ ! -e "$MEDIA_MARKS/go" ]; do sleep 0.05; done
exit 0
)SH");
    const QString gate = m_marks + "/go";
    QStringList clips;
    for (int i = 1; i <= 4; ++i) {
        clips << folder() + QStringLiteral("/c%1.wav").arg(i);
        QFile f(clips.last());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Four bytes are enough for a source here, since the script does not read its input.
        f.write("RIFF");
    }
    // Audio targets run two at a time and the video and GIF targets one. With four clips there are
    // more jobs than slots in every row, so the limit is what holds the others back.
    for (const auto& [target, limit] : {std::pair{MediaTarget::mp3, 2}, std::pair{MediaTarget::mp4H264, 1},
                                        std::pair{MediaTarget::mp4HEVC, 1}, std::pair{MediaTarget::gif, 1}}) {
        MediaConvertModel model;
        list(model, clips, 4);
        model.setTarget(target);
        int most = 0;
        // Polling could miss a short peak, so the highest count is taken at each change the model
        // reports.
        connect(&model, &MediaConvertModel::changed, this, [&] { most = std::max(most, model.runningCount()); });
        model.convertAll();
        // Changing the target mid-run changes neither the limit nor the run.
        model.setTarget(MediaTarget::m4a);
        QTRY_COMPARE_WITH_TIMEOUT(model.runningCount(), limit, 30000);
        QFile open(gate);
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.close();
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 60000);
        // The gate is closed again, or the children of the next target would run straight through
        // and the limit could not be seen.
        QVERIFY(QFile::remove(gate));
        QCOMPARE(most, limit);
        QCOMPARE(model.doneCount(), 4);
    }
}

void MediaConvertRunTests::quittingStopsChildrenAndKeepsFinishedOutput()
{
    MediaTestSupport::installStandIn("ffmpeg", standIn);
    // Both children ignore TERM, but "fast" ends by itself after a second while "slow" would sleep
    // for 30. That covers the two ways a child can end while the application quits.
    const QStringList clips = {folder() + "/fast.wav", folder() + "/slow.wav"};
    for (const QString& clip : clips) {
        QFile f(clip);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    MediaConvertModel model;
    list(model, clips, 2);
    model.convertAll();
    // A pid file for each clip means that both children are up. The count of 1 on the next line is
    // therefore of runs, not of jobs or processes.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_marks).entryList(QDir::Files).size(), 2, 20000);
    QCOMPARE(runningConversionCount, 1);
    QFile slowPid(m_marks + "/" + QDir(m_marks).entryList({"slow*"}).value(0));
    QVERIFY(slowPid.open(QIODevice::ReadOnly));
    const qint64 pid = slowPid.readAll().trimmed().toLongLong();

    QElapsedTimer clock;
    clock.start();
    model.applicationWillTerminate();
    // Quitting waits for the children inside the call. It must outlast the one second "fast" still
    // needs, then kill "slow" and return within 4 seconds.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(processGone(pid));
    // "fast" ignored TERM but finished its file: it is put in place.
    QFile finished(folder() + "/fast.mp3");
    QVERIFY(finished.open(QIODevice::ReadOnly));
    QCOMPARE(finished.readAll(), "x");
    QVERIFY(!QFile::exists(folder() + "/slow.mp3"));
    // The output of "slow" was incomplete, so its working file is removed and not given a final
    // name.
    QCOMPARE(leftovers(folder()), QStringList());
    QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), 3); // both sources and fast.mp3
}

void MediaConvertRunTests::foldersListInNaturalOrder()
{
    const QString root = folder() + "/drop";
    // Four of these must not be listed: the hidden file, the text file, the one named like a
    // working file, and the one in a hidden folder. "clip2.MP4" checks that the case of an
    // extension does not matter.
    for (const QString& name : {"clip10.mp4", "clip2.MP4", ".hidden.mp4", "notes.txt", "x.converting-1A2B3C4D.mp4",
                                "sub/a.mp3", ".cache/b.mp3", "sub/deeper/z.flac"}) {
        QDir().mkpath(QFileInfo(root + "/" + name).absolutePath());
        QFile f(root + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QStringList found =
        MediaConvertModel::expandMediaFiles({root, root + "/clip2.MP4"}, MediaConvertModel::acceptedExtensions());
    // Numbers compare by value, so clip2 comes before clip10, and a folder's own files come before
    // those of its subfolders. clip2.MP4 was passed twice, within its folder and by itself, but
    // appears once.
    QCOMPARE(found, QStringList({root + "/clip2.MP4", root + "/clip10.mp4", root + "/sub/a.mp3",
                                 root + "/sub/deeper/z.flac"}));
    // A symbolic link to a listed file is the same file.
    QVERIFY(QFile::link(root + "/clip10.mp4", folder() + "/link.mp4"));
    MediaConvertModel model;
    list(model, {root}, 4);
    const QUuid token = model.beginReading();
    // Neither path may lengthen the list: the link leads to a file already there, and the other
    // has a working file's name.
    model.add({folder() + "/link.mp4", root + "/x.converting-1A2B3C4D.mp4"}, token);
    // The refusal is compared before the read has ended, so it must be set by add() itself.
    QVERIFY(model.errorMessage().value_or("").startsWith("A file named \u201C\u2026.converting-\u2026\u201D"));
    QTRY_VERIFY_WITH_TIMEOUT(!model.hasPendingReads(), 10000);
    // Checked after the pending read is over, when the link has been looked at too.
    QCOMPARE(model.jobs().size(), 4);
}

void MediaConvertRunTests::refusals()
{
    const QString a = folder() + "/a.wav", b = folder() + "/b.wav";
    QVERIFY(MediaTestSupport::makeClip(a, 1, {}, true));
    QVERIFY(MediaTestSupport::makeClip(b, 1, {}, true));
    MediaConvertModel model;
    list(model, {a}, 1);
    // The refusals follow each other on one model, so each step changes just what is needed to get
    // past the last message and meet the next one.
    model.setTarget(MediaTarget::keep);
    model.convertAll();
    QCOMPARE(model.errorMessage().value_or(""),
             "\u201CKeep format\u201D only trims \u2014 switch trim on, or pick a target format.");
    model.setTrimEnabled(true);
    // Both times can be read, but the end at 5 seconds lies before the start at 10.
    model.setTrimStartText("0:10");
    model.setTrimEndText("0:05");
    model.convertAll();
    QCOMPARE(model.errorMessage().value_or(""), "Trim times don't make sense \u2014 use M:SS, end after start.");
    // A second file switches trim off and clears the end time that was typed for the first, so the
    // next attempt meets the one-file rule instead of the bad times.
    list(model, {b}, 2);
    QVERIFY(!model.trimEnabled() && model.trimEndText().isEmpty());
    model.convertAll();
    QCOMPARE(model.errorMessage().value_or(""),
             "\u201CKeep format\u201D only trims one file at a time \u2014 pick a target format.");
    model.setTarget(MediaTarget::mp3);
    // The token is dropped, so nothing completes this read and it stays pending until clearAll()
    // below. list() confirms afterwards that no read is left.
    model.beginReading(); // a read still in flight
    model.convertAll();
    QCOMPARE(model.errorMessage().value_or(""), "Still reading what you added \u2014 press Convert again in a moment.");
    QVERIFY(!model.isConverting());
    model.clearAll();
    list(model, {a, b}, 2);
    model.convertAll();
    QVERIFY(model.isConverting());
    const QUuid token = model.beginReading();
    // Files are refused while a run is going, whatever their path; the run itself carries on, and
    // both of its jobs finish.
    model.add({folder() + "/c.wav"}, token);
    QCOMPARE(model.errorMessage().value_or(""), "Files can be added once the current run has finished.");
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 60000);
    QCOMPARE(model.doneCount(), 2);
}

// The script reports on its own process: field 19 of /proc/<pid>/stat is the nice value, and
// ionice prints the class and level. The expected text is therefore nice 10 followed by the lowest
// best-effort level, 7. The raw string needs its SH delimiter because the script contains a
// closing bracket followed by a quote, which would end a plain one.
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
    // The tool is looked for in fixed folders and along PATH, so both are pointed at the same
    // empty folder.
    YTDLPToolLocator::setFixedFoldersOverride(QStringList{empty});
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty));
    // The guard puts back both settings even when a failed check returns early; otherwise later
    // tests would find no ffmpeg.
    const auto restore = qScopeGuard([&path] {
        YTDLPToolLocator::setFixedFoldersOverride(std::nullopt);
        qputenv("PATH", path);
    });
    // Confirms the starting condition, so the failures below come from the missing tool and not
    // from missing source files.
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
    // No event loop runs between convertAll() and this line, so all 20000 jobs have to fail within
    // the call, without nesting one failure inside another.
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
    // The folder holds five files too many, and the list must stop at exactly its limit. The
    // message that follows spells the limit out as "1,000", so a change of listLimit needs new
    // wording here as well.
    list(model, {drop}, MediaConvertModel::listLimit);
    QCOMPARE(model.errorMessage().value_or(""),
             QString("The list holds up to 1,000 files, so 5 of the files you added were not listed. Convert these, "
                     "then add the rest."));
    // The size comes with the listing: the page never reads the disk to show it.
    QCOMPARE(model.jobs().first().sourceBytes.value_or(-1), 3);
    // The files are cut off after sorting, or the list would not be sure to begin with clip0.
    QCOMPARE(QFileInfo(model.jobs().first().path).fileName(), QString("clip0.mp3"));
}

// Long names are measured against 255 characters. 250 x's, "-trimmed" and ".wav" make 262, so the
// stem shrinks to 243 x's: 243 + 8 + 4 = 255. When that name is taken, "-2" needs two more, which
// come off the end of the stem: 243 + 6 ("-trimm") + 2 + 4 = 255.
void MediaConvertRunTests::convertsOntoPluggedInDrives_data()
{
    QTest::addColumn<TestDrives::Kind>("drive");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("existing"); // a file already in the folder, or none
    QTest::addColumn<MediaTarget>("target");
    QTest::addColumn<QString>("outcome");  // the name written, or the job's failure
    QTest::addColumn<double>("seconds");   // the output's length
    using D = TestDrives::Kind;
    using T = MediaTarget;
    // A FAT drive holds no source named with ':' or '?', and outputs land
    // beside their source, so those names meet the other two drives only.
    QTest::newRow("FAT case twin") << D::fat << "clip.mkv" << "Clip.mp4" << T::mp4H264 << "clip-2.mp4" << 2.0;
    QTest::newRow("FAT trim case twin") << D::fat << "clip.mkv" << "CLIP-trimmed.mkv" << T::keep
                                        << "clip-trimmed-2.mkv" << 1.0;
    // The stem "Take 2." ends in a dot of its own, which must be kept: only the last dot starts
    // the extension.
    QTest::newRow("FAT audio") << D::fat << "Take 2..wav" << "" << T::m4a << "Take 2..m4a" << 2.0;
    // A name near the drive's limit: the working file's marker must fit too.
    QTest::newRow("FAT long name") << D::fat << QString(240, u'x') + ".wav" << "" << T::mp3
                                   << QString(240, u'x') + ".mp3" << 2.0;
    // The trimmed copy's suffix would pass the limit: the stem gives way.
    QTest::newRow("FAT long name trim") << D::fat << QString(250, u'x') + ".wav" << "" << T::keep
                                        << QString(243, u'x') + "-trimmed.wav" << 1.0;
    // Its number as well, when that name is taken.
    QTest::newRow("NTFS long name trim twin") << D::ntfs << QString(250, u'x') + ".wav"
                                              << QString(243, u'X') + "-trimmed.wav" << T::keep
                                              << QString(243, u'x') + "-trimm-2.wav" << 1.0;
    QTest::newRow("FAT GIF case twin") << D::fat << "clip.mkv" << "CLIP.GIF" << T::gif << "clip-2.gif" << 2.0;
    // NTFS is formatted for Windows: the finished file gets a name Windows
    // takes, though ntfs-3g would take ':' and '?'.
    QTest::newRow("NTFS colon") << D::ntfs << "at 10:30?.wav" << "" << T::mp3 << "at 10_30_.mp3" << 2.0;
    // The existing file matches the cleaned-up name in capitals, so replacing the characters has
    // to come before the search for a free name.
    QTest::newRow("NTFS trim case twin") << D::ntfs << "at 10:30?.wav" << "AT 10_30_-trimmed.wav" << T::keep
                                         << "at 10_30_-trimmed-2.wav" << 1.0;
    QTest::newRow("NTFS case twin") << D::ntfs << "clip.mkv" << "Clip.mp4" << T::mp4H264 << "clip-2.mp4" << 2.0;
    // On the full drive a row expects failure: its length is 0, and `outcome` holds the message
    // instead of a file name. One row per kind of output shows that the cause is told the same way
    // for each.
    QTest::newRow("full") << D::full << "at 10:30?.wav" << "" << T::mp3 << "The drive is full." << 0.0;
    QTest::newRow("full trim") << D::full << "at 10:30?.wav" << "" << T::keep << "The drive is full." << 0.0;
    QTest::newRow("full GIF") << D::full << "clip.mkv" << "" << T::gif << "The drive is full." << 0.0;
    QTest::newRow("full H.264") << D::full << "clip.mkv" << "Clip.mp4" << T::mp4H264 << "The drive is full." << 0.0;
}

void MediaConvertRunTests::convertsOntoPluggedInDrives()
{
    QFETCH(TestDrives::Kind, drive);
    QFETCH(QString, source);
    QFETCH(QString, existing);
    QFETCH(MediaTarget, target);
    QFETCH(QString, outcome);
    QFETCH(double, seconds);
    TestDrives drives(m_home->path());
    SKIP_WITHOUT_DRIVES(drives);
    const QString folder = drives.path(drive);
    const QString clip = folder + "/" + source;
    QVERIFY(MediaTestSupport::makeClip(clip, 2, "320x240", source.endsWith(".wav")));
    QStringList expected{source};
    if (!existing.isEmpty()) {
        QFile mine(folder + "/" + existing);
        // NewOnly fails if the name is already there. On a drive that ignores letter case this
        // also proves that the twin is not the source itself under another spelling.
        QVERIFY(mine.open(QIODevice::NewOnly));
        QVERIFY(mine.write("mine") == 4);
        expected << existing;
    }
    // Filled after the source and the twin are written, so the conversion is the first to run out
    // of room.
    if (drive == TestDrives::Kind::full)
        QVERIFY(drives.fill());

    MediaConvertModel model;
    list(model, {clip}, 1);
    model.setTarget(target);
    if (target == MediaTarget::keep) {
        model.setTrimEnabled(true);
        // From 0.5 to 1.5 seconds is the 1.0 that the trim rows expect as length.
        model.setTrimStartText("0:00.5");
        model.setTrimEndText("0:01.5");
    }
    model.convertAll();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 120000);
    const auto& job = model.jobs().first();
    if (seconds > 0) {
        QVERIFY2(job.state.kind == Kind::done, qPrintable(job.state.message));
        // The name written is the one the row shows.
        QCOMPARE(job.state.result.outputPath, folder + "/" + outcome);
        QCOMPARE(MediaConvertTexts::detail(job).section(QString::fromUtf8(" \u00B7 "), 0, 0), outcome);
        const double length = MediaTestSupport::duration(job.state.result.outputPath);
        QVERIFY2(std::abs(length - seconds) < 0.1, qPrintable(QString::number(length)));
        expected << outcome;
    } else {
        QCOMPARE(job.state.kind, Kind::failed);
        QCOMPARE(job.state.message, outcome);
        // The file that takes up the space is hidden, so it shows in the listing below and has to
        // be expected there.
        expected << ".filler";
    }
    // Nothing under another name, no working file, and the file that was
    // there is untouched.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Both lists are sorted the same way, because QDir's own order need not match that of a plain
    // string sort.
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    if (!existing.isEmpty()) {
        QFile mine(folder + "/" + existing);
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
    }
}

void MediaConvertRunTests::finishedFileTakesAFreeNameOnPluggedInDrives_data()
{
    QTest::addColumn<TestDrives::Kind>("drive");
    QTest::addColumn<QString>("landed");
    using D = TestDrives::Kind;
    // NTFS through ntfs-3g keeps "Clip.mp4" and "clip.mp4" apart, but Windows
    // would open only one of them: a case twin counts as taken there too.
    QTest::newRow("FAT") << D::fat << "clip-2.mp4";
    // The name asked for is clip.mp4 and Clip.mp4 is there, so the answer is the next number even
    // though the driver would accept both spellings.
    QTest::newRow("NTFS") << D::ntfs << "clip-2.mp4";
    QTest::newRow("full") << D::full << "clip.mp4"; // tmpfs keeps letter case apart
}

void MediaConvertRunTests::finishedFileTakesAFreeNameOnPluggedInDrives()
{
    // The name claimed at the start of the run was taken meanwhile in
    // another letter case.
    QFETCH(TestDrives::Kind, drive);
    QFETCH(QString, landed);
    TestDrives drives(m_home->path());
    SKIP_WITHOUT_DRIVES(drives);
    const QString folder = drives.path(drive);
    const QString working = folder + "/clip.converting-0A1B2C3D.mp4";
    // Lays out the folder as it is when ffmpeg has just finished: the working file, and a file of
    // someone else's that took the name meanwhile.
    for (const auto& [name, bytes] : {std::pair{working, "new"}, std::pair{folder + "/Clip.mp4", "mine"}}) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::NewOnly));
        QVERIFY(f.write(bytes) > 0);
    }
    // Calls the last step of a conversion directly, so the clash needs no timing. On failure there
    // is no value, and the empty string below matches no expected path.
    const auto moved = MediaConvertModel::moveIntoFreeName(working, folder + "/clip.mp4");
    QCOMPARE(moved.value_or(QString()), folder + "/" + landed);
    QStringList names = QDir(folder).entryList(QDir::Files);
    names.sort();
    // Capitals sort before small letters, so Clip.mp4 comes first. With two names left, the
    // working file must have been renamed and not copied.
    QCOMPARE(names, QStringList({"Clip.mp4", landed}));
    QFile mine(folder + "/Clip.mp4");
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine"));
}

void MediaConvertRunTests::ffmpegWriteFailuresAreToldAsTheDrivesLimits_data()
{
    QTest::addColumn<TestDrives::Kind>("drive");
    QTest::addColumn<QString>("working"); // the working file's name
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errorStream"); // "@" stands for the working file's path
    QTest::addColumn<QString>("message");     // empty: a success
    using D = TestDrives::Kind;
    QTest::newRow("FAT 4 GB") << D::fat << "big.converting-0A1B2C3D.mkv" << 1
                              << "av_interleaved_write_frame(): File too large\nConversion failed!"
                              << "FAT32 drives can't hold files over 4 GB.";
    // The error text and exit code are those of the FAT row. The drive alone differs, so the
    // sentence has to be chosen by the file system that holds the working file.
    QTest::newRow("NTFS too large") << D::ntfs << "big.converting-0A1B2C3D.mkv" << 1
                                    << "av_interleaved_write_frame(): File too large\nConversion failed!"
                                    << "The file is too large for this drive.";
    QTest::newRow("refused name") << D::fat << "a:b.converting-0A1B2C3D.mp3" << 1
                                  << "@: Operation not permitted" << "This drive can't hold names with ':'.";
    QTest::newRow("full at the end, status 0")
        << D::full << "t.converting-0A1B2C3D.mp3" << 0
        << "Error writing trailer of @: No space left on device\nError closing file @: No space left on device"
        << "The drive is full.";
    // The file is not whole, whatever the reason: ffmpeg's own words then.
    QTest::newRow("unfinished, status 0") << D::fat << "t.converting-0A1B2C3D.mp3" << 0
                                          << "Error writing trailer of @: Something odd" << "Error writing trailer of @: Something odd";
    // A source that cannot be read is not the drive's fault.
    QTest::newRow("input error") << D::fat << "t.converting-0A1B2C3D.mp3" << 1
                                 << "/elsewhere/t.mkv: Input/output error" << "/elsewhere/t.mkv: Input/output error";
    // An ordinary progress line on the error stream with status 0 must not be taken for a failure.
    QTest::newRow("fine") << D::fat << "t.converting-0A1B2C3D.mp3" << 0 << "size= 10kB time=00:00:02.01" << "";
}

// No ffmpeg runs here: a child's result is put together by hand and passed to outcome() with a
// path on the chosen drive. The working file itself is not created, so the verdict rests on the
// exit code, the error text and the path.
void MediaConvertRunTests::ffmpegWriteFailuresAreToldAsTheDrivesLimits()
{
    QFETCH(TestDrives::Kind, drive);
    QFETCH(QString, working);
    QFETCH(int, exitCode);
    QFETCH(QString, errorStream);
    QFETCH(QString, message);
    TestDrives drives(m_home->path());
    SKIP_WITHOUT_DRIVES(drives);
    const QString path = drives.path(drive) + "/" + working;
    os::ChildResult result;
    result.started = true;
    result.exitCode = exitCode;
    // The path is known only after mounting, so "@" is filled in here, and again in the expected
    // message for the row that quotes ffmpeg's own words.
    result.standardError = errorStream.replace("@", path).toUtf8();
    const auto outcome = MediaConvertService::outcome(result, path);
    if (message.isEmpty()) {
        QCOMPARE(outcome.kind, MediaConvertService::Outcome::Kind::succeeded);
    } else {
        QCOMPARE(outcome.kind, MediaConvertService::Outcome::Kind::failed);
        QCOMPARE(outcome.message, message.replace("@", path));
    }
}

void MediaConvertRunTests::damagedSourcesAreToldByName_data()
{
    QTest::addColumn<bool>("indexFirst"); // the index box ("moov") before the media data
    QTest::addColumn<int>("keepBytes");   // > 0: the first bytes kept; < 0: bytes cut from the end
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("sentence");
    const QString damaged =
        QString::fromUtf8("“clip.mp4” could not be read as a video or audio file. It may be damaged or incomplete.");
    // A cut index leaves ffmpeg only a "Data" stream, a garbled header or
    // no index at all: each is the same damaged file to the user.
    QTest::newRow("index cut, nothing playable") << true << 300 << true << damaged;
    // With the index in front, keeping the first bytes cuts into the index itself; with the index
    // at the end, bytes taken off the end do the same.
    QTest::newRow("index cut mid-way") << true << 2000 << true << damaged;
    QTest::newRow("end cut into the index") << false << -1000 << true << damaged;
    QTest::newRow("end cut, audio track lost") << false << -2000 << true << damaged;
    // The index lies at the end of this clip, so the first 20000 bytes hold media data and no
    // index, like a recording that was broken off.
    QTest::newRow("index never written") << false << 20000 << true << damaged;
    // Zero leaves the clip whole. It plays, but has no sound to make an MP3 from, and that must
    // not be reported as damage.
    QTest::newRow("whole, but silent")
        << false << 0 << false
        << QString::fromUtf8("“clip.mp4” has no audio track, so there is nothing to convert to this format.");
}

void MediaConvertRunTests::damagedSourcesAreToldByName()
{
    QFETCH(bool, indexFirst);
    QFETCH(int, keepBytes);
    QFETCH(bool, audio);
    QFETCH(QString, sentence);
    // The clips are made once: each row damages a copy of one.
    static QHash<QString, QByteArray> made;
    // The key joins the two properties that decide how a clip is made: with sound and the index at
    // the end it is "1-0". Rows that differ just in where they cut share one clip.
    const QString kind = QStringLiteral("%1-%2").arg(audio).arg(indexFirst);
    if (!made.contains(kind)) {
        const QString whole = m_home->file("whole.mp4");
        if (audio) {
            QVERIFY(MediaTestSupport::makeClip(whole, 2, "160x120"));
        } else {
            // Made from a test pattern as its single input, so the clip has a video track and no
            // audio.
            QCOMPARE(QProcess::execute("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                           "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "libx264",
                                                           "-preset", "ultrafast", whole}),
                     0);
        }
        QString kept = whole;
        // ffmpeg writes the index last by default. "+faststart" moves it to the front, and "-c
        // copy" keeps the streams as they are, so the layout is the one thing that changes.
        if (indexFirst) {
            kept = m_home->file("front.mp4");
            QCOMPARE(QProcess::execute("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", whole, "-c", "copy",
                                                           "-movflags", "+faststart", kept}),
                     0);
        }
        QFile in(kept);
        QVERIFY(in.open(QIODevice::ReadOnly));
        made.insert(kind, in.readAll());
    }
    QByteArray bytes = made.value(kind);
    // 300 keeps the first 300 bytes, -1000 drops the last 1000, and 0 changes nothing. `bytes` is
    // a copy, so the cached clip stays whole for the next row.
    if (keepBytes > 0)
        bytes = bytes.left(keepBytes);
    else if (keepBytes < 0)
        bytes.chop(-keepBytes);
    const QString clip = folder() + "/clip.mp4";
    QFile out(clip);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), bytes.size());
    out.close();

    MediaConvertModel model;
    list(model, {clip}, 1);
    model.setTarget(MediaTarget::mp3);
    model.convertAll();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 60000);
    const auto& job = model.jobs().first();
    QCOMPARE(job.state.kind, Kind::failed);
    QCOMPARE(job.state.message, sentence);
    // A source that could not be read must leave no working file behind.
    QCOMPARE(leftovers(folder()), QStringList());
}

void MediaConvertRunTests::aFinishedFileThatCannotBeMovedSaysWhy()
{
    // ffmpeg finishes, then the folder turns read-only before the move.
    const QString drive = m_home->file("stick");
    QVERIFY(QDir().mkpath(drive));
    // The user is checked first, so mount is not even tried without root.
    if (::getuid() != 0 || QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", drive}) != 0)
        QSKIP("needs to mount a small file system (root)");
    // Declared before the model, so the unmount comes after the model is destroyed, on every way
    // out of the test. "-l" detaches the folder even if something still has it open.
    auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", drive}); });
    MediaTestSupport::installStandIn("ffmpeg", R"SH(#!/bin/sh
for a in "$@"; do out="$a"; done
printf x > "$out"
mount -o remount,ro "$(dirname "$out")" || exit 3
exit 0
)SH");
    const QString clip = drive + "/clip.wav";
    QVERIFY(MediaTestSupport::makeClip(clip, 1, {}, true));
    MediaConvertModel model;
    list(model, {clip}, 1);
    model.convertAll();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(model), 30000);
    const auto& job = model.jobs().first();
    QCOMPARE(job.state.kind, Kind::failed);
    const QStringList working = leftovers(drive);
    // The read-only folder keeps the working file, so the finished work is not lost, and the
    // message must give that file's actual name, random part included.
    QCOMPARE(working.size(), 1);
    QCOMPARE(job.state.message, QString::fromUtf8("Converted, but it could not be given its final name. The drive is "
                                                  "read-only. The finished copy is “%1” in the same folder.")
                                    .arg(working.first()));
}

// The conversions need an event loop but no widgets, so a core application is enough and the tests
// run without a display.
QTEST_GUILESS_MAIN(MediaConvertRunTests)
#include "MediaConvertRunTests.moc"
