/*
 * Tests the subtitle feature from its small text and time helpers up to whole runs with ffmpeg and
 * whisper-cli. The helper tests compare exact values. The run tests make a tone, install a
 * scripted model whose cues are known beforehand, start the service or the SubtitleFileModel, and
 * wait for a callback or runFinished while the event loop turns. They then check messages, stage
 * order, file names and contents, and that no working file is left behind. Each test has its own
 * temporary home, and the engine launcher is installed only after that home exists.
 */
#include "SpeechFixtures.h"
#include "TempHome.h"
#include "TestDrives.h"

#include "OS/UserDefaults.h"
#include "Speech/LanguageVote.h"
#include "Speech/SubtitleDecodeTracker.h"
#include "Speech/SubtitleFileModel.h"
#include "Speech/SubtitleSegment.h"
#include "Speech/WhisperModel.h"
#include "Speech/WhisperService.h"

#include <QDBusConnection>
#include <QDir>
#include <QScopeGuard>
#include <QUrl>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <future>
#include <memory>
#include <unistd.h>

using namespace SpeechFixtures;

namespace {

// Lets the tests write a segment on one line; only start, end and text are set.
SubtitleSegment seg(double start, double end, const QString& text)
{
    SubtitleSegment s;
    s.start = start;
    s.end = end;
    s.text = text;
    return s;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison with the expected text.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// Stands in for the desktop's file manager on the session bus.
class SpeechFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

class SpeechTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

private Q_SLOTS:
    void init()
    {
        // The order matters: the launcher goes into the app's tools folder, so the temporary home
        // has to be in place first.
        m_home = std::make_unique<TempHome>();
        SpeechFixtures::runWhisperOnOneThread();
    }
    void cleanup() { m_home.reset(); }

    void srtTimestamps_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Negative times and NaN become zero, so no malformed stamp can reach a subtitle file.
        QTest::newRow("negative") << -3.0 << "00:00:00,000";
        // 3725.25 s is 1 h (3600), 2 min (120), 5 s and 250 ms.
        QTest::newRow("hours") << 3725.25 << "01:02:05,250";
        // 2.0625 has an exact binary form, so this really is 2062.5 ms and tests the rounding of a
        // half, not a floating-point error.
        QTest::newRow("half millisecond rounds up") << 2.0625 << "00:00:02,063";
        QTest::newRow("tiny") << 0.0004 << "00:00:00,000";
        // The hour field is at least two digits wide and grows when it must; it neither wraps nor
        // cuts off.
        QTest::newRow("100 hours") << 360000.0 << "100:00:00,000";
        QTest::newRow("nan") << std::nan("") << "00:00:00,000";
    }
    void srtTimestamps()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(SubtitleSegment::srtTimestamp(seconds, ","), text);
    }

    void writersAreByteExact()
    {
        // The first segment has no text and is left out, and the numbering starts at 1 with the
        // first one kept. Outer spaces go, while a line break inside the text stays.
        const QList<SubtitleSegment> segments = {seg(0, 1, ""), seg(1.5, 2.25, " A "), seg(3, 4, "B\nC")};
        QCOMPARE(SubtitleSegment::srtDocument(segments),
                 QString("1\n00:00:01,500 --> 00:00:02,250\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\nC\n"));
        // No segments give an empty document, without even a line break.
        QCOMPARE(SubtitleSegment::srtDocument({}), QString());
        QCOMPARE(SubtitleSegment::plainTranscript({seg(0, 1, " A "), seg(1, 2, ""), seg(2, 3, "B\n")}),
                 QString("A\nB"));
        QCOMPARE(SubtitleSegment::plainTranscript({}), QString());
    }

    void captionRoll()
    {
        CaptionRoll roll;
        QVERIFY(roll.append("  Hello  "));
        // A repeat is recognised after trimming and without regard to letter case, so "hello"
        // after "  Hello  " is refused.
        QVERIFY(!roll.append("hello"));
        QVERIFY(roll.append("World"));
        QVERIFY(roll.append("Again"));
        // The roll holds two lines: the third accepted one pushes out "Hello".
        QCOMPARE(roll.lines, QStringList({"World", "Again"}));
        // Blank text and sound markers are refused and leave the lines as they were.
        for (const QString& dropped : {QString(), QString("   "), QString("[Music]"), QString::fromUtf8("♪")})
            QVERIFY(!roll.append(dropped));
        QCOMPARE(roll.lines, QStringList({"World", "Again"}));
        CaptionRoll aba;
        aba.append("A");
        aba.append("B");
        QVERIFY(aba.append("A")); // only the last line blocks a repeat
        QCOMPARE(aba.lines, QStringList({"B", "A"}));
    }

    void nonSpeech()
    {
        // Text counts as non-speech when it is blank, consists only of symbols, or is wholly
        // enclosed in brackets or asterisks.
        for (const char* text : {"", "  ", "[Applause]", "(music)", "*", "**", "- - -", "♪♫", "_._", "...", "*sigh*"})
            QVERIFY2(isNonSpeechText(QString::fromUtf8(text)), text);
        // Words outside the brackets, or a bracket without its partner, make the text count as
        // speech.
        for (const char* text : {"[Music] hello", "(a", "a)", "Hi"})
            QVERIFY2(!isNonSpeechText(QString::fromUtf8(text)), text);
        // The level is the square root of the mean square, so 1 and -1 do not cancel out and give
        // 1. An empty buffer gives 0 and not a division by zero.
        QCOMPARE(rmsLevel({}), 0.0f);
        QCOMPARE(rmsLevel({1.0f, -1.0f}), 1.0f);
        QCOMPARE(rmsLevel({0.5f}), 0.5f);
    }

    void collapseAndShift()
    {
        // The three greetings differ only in case and punctuation, so they merge: the first text
        // stays and the end moves to 4.0, the end of the last one.
        const auto collapsed = SubtitleSegment::collapsingRepeats(
            {seg(0, 2, "Hello."), seg(1.5, 3, "hello"), seg(3, 4, "Hello!"), seg(4, 5, "Bye")});
        QCOMPARE(collapsed.size(), 2);
        QCOMPARE(collapsed[0].text, QString("Hello."));
        QCOMPARE(collapsed[0].end, 4.0);
        QCOMPARE(collapsed[1].text, QString("Bye"));
        // Texts made only of punctuation have no words to compare, so "..." and "?" are not taken
        // for repeats of each other.
        QCOMPARE(SubtitleSegment::collapsingRepeats({seg(0, 1, "..."), seg(1, 2, "?")}).size(), 2);

        // Moved by -2, the first segment would end at -1 and is dropped. The second becomes -0.5
        // to 1 and has its start raised to 0.
        const auto shifted = SubtitleSegment::shifted({seg(0, 1, "a"), seg(1.5, 3, "b")}, -2);
        QCOMPARE(shifted.size(), 1);
        QCOMPARE(shifted[0].start, 0.0);
        QCOMPARE(shifted[0].end, 1.0);
        const QList<SubtitleSegment> same = {seg(0, 1, "a")};
        QCOMPARE(SubtitleSegment::shifted(same, 0), same);
        QCOMPARE(SubtitleSegment::droppingNonSpeech({seg(0, 1, "[Music]"), seg(1, 2, "Hi")}).size(), 1);
    }

    void tracker()
    {
        SubtitleDecodeTracker t;
        t.duration = 600;
        t.passesAfterThis = 1;
        // 20 of 600 seconds is about 3.3 %, too little to judge the speed by.
        t.decodedThrough = 20; // below 5 %: no estimate
        t.updateRate(10);
        QVERIFY(!t.remaining(10));
        t.decodedThrough = 60;
        t.updateRate(30);
        // 30 s of work for 60 s of audio is 0.5 s per second. The earlier call would give 10 / 20,
        // the same rate, so smoothing cannot change the result here.
        QCOMPARE(*t.smoothedRate, 0.5);
        // The rest of this pass takes (600 - 60) * 0.5 = 270 s and the one pass after it 600 * 0.5
        // = 300 s, together 570 s.
        QCOMPARE(*t.remaining(30), 570.0);
        QCOMPARE(*t.remaining(20), 570.0); // earlier than the estimate: the full total

        SubtitleDecodeTracker lines;
        lines.observe(5, 6, "Hello there.");
        // The same words in another case join the last line: its repeat count goes up and its end
        // moves on, and no new line is added.
        lines.observe(6, 9.5, "  hello THERE ");
        QCOMPARE(lines.recentLines.size(), 1);
        QCOMPARE(lines.recentLines[0].repeats, 2);
        QCOMPARE(lines.recentLines[0].end, 9.5);
        lines.observe(10, 11, "[Music]");
        QCOMPARE(lines.recentLines.size(), 1);
        // Punctuation alone is kept as a line, but two such lines are not treated as a repeat, so
        // the list grows from 1 to 3.
        lines.observe(11, 12, "?!");
        lines.observe(12, 13, "!?");
        QCOMPARE(lines.recentLines.size(), 3);
        for (int i = 0; i < 7; ++i)
            lines.observe(20 + i, 21 + i, QString("line %1").arg(i));
        QCOMPARE(lines.recentLines.size(), 6);
        QCOMPARE(lines.recentLines.first().text, QString("line 1"));

        SubtitleDecodeTracker::Line line;
        line.start = 5.2;
        line.end = 5.8;
        line.text = "Hi";
        line.repeats = 3;
        // Start and end both read 0:05 on the clock, so a range would say nothing and only the
        // start is shown.
        QCOMPARE(line.displayText(), QString::fromUtf8("0:05  Hi  ×3"));
        line.end = 9;
        QCOMPARE(line.displayText(), QString::fromUtf8("0:05–0:09  Hi  ×3"));
        line.repeats = 1;
        // Although the end is still 9, a line heard once shows neither the range nor a count.
        QCOMPARE(line.displayText(), QString("0:05  Hi"));

        QCOMPARE(SubtitleDecodeTracker::clockText(-5), QString("0:00"));
        // The clock cuts fractions off rather than rounding, so 59.9 s does not jump ahead to
        // 1:00.
        QCOMPARE(SubtitleDecodeTracker::clockText(59.9), QString("0:59"));
        QCOMPARE(SubtitleDecodeTracker::clockText(65), QString("1:05"));
        QCOMPARE(SubtitleDecodeTracker::clockText(3600), QString("1:00:00"));
        // Minutes are rounded to the nearest: 89 s is 1 and 90 s is 2. 3570 s is 59.5 min, which
        // rounds to 60 and is therefore shown as a full hour.
        const QList<std::pair<double, QString>> left = {{59, "under a minute left"}, {89, "about 1 min left"},
                                                        {90, "about 2 min left"}, {3570, "about 1 h left"},
                                                        {3660, "about 1 h 1 min left"}, {7200, "about 2 h left"}};
        for (const auto& [seconds, text] : left)
            QCOMPARE(SubtitleDecodeTracker::remainingText(seconds), text);
    }

    void parsers()
    {
        // The percentage is found wherever it stands in the line and returned as a fraction;
        // values over 100 are held at 1.
        QCOMPARE(*WhisperService::parseProgress("whisper_print_progress_callback: progress =  42%"), 0.42);
        QCOMPARE(*WhisperService::parseProgress("progress = 100%"), 1.0);
        QCOMPARE(*WhisperService::parseProgress("progress = 250%"), 1.0);
        // Only the whole percent counts, so 12.5 gives 0.12.
        QCOMPARE(*WhisperService::parseProgress("progress = 12.5%"), 0.12);
        QVERIFY(!WhisperService::parseProgress("progress = %"));
        QVERIFY(!WhisperService::parseProgress("no progress here"));

        const auto line = WhisperService::parseSegmentLine("[00:00:01.000 --> 00:00:04.500]  Hello there.");
        QCOMPARE(std::get<0>(*line), 1.0);
        QCOMPARE(std::get<1>(*line), 4.5);
        QCOMPARE(std::get<2>(*line), QString("Hello there."));
        // An end before the start is raised to the start, so a segment never has a negative
        // length. The stamps may use a comma or a dot.
        const auto backwards = WhisperService::parseSegmentLine("[00:00:05,000 --> 00:00:04,000]");
        QCOMPARE(std::get<1>(*backwards), 5.0);
        QCOMPARE(std::get<2>(*backwards), QString());
        QVERIFY(!WhisperService::parseSegmentLine("[music]"));

        QCOMPARE(*WhisperService::parseTimestamp("00:01:02,500"), 62.5);
        QCOMPARE(*WhisperService::parseTimestamp("00:01:02.500"), 62.5);
        // All three fields are required, and a space inside a field is refused.
        QVERIFY(!WhisperService::parseTimestamp("01:02.5"));
        QVERIFY(!WhisperService::parseTimestamp("00:01: 02"));

        // Offsets are in milliseconds and win over the timestamp texts when both are there. The
        // blank entry is skipped, so five entries give four segments.
        const QByteArray json = R"({"transcription":[
            {"text":" hi ","offsets":{"from":1500,"to":1000}},
            {"text":"both","offsets":{"from":2000,"to":3000},"timestamps":{"from":"00:00:09,000","to":"00:00:10,000"}},
            {"text":"stamps","timestamps":{"from":"00:00:04,000","to":"00:00:05,000"}},
            {"text":"   "},
            {"text":"bare"}]})";
        const auto segments = WhisperService::parseSegments(json);
        QCOMPARE(segments.size(), 4);
        QCOMPARE(segments[0].text, QString("hi"));
        QCOMPARE(segments[0].start, 1.5);
        // The entry runs from 1500 to 1000, so its end is raised to its start, 1.5 s.
        QCOMPARE(segments[0].end, 1.5);
        QCOMPARE(segments[1].start, 2.0);
        QCOMPARE(segments[2].end, 5.0);
        // An entry with text but no times is kept and starts at 0, so its words are not lost.
        QCOMPARE(segments[3].start, 0.0);
        // JSON of another shape and text that is not JSON both give an empty list.
        QVERIFY(WhisperService::parseSegments("[1,2]").isEmpty());
        QVERIFY(WhisperService::parseSegments("not json").isEmpty());

        // Log lines of the engine and sound markers are left out; what remains is trimmed and
        // joined with spaces.
        QCOMPARE(WhisperService::meaningfulStderr("whisper_init: x\nHello\n[Music]\n  world  \n"), QString("Hello world"));
        // The first 0.05 is spent before the passes. One pass done and half of the second is 1.5 /
        // 2 = 0.75 of the remaining 0.95, so 0.05 + 0.7125 = 0.7625.
        QCOMPARE(WhisperService::overallProgress(1, 2, 0.5, 0.05), 0.7625);
        // A total of zero passes is counted as one, which avoids dividing by zero.
        QCOMPARE(WhisperService::overallProgress(0, 0, 0.5, 0), 0.5);
        QCOMPARE(WhisperService::overallProgress(1, 2, 2.0, 0), 1.0);
        QCOMPARE(WhisperService::secondsText(30), QString("30"));
        QCOMPARE(WhisperService::secondsText(0), QString("0"));
        QCOMPARE(WhisperService::secondsText(13.5), QString("13.5"));

        auto& defaults = os::UserDefaults::standard();
        // With nothing stored, the speed is faster.
        QCOMPARE(WhisperService::storedSpeed(defaults), SubtitleSpeed::faster);
        defaults.set(SubtitleOptions::keyFileSpeed, "bestQuality");
        QCOMPARE(WhisperService::storedSpeed(defaults), SubtitleSpeed::bestQuality);
        defaults.set(SubtitleOptions::keyFileSpeed, "");
        QCOMPARE(WhisperService::storedSpeed(defaults), SubtitleSpeed::faster);
        SubtitleFileModel model;
        // Setting the speed stores it at once, so a model created afterwards starts with the same
        // choice.
        model.setSpeed(SubtitleSpeed::bestQuality);
        QCOMPARE(*defaults.string(SubtitleOptions::keyFileSpeed), QString("bestQuality"));
        QCOMPARE(SubtitleFileModel().speed(), SubtitleSpeed::bestQuality);
    }

    void languageVote()
    {
        // Up to 30 s the excerpt starts at 0. Up to 119 s one excerpt of 30 s lies in the middle:
        // for 60 s, (60 - 30) / 2 = 15.
        QCOMPARE(LanguageVote::excerptStarts(0), QList<double>());
        QCOMPARE(LanguageVote::excerptStarts(20), QList<double>({0}));
        QCOMPARE(LanguageVote::excerptStarts(30), QList<double>({0}));
        QCOMPARE(LanguageVote::excerptStarts(30.5), QList<double>({0.25}));
        QCOMPARE(LanguageVote::excerptStarts(60), QList<double>({15}));
        QCOMPARE(LanguageVote::excerptStarts(119), QList<double>({44.5}));
        // From 120 s on there are three excerpts, starting at 15, 40 and 65 % of the length: 18,
        // 48 and 78 s here.
        QCOMPARE(LanguageVote::excerptStarts(120), QList<double>({18, 48, 78}));
        QCOMPARE(LanguageVote::excerptStarts(3600), QList<double>({540, 1440, 2340}));

        // The result can stand anywhere in the line, and its language code is put into lower case
        // so that votes for one language add up.
        const auto b = LanguageVote::ballot("x whisper_full: auto-detected language: EN (p = 0.812)\n");
        QCOMPARE(*b, (LanguageVote::Ballot{"en", 0.812}));
        QVERIFY(!LanguageVote::ballot("auto-detected language: en (p = 1.2.3)"));
        QVERIFY(!LanguageVote::ballot("nothing"));

        using B = LanguageVote::Ballot;
        // Probabilities are summed for each language: "hi" has 0.6 + 0.5 = 1.1 and beats the
        // single 0.9.
        QCOMPARE(*LanguageVote::winner({B{"hi", 0.6}, B{"ta", 0.9}, B{"hi", 0.5}}), QString("hi"));
        // On a tie the language seen first wins, so the result does not hang on the alphabet or on
        // a hash order.
        QCOMPARE(*LanguageVote::winner({B{"ta", 0.7}, B{"hi", 0.7}}), QString("ta"));
        QCOMPARE(*LanguageVote::winner({B{"en", 0.5}, B{"hi", 0.3}, B{"hi", 0.3}}), QString("hi"));
        // A vote of zero and a vote without a language code both count for nothing, which leaves
        // no winner.
        QVERIFY(!LanguageVote::winner({B{"en", 0}, B{"", 0.5}}));

        // A thread count of 0 is raised to 1.
        QCOMPARE(WhisperService::detectLanguageArguments("m.bin", "a.wav", 0),
                 QStringList({"--model", "m.bin", "--file", "a.wav", "--language", "auto", "--detect-language",
                              "--threads", "1"}));
        // The seek stands before the input, so ffmpeg jumps there instead of decoding everything
        // before it. The result is mono, 16 kHz, 16-bit PCM.
        QCOMPARE(WhisperService::excerptArguments(13.5, "in.wav", "ex.wav"),
                 QStringList({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-ss", "13.5", "-t", "30",
                              "-i", "in.wav", "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "ex.wav"}));
    }

    void modelChoice()
    {
        QVERIFY(!WhisperModel::automaticChoice(true, false));
        QVERIFY(!WhisperModel::noInstalledModelCanTranslate());
        const QString folder = ModelsFolder::current() + "/whisper";
        QDir().mkpath(folder);
        // Opening for writing creates an empty file, and that is enough here: these checks go by
        // the file names in the folder.
        const auto install = [&](const QString& file) { QFile f(folder + "/" + file); return f.open(QIODevice::WriteOnly); };

        // Turbo only.
        QVERIFY(install("ggml-large-v3-turbo-q5_0.bin"));
        // Turbo alone leaves translating without any automatic choice, while a transcription in
        // the spoken language can use it.
        QVERIFY(!WhisperModel::automaticChoice(true, false));
        QVERIFY(WhisperModel::noInstalledModelCanTranslate());
        QCOMPARE(WhisperModel::automaticChoice(false, true)->first.id, QString("large-v3-turbo-q5_0"));
        QCOMPARE(*WhisperModel::translationObjection(QString("large-v3-turbo-q5_0"), true),
                 QString("Large v3 Turbo can't translate — it writes subtitles in the language being spoken, not "
                         "English. Switch the model to Automatic, or turn off translating."));
        // The objection concerns a model that was chosen and is installed. Automatic, shown by the
        // empty id, gets none.
        QVERIFY(!WhisperModel::translationObjection(QString(), true));
        QVERIFY(!WhisperModel::translationObjection(QString("small"), true)); // not installed
        SubtitleFileModel file;
        file.setInput(m_home->write("movie.mp4", "x"));
        QCOMPARE(file.modelSummary(), QString("No installed model can translate — Settings › Tools"));
        file.setModelChoiceID("large-v3-turbo-q5_0");
        QVERIFY(file.translationObjection());

        // All four.
        for (const QString& f : QStringList{"ggml-base.bin", "ggml-small.bin", "ggml-large-v3-q5_0.bin"})
            QVERIFY(install(f));
        // The first argument asks for translation. With the second one false, Large v3 is picked
        // either way; with it true, the pick is Small for translating and Turbo otherwise.
        QCOMPARE(WhisperModel::automaticChoice(true, false)->first.id, QString("large-v3-q5_0"));
        QCOMPARE(WhisperModel::automaticChoice(false, false)->first.id, QString("large-v3-q5_0"));
        QCOMPARE(WhisperModel::automaticChoice(true, true)->first.id, QString("small"));
        QCOMPARE(WhisperModel::automaticChoice(false, true)->first.id, QString("large-v3-turbo-q5_0"));
        QVERIFY(!WhisperModel::noInstalledModelCanTranslate());
        const auto small = WhisperModel::installed()[1];
        // The second argument says whether translating is on and the third whether the choice was
        // automatic. A choice made by the user is stated without a reason.
        QCOMPARE(WhisperModel::choiceRationale(small, false, true),
                 QString("Using Small — fastest model that fits this job."));
        QCOMPARE(WhisperModel::choiceRationale(small, true, true),
                 QString("Using Small — it can translate to English. Turn off translating to use a faster model."));
        QCOMPARE(WhisperModel::choiceRationale(small, true, false), QString("Using Small — your choice."));
        // An id that matches no model does not leave the run without one; a model is still
        // resolved from those installed.
        file.setModelChoiceID("gone");
        QCOMPARE(file.resolvedModel()->first.id, QString("large-v3-q5_0"));
    }

    void passArguments()
    {
        const QStringList common = {"--model", "m.bin", "--file", "a.wav", "--language", "ta", "--threads", "6",
                                    "--max-len", "72", "--output-json", "--output-file", "/t/qor-sub-X",
                                    "--no-prints", "--print-progress"};
        // Faster limits the search to one beam and one candidate. Best quality adds nothing and
        // leaves the engine's defaults in place.
        QCOMPARE(SubtitleFileModel::passArguments("m.bin", "a.wav", "ta", 6, "/t/qor-sub-X", false,
                                                  SubtitleSpeed::faster),
                 common + QStringList({"--beam-size", "1", "--best-of", "1"}));
        QCOMPARE(SubtitleFileModel::passArguments("m.bin", "a.wav", "ta", 6, "/t/qor-sub-X", false,
                                                  SubtitleSpeed::bestQuality),
                 common);
        // The translate flag comes before the speed flags. The comparison is of whole lists, so
        // the order counts as well.
        QCOMPARE(SubtitleFileModel::passArguments("m.bin", "a.wav", "ta", 6, "/t/qor-sub-X", true,
                                                  SubtitleSpeed::faster),
                 common + QStringList({"--translate", "--beam-size", "1", "--best-of", "1"}));
        QVERIFY(SubtitleFileModel::threadCount() >= 4);
    }

    void inputAndNames()
    {
        SubtitleFileModel model;
        QSignalSpy changed(&model, &SubtitleFileModel::changed);
        const QString movie = m_home->write("Films/Movie.MKV", "x");
        // The extension is matched without regard to case, so .MKV is accepted.
        model.setInput(movie);
        QCOMPARE(*model.input(), movie);
        model.setInput(m_home->write("Films/notes", "x"));
        QCOMPARE(*model.errorMessage(), QString("That file type isn't supported. Drop audio or video."));
        // A refused file sets the message but leaves the earlier input in place.
        QCOMPARE(*model.input(), movie);
        model.clearInput();
        QVERIFY(!model.input());
        model.generate(); // without a file: nothing, and no message
        QVERIFY(!model.isRunning());
        QVERIFY(!model.errorMessage());

        // Names already taken, also in another letter case, are skipped.
        const QString folder = m_home->file("Out");
        m_home->write("Out/movie.EN.srt", "keep me");
        // Both subtitle files want movie.en.srt. The existing movie.EN.srt pushes the English one
        // to -2, which in turn pushes the source one to -3. No .txt is there, so the transcript
        // keeps the plain name.
        const auto written = SubtitleFileModel::writeOutputs({seg(0, 1, "Hi")}, {seg(0, 1, "Salut")}, "en",
                                                             m_home->file("movie.mp4"), folder);
        QVERIFY(written);
        QCOMPARE(QFileInfo(*written->englishSRT).fileName(), QString("movie.en-2.srt"));
        QCOMPARE(QFileInfo(*written->transcript).fileName(), QString("movie.en.txt"));
        QCOMPARE(QFileInfo(*written->sourceSRT).fileName(), QString("movie.en-3.srt"));
        QCOMPARE(readText(folder + "/movie.EN.srt"), QString("keep me"));
        QCOMPARE(readText(*written->transcript), QString("Hi"));

        // An unwritable folder reports the system's sentence.
        QVERIFY(!SubtitleFileModel::writeOutputs({seg(0, 1, "Hi")}, {}, "en", "movie.mp4", "/proc/none"));
    }

    void preparesAudioWithFFmpeg()
    {
        QObject context;
        const QString movie = m_home->file("clip.mp4");
        QVERIFY(makeTone(movie, 2.5));
        // The outer optional says whether the callback has come, and the expected inside says
        // whether it brought a path or an error.
        std::optional<std::expected<QString, WhisperService::ServiceError>> result;
        WhisperService::prepareAudio(movie, &context, [&](auto r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);
        QVERIFY(result->has_value());
        const QString wav = **result;
        QVERIFY(QFileInfo(wav).fileName().startsWith("qor-sub-input-"));
        // The mask covers the group and others bits of Qt's permission flags, so this demands that
        // only the owner can enter the working folder.
        QCOMPARE(QFileInfo(QFileInfo(wav).path()).permissions() & 0x0077, QFileDevice::Permissions());
        // The length is compared with a tolerance, since encoding to mp4 and back may add or drop
        // a few samples.
        QVERIFY(std::abs(*WhisperService::audioDuration(wav) - 2.5) < 0.05);
        QFile f(wav);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(64);
        QVERIFY(head.contains("LIST")); // ffmpeg's chunk before "data", walked over
        // The caller has to remove the prepared audio. Left here, it would also show up in the
        // check for an empty folder below.
        WhisperService::removeTemporaryFile(wav);

        // An undecodable file: ffmpeg's own lines, and no partial output left.
        result.reset();
        WhisperService::prepareAudio(m_home->write("broken.mp4", QByteArray(4096, 'z')), &context,
                                     [&](auto r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);
        QVERIFY(!result->has_value());
        QVERIFY2(result->error().description().contains("broken.mp4"), qPrintable(result->error().description()));
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());
        // A file that starts like a WAV but has no valid chunks gives no duration, not a wrong
        // number.
        QVERIFY(!WhisperService::audioDuration(m_home->write("not.wav", "RIFF....WAVEjunk")));
    }

    void whisperRunStreamsProgressAndSegments()
    {
        const auto whisper = WhisperService::whisperExecutableURL();
        QVERIFY2(whisper, "whisper-cli is built by scripts/install-deps");
        const QString model = m_home->file("scripted.bin");
        // The cues run from 0 to 2.0 and from 2.0 to 4.5 s, so a 5 s tone ends within a second of
        // the last one, as the scripted model needs.
        QVERIFY(writeScriptedWhisperModel(model, twoCues()));
        const QString wav = m_home->file("tone.wav");
        QVERIFY(makeTone(wav, 5));

        QObject context;
        QList<double> progress;
        QStringList texts;
        QList<double> starts;
        // The outer optional becomes set when the run ends; the inner one holds an error only if
        // it failed.
        std::optional<std::optional<WhisperService::ServiceError>> done;
        WhisperService::run(
            *whisper, SubtitleFileModel::passArguments(model, wav, "en", 4, m_home->file("out"), false,
                                                       SubtitleSpeed::faster),
            &context, [&](double f) { progress << f; },
            [&](double start, double, const QString& text) { starts << start; texts << text; },
            [&](auto error) { done = error; });
        QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 120000);
        QVERIFY(!done->has_value());
        QCOMPARE(texts, QStringList({"Hello there.", "General Kenobi!"}));
        QCOMPARE(starts, QList<double>({0.0, 2.0}));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        // Progress must never step back, and a successful run has to end at exactly 1.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        // The run was given the output name without an extension, and the engine adds .json. The
        // file has to hold the same cues that were streamed.
        const auto segments = WhisperService::parseSegments([&] {
            QFile f(m_home->file("out.json"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }());
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments[1].end, 4.5);

        // A missing model: whisper-cli exits with 3; the last three error lines are the message.
        done.reset();
        // Both progress callbacks may be null when the caller only needs the end of the run.
        WhisperService::run(*whisper, {"--model", m_home->file("missing.bin"), "--file", wav}, &context, nullptr,
                            nullptr, [&](auto error) { done = error; });
        QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 60000);
        QVERIFY(done->has_value());
        const QString message = (*done)->description();
        QCOMPARE(message.split('\n').size(), 3);
        QVERIFY2(message.contains("failed to"), qPrintable(message));

        // A program that cannot start.
        done.reset();
        // A failed start also arrives through the finish callback, so callers have one place to
        // handle errors.
        WhisperService::run(m_home->file("nothing-here"), {}, &context, nullptr, nullptr,
                            [&](auto error) { done = error; });
        QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 30000);
        QVERIFY(done->has_value() && !(*done)->description().isEmpty());
    }

    void languageVoteOnThreeExcerpts()
    {
        QVERIFY(WhisperService::whisperExecutableURL());
        const QString model = m_home->file("hindi.bin");
        // The script's first prediction is the language token, here 50276 for Hindi, and that
        // token is what detection reads.
        QVERIFY(writeScriptedWhisperModel(model, twoCues(), "hi"));
        const QString wav = m_home->file("long.wav");
        // 125 s is over the 120 s limit, so excerpts start at 18.75, 50 and 81.25 s. Each one
        // should vote for Hindi.
        QVERIFY(makeTone(wav, 125)); // three excerpts
        QObject context;
        std::optional<std::optional<QString>> detected;
        WhisperService::detectLanguage(wav, model, 4, &context, [&](auto code) { detected = code; });
        QTRY_VERIFY_WITH_TIMEOUT(detected.has_value(), 240000);
        QCOMPARE(detected->value_or("none"), QString("hi"));
        // The excerpts are working files too and must be gone once the vote is in.
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());
    }

    void pipelineBothInEnglish()
    {
        QVERIFY(WhisperService::whisperExecutableURL());
        // The model goes in under a catalogue file name, because the pipeline chooses from the
        // installed models by name.
        QVERIFY(!installScriptedModel("ggml-base.bin", twoCues()).isEmpty());
        const QString movie = m_home->file("Films/movie.mp4");
        QDir().mkpath(m_home->file("Films"));
        QVERIFY(makeTone(movie, 5));

        SubtitleFileModel model;
        QStringList stages;
        QList<double> progress;
        // The changed signal also comes for progress, so a stage is noted only when it differs
        // from the last one. The progress values are kept in full.
        connect(&model, &SubtitleFileModel::changed, &model, [&] {
            if (model.stage() && (stages.isEmpty() || stages.last() != *model.stage()))
                stages << *model.stage();
            progress << model.progress();
        });
        model.setInput(movie);
        model.setTask(SubtitleTask::both);
        model.setSpeed(SubtitleSpeed::faster);
        QSignalSpy finished(&model, &SubtitleFileModel::runFinished);
        model.generate();
        QVERIFY(model.isRunning());
        model.generate(); // pressing again while running changes nothing
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 300000);
        QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));
        // Language detection runs because no language was set. The task for both outputs then
        // takes two passes, the English one first.
        QCOMPARE(stages, QStringList({QString::fromUtf8("Preparing audio…"), QString::fromUtf8("Detecting language…"),
                                      QString::fromUtf8("Detected English — translating to English (pass 1 of 2)…"),
                                      QString::fromUtf8("Detected English — transcribing source language (pass 2 of 2)…"),
                                      QString::fromUtf8("Writing files…")}));
        // 0.05 is the point reached once the audio is prepared; the later work shares the rest,
        // across both passes.
        QVERIFY(progress.contains(0.05));
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(model.progress(), 1.0);
        const auto output = *model.output();
        QCOMPARE(QFileInfo(*output.englishSRT).fileName(), QString("movie.en.srt"));
        QCOMPARE(QFileInfo(*output.transcript).fileName(), QString("movie.en.txt"));
        // The source language is English as well, so the second subtitle file would have the same
        // name and gets -2.
        QCOMPARE(QFileInfo(*output.sourceSRT).fileName(), QString("movie.en-2.srt"));
        QCOMPARE(output.segmentCount, 2);
        QCOMPARE(readText(*output.englishSRT),
                 QString("1\n00:00:00,000 --> 00:00:02,000\nHello there.\n\n2\n00:00:02,000 --> 00:00:04,500\n"
                         "General Kenobi!\n"));
        QCOMPARE(readText(*output.transcript), QString("Hello there.\nGeneral Kenobi!"));
        QCOMPARE(model.previewSegments().size(), 2);
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());

        // A second run never replaces what the first wrote.
        model.setTask(SubtitleTask::transcribeSource);
        // With the language set, its code goes into the file names. This task makes no English
        // subtitles, so that field stays empty.
        model.setLanguage(SubtitleLanguage::hindi);
        model.generate();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 300000);
        QCOMPARE(QFileInfo(*model.output()->sourceSRT).fileName(), QString("movie.hi.srt"));
        QCOMPARE(QFileInfo(*model.output()->transcript).fileName(), QString("movie.hi.txt"));
        QVERIFY(!model.output()->englishSRT);
        // The English file on disk must still have the length it had after the first run.
        QCOMPARE(readText(m_home->file("Films/movie.en.srt")).size(), readText(*output.englishSRT).size());
    }

    void cuesEndWithTheMediaAndRevealShowsEveryFile()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("No D-Bus session bus (scripts/test runs the tests in one).");
        SpeechFileManager fileManager;
        // The object is registered before the name is taken, so a caller who finds the name also
        // finds the object.
        QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
        // Another test program on the shared session bus may hold the name for a moment.
        QTRY_VERIFY_WITH_TIMEOUT(bus.registerService("org.freedesktop.FileManager1"), 60000);
        // A guard is used because a failed check returns early, and the bus name would then stay
        // taken for the tests that follow.
        const auto unregister = qScopeGuard([&bus] {
            bus.unregisterService("org.freedesktop.FileManager1");
            bus.unregisterObject("/org/freedesktop/FileManager1");
        });

        QVERIFY(WhisperService::whisperExecutableURL());
        // Whisper stamps the second cue up to 4.5 s; the media lasts 3 s.
        QVERIFY(!installScriptedModel("ggml-base.bin", twoCues()).isEmpty());
        const QString movie = m_home->file("Films/short.mp3");
        QDir().mkpath(m_home->file("Films"));
        // The tone is deliberately shorter than the script, so the second cue has to be cut from
        // 4.5 to 3.0 s.
        QVERIFY(makeTone(movie, 3));
        SubtitleFileModel model;
        QSignalSpy finished(&model, &SubtitleFileModel::runFinished);
        model.setInput(movie);
        model.setTask(SubtitleTask::both);
        model.setLanguage(SubtitleLanguage::english);
        model.generate();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 300000);
        QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));
        QCOMPARE(readText(*model.output()->englishSRT),
                 QString("1\n00:00:00,000 --> 00:00:02,000\nHello there.\n\n2\n00:00:02,000 --> 00:00:03,000\n"
                         "General Kenobi!\n"));

        model.revealOutputs();
        QStringList expected;
        // The file manager gets encoded file addresses, not plain paths, so the expected list is
        // converted in the same way.
        for (const QString& file : model.output()->files())
            expected << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
        QCOMPARE(expected.size(), 3);
        // The call goes out over the bus and is answered by this same program, so the event loop
        // has to turn before the items arrive.
        QTRY_COMPARE(fileManager.shown, expected);

        const QList<SubtitleSegment> cues = {seg(0, 2, "a"), seg(2.5, 4, "b"), seg(3, 4, "c")};
        // With a limit of 3 s the second cue ends at 3 instead of 4, and the third, which starts
        // at 3, has no time left and is dropped.
        const auto clamped = SubtitleFileModel::clampedToDuration(cues, 3);
        QCOMPARE(clamped.size(), 2);
        QCOMPARE(clamped[1].end, 3.0);
        // A duration of 0 means that the length is not known, so the cues come back unchanged.
        QCOMPARE(SubtitleFileModel::clampedToDuration(cues, 0), cues);
    }

    void mediaWithoutSoundIsSaidPlainly()
    {
        const QString movie = m_home->file("silent-film.mp4");
        os::ChildSpec spec;
        spec.program = "ffmpeg";
        // A test picture with -an gives a valid video file that has no audio stream.
        spec.arguments = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x64",
                          "-an", movie};
        spec.deliverLines = false;
        // The blocking call gets a thread of its own, as in makeTone, and the test waits for it.
        QVERIFY(std::async(std::launch::async, [spec] { return os::ChildProcess::run(spec); }).get().succeeded());
        QObject context;
        std::optional<std::expected<QString, WhisperService::ServiceError>> result;
        WhisperService::prepareAudio(movie, &context, [&](auto r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);
        QVERIFY(!result->has_value());
        QCOMPARE(result->error().description(), QString("That file has no audio track, so there is nothing to transcribe."));
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());

        // A file cut before its index is named, not quoted in ffmpeg's words.
        const QString cut = m_home->file("cut.mp4");
        QVERIFY(makeTone(m_home->file("whole.mp4"), 2));
        QFile whole(m_home->file("whole.mp4"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile part(cut);
        QVERIFY(part.open(QIODevice::WriteOnly));
        // ffmpeg normally writes an mp4's index at the end, so the first half has media data but
        // no way to read it.
        part.write(whole.read(whole.size() / 2));
        part.close();
        result.reset();
        WhisperService::prepareAudio(cut, &context, [&](auto r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);
        QVERIFY(!result->has_value());
        QCOMPARE(result->error().description(),
                 QString::fromUtf8("“cut.mp4” could not be read as a video or audio file. It may be damaged or incomplete."));
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());
    }

    void audioPreparedOnAFullDriveIsNotUsed()
    {
        // Corvane's working folder lies on a drive that is full.
        TestDrives drives(m_home->path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString movie = m_home->file("Films/talk.mp3");
        QDir().mkpath(m_home->file("Films"));
        QVERIFY(makeTone(movie, 5));
        const QString working = WhisperService::temporaryFolder();
        // The folder has to be gone first, since a link can only be made under a free name.
        QVERIFY(QDir(working).removeRecursively());
        QVERIFY(QFile::link(drives.path(TestDrives::Kind::full), working));
        // The guard is declared after the drives, so it runs before they are taken down. Removing
        // the link leaves its target alone.
        const auto restore = qScopeGuard([&working] {
            QFile::remove(working);
            WhisperService::temporaryFolder();
        });
        // The drive is filled only after the tone was made and the link set, so the first write to
        // fail is the one under test.
        QVERIFY(drives.fill());
        QObject context;
        std::optional<std::expected<QString, WhisperService::ServiceError>> result;
        WhisperService::prepareAudio(movie, &context, [&](auto r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);
        // ffmpeg exits with status 0 here, leaving a WAV cut short.
        QVERIFY(!result->has_value());
        QCOMPARE(result->error().description(), QString("The drive is full."));
        QCOMPARE(qorFiles(working), QStringList());
    }

    void allMusicIsNoSpeech()
    {
        QVERIFY(WhisperService::whisperExecutableURL());
        // The only cue is a sound marker. It is filtered out after the run, which leaves no
        // segments to write.
        QVERIFY(!installScriptedModel("ggml-base.bin", {{0.0, 4.5, {" [Music]"}}}).isEmpty());
        const QString movie = m_home->file("Films/concert.mp3");
        QDir().mkpath(m_home->file("Films"));
        QVERIFY(makeTone(movie, 5));
        SubtitleFileModel model;
        QSignalSpy finished(&model, &SubtitleFileModel::runFinished);
        model.setInput(movie);
        model.setLanguage(SubtitleLanguage::english);
        model.generate();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 300000);
        QCOMPARE(*model.errorMessage(), QString("No speech was found in that audio."));
        QVERIFY(!model.output());
        QVERIFY(!model.stage());
        // The tone is the only file in the folder, so a failed run leaves no empty subtitle files
        // next to the movie.
        QCOMPARE(QDir(m_home->file("Films")).entryList(QDir::Files), QStringList({"concert.mp3"}));
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());
    }

    void subtitlesWrittenOntoPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("existing"); // a file already in the output folder, or none
        // The number of entries selects the check: three are the file names of a successful run,
        // and one is the error message.
        QTest::addColumn<QStringList>("written"); // English SRT, transcript, source SRT; or the failure
        using D = TestDrives::Kind;
        // Both the colon and the question mark become underscores, so "at 10:30?" turns into "at
        // 10_30_".
        QTest::newRow("FAT colon") << D::fat << "at 10:30?.wav" << ""
                                   << QStringList{"at 10_30_.en.srt", "at 10_30_.en.txt", "at 10_30_.en-2.srt"};
        // fusefat refuses every name outside ASCII; a FAT stick the kernel
        // mounts keeps "café" as it is.
        QTest::newRow("FAT accent") << D::fat << "café.wav" << ""
                                    << QStringList{"caf_.en.srt", "caf_.en.txt", "caf_.en-2.srt"};
        // This file system ignores letter case, so Movie.EN.srt already takes the name
        // movie.en.srt. The two subtitle files get -2 and -3, and the transcript keeps its plain
        // name.
        QTest::newRow("FAT case twin") << D::fat << "movie.wav" << "Movie.EN.srt"
                                       << QStringList{"movie.en-2.srt", "movie.en.txt", "movie.en-3.srt"};
        QTest::newRow("NTFS colon") << D::ntfs << "at 10:30?.wav" << ""
                                    << QStringList{"at 10_30_.en.srt", "at 10_30_.en.txt", "at 10_30_.en-2.srt"};
        QTest::newRow("NTFS case twin") << D::ntfs << "movie.wav" << "Movie.EN.srt"
                                        << QStringList{"movie.en-2.srt", "movie.en.txt", "movie.en-3.srt"};
        // A full folder is found before the run starts (%1: the folder's name).
        QTest::newRow("full") << D::full << "at 10:30?.wav" << ""
                              << QStringList{QString::fromUtf8("The subtitles can’t be saved in “%1”: The drive is "
                                                               "full. Choose another folder.")};
    }

    void subtitlesWrittenOntoPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, input);
        QFETCH(QString, existing);
        QFETCH(QStringList, written);
        TestDrives drives(m_home->path());
        SKIP_WITHOUT_DRIVES(drives);
        QVERIFY(WhisperService::whisperExecutableURL());
        QVERIFY(!installScriptedModel("ggml-base.bin", twoCues()).isEmpty());
        const QString movie = m_home->file("Films/" + input);
        QDir().mkpath(m_home->file("Films"));
        // The tone is made in the home, where its name may hold characters that the drive refuses.
        // Only the outputs go to the drive.
        QVERIFY(makeTone(movie, 5));
        const QString folder = drives.path(drive);
        QStringList expected;
        if (!existing.isEmpty()) {
            QFile mine(folder + "/" + existing);
            // NewOnly fails if the file exists, so the test knows that the content it checks later
            // is its own.
            QVERIFY(mine.open(QIODevice::NewOnly));
            QVERIFY(mine.write("mine") == 4);
            expected << existing;
        }
        if (drive == TestDrives::Kind::full) {
            QVERIFY(drives.fill());
            // The file that uses up the space is in the folder as well and must be expected in the
            // final listing.
            expected << ".filler";
        }

        SubtitleFileModel model;
        QSignalSpy finished(&model, &SubtitleFileModel::runFinished);
        model.setInput(movie);
        model.setOutputFolder(folder);
        model.setTask(SubtitleTask::both);
        model.setLanguage(SubtitleLanguage::english);
        model.setSpeed(SubtitleSpeed::faster);
        model.generate();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 300000);
        if (written.size() == 1) {
            // The message names the folder by its last part, which is filled in for %1 here.
            QCOMPARE(model.errorMessage().value_or(""), written.first().arg(QFileInfo(folder).fileName()));
            QVERIFY(!model.output());
        } else {
            QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));
            // The names written are the ones the page lists.
            const auto output = *model.output();
            // files() lists both subtitle files before the transcript, while the row has the
            // transcript second; hence the order 0, 2, 1.
            QCOMPARE(output.files(), QStringList({folder + "/" + written[0], folder + "/" + written[2],
                                                  folder + "/" + written[1]}));
            QCOMPARE(readText(*output.englishSRT),
                     QString("1\n00:00:00,000 --> 00:00:02,000\nHello there.\n\n2\n00:00:02,000 --> 00:00:04,500\n"
                             "General Kenobi!\n"));
            QCOMPARE(readText(*output.transcript), QString("Hello there.\nGeneral Kenobi!"));
            QVERIFY(readText(*output.sourceSRT).contains("General Kenobi!"));
            expected << written;
        }
        // Nothing under another name and no staging file; the file that was
        // there is untouched.
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
        if (!existing.isEmpty())
            QCOMPARE(readText(folder + "/" + existing), QString("mine"));
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());
    }

    // The output folder is tried before any pass runs; one that fails at the
    // end keeps the subtitles, which then go to another folder.
    void anOutputFolderThatCannotTakeFilesLosesNoTranscription()
    {
        const QString stick = m_home->file("stick");
        QVERIFY(QDir().mkpath(stick));
        // Mounting is tried only as root, and a failed mount skips the test as well. A separate
        // small file system can be made read-only without touching the rest.
        if (::getuid() != 0 || QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", stick}) != 0)
            QSKIP("needs to mount a small file system (root)");
        // The guard unmounts on every way out of the test. The lazy form works even if something
        // still holds the folder open.
        auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", stick}); });
        QVERIFY(WhisperService::whisperExecutableURL());
        QVERIFY(!installScriptedModel("ggml-base.bin", twoCues()).isEmpty());
        const QString movie = m_home->file("Films/movie.mp4");
        QDir().mkpath(m_home->file("Films"));
        QVERIFY(makeTone(movie, 5));

        SubtitleFileModel model;
        QSignalSpy finished(&model, &SubtitleFileModel::runFinished);
        QStringList stages;
        connect(&model, &SubtitleFileModel::changed, &model, [&] {
            if (model.stage() && (stages.isEmpty() || stages.last() != *model.stage()))
                stages << *model.stage();
        });
        model.setInput(movie);
        model.setOutputFolder(stick);
        model.setTask(SubtitleTask::translateToEnglish);
        model.setLanguage(SubtitleLanguage::english);

        // Read-only before the start: no pass runs.
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", stick}), 0);
        model.generate();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(model.errorMessage().value_or(""),
                 QString::fromUtf8("The subtitles can’t be saved in “stick”: The drive is read-only. Choose another "
                                   "folder."));
        // Preparing is the only stage seen, which proves that the folder was tried before any long
        // pass was started.
        QCOMPARE(stages, QStringList{QString::fromUtf8("Preparing audio…")});
        // No pass has run, so there are no subtitles to keep.
        QVERIFY(!model.hasKeptSubtitles());

        // Read-only once the pass is under way: the files fail, the subtitles stay.
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,rw", stick}), 0);
        // The flag makes the handler act once only. It is set before the remount, because the
        // signal comes many times during a pass.
        bool turnedReadOnly = false;
        connect(&model, &SubtitleFileModel::changed, &model, [&] {
            // The stage text is the sign that the pass has begun, which is after the folder passed
            // its first check.
            if (!turnedReadOnly && model.stage() && model.stage()->contains("English subtitles")) {
                turnedReadOnly = true;
                QProcess::execute("mount", {"-o", "remount,ro", stick});
            }
        });
        model.generate();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 300000);
        QVERIFY(turnedReadOnly);
        QCOMPARE(model.errorMessage().value_or(""),
                 QString::fromUtf8("The subtitle files couldn’t be written: The drive is read-only. The subtitles "
                                   "are kept — save them to another folder."));
        // Finished work survives a failed save: there is no output, but the subtitles can still be
        // written elsewhere.
        QVERIFY(model.hasKeptSubtitles());
        QVERIFY(!model.output());

        const QString elsewhere = m_home->file("Elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        // Saving is a run of its own: the model reports that it is running and sends runFinished a
        // third time. It uses the kept subtitles and clears them on success.
        model.saveKeptSubtitles(elsewhere);
        QVERIFY(model.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 60000);
        QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));
        QVERIFY(!model.hasKeptSubtitles());
        // Translating alone gives one subtitle file and the transcript; there is no source file.
        QCOMPARE(model.output()->files(), QStringList({elsewhere + "/movie.en.srt", elsewhere + "/movie.en.txt"}));
        QCOMPARE(readText(elsewhere + "/movie.en.txt"), QString("Hello there.\nGeneral Kenobi!"));
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());
    }

    void refusalsBeforeARun()
    {
        SubtitleFileModel model;
        model.setInput(m_home->write("movie.mp4", "x"));
        model.generate();
        // The message about a missing model can be expected only where the engine was found, so
        // the check depends on that.
        if (WhisperService::whisperExecutableURL())
            QCOMPARE(*model.errorMessage(),
                     QString("No speech model installed yet. Pick one in Settings › Tools — Large v3 handles both "
                             "English subtitles and original-language transcripts."));
        // A refusal happens inside generate() itself, so the model is idle at once and no event
        // loop is needed.
        QVERIFY(!model.isRunning());
        QVERIFY(!model.progressDetail());
    }
};

// These tests show no widgets, so a main function with a QCoreApplication will do and no display
// is needed.
QTEST_GUILESS_MAIN(SpeechTests)
#include "SpeechTests.moc"
