#include "SpeechFixtures.h"
#include "TempHome.h"
#include "TestDrives.h"

#include "OS/ChildProcess.h"
#include "OS/Paths.h"
#include "Speech/AudioTapCapture.h"
#include "Speech/LiveSubtitleSession.h"
#include "Speech/SubtitleOverlayModel.h"
#include "Speech/WhisperModel.h"
#include "Speech/WhisperService.h"
#include "Tools/ModelsFolder.h"

#include <QDir>

#include <future>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLocalServer>
#include <QScopeGuard>
#include <QTimer>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <memory>
#include <vector>

namespace {

bool hasPulse() { return !qEnvironmentVariableIsEmpty("CORVANE_TEST_PULSE"); }

// The base model (live-capable, can translate) scripted to say `tokens`.
QString installModel(const QStringList& tokens, const QString& fileName = QStringLiteral("ggml-base.bin"))
{
    const QString folder = ModelsFolder::current() + QStringLiteral("/whisper");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + fileName;
    return writeScriptedWhisperModelWithoutTimestamps(path, tokens) ? path : QString();
}

// A chunk file as the tap writes it: two seconds of a tone.
QString toneChunk()
{
    std::vector<float> samples(32000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(double(i) * 2 * M_PI * 440 / 16000));
    return AudioTapCapture::writeChunk(samples).value_or(QString());
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<unreadable>");
}

QStringList chunkFiles() { return QDir(os::Paths::temporary()).entryList({QStringLiteral("qor-live-*.wav")}); }

QString textTwin(const QString& srt) { return srt.left(srt.size() - 3) + QStringLiteral("txt"); }

// Starts listening and waits for the sound server's answer.
void startListening(LiveSubtitleSession& session)
{
    session.start();
    QTRY_VERIFY_WITH_TIMEOUT(!session.isStarting(), 20000);
}

// Runs one transcription of a chunk and waits for it to end.
void transcribeOne(LiveSubtitleSession& session)
{
    const int before = session.transcribedChunks();
    session.handleChunk(toneChunk());
    QTRY_COMPARE_WITH_TIMEOUT(session.transcribedChunks(), before + 1, 60000);
}

// One chunk in flight and `drops` more arriving meanwhile.
void transcribeWithDrops(LiveSubtitleSession& session, int drops)
{
    const int before = session.transcribedChunks();
    session.handleChunk(toneChunk());
    for (int i = 0; i < drops; ++i)
        session.handleChunk(toneChunk());
    QTRY_COMPARE_WITH_TIMEOUT(session.transcribedChunks(), before + 1, 60000);
}

} // namespace

class LiveSessionTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        SpeechFixtures::runWhisperOnOneThread();
    }
    void cleanup() { m_home.reset(); }

    void arguments()
    {
        const QStringList args = LiveSubtitleSession::transcriptionArguments(
            QStringLiteral("/m/ggml-base.bin"), QStringLiteral("/t/qor-live-X.wav"), SubtitleLanguage::hindi, 6,
            true);
        QCOMPARE(args, (QStringList{"--model", "/m/ggml-base.bin", "--file", "/t/qor-live-X.wav", "--language",
                                    "hi", "--threads", "6", "--beam-size", "1", "--best-of", "1", "--max-context",
                                    "0", "--no-timestamps", "--no-prints", "--translate"}));
        QCOMPARE(LiveSubtitleSession::transcriptionArguments("m", "c", SubtitleLanguage::autoDetect, 4, false).size(),
                 16);
        QVERIFY(LiveSubtitleSession::transcriptionThreads() >= 4);
    }

    void statusLines()
    {
        const auto& catalogue = WhisperModel::catalogue();
        QCOMPARE(LiveSubtitleSession::statusLine(catalogue[0], true, 5.0),
                 QString("Listening — captions appear about 5 seconds behind speech."));
        const WhisperModel slow = catalogue[3]; // not live-capable
        QCOMPARE(LiveSubtitleSession::statusLine(slow, true, 5.0),
                 "Listening. " + slow.displayName +
                     " needs about 10 seconds to catch up, so captions run that far behind speech. It is the only "
                     "installed model that can translate to English, so this delay is the cost of English "
                     "subtitles.");
        QVERIFY(LiveSubtitleSession::statusLine(slow, false, 5.0).endsWith("Large v3 Turbo in Settings › Tools is quicker."));
    }

    // Starts that fail before the tap leave the previous run as it was.
    void refusedStarts()
    {
        LiveSubtitleSession session;
        session.handleTranscript(QStringLiteral("Earlier line"), 4.0, 0);
        session.start();
        QVERIFY(!session.isRunning());
        QCOMPARE(*session.errorMessage(),
                 WhisperService::ServiceError::of(WhisperService::ServiceError::Kind::modelMissing).description());
        QCOMPARE(session.sessionSegments().size(), 1);

        // Only a model that can't translate.
        QVERIFY(!installModel({" Hi"}, QStringLiteral("ggml-large-v3-turbo-q5_0.bin")).isEmpty());
        session.start();
        QCOMPARE(*session.errorMessage(),
                 WhisperService::ServiceError::of(WhisperService::ServiceError::Kind::cannotTranslate).description());
        QCOMPARE(session.modelSummary(), QString("No installed model can translate — Settings › Tools"));
        session.setModelChoiceID(QStringLiteral("large-v3-turbo-q5_0"));
        session.start();
        QVERIFY(session.errorMessage()->contains("can't translate"));
        QVERIFY(!session.isRunning());
        QCOMPARE(session.sessionSegments().size(), 1);
        QVERIFY(!session.autosaveURL());
    }

    // A sound server that takes the connection and never answers: start()
    // returns at once, the window's event loop keeps turning while the tap
    // waits, and the time-limit sentence comes when the limit has passed.
    void startDoesNotWaitForTheSoundServer()
    {
        QVERIFY(!installModel({" Hi."}).isEmpty());
        QLocalServer server;
        const QString socket = m_home->file("silent-server");
        QVERIFY(server.listen(socket));
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
        const auto restore = qScopeGuard([saved] {
            if (saved.isNull())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", saved);
        });
        {
            LiveSubtitleSession session;
            int ticksWhileStarting = 0;
            QTimer tick;
            connect(&tick, &QTimer::timeout, this, [&] { ticksWhileStarting += session.isStarting() ? 1 : 0; });
            tick.start(20);
            session.start();
            QVERIFY(session.isStarting());
            QVERIFY(!session.isRunning());
            QVERIFY(!session.errorMessage());
            QTRY_VERIFY_WITH_TIMEOUT(!session.isStarting(), 30000);
            QVERIFY(ticksWhileStarting >= 2);
            QCOMPARE(*session.errorMessage(),
                     QStringLiteral("The sound server didn't answer within 3 seconds, so live captions couldn't "
                                    "start. Check that PulseAudio or PipeWire is working, then try again."));
            QVERIFY(!session.isRunning());
            QVERIFY(!session.statusMessage());
            QVERIFY(!session.capture().holdsAudioResources());
        }
    }

    void autosaveNames()
    {
        const QDateTime evening(QDate(2025, 3, 7), QTime(21, 15));
        const QString folder = LiveSubtitleSession::autosaveFolder();
        QCOMPARE(folder, os::Paths::documents() + "/QOR Live Captions");
        const QString first = LiveSubtitleSession::newAutosaveURL(evening);
        QCOMPARE(first, folder + "/live-captions 03-07-2025 0915.srt");
        // The morning's pair (same 12-hour name) is kept: the evening takes a free name.
        QDir().mkpath(folder);
        QFile(first).open(QIODevice::WriteOnly);
        QCOMPARE(LiveSubtitleSession::newAutosaveURL(evening), folder + "/live-captions 03-07-2025 0915-2.srt");
        QFile::remove(first);
        QFile(textTwin(first)).open(QIODevice::WriteOnly);
        QCOMPARE(LiveSubtitleSession::newAutosaveURL(evening), folder + "/live-captions 03-07-2025 0915-2.srt");
    }

    void captionsSavedOntoPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("outcome"); // the SRT written (its text twin beside it), or the failure
        using D = TestDrives::Kind;
        QTest::newRow("FAT colon") << D::fat << "Talk: part 1" << "Talk_ part 1.srt";
        QTest::newRow("FAT case twin") << D::fat << "Talk" << "Talk-2.srt"; // "talk.srt" is there
        QTest::newRow("NTFS colon") << D::ntfs << "Talk: part 1" << "Talk_ part 1.srt";
        QTest::newRow("full") << D::full << "Talk: part 1" << "The drive is full.";
    }

    void captionsSavedOntoPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, chosen);
        QFETCH(QString, outcome);
        TestDrives drives(m_home->path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        QFile mine(folder + "/talk.srt");
        QVERIFY(mine.open(QIODevice::NewOnly));
        QVERIFY(mine.write("mine") == 4);
        mine.close();
        if (drive == TestDrives::Kind::full)
            QVERIFY(drives.fill());
        LiveSubtitleSession session;
        session.handleTranscript(QStringLiteral("Hello there."), 5.0, 0);
        const auto saved = session.save(folder + "/" + chosen);
        QStringList expected{"talk.srt"};
        if (outcome.endsWith(".srt")) {
            QVERIFY2(saved, qPrintable(saved ? QString() : saved.error()));
            QCOMPARE(saved->srt, folder + "/" + outcome);
            QCOMPARE(saved->text, textTwin(saved->srt));
            QVERIFY(readText(saved->srt).contains("Hello there."));
            expected << outcome << QFileInfo(saved->text).fileName();
        } else {
            QVERIFY(!saved);
            QCOMPARE(saved.error(), outcome);
            expected << ".filler";
        }
        expected.sort();
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        QCOMPARE(names, expected);
        QCOMPARE(readText(folder + "/talk.srt"), QString("mine"));
    }

    void saveWritesPairWithoutReplacingText()
    {
        LiveSubtitleSession session;
        session.handleTranscript(QStringLiteral("Hello there."), 5.0, 0);
        session.handleTranscript(QStringLiteral("[Music]"), 10.0, 0);
        session.handleTranscript(QStringLiteral("General Kenobi!"), 12.0, 0);
        QCOMPARE(session.sessionSegments().size(), 2);
        QCOMPARE(session.transcribedChunks(), 3);
        QCOMPARE(session.sessionSegments()[0].start, 0.0);
        QCOMPARE(session.sessionSegments()[1].start, 7.0);
        QCOMPARE(session.captions().lines, (QStringList{"Hello there.", "General Kenobi!"}));
        QCOMPARE(*session.shiftedSpanText(), QString("00:00:00,000 → 00:00:12,000"));

        const QString folder = m_home->file("out");
        QDir().mkpath(folder);
        auto saved = session.save(folder + "/talk.srt");
        QVERIFY2(saved, saved ? "" : qPrintable(saved.error()));
        QCOMPARE(saved->srt, folder + "/talk.srt");
        QCOMPARE(saved->text, folder + "/talk.txt");
        QVERIFY(!saved->textRenamed);
        QVERIFY(readText(saved->srt).contains("00:00:07,000 --> 00:00:12,000\nGeneral Kenobi!"));
        QCOMPARE(readText(saved->text).trimmed(), QString("Hello there.\nGeneral Kenobi!"));

        // Again to the same name: the SRT (confirmed in the dialog) is replaced, the text file is not.
        QFile mine(folder + "/talk.txt");
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("my notes");
        mine.close();
        session.setSaveOffsetSeconds(2);
        saved = session.save(folder + "/talk.srt");
        QVERIFY(saved);
        QCOMPARE(saved->text, folder + "/talk-2.txt");
        QVERIFY(saved->textRenamed);
        QCOMPARE(readText(folder + "/talk.txt"), QString("my notes"));
        QVERIFY(readText(saved->srt).contains("00:00:09,000 --> 00:00:14,000"));

        // The SRT extension is always there.
        saved = session.save(folder + "/notes");
        QVERIFY(saved);
        QCOMPARE(saved->srt, folder + "/notes.srt");
        QCOMPARE(saved->text, folder + "/notes.txt");
        QVERIFY(QFileInfo::exists(folder + "/notes.srt"));

        // A chosen name with another suffix: the dialog never offered "talk.v2.srt" for replacing.
        QFile earlier(folder + "/talk.v2.srt");
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier subtitles");
        earlier.close();
        saved = session.save(folder + "/talk.v2");
        QVERIFY(saved);
        QCOMPARE(saved->srt, folder + "/talk.v2-2.srt");
        QVERIFY(saved->srtRenamed);
        QCOMPARE(saved->text, folder + "/talk.v2-2.txt");
        QCOMPARE(readText(folder + "/talk.v2.srt"), QString("earlier subtitles"));
        QVERIFY(readText(saved->srt).contains("General Kenobi!"));

        // A place that can't hold files (its "folder" is a file) fails with a sentence.
        saved = session.save(folder + "/notes.srt/x.srt");
        QVERIFY(!saved);
        QVERIFY(!saved.error().isEmpty());
    }

    // The whole road with the real sound server, tap and whisper-cli: speech
    // played into the default output comes back as a caption, a segment and the
    // autosaved pair in Documents.
    void speechBecomesCaptionsAndAutosave()
    {
        if (!hasPulse())
            QSKIP("needs the private sound server of scripts/test");
        QVERIFY(!installModel({" Hello", " there."}).isEmpty());
        const QString clip = m_home->file("clip.wav");
        os::ChildSpec speak;
        speak.program = QStringLiteral("espeak-ng");
        speak.arguments = {QStringLiteral("-w"), clip, QStringLiteral("Hello there. These are live captions.")};
        QVERIFY(std::async(std::launch::async, [speak] { return os::ChildProcess::run(speak); }).get().succeeded());

        LiveSubtitleSession session;
        session.capture().chunkSeconds = 1.0;
        startListening(session);
        QVERIFY2(session.isRunning(), qPrintable(session.errorMessage().value_or("")));
        QCOMPARE(*session.statusMessage(), QString("Listening — captions appear about 1 seconds behind speech."));
        QCOMPARE(session.overlayModel()->text(), QString("Listening…"));
        const QString autosave = *session.autosaveURL();
        QVERIFY(autosave.startsWith(os::Paths::documents() + "/QOR Live Captions/live-captions "));

        os::ChildSpec play;
        play.program = QStringLiteral("paplay");
        play.arguments = {QStringLiteral("--latency-msec=20"), clip};
        QFuture<os::ChildResult> playing = QtConcurrent::run([play] { return os::ChildProcess::run(play); });
        QTRY_VERIFY_WITH_TIMEOUT(!session.sessionSegments().isEmpty(), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(playing.isFinished(), 60000);
        QVERIFY(playing.result().succeeded());

        const SubtitleSegment first = session.sessionSegments().first();
        QCOMPARE(first.text, QString("Hello there."));
        QCOMPARE(first.start, std::max(first.end - 1.0, 0.0));
        QCOMPARE(session.captions().lines.first(), QString("Hello there."));
        QCOMPARE(session.overlayModel()->text(), QString("Hello there."));
        QTRY_VERIFY(readText(autosave).contains("Hello there."));

        session.stop();
        QVERIFY(!session.isRunning());
        QVERIFY(!session.statusMessage());
        QTRY_VERIFY_WITH_TIMEOUT(chunkFiles().isEmpty(), 60000);
        QTRY_VERIFY(readText(textTwin(autosave)).contains("Hello there."));
    }

    // Segment times follow the chunks' arrival; the falling-behind warning
    // follows the counts: 4 dropped with 7 transcribed warns, with 8 it
    // doesn't, 3 dropped never.
    void chunkTimesAndFallingBehind()
    {
        if (!hasPulse())
            QSKIP("needs the private sound server of scripts/test");
        QVERIFY(!installModel({" Still", " talking."}).isEmpty());
        LiveSubtitleSession session;
        session.capture().chunkSeconds = 2.0;
        startListening(session);
        QVERIFY2(session.isRunning(), qPrintable(session.errorMessage().value_or("")));

        // Within the first chunk length a segment starts at 0.
        double before = session.sessionStart().msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
        transcribeOne(session);
        SubtitleSegment segment = session.sessionSegments().last();
        QVERIFY(segment.end >= before && segment.end < before + 30);
        QCOMPARE(segment.start, std::max(segment.end - 2.0, 0.0));
        // After a silent chunk (two seconds of the run), a segment spans the chunk length.
        QTRY_VERIFY_WITH_TIMEOUT(session.silentChunks() >= 1, 30000);
        before = session.sessionStart().msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
        transcribeOne(session);
        segment = session.sessionSegments().last();
        QVERIFY(segment.end >= before);
        QCOMPARE(segment.start, segment.end - 2.0);

        // The counts below are exact only if the tap delivers nothing more:
        // from here on its chunks are an hour long.
        session.stop();
        session.capture().chunkSeconds = 3600.0;
        startListening(session);
        QVERIFY2(session.isRunning(), qPrintable(session.errorMessage().value_or("")));

        // Lines the engine gave for earlier chunks, then one real run with drops.
        const auto earlierLines = [&session](int count) {
            for (int i = session.transcribedChunks(); i < count; ++i)
                session.handleTranscript(QStringLiteral("Line %1.").arg(i), 3.0 + i, session.currentRun());
        };
        earlierLines(6);
        transcribeWithDrops(session, 4);
        QCOMPARE(session.transcribedChunks(), 7);
        QCOMPARE(session.droppedChunks(), 4);
        QCOMPARE(*session.statusMessage(), LiveSubtitleSession::fallingBehindText());
        session.stop();

        startListening(session);
        QCOMPARE(session.transcribedChunks(), 0);
        earlierLines(7);
        transcribeWithDrops(session, 4);
        QCOMPARE(session.transcribedChunks(), 8);
        QCOMPARE(session.droppedChunks(), 4);
        QVERIFY(session.statusMessage() != LiveSubtitleSession::fallingBehindText());
        session.stop();

        startListening(session);
        transcribeWithDrops(session, 3);
        QCOMPARE(session.droppedChunks(), 3);
        QVERIFY(session.statusMessage() != LiveSubtitleSession::fallingBehindText());
        session.stop();
        QTRY_VERIFY_WITH_TIMEOUT(chunkFiles().isEmpty(), 60000);
    }

    // Silent chunks 1 and 2 change nothing, 3 to 5 ask for playback, 6 on
    // point at the sound setup; a transcribed chunk ends the hints.
    void silenceHints()
    {
        if (!hasPulse())
            QSKIP("needs the private sound server of scripts/test");
        QVERIFY(!installModel({" Hi."}).isEmpty());
        LiveSubtitleSession session;
        session.capture().chunkSeconds = 0.25;
        QList<std::pair<int, QString>> seen;
        connect(&session, &LiveSubtitleSession::changed, this, [&] {
            if (session.isRunning() && (seen.isEmpty() || seen.last().first != session.silentChunks()))
                seen.append({session.silentChunks(), session.statusMessage().value_or(QString())});
        });
        startListening(session);
        QVERIFY2(session.isRunning(), qPrintable(session.errorMessage().value_or("")));
        const QString started = *session.statusMessage();
        QTRY_VERIFY_WITH_TIMEOUT(session.silentChunks() >= 7, 60000);
        session.stop();
        for (const auto& [silent, status] : seen) {
            const QString expected = silent >= 6   ? LiveSubtitleSession::stillHearingNothingText()
                                     : silent >= 3 ? LiveSubtitleSession::notHearingText()
                                                   : started;
            QCOMPARE(status, expected);
        }
        QVERIFY(seen.size() >= 7);

        // Once a chunk is transcribed (even one without speech) no hint comes back.
        startListening(session);
        session.handleTranscript(QString(), 0.1, session.currentRun());
        QCOMPARE(session.transcribedChunks(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(session.silentChunks() >= 7, 60000);
        QCOMPARE(*session.statusMessage(), started);
        session.stop();
    }

    // A run with no speech leaves an empty pair; an offset change rewrites it
    // after the stop.
    void emptyRunAndOffsetRewrite()
    {
        if (!hasPulse())
            QSKIP("needs the private sound server of scripts/test");
        QVERIFY(!installModel({" Hi."}).isEmpty());
        LiveSubtitleSession session;
        startListening(session);
        QVERIFY2(session.isRunning(), qPrintable(session.errorMessage().value_or("")));
        const QString autosave = *session.autosaveURL();
        QVERIFY(!QFileInfo::exists(autosave));
        session.stop();
        QTRY_VERIFY(session.autosaveIdle());
        QCOMPARE(QFileInfo(autosave).size(), 0);
        QCOMPARE(QFileInfo(textTwin(autosave)).size(), 0);
        session.handleTranscript(QStringLiteral("Late line."), 8.0, 1);
        QTRY_VERIFY(readText(autosave).contains("00:00:03,000 --> 00:00:08,000"));
        session.setSaveOffsetSeconds(10);
        QTRY_VERIFY(readText(autosave).contains("00:00:13,000 --> 00:00:18,000"));

        // The next run takes a name of its own (both runs start within one minute).
        session.handleTranscript(QStringLiteral("Later line."), 9.0, 1);
        startListening(session); // the last run's late line still lands in its own files
        QVERIFY(*session.autosaveURL() != autosave);
        session.stop();
        QTRY_VERIFY(session.autosaveIdle());
        QVERIFY(readText(autosave).contains("Late line."));
        QVERIFY(readText(autosave).contains("Later line."));

        // A burst of lines is written off the GUI thread, once, a moment later.
        startListening(session);
        const QString burst = *session.autosaveURL();
        for (int i = 1; i <= 20; ++i)
            session.handleTranscript(QStringLiteral("Line %1.").arg(i), 5.0 + i, session.currentRun());
        QVERIFY(!QFileInfo::exists(burst));
        QTRY_VERIFY(readText(burst).contains("Line 20."));
        session.stop();
    }

    // A transcription still in flight at stop lands in its own run; one still
    // in flight when the next run starts is dropped there, and does not make
    // the new run's chunks wait (nor count them as dropped).
    void inFlightTranscriptions()
    {
        if (!hasPulse())
            QSKIP("needs the private sound server of scripts/test");
        QVERIFY(!installModel({" Left", " over."}).isEmpty());
        LiveSubtitleSession session;
        startListening(session);
        QVERIFY2(session.isRunning(), qPrintable(session.errorMessage().value_or("")));
        const QString firstAutosave = *session.autosaveURL();
        session.handleChunk(toneChunk());
        session.stop();
        QTRY_COMPARE_WITH_TIMEOUT(session.transcribedChunks(), 1, 60000);
        QCOMPARE(session.sessionSegments().size(), 1);
        QTRY_VERIFY(readText(firstAutosave).contains("Left over."));

        startListening(session);
        session.handleChunk(toneChunk());
        session.stop();
        startListening(session); // the transcription above is still running
        QVERIFY(session.isRunning());
        transcribeOne(session); // taken at once: the old run's engine is not this run's
        QCOMPARE(session.droppedChunks(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(chunkFiles().isEmpty(), 60000);
        // Only this run's line: the old run's result was dropped.
        QCOMPARE(session.transcribedChunks(), 1);
        QCOMPARE(session.sessionSegments().size(), 1);
        QCOMPARE(session.captions().lines, QStringList{QStringLiteral("Left over.")});
        // Within the run, one engine at a time still holds.
        transcribeWithDrops(session, 1);
        QCOMPARE(session.droppedChunks(), 1);
        QVERIFY(session.statusMessage() != LiveSubtitleSession::fallingBehindText());
        session.stop();
    }
};

QTEST_GUILESS_MAIN(LiveSessionTests)
#include "LiveSessionTests.moc"
