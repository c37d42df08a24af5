#include "Media/MediaConvertModel.h"
#include "Media/MediaConvertService.h"
#include "OS/ChildProcess.h"
#include "OS/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

class MediaRulesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void argumentsForTheWorkedExample();
    void argumentsWithoutAnApplyingTrim();
    void timestamps_data();
    void timestamps();
    void timecodes_data();
    void timecodes();
    void durationTexts();
    void outputAndWorkingNames();
    void leftoverNames();
    void progressLines();
    void outcomeOfARun();
    void movesNeverReplace();
    void caseSensitivityProbe();
};

void MediaRulesTests::argumentsForTheWorkedExample()
{
    const QStringList args = MediaConvertService::arguments("/a/clip.mov", "/a/clip.converting-1A2B3C4D.mp3",
                                                            MediaTarget::mp3, TrimRange{5, 65.5});
    QCOMPARE(args.join(' '), QStringLiteral("-nostdin -hide_banner -i /a/clip.mov -ss 00:00:05.000 -to 00:01:05.500 "
                                            "-vn -codec:a libmp3lame -q:a 2 /a/clip.converting-1A2B3C4D.mp3"));
    const QStringList hevc = MediaConvertService::arguments("/a/c.mov", "/a/o.mp4", MediaTarget::mp4HEVC, std::nullopt);
    QCOMPARE(hevc.mid(4).join(' '), QStringLiteral("-c:v libx265 -crf 28 -preset fast -tag:v hvc1 -c:a aac -b:a 160k "
                                                   "-movflags +faststart /a/o.mp4"));
}

void MediaRulesTests::argumentsWithoutAnApplyingTrim()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& trim : {std::optional<TrimRange>{}, std::optional<TrimRange>{TrimRange{-1, 5}},
                             std::optional<TrimRange>{TrimRange{5, 5}}, std::optional<TrimRange>{TrimRange{nan, 5}}}) {
        const QStringList args = MediaConvertService::arguments("/a/c.wav", "/a/o.m4a", MediaTarget::m4a, trim);
        QVERIFY(!args.contains("-ss") && !args.contains("-to"));
    }
}

void MediaRulesTests::timestamps_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("hours") << 3725.5 << "01:02:05.500";
    QTest::newRow("zero") << 0.0 << "00:00:00.000";
    QTest::newRow("negative") << -3.0 << "00:00:00.000";
    // Rounding carries into the minute: ffmpeg rejects a 60 in the seconds.
    QTest::newRow("carry") << 59.9996 << "00:01:00.000";
    QTest::newRow("carry into hour") << 3599.9999 << "01:00:00.000";
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "00:00:00.000";
    QTest::newRow("absurd") << 1e12 << "00:00:00.000";
}

void MediaRulesTests::timestamps()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(MediaConvertService::timestamp(seconds), text);
}

