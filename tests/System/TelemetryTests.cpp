#include "System/StorageSnapshot.h"
#include "System/TelemetryHub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A fixture root with proc/ and sys/class/net/ laid out as the kernel does.
class FakeMachine {
public:
    FakeMachine()
    {
        writeStat(100, 0, 100, 800);
        write("proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000000 kB\n"
                              "MemAvailable:    6144000 kB\n");
        addInterface("lo", false);
        addInterface("eth0", true);
        addInterface("wlp2s0", true);
        addInterface("docker0", false);
    }
    QString root() const { return m_dir.path(); }

    void write(const QString& relative, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Replaced whole, as the kernel's files never show half a line.
        QSaveFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        QVERIFY(f.commit());
    }
    void writeStat(quint64 user, quint64 nice, quint64 system, quint64 idle)
    {
        write("proc/stat", QStringLiteral("cpu  %1 %2 %3 %4 0 0 0 0 0 0\ncpu0 1 2 3 4 0 0 0 0 0 0\n")
                               .arg(user).arg(nice).arg(system).arg(idle).toUtf8());
    }
    void addInterface(const QString& name, bool physical)
    {
        QDir().mkpath(m_dir.filePath("sys/class/net/" + name + "/statistics"));
        if (physical)
            QDir().mkpath(m_dir.filePath("sys/class/net/" + name + "/device"));
        setCounters(name, 0, 0);
    }
    void setCounters(const QString& name, quint64 rx, quint64 tx)
    {
        write("sys/class/net/" + name + "/statistics/rx_bytes", QByteArray::number(rx) + "\n");
        write("sys/class/net/" + name + "/statistics/tx_bytes", QByteArray::number(tx) + "\n");
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TelemetryTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstSampleHasMemoryOnly()
    {
        FakeMachine machine;
        TelemetryHub hub(machine.root());
        QSignalSpy published(&hub, &TelemetryHub::snapshotChanged);
        hub.start(60);
        QCOMPARE(published.size(), 1);
        const TelemetrySnapshot s = hub.snapshot();
        QCOMPARE(s.cpuUsage, 0.0);
        QCOMPARE(s.downloadBytesPerSecond, 0.0);
        QCOMPARE(s.ramTotalBytes, qint64(16384000) * 1024);
        QCOMPARE(s.ramUsedBytes, qint64(16384000 - 6144000) * 1024);
        // A second start makes no second timer and publishes nothing.
        hub.start(0.01);
        QTest::qWait(50);
        QCOMPARE(published.size(), 1);
    }

    void readingsFollowTheCounters()
    {
        FakeMachine machine;
        TelemetrySampler sampler(machine.root());
        qint64 clock = 0;
        sampler.setClock([&] { return clock; });
        TelemetrySnapshot first;
        sampler.readCPU(first);
        sampler.readNetwork(first);

        // Fully busy: 200 more busy ticks, idle unchanged. Only physical
        // interfaces count: eth0 and wlp2s0, not lo or docker0.
        machine.writeStat(200, 50, 150, 800);
        machine.setCounters("eth0", 2048, 100);
        machine.setCounters("wlp2s0", 2048, 100);
        machine.setCounters("lo", 999999, 999999);
        machine.setCounters("docker0", 999999, 999999);
        clock = 2000;
        TelemetrySnapshot second;
        sampler.readCPU(second);
        sampler.readNetwork(second);
        QCOMPARE(TelemetrySnapshot::percentText(second.cpuUsage), QStringLiteral("100%"));
        QCOMPARE(second.downloadBytesPerSecond, 2048.0);
        QCOMPARE(second.uploadBytesPerSecond, 100.0);

        // Half busy, and a received counter that fell (an interface reset):
        // no download rate, the upload rate still comes.
        machine.writeStat(250, 50, 150, 850);
        machine.setCounters("eth0", 10, 300);
        clock = 4000;
        TelemetrySnapshot third;
        sampler.readCPU(third);
        sampler.readMemory(third);
        sampler.readNetwork(third);
        QCOMPARE(third.cpuUsage, 0.5);
        QCOMPARE(third.downloadBytesPerSecond, 0.0);
        QCOMPARE(third.uploadBytesPerSecond, 100.0);
        QVERIFY(third.ramTotalBytes > 0);

        // The fallen counter is the new baseline.
        machine.setCounters("eth0", 1010, 300);
        clock = 6000;
        TelemetrySnapshot fourth;
        sampler.readNetwork(fourth);
        QCOMPARE(fourth.downloadBytesPerSecond, 500.0);

        // Samples 0.1 s apart give no rate but become the baseline.
        machine.setCounters("eth0", 5010, 300);
        clock = 6100;
        TelemetrySnapshot fifth;
        sampler.readNetwork(fifth);
        QCOMPARE(fifth.downloadBytesPerSecond, 0.0);
        QCOMPARE(sampler.previousNetworkSample()->received, quint64(5010 + 2048));
    }

    // A counter that can't be read for one sample must not count as zero:
    // the next good read would add the interface's whole lifetime at once.
    void anUnreadableCounterSkipsTheSample()
    {
        FakeMachine machine;
        machine.setCounters("eth0", 5'000'000'000, 100);
        TelemetrySampler sampler(machine.root());
        qint64 clock = 0;
        sampler.setClock([&] { return clock; });
        TelemetrySnapshot first;
        sampler.readNetwork(first);

        machine.write("sys/class/net/eth0/statistics/rx_bytes", "garbage\n");
        clock = 1000;
        TelemetrySnapshot broken;
        sampler.readNetwork(broken);
        QCOMPARE(broken.downloadBytesPerSecond, 0.0);

        machine.setCounters("eth0", 5'000'001'000, 200);
        clock = 2000;
        TelemetrySnapshot recovered;
        sampler.readNetwork(recovered);
        QVERIFY2(recovered.downloadBytesPerSecond <= 1000.0,
                 qPrintable(QString::number(recovered.downloadBytesPerSecond)));

        clock = 3000;
        machine.setCounters("eth0", 5'000'003'000, 300);
        TelemetrySnapshot steady;
        sampler.readNetwork(steady);
        QCOMPARE(steady.downloadBytesPerSecond, 2000.0);
    }

    // The timer runs while some viewer is on screen; one coming back gets a
    // fresh reading at once; a destroyed viewer stops counting.
    void readsOnlyWhileAViewerIsShown()
    {
        FakeMachine machine;
        TelemetryHub hub(machine.root());
        QSignalSpy published(&hub, &TelemetryHub::snapshotChanged);
        hub.start(3600);
        QCOMPARE(published.size(), 1);
        QVERIFY(hub.isRunning());
        QVERIFY(!hub.isTicking());

        auto page = std::make_unique<QObject>();
        hub.addViewer(page.get(), false);
        QVERIFY(!hub.isTicking());
        QEvent show(QEvent::Show);
        QCoreApplication::sendEvent(page.get(), &show);
        QVERIFY(hub.isTicking());
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 2, 30000);
        QEvent hide(QEvent::Hide);
        QCoreApplication::sendEvent(page.get(), &hide);
        QVERIFY(!hub.isTicking());

        QObject tray;
        hub.setViewerShown(&tray, true);
        QVERIFY(hub.isTicking());
        QTRY_COMPARE_WITH_TIMEOUT(published.size(), 3, 30000);
        QCoreApplication::sendEvent(page.get(), &show);
        hub.setViewerShown(&tray, false);
        QVERIFY(hub.isTicking());
        page.reset();
        QVERIFY(!hub.isTicking());
        QVERIFY(!hub.hasShownViewer());
    }

    // A sample that shows what the last published one showed is not
    // published, so an idle window is not repainted; a change is published
    // with the next sample; a viewer of every sample (the open tray menu)
    // gets each. Free space is still read meanwhile.
    void publishesOnlyWhatLooksDifferent()
    {
        FakeMachine machine;
        TelemetryHub hub(machine.root());
        std::atomic<int> storageReads = 0;
        hub.setStorageReader([&storageReads](const QString&) {
            return std::optional(StorageSnapshot{1000000, 1000 - ++storageReads});
        });
        QSignalSpy published(&hub, &TelemetryHub::snapshotChanged);
        QSignalSpy storage(&hub, &TelemetryHub::homeStorageChanged);
        // Every sample taken so far has been handed on, if it was to be.
        const auto settle = [&hub](int samples) {
            const int target = hub.sampleCount() + samples;
            QTRY_VERIFY_WITH_TIMEOUT(hub.sampleCount() >= target, 30000);
            QCoreApplication::processEvents();
        };
        QObject bar;
        hub.setViewerShown(&bar, true);
        hub.start(0.02);
        QCOMPARE(published.size(), 1);

        // The fixture's counters stand still: nothing looks different.
        settle(12);
        QCOMPARE(published.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(storage.size() >= 2, 30000);

        // Half the ticks busy since the last sample: 50%.
        machine.writeStat(150, 0, 100, 850);
        QTRY_VERIFY_WITH_TIMEOUT(published.size() >= 2, 30000);
        QCOMPARE(TelemetrySnapshot::percentText(published.at(1).at(0).value<TelemetrySnapshot>().cpuUsage),
                 QStringLiteral("50%"));

        QObject menu;
        hub.setViewerShown(&menu, true, TelemetryHub::Follows::everySample);
        const qsizetype beforeMenu = published.size();
        QTRY_VERIFY_WITH_TIMEOUT(published.size() >= beforeMenu + 3, 30000);
        hub.setViewerShown(&menu, false, TelemetryHub::Follows::everySample);
        settle(2);
        const qsizetype afterMenu = published.size();
        settle(6);
        QCOMPARE(published.size(), afterMenu);
    }

    // Each tick is one wake-up of one thread: the sample is taken on the
    // thread that publishes it and repaints the viewers, never on a thread
    // of its own that then has to wake the GUI thread as well.
    void ticksSampleOnThePublishingThread()
    {
        FakeMachine machine;
        TelemetryHub hub(machine.root());
        QList<QThread*> samplingThreads;
        hub.sampler().setClock([&samplingThreads] {
            samplingThreads.append(QThread::currentThread());
            return qint64(samplingThreads.size()) * 2000;
        });
        QList<QThread*> publishingThreads;
        connect(&hub, &TelemetryHub::snapshotChanged, this,
                [&publishingThreads] { publishingThreads.append(QThread::currentThread()); });
        QObject menu;
        hub.setViewerShown(&menu, true, TelemetryHub::Follows::everySample);
        hub.start(0.02);
        QTRY_VERIFY_WITH_TIMEOUT(publishingThreads.size() >= 4, 30000);
        hub.setViewerShown(&menu, false, TelemetryHub::Follows::everySample);
        QVERIFY(samplingThreads.size() >= 4);
        for (QThread* thread : std::as_const(samplingThreads))
            QCOMPARE(thread, QThread::currentThread());
        for (QThread* thread : std::as_const(publishingThreads))
            QCOMPARE(thread, QThread::currentThread());
    }

    void missingFilesLeaveFieldsZero()
    {
        QTemporaryDir empty;
        TelemetryHub hub(empty.path());
        hub.sampleAndPublish();
        hub.sampleAndPublish();
        QCOMPARE(hub.snapshot(), TelemetrySnapshot{});
    }

    // A sample runs every two seconds for as long as a reading is on screen.
    // On the live machine each sample reads each of its files once (they
    // stay open, and the kernel makes their text afresh on each read from
    // the start) and still follows the counters.
    void liveSamplesReadEachFileOnce()
    {
        QDir net(QStringLiteral("/sys/class/net"));
        int physical = 0;
        for (const QString& name : net.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFileInfo::exists(net.filePath(name + QStringLiteral("/device"))))
                ++physical;
        }
        // Read system calls made by this thread so far.
        const auto readCalls = [] {
            char text[1024];
            const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
            const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
            if (fd >= 0)
                ::close(fd);
            text[std::max<ssize_t>(n, 0)] = '\0';
            const char* at = std::strstr(text, "syscr:");
            return at ? std::atoll(at + 6) : -1LL;
        };

        TelemetrySampler sampler;
        TelemetrySnapshot first;
        sampler.readCPU(first);
        sampler.readMemory(first);
        sampler.readNetwork(first);
        QVERIFY(first.ramTotalBytes > 0);
        QVERIFY(sampler.previousCPUTicks());

        constexpr int kSamples = 20;
        const long long before = readCalls();
        QVERIFY(before >= 0);
        TelemetrySnapshot last;
        for (int i = 0; i < kSamples; ++i) {
            last = TelemetrySnapshot{};
            sampler.readCPU(last);
            sampler.readMemory(last);
            sampler.readNetwork(last);
        }
        const long long reads = readCalls() - before;
        // One read of /proc/stat, /proc/meminfo and each counter per sample,
        // and one for the count itself.
        const long long allowed = kSamples * (2 + 2 * physical) + 1;
        QVERIFY2(reads <= allowed, qPrintable(QStringLiteral("%1 reads, %2 allowed").arg(reads).arg(allowed)));
        QCOMPARE(last.ramTotalBytes, first.ramTotalBytes);
        QVERIFY(last.ramUsedBytes > 0);
        QVERIFY(last.cpuUsage >= 0 && last.cpuUsage <= 1);
        if (physical > 0)
            QVERIFY(sampler.previousNetworkSample());
    }

    // Kernel files are kept open; a fixture replaced between samples is
    // read afresh, and a counter file that comes back is read again.
    void replacedFilesAreReadAfresh()
    {
        FakeMachine machine;
        TelemetrySampler::KernelFile counter(QFile::encodeName(machine.root() + "/sys/class/net/eth0/statistics/rx_bytes"));
        char buffer[64];
        machine.setCounters("eth0", 41, 0);
        QCOMPARE(QByteArray(buffer, counter.read(buffer, sizeof buffer)), QByteArray("41\n"));
        QVERIFY(!counter.isKept());
        machine.setCounters("eth0", 42, 0);
        QCOMPARE(QByteArray(buffer, counter.read(buffer, sizeof buffer)), QByteArray("42\n"));
        QFile::remove(machine.root() + "/sys/class/net/eth0/statistics/rx_bytes");
        QCOMPARE(counter.read(buffer, sizeof buffer), qsizetype(-1));

        TelemetrySampler::KernelFile stat(QByteArrayLiteral("/proc/stat"));
        QVERIFY(stat.read(buffer, sizeof buffer) > 0);
        QVERIFY(stat.isKept());
        QVERIFY(QByteArray(buffer, sizeof buffer).startsWith("cpu "));
        QVERIFY(stat.read(buffer, sizeof buffer) > 0);
        QVERIFY(QByteArray(buffer, sizeof buffer).startsWith("cpu "));
    }

    // Interfaces that come and go in a folder that reports no link changes
    // are seen on the next sample.
    void interfacesThatComeAndGoAreSeen()
    {
        FakeMachine machine;
        TelemetrySampler sampler(machine.root());
        qint64 clock = 0;
        sampler.setClock([&] { return clock; });
        TelemetrySnapshot first;
        sampler.readNetwork(first);

        machine.addInterface("enp5s0", true);
        machine.setCounters("enp5s0", 0, 0);
        machine.setCounters("eth0", 1000, 0);
        clock = 1000;
        TelemetrySnapshot added;
        sampler.readNetwork(added);
        QCOMPARE(added.downloadBytesPerSecond, 1000.0);
        machine.setCounters("enp5s0", 3000, 0);
        clock = 2000;
        TelemetrySnapshot both;
        sampler.readNetwork(both);
        QCOMPARE(both.downloadBytesPerSecond, 3000.0);

        QVERIFY(QDir(machine.root() + "/sys/class/net/enp5s0").removeRecursively());
        machine.setCounters("eth0", 1500, 0);
        clock = 3000;
        TelemetrySnapshot removed;
        sampler.readNetwork(removed);
        // The total fell with the interface: no rate, a new baseline.
        QCOMPARE(removed.downloadBytesPerSecond, 0.0);
        QCOMPARE(sampler.previousNetworkSample()->received, quint64(1500));
        QVERIFY(sampler.interfaceListings() >= 4);
    }

    void formatters_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pct negative") << TelemetrySnapshot::percentText(-0.2) << "0%";
        QTest::newRow("pct 42") << TelemetrySnapshot::percentText(0.42) << "42%";
        QTest::newRow("pct half") << TelemetrySnapshot::percentText(0.425) << "43%";
        QTest::newRow("pct over") << TelemetrySnapshot::percentText(1.3) << "100%";
        QTest::newRow("gb 16") << TelemetrySnapshot::gigabytesText(17179869184) << "16.0";
        QTest::newRow("gb 100") << TelemetrySnapshot::gigabytesText(107374182400) << "100";
        QTest::newRow("gb 128") << TelemetrySnapshot::gigabytesText(137438953472) << "128";
        QTest::newRow("rate 0") << TelemetrySnapshot::rateText(0) << "0 B/s";
        QTest::newRow("rate neg") << TelemetrySnapshot::rateText(-5) << "0 B/s";
        QTest::newRow("rate 1023") << TelemetrySnapshot::rateText(1023) << "1023 B/s";
        QTest::newRow("rate 1023.7") << TelemetrySnapshot::rateText(1023.7) << "1024 B/s";
        QTest::newRow("rate 1024") << TelemetrySnapshot::rateText(1024) << "1 KB/s";
        QTest::newRow("rate 1 MB") << TelemetrySnapshot::rateText(1048576) << "1.0 MB/s";
        QTest::newRow("rate 5 MB") << TelemetrySnapshot::rateText(5242880) << "5.0 MB/s";
        QTest::newRow("rate 3 GB") << TelemetrySnapshot::rateText(3221225472) << "3.0 GB/s";
    }
    void formatters()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void storageSnapshotChoosesItsFigures_data()
    {
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<std::optional<qint64>>("important");
        QTest::addColumn<std::optional<qint64>>("available");
        QTest::addColumn<std::optional<StorageSnapshot>>("expected");
        const qint64 G = 1000000000;
        QTest::newRow("important zero") << std::optional(100 * G) << std::optional<qint64>(0) << std::optional(5 * G)
                                        << std::optional(StorageSnapshot{100 * G, 5 * G});
        QTest::newRow("important wins") << std::optional(100 * G) << std::optional(7 * G) << std::optional(9 * G)
                                        << std::optional(StorageSnapshot{100 * G, 7 * G});
        QTest::newRow("no free figure") << std::optional(100 * G) << std::optional<qint64>() << std::optional<qint64>()
                                        << std::optional(StorageSnapshot{100 * G, 0});
        QTest::newRow("no total") << std::optional<qint64>() << std::optional(7 * G) << std::optional(9 * G)
                                  << std::optional<StorageSnapshot>();
    }
    void storageSnapshotChoosesItsFigures()
    {
        QFETCH(std::optional<qint64>, total);
        QFETCH(std::optional<qint64>, important);
        QFETCH(std::optional<qint64>, available);
        QFETCH(std::optional<StorageSnapshot>, expected);
        QCOMPARE(StorageSnapshot::fromCapacities(total, important, available), expected);
    }

    void storageSnapshotReadsTheVolume()
    {
        const auto home = StorageSnapshot::read(QDir::tempPath());
        QVERIFY(home);
        QVERIFY(home->totalBytes > 0);
        QVERIFY(home->freeBytes >= 0);
        QVERIFY(!StorageSnapshot::read("/no/such/place/at/all"));
        QVERIFY(!StorageSnapshot::read("/proc"));
    }
};

QTEST_GUILESS_MAIN(TelemetryTests)
#include "TelemetryTests.moc"
