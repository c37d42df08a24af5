/*
 * Checks how system audio becomes 16-bit WAV chunks and how starting the capture fails or
 * succeeds. Conversion and chunking are tested by calling them directly with made-up samples,
 * which needs no sound server. The failure tests point PULSE_SERVER at a bad socket or hide the
 * audio module, and must undo that, since both settings belong to the whole process. The last two
 * tests record from a real server and are skipped unless CORVANE_TEST_PULSE is set. Results arrive
 * through callbacks that may run on another thread, so they are gathered under a lock.
 */
#include "OS/ModuleLoader.h"
#include "OS/Paths.h"
#include "Speech/AudioTapCapture.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace {

// What the reader thread hands over, kept for the test thread.
struct Received {
    // Guards both fields below; the callbacks and the two reading methods hold it for every
    // access.
    QMutex lock;
    QStringList chunks;
    int silent = 0;
    QStringList takeChunks()
    {
        QMutexLocker l(&lock);
        // Returns a copy and leaves the list as it is, so a test can call this repeatedly and
        // still find the same paths.
        return chunks;
    }
    int silentCount()
    {
        QMutexLocker l(&lock);
        return silent;
    }
};

// The callbacks keep a reference to received, so it has to stay alive for as long as the tap can
// call them. Tests that record call this before start(), so that no early chunk is missed.
void listen(AudioTapCapture& tap, Received& received)
{
    tap.onSilentChunk = [&received] {
        QMutexLocker l(&received.lock);
        ++received.silent;
    };
    tap.onChunk = [&received](const QString& path) {
        QMutexLocker l(&received.lock);
        received.chunks << path;
    };
}

std::vector<qint16> samplesOf(const QByteArray& wav)
{
    std::vector<qint16> out;
    // Skips the 44-byte header and reads two bytes at a time. The i + 1 test keeps an odd last
    // byte from being read past the end, and data shorter than a header gives an empty list.
    for (qsizetype i = 44; i + 1 < wav.size(); i += 2)
        out.push_back(qFromLittleEndian<qint16>(wav.constData() + i));
    return out;
}

double rmsOf(const std::vector<qint16>& samples)
{
    // Samples are scaled so that 32767 counts as 1, which makes the result comparable with float
    // levels. An empty list gives 0 and avoids a division by zero.
    double sum = 0;
    for (qint16 s : samples)
        sum += (s / 32767.0) * (s / 32767.0);
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

QStringList chunkFilesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("qor-live-*.wav")}, QDir::Files);
}

// The recording streams the sound server holds open for this process (other
// tests share the server and may record at the same time).
int sourceOutputCount()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
    // A listing that fails or takes over 10 seconds gives -1, which matches neither the 0 nor the
    // 1 that the tests expect.
    if (!pactl.waitForFinished(10000))
        return -1;
    // The closing quote and the whole-line comparison matter: process 12 must not be counted for a
    // line about process 123.
    const QByteArray mine = "application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"';
    int n = 0;
    for (const QByteArray& line : pactl.readAllStandardOutput().split('\n'))
        n += line.trimmed() == mine ? 1 : 0;
    return n;
}

int threadCount()
{
    // Linux keeps one directory here for each thread of the process, so equal counts before and
    // after show that a failed start left no thread running.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

class AudioTapTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sampleConversion_data();
    void sampleConversion();
    void wavLayout();
    void chunkSizesAndOverlap();
    void silenceGivesCallbacksAndNoFile();
    void noSoundServer();
    void noAudioModule();
    void silentSoundServer();
    void capturesPlayedSpeech();
    void capturesSilence();
};