void MediaRulesTests::timecodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds"); // -1: no value
    for (const char* bad : {"", "   ", "N/A", "1:2:3:4", "-5", "1: 30", "abc", "inf", "nan", "1e8", "99999999"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << -1.0;
    QTest::newRow("0:75") << "0:75" << 75.0;
    QTest::newRow("1:30") << "1:30" << 90.0;
    QTest::newRow("spaces") << " 90\t" << 90.0;
    QTest::newRow("1::30") << "1::30" << 90.0;
    QTest::newRow(":30") << ":30" << 30.0;
    QTest::newRow("hours") << "1:02:03.5" << 3723.5;
    QTest::newRow("fraction") << "1.5:0" << 90.0;
    QTest::newRow("exponent") << "1e2" << 100.0;
    QTest::newRow("ffmpeg time") << "00:00:15.00" << 15.0;
}

void MediaRulesTests::timecodes()
{
    QFETCH(QString, text);
    QFETCH(double, seconds);
    const auto value = MediaConvertModel::parseTimecode(text);
    if (seconds < 0)
        QVERIFY2(!value, qPrintable(text));
    else
        QCOMPARE(value.value_or(-1), seconds);
}

void MediaRulesTests::durationTexts()
{
    QCOMPARE(MediaConvertModel::durationText(-3), "0:00");
    QCOMPARE(MediaConvertModel::durationText(59.5), "1:00");
    QCOMPARE(MediaConvertModel::durationText(83), "1:23");
    QCOMPARE(MediaConvertModel::durationText(3599.4), "59:59");
    QCOMPARE(MediaConvertModel::durationText(3599.5), "1:00:00");
    QCOMPARE(MediaConvertModel::durationText(3723), "1:02:03");
    QCOMPARE(MediaConvertModel::durationText(std::nan("")), "0:00");
}

void MediaRulesTests::outputAndWorkingNames()
{
    QCOMPARE(MediaConvertModel::outputFileName("/a/clip.mov", MediaTarget::mp3, true), "clip.mp3");
    QCOMPARE(MediaConvertModel::outputFileName("/a/clip.MOV", MediaTarget::keep, true), "clip-trimmed.MOV");
    QCOMPARE(MediaConvertModel::outputFileName("/a/clip", MediaTarget::keep, true), "clip-trimmed");
    QCOMPARE(MediaConvertModel::outputFileName("/a/clip.mov", MediaTarget::mp4HEVC, false), "clip.mp4");
    QCOMPARE(MediaConvertModel::numberedName("clip.mp3", {"clip.mp3", "clip-2.mp3"}), "clip-3.mp3");
    QCOMPARE(MediaConvertModel::numberedName("Clip.MP3", {"clip.mp3"}), "Clip-2.MP3");
    QCOMPARE(MediaConvertModel::temporaryName("clip.mp3", "1A2B3C4D"), "clip.converting-1A2B3C4D.mp3");
    QCOMPARE(MediaConvertModel::temporaryName("name", "1A2B3C4D"), "name.converting-1A2B3C4D");
    // A long name keeps as much of its stem as a drive's name can hold.
    for (const QString& stem : {QString(250, u'x'), QString(120, QChar(0xE9)), QString::fromUtf8("😀").repeated(70)}) {
        const QString working = MediaConvertModel::temporaryName(stem + ".mp3", "1A2B3C4D");
        QVERIFY2(working.toUtf8().size() <= 255, qPrintable(working));
        QVERIFY(working.toUtf8().size() > 250);
        QVERIFY(MediaConvertModel::isLeftoverName(working));
        QVERIFY(stem.startsWith(working.section(".converting-", 0, 0)));
        QVERIFY(QString::fromUtf8(working.toUtf8()) == working); // no character cut in half
    }
}

void MediaRulesTests::leftoverNames()
{
    QVERIFY(MediaConvertModel::isLeftoverName("clip.converting-1a2b3c4d.mp4"));
    QVERIFY(MediaConvertModel::isLeftoverName("clip.converting-1A2B3C4D"));
    QVERIFY(!MediaConvertModel::isLeftoverName("clip.converting-1A2B3C4.mp4"));
    QVERIFY(!MediaConvertModel::isLeftoverName("clip.converting-1A2B3C4D.tar.gz"));
}

void MediaRulesTests::progressLines()
{
    using MediaConvertService::progressFromLine;
    // The trimmed span is the total: 15 s of 30 s.
    QCOMPARE(progressFromLine("frame=1 time=00:00:15.00 bitrate=1", 30.0).value_or(-1), 0.5);
    QCOMPARE(progressFromLine("time=00:00:10.00 x time=00:00:20.00", 40.0).value_or(-1), 0.25);
    QVERIFY(!progressFromLine("size=N/A time=N/A bitrate=N/A", 40.0));
    QVERIFY(!progressFromLine("time=00:00:10.00", std::nullopt));
    QCOMPARE(progressFromLine("time=00:01:10.00", 40.0).value_or(-1), 1.0);
}

void MediaRulesTests::outcomeOfARun()
{
    using Kind = MediaConvertService::Outcome::Kind;
    os::ChildResult result;
    result.started = true;
    result.exitCode = 1;
    result.standardError = "Input #0\nline one\n\nline two\r\nline three\n";
    auto out = MediaConvertService::outcome(result, "/a/c.converting-1A2B3C4D.mp3");
    QCOMPARE(out.kind, Kind::failed);
    QCOMPARE(out.message, "line one\nline two\nline three");
    // Only a refusal naming our own working file counts as "already exists".
    result.standardError = "File '/a/other.mp3' already exists. Exiting.\n";
    QCOMPARE(MediaConvertService::outcome(result, "/a/c.converting-1A2B3C4D.mp3").kind, Kind::failed);
    result.standardError = "File '/a/c.converting-1A2B3C4D.mp3' already exists. Exiting.\n";
    out = MediaConvertService::outcome(result, "/a/c.converting-1A2B3C4D.mp3");
    QCOMPARE(out.kind, Kind::outputExists);
    QCOMPARE(out.message, "A file with that name appeared while converting. Nothing was changed \u2014 try again.");
    result.standardError.clear();
    QCOMPARE(MediaConvertService::outcome(result, "/x").message, "Conversion failed.");
    // The last lines survive a multi-byte character split by the bound.
    result.standardError = QByteArray("\xA9 cut\nfinal line \xC3\xA9");
    QCOMPARE(MediaConvertService::outcome(result, "/x").message.split('\n').last(), QStringLiteral("final line \u00E9"));
}

void MediaRulesTests::movesNeverReplace()
{
    QTemporaryDir dir;
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write("work", "new");
    write("out.mp3", "old");
    write("out-2.mp3", "old2");
    const auto refused = MediaConvertModel::moveWithoutReplacing(dir.filePath("work"), dir.filePath("out.mp3"));
    QCOMPARE(refused.outcome, MediaConvertModel::MoveOutcome::destinationExists);
    QVERIFY(QFile::exists(dir.filePath("work")));
    QCOMPARE(MediaConvertModel::moveIntoFreeName(dir.filePath("work"), dir.filePath("out.mp3")).value_or(QString()),
             dir.filePath("out-3.mp3"));
    QFile old(dir.filePath("out.mp3"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), "old");
    // A vanished source fails at once; nothing further is tried.
    QVERIFY(!MediaConvertModel::moveIntoFreeName(dir.filePath("gone"), dir.filePath("x.mp3")));
}

void MediaRulesTests::caseSensitivityProbe()
{
    QTemporaryDir dir;
    // The temporary folder lives on a Linux file system (ext4, tmpfs, overlay).
    QVERIFY(os::Files::isCaseSensitiveVolume(dir.path()));
    // A path not yet made is probed through its nearest existing parent.
    QVERIFY(os::Files::isCaseSensitiveVolume(dir.filePath("not/yet/there.mp4")));
    QVERIFY(os::Files::isCaseSensitiveVolume("/proc/self"));
    QCOMPARE(MediaConvertModel::fileKey(dir.filePath("Clip.MP4")) == MediaConvertModel::fileKey(dir.filePath("clip.mp4")),
             false);
}

QTEST_GUILESS_MAIN(MediaRulesTests)
#include "MediaRulesTests.moc"