void AudioTapTests::sampleConversion_data()
{
    QTest::addColumn<float>("sample");
    QTest::addColumn<int>("expected");
    QTest::newRow("1.5") << 1.5f << 32767;
    QTest::newRow("-1.5") << -1.5f << -32767;
    // Half of 32767 is 16383.5, and the fraction is dropped towards zero. The negative row gives
    // -16383 for the same reason, where rounding down would give -16384.
    QTest::newRow("0.5") << 0.5f << 16383;
    QTest::newRow("-0.5") << -0.5f << -16383;
    QTest::newRow("1") << 1.0f << 32767;
    QTest::newRow("-1 is not -32768") << -1.0f << -32767;
    // NaN fails every ordinary comparison, so the limit it ends up at depends on how the clamp is
    // written. This row fixes it at the upper one.
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 32767;
    QTest::newRow("0") << 0.0f << 0;
}

void AudioTapTests::sampleConversion()
{
    QFETCH(float, sample);
    QFETCH(int, expected);
    QCOMPARE(int(AudioTapCapture::pcm16(sample)), expected);
}

void AudioTapTests::wavLayout()
{
    std::vector<float> samples(89600, 0.25f);
    samples[0] = 1.5f;
    const QByteArray wav = AudioTapCapture::wavBytes(samples);
    // 89,600 samples of two bytes make 179,200 bytes of data, and the header adds 44. The RIFF
    // size checked below leaves out the first 8 bytes, hence 179,236.
    QCOMPARE(wav.size(), 179244);
    auto u32 = [&wav](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    auto u16 = [&wav](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    QCOMPARE(u32(4), 179236u);
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(u32(16), 16u);
    QCOMPARE(u16(20), 1);
    QCOMPARE(u16(22), 1);
    QCOMPARE(u32(24), 16000u);
    // Bytes per second: 16,000 samples × 1 channel × 2 bytes. This must agree with the rate,
    // channel and sample size fields around it.
    QCOMPARE(u32(28), 32000u);
    QCOMPARE(u16(32), 2);
    QCOMPARE(u16(34), 16);
    QCOMPARE(wav.mid(36, 4), QByteArray("data"));
    QCOMPARE(u32(40), 179200u);
    QCOMPARE(qFromLittleEndian<qint16>(wav.constData() + 44), qint16(32767));
    // 0.25 × 32767 = 8191.75, cut to 8191. The sample before it was 1.5 and shows that values out
    // of range are clamped in the file too.
    QCOMPARE(qFromLittleEndian<qint16>(wav.constData() + 46), qint16(8191));
}

void AudioTapTests::chunkSizesAndOverlap()
{
    TempHome home;
    AudioTapCapture tap;
    Received received;
    listen(tap, received);
    // A ramp of distinct values, fed in blocks like the reader's.
    std::vector<float> audio(170000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * std::sin(float(i) * 0.05f);
    // The length does not divide evenly: 106 full blocks cover 169,600 samples and the last one
    // holds 400, so min() keeps the final call inside the buffer.
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        tap.emitChunks(audio.data() + at, std::min<std::size_t>(1600, audio.size() - at));

    const QStringList chunks = received.takeChunks();
    // A chunk is due after every 80,000 new samples, 5 seconds at 16 kHz. Of the 170,000 fed in,
    // 160,000 make two chunks and 10,000 are still waiting.
    QCOMPARE(chunks.size(), 2);
    QCOMPARE(received.silentCount(), 0);
    for (const QString& path : chunks) {
        QCOMPARE(QFileInfo(path).absolutePath(), os::Paths::temporary());
        QVERIFY(QFileInfo(path).fileName().contains(
            QRegularExpression(QStringLiteral("^qor-live-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav$"))));
    }
    QFile first(chunks[0]), second(chunks[1]);
    QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    const std::vector<qint16> a = samplesOf(first.readAll());
    const std::vector<qint16> b = samplesOf(second.readAll());
    QCOMPARE(a.size(), std::size_t(80000));
    // The second chunk is longer because it begins with a 9,600 sample tail of the first: 9,600 +
    // 80,000 = 89,600.
    QCOMPARE(b.size(), std::size_t(89600));
    QCOMPARE(second.size(), 179244);
    // The second repeats the last 0.6 s of the first's new audio, then goes on.
    QVERIFY(std::equal(a.end() - 9600, a.end(), b.begin()));
    // The first sample after the repeated part must be number 80,000 of the input, so nothing is
    // lost or doubled where the chunks meet.
    QCOMPARE(b[9600], AudioTapCapture::pcm16(audio[80000]));

    // Stopping drops what was pending and the tail: nothing carries over.
    tap.stop();
}

void AudioTapTests::silenceGivesCallbacksAndNoFile()
{
    TempHome home;
    AudioTapCapture tap;
    Received received;
    listen(tap, received);
    const std::vector<float> quiet(1600, 0.0005f); // below the silence level
    for (int i = 0; i < 100; ++i)
        tap.emitChunks(quiet.data(), quiet.size());
    QCOMPARE(received.silentCount(), 2); // every 80,000 samples, then 89,600 with the tail
    QVERIFY(received.takeChunks().isEmpty());
    // Looks in the folder itself, since a file written without a callback would not show up in the
    // list of chunks.
    QVERIFY(chunkFilesIn(os::Paths::temporary()).isEmpty());
}

void AudioTapTests::noSoundServer()
{
    TempHome home;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(home.path()) + "/no-such-server");
    const int threadsBefore = threadCount();
    {
        // The inner scope destroys the tap before the environment is put back.
        AudioTapCapture tap;
        const auto started = tap.start([](const QString&) {});
        QVERIFY(!started);
        QCOMPARE(started.error().kind, AudioTapCapture::CaptureError::Kind::tapCreationFailed);
        // The message carries this status number, so the test checks that it is set and then
        // builds the expected text from it.
        QVERIFY(started.error().status != 0);
        QCOMPARE(started.error().message(),
                 QStringLiteral("Couldn't start listening to system audio (%1). Make sure the sound server "
                                "(PulseAudio or PipeWire) is running, then try again.")
                     .arg(started.error().status));
        QVERIFY(!tap.isRunning());
        QVERIFY(!tap.holdsAudioResources());
        QCOMPARE(threadCount(), threadsBefore);
        tap.stop(); // does nothing
    }
    // An unset variable reads back as null. It has to be unset again, since putting back an empty
    // value would leave it defined.
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

// Recording lives in a module opened on first start: without it, start()
// gives the loader's sentence, holds nothing, and a later start finds it.
void AudioTapTests::noAudioModule()
{
    TempHome home;
    QTemporaryDir empty;
    os::ModuleLoader::setSearchFoldersForTesting({empty.path()});
    // A failed QVERIFY returns from the function at once, and the guard restores the search
    // folders on that path too. An empty list stands for the usual folders.
    const auto restore = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(home.path()) + "/no-such-server");
    const auto restoreServer = qScopeGuard([&saved] {
        if (saved.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved);
    });
    // Counted before the first attempt, so that anything a failed start leaves running shows up as
    // a difference.
    const int threadsBefore = threadCount();
    AudioTapCapture tap;
    const auto missing = tap.start([](const QString&) {});
    QVERIFY(!missing);
    QCOMPARE(missing.error().kind, AudioTapCapture::CaptureError::Kind::unavailable);
    QCOMPARE(missing.error().message(),
             QString::fromUtf8("Listening to system audio isn’t available: its part of Corvane, "
                               "“libcorvane-pulse.so”, wasn’t found. Reinstalling Corvane puts it back."));
    QVERIFY(!tap.isRunning());
    QVERIFY(!tap.holdsAudioResources());
    QCOMPARE(threadCount(), threadsBefore);

    // Found again, the module answers for the sound server (none here).
    os::ModuleLoader::setSearchFoldersForTesting({});
    // The same tap is used again: a failed start must leave it able to try once more. The error
    // kind changes from unavailable to tapCreationFailed, which shows that the module was found
    // and the server was what failed.
    const auto found = tap.start([](const QString&) {});
    QVERIFY(!found);
    QCOMPARE(found.error().kind, AudioTapCapture::CaptureError::Kind::tapCreationFailed);
    QVERIFY(!tap.holdsAudioResources());
}

// A server that takes the connection and never answers: start() gives up
// after its time limit and says so, holding nothing.
void AudioTapTests::silentSoundServer()
{
    TempHome home;
    QLocalServer server;
    const QString socket = home.path() + "/silent-server";
    // Listening is enough for a client to connect. Nothing here accepts the connection or replies,
    // so start() can only end by running out of time.
    QVERIFY(server.listen(socket));
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    {
        AudioTapCapture tap;
        const auto started = tap.start([](const QString&) {});
        QVERIFY(!started);
        QCOMPARE(started.error().message(),
                 QStringLiteral("The sound server didn't answer within 3 seconds, so live captions couldn't "
                                "start. Check that PulseAudio or PipeWire is working, then try again."));
        QVERIFY(!tap.isRunning());
        QVERIFY(!tap.holdsAudioResources());
    }
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

void AudioTapTests::capturesPlayedSpeech()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_TEST_PULSE"))
        QSKIP("needs the private sound server of scripts/test");
    TempHome home;
    const QString clip = home.path() + QStringLiteral("/clip.wav");
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"),
                {QStringLiteral("-w"), clip, QStringLiteral("Hello. These are live captions, spoken for a test.")});
    QVERIFY(speak.waitForFinished(30000));
    // More than 44 bytes means that the clip holds sound and not just a WAV header.
    QVERIFY(QFileInfo(clip).size() > 44);

    AudioTapCapture tap;
    Received received;
    listen(tap, received);
    // start() takes the chunk callback as an argument, so the one set by listen() is passed back
    // in. The silence callback is set only on the tap.
    const auto started = tap.start(tap.onChunk);
    QVERIFY2(started, started ? "" : qPrintable(started.error().message()));
    QVERIFY(tap.isRunning());
    QCOMPARE(sourceOutputCount(), 1);

    QProcess play;
    play.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), clip});
    QVERIFY(play.waitForFinished(60000));
    QCOMPARE(play.exitCode(), 0);
    // A chunk needs 5 seconds of recording, which may be longer than the clip, so playback ending
    // does not mean that a chunk is ready.
    QTRY_VERIFY_WITH_TIMEOUT(!received.takeChunks().isEmpty(), 60000);

    tap.stop();
    QVERIFY(!tap.isRunning());
    // Polled, because the server may still list the stream for a moment after stop() has returned.
    QTRY_COMPARE_WITH_TIMEOUT(sourceOutputCount(), 0, 10000);

    const QString path = received.takeChunks().first();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::vector<qint16> samples = samplesOf(file.readAll());
    // A first chunk has 80,000 samples, but one that follows a silent stretch also carries the
    // 9,600 sample tail, so the test sets only a lower limit.
    QVERIFY(samples.size() >= 80000);
    QVERIFY2(rmsOf(samples) > 0.001, qPrintable(QString::number(rmsOf(samples))));
    // Chunk files stay on disk after the callback, so whoever receives the paths has to delete
    // them.
    for (const QString& p : received.takeChunks())
        QFile::remove(p);
}

void AudioTapTests::capturesSilence()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_TEST_PULSE"))
        QSKIP("needs the private sound server of scripts/test");
    TempHome home;
    AudioTapCapture tap;
    Received received;
    listen(tap, received);
    const auto started = tap.start(tap.onChunk);
    QVERIFY2(started, started ? "" : qPrintable(started.error().message()));
    // A second start changes nothing.
    QVERIFY(tap.start([](const QString&) {}));
    // With nothing playing, the first silence callback is due after 80,000 samples, about 5
    // seconds; the long limit allows for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(received.silentCount() >= 1, 60000);
    tap.stop();
    QVERIFY(received.takeChunks().isEmpty());
    QVERIFY(chunkFilesIn(os::Paths::temporary()).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(sourceOutputCount(), 0, 10000);
}

// Nothing here uses widgets or a display, so a QCoreApplication is enough and the tests can run
// without a screen.
QTEST_GUILESS_MAIN(AudioTapTests)
#include "AudioTapTests.moc"
