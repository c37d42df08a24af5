#include "OS/ChildProcess.h"
#include "OS/JsonCodec.h"
#include "DiskServiceStandIn.h"
#include "Shell/QuitGuard.h"
#include "SharedUI/QORAppearance.h"
#include "System/DiskService.h"
#include "System/DriveCheck.h"
#include "System/DriveCheckRunner.h"
#include "System/DriveHealth.h"
#include "System/DriveProbes.h"
#include "System/DrivesModel.h"
#include "System/RemovalOrder.h"
#include "System/UI/DrivesView.h"
#include "TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <future>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// Lets a DriveInfo travel in a QVariant, which is how a data table hands its "subject" column to
// QFETCH. It has to stand at global scope, outside the unnamed namespace below, and ahead of the
// first addColumn<DriveInfo>.
Q_DECLARE_METATYPE(DriveInfo)

namespace {

// Set by main() alone, once both the namespace and the switch to private propagation have
// succeeded. Tests that mount must look at it first and skip when it is false, or their mounts
// would show up in the rest of the system.
bool g_privateMounts = false;
// Holds the reason while g_privateMounts is false, for the skip message; it stays empty when the
// namespace was made.
QString g_privateMountsWhy;

// Builds the plain record the tests vary. With ext4, no hub and no disk sleep reading it gives no
// finding beyond the one on space, so a test sees just what it changes. A total of 1000 makes
// `free` read as tenths of a percent: 79 is 7.9%. fileSystemType is left unset here, and tests
// that plan or run a check fill it in.
DriveInfo drive(qint64 total, qint64 free, bool internal = false)
{
    DriveInfo d;
    d.id = QStringLiteral("sdb1");
    d.name = QStringLiteral("Backup");
    d.mountPoint = QStringLiteral("/media/me/Backup");
    d.totalBytes = total;
    d.freeBytes = free;
    d.fileSystem = QStringLiteral("ext4");
    d.protocolName = internal ? QStringLiteral("Internal") : QStringLiteral("USB");
    d.isInternal = internal;
    return d;
}

// Keeps the order of the findings, so comparing the result with a literal list also pins the order
// in which the page shows them.
QStringList headlines(const QList<DriveHealth::Finding>& findings)
{
    QStringList result;
    for (const auto& f : findings)
        result.append(f.headline);
    return result;
}

// Gives each event a fresh id, so that events with the same name and date are still separate
// entries in the history.
DriveEvent makeEvent(DriveEvent::Kind kind, const QString& name, const QDateTime& date)
{
    return {QUuid::createUuid(), date, kind, name};
}

bool run(const QString& program, const QStringList& arguments)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    // Thirty seconds, so a command that hangs fails its test instead of stopping the whole run.
    spec.timeLimitMs = 30000;
    // Blocking runs belong on a worker thread.
    return std::async(std::launch::async, [spec] { return os::ChildProcess::run(spec); }).get().succeeded();
}

// A file that is missing or can't be opened reads as empty, the same as an empty one. That lets a
// test poll for a file that another process has yet to write, as quitDuringACheck does.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// isVisibleTo(&view) asks whether a button would show if the view did, so a button inside a
// collapsed row is left out even though the widget still exists.
QStringList buttonTexts(const QWidget& view)
{
    QStringList result;
    for (QPushButton* button : view.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&view))
            result.append(button->text());
    }
    return result;
}

// Empty labels are skipped: a label may be there and count as visible before it has a text to
// show.
QStringList visibleTexts(const QWidget& view)
{
    QStringList result;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&view) && !label->text().isEmpty())
            result.append(label->text());
    }
    return result;
}

// Finds a visible button by its exact text, or gives null when there is none, which callers use
// both to wait for a button and to prove its absence. The text changes with the state ("Verify
// (read-only)" becomes "Verifying…"), so look the button up again after each change instead of
// keeping the pointer.
QPushButton* button(const QWidget& view, const QString& text)
{
    for (QPushButton* b : view.findChildren<QPushButton*>()) {
        if (b->isVisibleTo(&view) && b->text() == text)
            return b;
    }
    return nullptr;
}

// The stand-in disk service on the test session's own bus, which the code
// is told to use instead of the system bus.
struct StandInBus {
    // A connection under its own name, apart from QDBusConnection::sessionBus(). The service and
    // the code that calls it are then two peers on the bus, and calls really pass through the bus
    // daemon.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                               QStringLiteral("disk-service-standin"));
    // Declared after the connection, so it is destroyed before it.
    DiskServiceStandIn service;
    // Tells "there is a session bus" from "the service is up": a test for a missing service needs
    // the first without the second.
    bool usable = false;

    // Only prepares the bus. The service's name is claimed later by start(), which leaves the test
    // room to fill in blocks and checkers, or not to start the service at all.
    StandInBus()
    {
        // Has to be set before the code under test looks for the disk service, so tests create a
        // StandInBus ahead of their model.
        qputenv("CORVANE_TEST_UDISKS_BUS", "session");
        usable = connection.isConnected() && QDBusConnection::sessionBus().isConnected();
    }
    // The service is stopped while its connection is still open, then the connection is dropped by
    // name, so the next test can open one under the same name. Removing the variable last puts
    // later tests back on the default bus.
    ~StandInBus()
    {
        service.stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("disk-service-standin"));
        qunsetenv("CORVANE_TEST_UDISKS_BUS");
    }
    // False when there is no session bus or the service could not start on it, for instance
    // because its name is taken; most tests then skip rather than fail.
    bool start() { return usable && service.start(connection); }
};

// A stick with nothing to complain about: 12 of 16 GB is 75% free. It carries both names of the
// format, "FAT32" for the page and "vfat" for the disk service. Its id stays "sdb1" from drive(),
// which is the block name the service tests insert.
DriveInfo usbStick()
{
    DriveInfo d = drive(16'000'000'000, 12'000'000'000);
    d.name = QStringLiteral("Stick");
    d.mountPoint = QStringLiteral("/media/me/Stick");
    d.fileSystem = QStringLiteral("FAT32");
    d.fileSystemType = QStringLiteral("vfat");
    d.isRemovable = true;
    return d;
}

// Writes `bytes` at `path` under `root`, making the folders.
bool put(const QString& root, const QString& path, const QByteArray& bytes)
{
    const QString full = root + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(full).path());
    // WriteOnly empties an existing file, so putting the same path again replaces its content;
    // diskSleepReadings relies on that to go through its cases in one folder.
    QFile f(full);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs these slots in the order they are declared, and a slot ending in _data fills the
// table that its partner is run with, once for each row. DriveCheckRunner::shared() is one object
// for the whole process, so a test that starts a check waits for it to end before it returns, or
// the next test would find a check still running.
class DrivesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void spaceFindingsAtTheBoundaries_data();
    void spaceFindingsAtTheBoundaries();
    void otherFindingsAndLevels();
    void disconnectSummary();
    void historyFileTrimAndClear();
    void unreadableHistoryIsMovedAside();
    void mountTableAndLsblkMakeDriveRecords();
    void usbHubFromSysfs();
    void loopMountIsRecordedAndListed();
    void pageShowsDrivesAndHistory();
    void checkerOutputLines_data();
    void checkerOutputLines();
    void checkPlans_data();
    void checkPlans();
    void diskSleepReadings();
    void ejectOrDisconnectByOrder_data();
    void ejectOrDisconnectByOrder();
    void checkThroughTheService_data();
    void checkThroughTheService();
    void pageChecksADriveAndShowsDiskSleep();
    void serviceSignalsTellEjectFromDisconnect();
    void checkOutlivesItsPage();
    void scrubThroughPkexec_data();
    void scrubThroughPkexec();
    void systemUseOfAVolume();
    void systemVolumeIsNeverUnmounted_data();
    void systemVolumeIsNeverUnmounted();
    void checkReachesTheDeviceTheServiceKnows_data();
    void checkReachesTheDeviceTheServiceKnows();
    void mountedAgainWhereItWas_data();
    void mountedAgainWhereItWas();
    void quitDuringACheck();
    void pageShowsWhatACheckFound();
};

// Rows on both sides of each limit. With a total of 1000 the limits lie between 79 and 80 for
// critical and between 125 and 150 for the end of the warning; the last two rows hold the odd
// readings.
void DrivesTests::spaceFindingsAtTheBoundaries_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<int>("level");
    // The level comes from the exact share and the text from the rounded one: 79 of 1000 is 7.9%,
    // still critical, though the headline says 8% like the warning in the next row. Judging the
    // rounded number would make the two rows the same.
    QTest::newRow("7.9%") << qint64(1000) << qint64(79) << QStringLiteral("Almost full \u2014 8% free") << int(DriveHealth::Level::critical);
    QTest::newRow("8%") << qint64(1000) << qint64(80) << QStringLiteral("Getting full \u2014 8% free") << int(DriveHealth::Level::warning);
    QTest::newRow("5.4%") << qint64(1000) << qint64(54) << QStringLiteral("Almost full \u2014 5% free") << int(DriveHealth::Level::critical);
    // A half rounds up: 12.5% is shown as 13%.
    QTest::newRow("12.5%") << qint64(1000) << qint64(125) << QStringLiteral("Getting full \u2014 13% free") << int(DriveHealth::Level::warning);
    QTest::newRow("15%") << qint64(1000) << qint64(150) << QStringLiteral("Looks healthy") << int(DriveHealth::Level::good);
    // A total of zero must not be divided by. It counts as 0% free and so as critical.
    QTest::newRow("no total") << qint64(0) << qint64(0) << QStringLiteral("Almost full \u2014 0% free") << int(DriveHealth::Level::critical);
    // More free than total, which a file system can't mean, is taken as plenty of room and gives
    // no warning.
    QTest::newRow("free above total") << qint64(1000) << qint64(2000) << QStringLiteral("Looks healthy") << int(DriveHealth::Level::good);
}

void DrivesTests::spaceFindingsAtTheBoundaries()
{
    QFETCH(qint64, total);
    QFETCH(qint64, free);
    QFETCH(QString, headline);
    QFETCH(int, level);
    // No disk sleep reading is passed, and drive() has no hub and no HFS+, so exactly one finding
    // is expected. "Looks healthy" is itself a finding, so a good drive gives a list of one, not
    // an empty list.
    const auto findings = DriveHealth::assess(drive(total, free), std::nullopt);
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].headline, headline);
    QCOMPARE(int(findings[0].level), level);
}

// Covers the findings that are not about space: disk sleep, hub and HFS+. They belong to external
// drives, they come in a fixed order after the space finding, and worstLevel picks the most
// serious of them.
void DrivesTests::otherFindingsAndLevels()
{
    DriveInfo internal = drive(1000, 500, true);
    internal.hubName = QStringLiteral("Hub");
    internal.fileSystem = QStringLiteral("Mac OS Extended (HFS+)");
    // An internal drive with a hub name, HFS+ and a 10 minute timer still looks healthy: none of
    // the three findings is made for internal drives.
    QCOMPARE(headlines(DriveHealth::assess(internal, 10)), QStringList{QStringLiteral("Looks healthy")});

    DriveInfo hfs = drive(1000, 500);
    hfs.fileSystem = QStringLiteral("Mac OS Extended (Journaled)");
    // Zero minutes means that disk sleep is known to be off, so it adds no finding, just as an
    // unknown reading adds none.
    const auto hfsFindings = DriveHealth::assess(hfs, 0);
    QCOMPARE(headlines(hfsFindings), QStringList{QStringLiteral("Formatted HFS+")});
    // The format with stronger integrity checking that Linux has.
    QCOMPARE(hfsFindings[0].advice,
             QStringLiteral("Btrfs has stronger integrity checking on SSDs. Worth converting after a verified backup."));
    // The advice on the format is a hint and not a problem: its level stays good, so it must not
    // turn the drive's badge.
    QCOMPARE(DriveHealth::worstLevel(hfsFindings), DriveHealth::Level::good);

    DriveInfo full = drive(1000, 30);
    full.hubName = QStringLiteral("USB2.0 Hub");
    // 30 of 1000 is 3% free, and all three findings apply at once, which shows their order: space,
    // then disk sleep, then hub.
    const auto fullFindings = DriveHealth::assess(full, 10);
    QCOMPARE(headlines(fullFindings),
             (QStringList{QStringLiteral("Almost full \u2014 3% free"), QStringLiteral("Disk sleep is on (10 min)"),
                          QStringLiteral("Connected through USB2.0 Hub")}));
    QCOMPARE(DriveHealth::worstLevel(fullFindings), DriveHealth::Level::critical);
    QCOMPARE(headlines(DriveHealth::assess(drive(1000, 500), std::nullopt)), QStringList{QStringLiteral("Looks healthy")});
    // With no findings at all there is nothing bad to report, so the level is good.
    QCOMPARE(DriveHealth::worstLevel({}), DriveHealth::Level::good);
}

// The summary counts unexpected removals per volume between two moments, and says nothing when
// there are none.
void DrivesTests::disconnectSummary()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 604800 seconds are 7 days, the number the sentence must show.
    const QDateTime since = now.addSecs(-604800);
    QList<DriveEvent> events;
    for (int i = 0; i < 3; ++i)
        events.append(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("Backup"), now.addSecs(-3600 * (i + 1))));
    events.append(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("Photos"), since)); // at the start: counted
    // Eight days old, so outside the window: Photos must come out as 1 and not 2.
    events.append(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("Photos"), now.addDays(-8)));
    // A mount and an ordinary unmount inside the window, which must not be counted.
    events.append(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("Photos"), now));
    events.append(makeEvent(DriveEvent::Kind::unmounted, QStringLiteral("Photos"), now));
    QCOMPARE(DriveHealth::disconnectSummary(events, since, now).value_or(QString()),
             QStringLiteral("Unexpected disconnects in the last 7 days \u2014 Backup: 3\u00D7, Photos: 1\u00D7"));
    // A window of 30 hours is 1.25 days and is told as "1 day", in the singular. The three Backup
    // events, 1 to 3 hours old, are inside it; the Photos event from 7 days ago is not.
    QCOMPARE(DriveHealth::disconnectSummary(events, now.addSecs(-3600 * 30), now).value_or(QString()),
             QStringLiteral("Unexpected disconnects in the last 1 day \u2014 Backup: 3\u00D7"));
    // mid(5) leaves the mount and the unmount alone. With no unexpected removal the answer is no
    // summary rather than an empty sentence.
    QVERIFY(!DriveHealth::disconnectSummary(events.mid(5), since, now));
}

// Follows the history through its file: the limit of 500 events, the stored form, loading,
// clearing, and a model that is destroyed while it still writes. Each wait on isSaving() has to
// come before the file is read, because a worker writes it.
void DrivesTests::historyFileTrimAndClear()
{
    TempHome home;
    DrivesModel model(false);
    QVERIFY(model.events().isEmpty());
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    // One event more than the limit. V0 is the oldest and has to go, which leaves V1 to V500.
    for (int i = 0; i < 501; ++i)
        model.record(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("V%1").arg(i), start.addSecs(i)));
    QCOMPARE(model.events().size(), 500);
    QCOMPARE(model.events().first().volumeName, QStringLiteral("V1"));
    // Written on a worker; the newest history lands last.
    QTRY_VERIFY(!model.isSaving());

    const auto json = os::json::parse(readFile(DrivesModel::eventsFileURL()));
    QVERIFY(json && json->is_array());
    // The file is trimmed as well as the list in memory.
    QCOMPARE(int(json->size()), 500);
    const auto& first = (*json)[0];
    QCOMPARE(QString::fromStdString(first["volumeName"].get<std::string>()), QStringLiteral("V1"));
    QCOMPARE(QString::fromStdString(first["kind"].get<std::string>()), QStringLiteral("mounted"));
    // Ids are stored in capitals and without braces. QUuid prints lower case, so the comparison
    // has to raise it first.
    const QString id = QString::fromStdString(first["id"].get<std::string>());
    QCOMPARE(id, id.toUpper());
    QCOMPARE(id, model.events().first().id.toString(QUuid::WithoutBraces).toUpper());
    // The stored date is the Unix time in seconds, with its fraction, less 978307200. V1 was
    // recorded at start plus one second, hence addSecs(1). The margin of 0.01 s allows for the
    // rounding of a floating point number.
    QVERIFY(qAbs(first["date"].get<double>() - (start.addSecs(1).toMSecsSinceEpoch() / 1000.0 - 978307200.0)) < 0.01);

    // A longer file is loaded whole and trimmed at the next recording.
    QList<DriveEvent> many = model.events();
    // 500 kept events and 20 more make a file of 520, over the limit.
    for (int i = 0; i < 20; ++i)
        many.append(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("X"), start));
    QFile file(DrivesModel::eventsFileURL());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(DrivesModel::encodeEvents(many));
    file.close();
    DrivesModel reloaded(false);
    QCOMPARE(reloaded.events().size(), 520);
    // Recording is what trims: 520 and the new one are 521, so the 21 oldest are dropped to get
    // back to 500. Loading alone keeps them all.
    reloaded.record(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("Y"), start));
    QCOMPARE(reloaded.events().size(), 500);

    reloaded.clearHistory();
    QTRY_VERIFY(!reloaded.isSaving());
    // Clearing leaves an empty array in the file, which a later model reads as a history without
    // events.
    QCOMPARE(readFile(DrivesModel::eventsFileURL()), QByteArray("[]"));
    QVERIFY(DrivesModel(false).events().isEmpty());

    // An event that waits behind a write under way is not lost when the
    // model goes before the event loop runs again.
    {
        DrivesModel quick(false);
        // The first record starts a write and the second has to wait behind it. The event loop is
        // not run in between, so the model's end alone has to see to it that both reach the file.
        quick.record(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("A"), start));
        quick.record(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("B"), start.addSecs(1)));
        QVERIFY(quick.isSaving());
    }
    const QList<DriveEvent> kept = DrivesModel(false).events();
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.last().volumeName, QStringLiteral("B"));
}

// A history file that can't be decoded must be neither lost nor overwritten: it is renamed, the
// model starts empty, and new events go to a new file. The same model is then used to tell a clean
// eject from a drive that vanished.
void DrivesTests::unreadableHistoryIsMovedAside()
{
    TempHome home;
    // Well-formed JSON in which only the kind is unknown. One such entry makes the whole file
    // unreadable, instead of being dropped without a word.
    const QByteArray bad = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":1.5,"kind":"exploded","volumeName":"A"}])";
    QVERIFY(QDir().mkpath(QFileInfo(DrivesModel::eventsFileURL()).path()));
    QFile file(DrivesModel::eventsFileURL());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bad);
    file.close();
    QVERIFY(!DrivesModel::decodeEvents(bad));
    DrivesModel model(false);
    QVERIFY(model.events().isEmpty());
    // No handleWillUnmount came first, so the volume is taken to have gone without an eject. That
    // also sets the message for the user.
    model.handleDidUnmount(QStringLiteral("Stick"));
    QCOMPARE(model.events().size(), 1);
    QCOMPARE(model.events()[0].kind, DriveEvent::Kind::unexpectedRemoval);
    QCOMPARE(model.statusMessage().value_or(QString()), QStringLiteral("Stick disappeared without being ejected."));
    QTRY_VERIFY(!model.isSaving());
    // Looked up only after the save has ended. The name has a changing part after "unreadable-",
    // so the folder is searched by pattern, and the content must still be the original bytes.
    const QStringList aside = QDir(QFileInfo(DrivesModel::eventsFileURL()).path())
                                  .entryList({QStringLiteral("drive-events.json.unreadable-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(QFileInfo(DrivesModel::eventsFileURL()).path() + QLatin1Char('/') + aside[0]), bad);
    QCOMPARE(DrivesModel(false).events().size(), 1);

    // A clean eject: announced, then gone.
    model.handleWillUnmount(QStringLiteral("Stick"));
    // The announcement for the same volume name is what changes the verdict: the same call without
    // it gave unexpectedRemoval above.
    model.handleDidUnmount(QStringLiteral("Stick"));
    QCOMPARE(model.events().last().kind, DriveEvent::Kind::unmounted);
}

// Joins three sources into drive records: the mount table says what is mounted where, lsblk gives
// label and transport, and a callback gives the sizes. All three are literals here, so the result
// doesn't depend on the machine.
void DrivesTests::mountTableAndLsblkMakeDriveRecords()
{
    // Nine mounts, of which four should be listed. Dropped are proc and tmpfs, which have no
    // device, the bind mount of a subfolder of a device already listed, the read-only squashfs
    // image, and a volume without capacity. \040 is how the kernel writes a space in a path.
    const QByteArray mountinfo =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "29 28 259:2 /home/me/shared /srv/bind rw - ext4 /dev/nvme0n1p2 rw\n"
        "30 28 0:26 / /tmp rw - tmpfs tmpfs rw\n"
        "31 28 7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
        "40 28 8:17 / /media/me/My\\040Photos rw,nosuid - exfat /dev/sdb1 rw\n"
        "41 28 8:33 / /media/me/old rw - hfsplus /dev/sdc1 rw\n"
        "42 28 8:49 / /media/me/empty rw - vfat /dev/sdd1 rw\n"
        "43 28 259:3 / /data rw - btrfs /dev/nvme0n1p3 rw\n";
    // The flags come once as JSON booleans and once as the strings "1", and both forms have to be
    // read. The transport stands at the disk and is null or absent at its partitions, so a
    // partition takes it from its parent.
    const QByteArray lsblk = R"({"blockdevices":[
        {"name":"nvme0n1","maj:min":"259:0","type":"disk","tran":"nvme","rota":false,"rm":false,"hotplug":false,"label":null,
         "children":[{"name":"nvme0n1p2","maj:min":"259:2","type":"part","tran":null,"rota":false,"rm":false,"hotplug":false,"label":null},
                     {"name":"nvme0n1p3","maj:min":"259:3","type":"part","tran":null,"rota":false,"rm":false,"hotplug":false,"label":"data"}]},
        {"name":"sdb","maj:min":"8:16","type":"disk","tran":"usb","rota":"1","rm":"1","hotplug":"1","label":null,
         "children":[{"name":"sdb1","maj:min":"8:17","type":"part","tran":null,"rota":"1","rm":"1","hotplug":"1","label":"Photos"}]},
        {"name":"sdc","maj:min":"8:32","type":"disk","tran":"sata","rota":true,"rm":false,"hotplug":true,"label":null,
         "children":[{"name":"sdc1","maj:min":"8:33","type":"part","rota":true,"rm":false,"hotplug":true,"label":null}]}
    ]})";
    // Parsing keeps all nine entries; choosing among them is left to listDrives.
    const auto mounts = DriveProbes::parseMountInfo(mountinfo);
    QCOMPARE(mounts.size(), 9);
    QCOMPARE(mounts[5].mountPoint, QStringLiteral("/media/me/My Photos"));

    DriveProbes::Sources sources;
    sources.mounts = mounts;
    sources.devices = DriveProbes::parseLsblk(lsblk);
    sources.hubs = {{QStringLiteral("*any-usb*"), QStringLiteral("USB2.0 Hub")}};
    // Stands for asking the file system, so paths that don't exist here get a size. A total of
    // zero for ".../empty" must take that volume off the list.
    sources.capacity = [](const QString& path) -> std::optional<std::pair<qint64, qint64>> {
        if (path.endsWith(QLatin1String("empty")))
            return std::pair<qint64, qint64>(0, 0);
        return std::pair<qint64, qint64>(1000, 400);
    };
    const QList<DriveInfo> drives = DriveProbes::listDrives(sources);
    QStringList names;
    for (const DriveInfo& d : drives)
        names.append(d.name);
    // Names come from the label where there is one ("Photos", not the folder "My Photos") and else
    // from the mount point. The order ignores case: comparing bytes would put "Photos" before
    // "old".
    QCOMPARE(names, (QStringList{QStringLiteral("/"), QStringLiteral("data"), QStringLiteral("old"), QStringLiteral("Photos")}));
    const DriveInfo& root = drives[0];
    QCOMPARE(root.id, QStringLiteral("nvme0n1p2"));
    // Solid state is read from rota being false, and internal from a disk that is neither
    // removable nor hot-pluggable.
    QVERIFY(root.isInternal && root.isSolidState && !root.isRemovable);
    QCOMPARE(root.protocolName, QStringLiteral("NVMe"));
    QVERIFY(!root.hubName);
    const DriveInfo& photos = drives[3];
    QCOMPARE(photos.id, QStringLiteral("sdb1"));
    QCOMPARE(photos.mountPoint, QStringLiteral("/media/me/My Photos"));
    QCOMPARE(photos.protocolName, QStringLiteral("USB"));
    QCOMPARE(photos.fileSystem, QStringLiteral("exFAT"));
    QVERIFY(!photos.isInternal && photos.isRemovable && !photos.isSolidState);
    QCOMPARE(photos.hubName.value_or(QString()), QStringLiteral("USB2.0 Hub"));
    // A SATA disk that can be plugged in while running counts as external, even though its
    // removable flag is false.
    const DriveInfo& old = drives[2];
    QCOMPARE(old.protocolName, QStringLiteral("SATA"));
    QVERIFY(!old.isInternal);
    // The hub is known only for "any USB drive" and not for one device, so an external drive gets
    // it too. Its finding comes before the one on the format.
    QCOMPARE(headlines(DriveHealth::assess(old, std::nullopt)),
             (QStringList{QStringLiteral("Connected through USB2.0 Hub"), QStringLiteral("Formatted HFS+")}));

    // Without lsblk: named by the mount point, identified by it, "Unknown".
    sources.devices.clear();
    sources.hubs.clear();
    // With no lsblk data there are no labels, so Photos is now called "My Photos" and sorts before
    // "old", which makes "old" the last entry. The mount point has to serve as the id, since no
    // kernel name is known.
    const auto bare = DriveProbes::listDrives(sources);
    QCOMPARE(bare.last().id, QStringLiteral("/media/me/old"));
    QCOMPARE(bare.last().protocolName, QStringLiteral("Unknown"));
    // Output that isn't JSON gives no devices, which leads to the same fallback as above.
    QVERIFY(DriveProbes::parseLsblk("not json").isEmpty());
}

// Builds a small USB tree in sysfs form step by step. A hub is to be named only once a storage
// device hangs behind it.
void DrivesTests::usbHubFromSysfs()
{
    TempHome home;
    // "sys" stands twice on purpose: the first is the folder handed over as the root, the second
    // is the /sys below it.
    const QString usb = home.path() + QStringLiteral("/sys/sys/bus/usb/devices");
    // Hides the file's own put() and writes below the USB folder. The QVERIFY in it leaves only
    // the lambda when it fails, not the test.
    auto put = [&](const QString& rel, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(usb + QLatin1Char('/') + rel).path());
        QFile f(usb + QLatin1Char('/') + rel);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The root hub has the hub class 09 as well, but it belongs to the computer: a stick straight
    // on its port is not "connected through a hub".
    put(QStringLiteral("usb1/bDeviceClass"), "09\n");
    put(QStringLiteral("1-1/bDeviceClass"), "00\n");        // storage straight on a root port
    put(QStringLiteral("1-1:1.0/bInterfaceClass"), "08\n");
    const QString root = home.path() + QStringLiteral("/sys");
    QVERIFY(DriveProbes::usbHubNames(root).isEmpty());
    // A real hub on port 2. In sysfs names, 1-2.3 is port 3 of the hub 1-2, and 1-2.3:1.0 is an
    // interface of that device.
    put(QStringLiteral("1-2/bDeviceClass"), "09\n");
    put(QStringLiteral("1-2/product"), "USB2.0 Hub\n");
    put(QStringLiteral("1-2.3/bDeviceClass"), "00\n");
    put(QStringLiteral("1-2.3:1.0/bInterfaceClass"), "03\n"); // a keyboard: not storage
    QVERIFY(DriveProbes::usbHubNames(root).isEmpty());
    put(QStringLiteral("1-2.4/bDeviceClass"), "00\n");
    put(QStringLiteral("1-2.4:1.0/bInterfaceClass"), "08\n");
    // With storage (interface class 08) on port 4 of the hub, its product name is given, without
    // the line break that the sysfs file ends in.
    QCOMPARE(DriveProbes::usbHubNames(root).value(QStringLiteral("*any-usb*")), QStringLiteral("USB2.0 Hub"));
}

// Mounts a real image and follows it through the model: the mount is recorded, the drive listed,
// the unmount recorded, and both events stored.
void DrivesTests::loopMountIsRecordedAndListed()
{
    if (!g_privateMounts)
        QSKIP(qPrintable(QStringLiteral("Needs a private mount namespace as root: ") + g_privateMountsWhy));
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/mkfs.ext4")) || !QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        QSKIP("Needs mkfs.ext4 and loop devices.");
    TempHome home;
    const QString image = home.path() + QStringLiteral("/disk.img");
    const QString mountPoint = home.path() + QStringLiteral("/TestStick");
    QVERIFY(QDir().mkpath(mountPoint));
    // A sparse file of 8 MB, enough for a small ext4 and quick to make.
    QVERIFY(run(QStringLiteral("/usr/bin/truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}));
    QVERIFY(run(QStringLiteral("/usr/sbin/mkfs.ext4"), {QStringLiteral("-q"), image}));

    DrivesModel model(true);
    // Mounting before the watch is on could go unnoticed, and the wait for the first event below
    // would then run out.
    QTRY_VERIFY_WITH_TIMEOUT(model.isWatchingMounts(), 20000);
    if (!run(QStringLiteral("/usr/bin/mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}))
        QSKIP("Loop mounts are not possible here.");
    // A failing QVERIFY returns from the test at once, so the guard has to undo the mount. After a
    // normal end the volume is already unmounted; this second umount then fails, which is ignored.
    auto cleanup = qScopeGuard([&] { run(QStringLiteral("/usr/bin/umount"), {mountPoint}); });
    QTRY_VERIFY_WITH_TIMEOUT(!model.events().isEmpty(), 20000);
    QCOMPARE(model.events()[0].kind, DriveEvent::Kind::mounted);
    QCOMPARE(model.events()[0].volumeName, QStringLiteral("TestStick"));
    // The event arrives before the list has been read again, so this waits for the refresh too. A
    // loop device must not count as internal, and its size must have been read.
    QTRY_VERIFY_WITH_TIMEOUT(!model.isRefreshing() && [&] {
        for (const DriveInfo& d : model.drives()) {
            if (d.mountPoint == mountPoint)
                return !d.isInternal && d.totalBytes > 0;
        }
        return false;
    }(), 30000);

    QVERIFY(run(QStringLiteral("/usr/bin/umount"), {mountPoint}));
    QTRY_COMPARE_WITH_TIMEOUT(model.events().size(), 2, 20000);
    QCOMPARE(model.events()[1].kind, DriveEvent::Kind::unmounted);
    // An ordinary unmount sets no message; a message is for a drive that disappeared.
    QVERIFY(!model.statusMessage());
    QTRY_VERIFY(!model.isSaving());
    const auto stored = DrivesModel::decodeEvents(readFile(DrivesModel::eventsFileURL()));
    QVERIFY(stored && stored->size() == 2);
}

// Renders the page with known drives and events and reads its labels and buttons back. Showing the
// page starts a refresh of its own from the real system, so the known drives are applied again
// after that one has ended.
void DrivesTests::pageShowsDrivesAndHistory()
{
    TempHome home;
    auto* model = new DrivesModel(false);
    DrivesView view(model);
    // The view becomes the model's owner, so the model is destroyed with it and needs no delete
    // here.
    model->setParent(&view);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Ten mounts and three removals make 13 events. The page lists 12 of them, which gives the "+
    // 1 older entries" checked below.
    for (int i = 0; i < 10; ++i)
        model->record(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("Photos"), now.addSecs(-600 + i)));
    for (int i = 0; i < 3; ++i)
        model->record(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("Backup"), now.addSecs(-60 + i)));
    DriveInfo internal = drive(500'000'000'000, 200'000'000'000, true);
    internal.id = QStringLiteral("nvme0n1p2");
    internal.name = QStringLiteral("/");
    internal.protocolName = QStringLiteral("NVMe");
    internal.smartStatus = QStringLiteral("Verified");
    // 3 of 64 GB is 4.7% free, shown as 5% and critical, so this drive carries ACTION while the
    // internal one, with 40% free, carries OK.
    DriveInfo usb = drive(64'000'000'000, 3'000'000'000);
    usb.hubName = QStringLiteral("USB2.0 Hub");
    model->applyRefresh({internal, usb}, std::nullopt);
    // The findings, the SMART line and the check button are looked for in the opened row, so the
    // USB drive is expanded.
    view.setExpandedDriveID(QStringLiteral("sdb1"));
    view.resize(940, 1100);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(!model->isRefreshing(), 30000);
    model->applyRefresh({internal, usb}, std::nullopt); // the page's own refresh read the real system

    // Hides the function of the same name in this scope. Unlike it, this one keeps empty labels,
    // which does no harm to the searches here.
    const auto visibleTexts = [&] {
        QStringList result;
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&view))
                result.append(label->text());
        }
        return result;
    };
    // New rows are shown from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(visibleTexts().contains(QStringLiteral("ACTION")), 10000);
    const QStringList texts = visibleTexts();
    const QString joined = texts.join(QLatin1Char('\n'));
    QVERIFY2(texts.contains(QStringLiteral("Unexpected disconnects in the last 7 days \u2014 Backup: 3\u00D7")), qPrintable(joined));
    QVERIFY2(texts.contains(QStringLiteral("+ 1 older entries")), qPrintable(joined));
    QVERIFY2(texts.contains(QStringLiteral("ACTION")) && texts.contains(QStringLiteral("OK")), qPrintable(joined));
    QVERIFY2(texts.contains(QStringLiteral("3 GB free of 64 GB \u00B7 ext4 \u00B7 USB \u00B7 via USB2.0 Hub")), qPrintable(joined));
    QVERIFY2(texts.contains(QStringLiteral("SMART: unknown \u2014 USB enclosures don't pass SMART through")), qPrintable(joined));
    QVERIFY2(texts.contains(QStringLiteral("Almost full \u2014 5% free")), qPrintable(joined));
    // The drive holding the home folder shows the app's one reading.
    DriveInfo data = drive(1000, 100);
    data.mountPoint = QStringLiteral("/home");
    DriveInfo other = drive(1000, 100);
    other.mountPoint = QStringLiteral("/home2");
    DriveInfo root = drive(1000, 100);
    root.mountPoint = QStringLiteral("/");
    // The home folder's drive is the one with the deepest mount point that holds it, compared by
    // whole path parts: /home holds /home/ada, while /home2 does not and / is less exact. Only
    // that record gets the snapshot's numbers.
    const auto shown = DrivesView::withHomeReading({root, other, data}, StorageSnapshot{5000, 1234},
                                                   QStringLiteral("/home/ada"));
    QCOMPARE(shown[2].freeBytes, qint64(1234));
    QCOMPARE(shown[2].totalBytes, qint64(5000));
    QCOMPARE(shown[0].freeBytes, qint64(100));
    QCOMPARE(shown[1].freeBytes, qint64(100));
    // /root lies on no separate volume here, so the drive mounted at / takes the reading.
    QCOMPARE(DrivesView::withHomeReading({root}, StorageSnapshot{5000, 1234}, QStringLiteral("/root"))[0].freeBytes,
             qint64(1234));
    // A removable drive is offered the check, with no sentence saying it
    // can't be checked.
    QVERIFY2(buttonTexts(view).contains(QStringLiteral("Verify (read-only)")), qPrintable(joined));
    QVERIFY2(texts.filter(QStringLiteral("can't")).isEmpty(), qPrintable(joined));
    // All three removals must be among the 12 entries shown; the one left out is the oldest mount.
    QVERIFY2(texts.filter(QStringLiteral("disconnected unexpectedly")).size() == 3, qPrintable(joined));
    QVERIFY(view.grab().save(home.path() + QStringLiteral("/drives-page.png")));
    qInfo("page rendered to %s", qPrintable(home.path() + QStringLiteral("/drives-page.png")));

    model->clearHistory();
    QTRY_VERIFY(!view.findChildren<QLabel*>().isEmpty());
    // A banner may remain as a hidden widget, so it counts only when it is visible.
    bool bannerShown = false;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&view) && label->text().startsWith(QStringLiteral("Unexpected disconnects")))
            bannerShown = true;
    }
    QVERIFY(!bannerShown);
}

// Each row names a tool that makes a file system, the damage to do, and the read-only checker to
// run. The damage word is matched in checkerOutputLines; an empty one leaves the image as it was
// made.
void DrivesTests::checkerOutputLines_data()
{
    // The lines shown come from the checkers' real output, on images made
    // here and damaged on purpose; nothing is mounted.
    QTest::addColumn<QString>("mkfs");
    // The image path is added at the end of these arguments, and of the checker's, by the test
    // itself.
    QTest::addColumn<QStringList>("mkfsArguments");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("checker");
    QTest::addColumn<QStringList>("checkerArguments");
    QTest::addColumn<QString>("everyLineHas"); // each shown line matches it
    QTest::addColumn<QString>("someLineHas");
    const QStringList fat = {QStringLiteral("/usr/sbin/mkfs.fat")};
    QTest::newRow("FAT, clean: the last lines")
        << QStringLiteral("/usr/sbin/mkfs.fat") << QStringList() << QString() << QStringLiteral("/usr/sbin/fsck.fat")
        << QStringList{QStringLiteral("-n")} << QString() << QStringLiteral("0 files");
    QTest::newRow("FAT, the two tables differ: the last lines")
        << QStringLiteral("/usr/sbin/mkfs.fat") << QStringList() << QStringLiteral("fat-table")
        << QStringLiteral("/usr/sbin/fsck.fat") << QStringList{QStringLiteral("-n")} << QString()
        << QStringLiteral("Leaving filesystem unchanged.");
    // Without -f, e2fsck passes over a file system that is marked clean and prints no full report;
    // -n opens it read-only and answers no to every question.
    QTest::newRow("ext4, clean") << QStringLiteral("/usr/sbin/mkfs.ext4") << QStringList{QStringLiteral("-q")}
                                 << QString() << QStringLiteral("/usr/sbin/e2fsck")
                                 << QStringList{QStringLiteral("-n"), QStringLiteral("-f")} << QString()
                                 << QStringLiteral("11/2048 files");
    // With a pattern given, the many lines about single repairs must be gone and only lines with
    // "errors" remain.
    QTest::newRow("ext4, root inode cleared: only the error lines")
        << QStringLiteral("/usr/sbin/mkfs.ext4") << QStringList{QStringLiteral("-q")} << QStringLiteral("ext-root")
        << QStringLiteral("/usr/sbin/e2fsck") << QStringList{QStringLiteral("-n"), QStringLiteral("-f")}
        << QStringLiteral("errors") << QStringLiteral("Filesystem still has errors");
    // -F is needed because the target is an ordinary file and not a block device; -q skips the
    // zeroing and the search for bad sectors.
    QTest::newRow("NTFS, clean") << QStringLiteral("/usr/sbin/mkfs.ntfs")
                                 << QStringList{QStringLiteral("-q"), QStringLiteral("-F")} << QString()
                                 << QStringLiteral("/usr/bin/ntfsfix") << QStringList{QStringLiteral("-n")} << QString()
                                 << QStringLiteral("processed successfully");
    QTest::newRow("NTFS, damaged mirror: only the corrupt lines")
        << QStringLiteral("/usr/sbin/mkfs.ntfs") << QStringList{QStringLiteral("-q"), QStringLiteral("-F")}
        << QStringLiteral("ntfs-mirror") << QStringLiteral("/usr/bin/ntfsfix") << QStringList{QStringLiteral("-n")}
        << QStringLiteral("corrupt|error") << QStringLiteral("Corrupt non resident attribute");
}

// Makes an image, damages it if asked, runs the real checker and looks at what verifyLines picks
// from its output: the lines about errors if there are some, otherwise the last four.
void DrivesTests::checkerOutputLines()
{
    QFETCH(QString, mkfs);
    QFETCH(QStringList, mkfsArguments);
    QFETCH(QString, damage);
    QFETCH(QString, checker);
    QFETCH(QStringList, checkerArguments);
    QFETCH(QString, everyLineHas);
    QFETCH(QString, someLineHas);
    if (!QFileInfo(mkfs).isExecutable() || !QFileInfo(checker).isExecutable())
        QSKIP("Needs dosfstools, e2fsprogs and ntfs-3g.");
    TempHome home;
    const QString image = home.path() + QStringLiteral("/volume.img");
    QVERIFY(run(QStringLiteral("/usr/bin/truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}));
    QVERIFY(run(mkfs, mkfsArguments << image));
    QFile file(image);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Reads two bytes, low one first. The cast to quint8 keeps a byte above 0x7f from turning
    // negative, and << binds tighter than |, so the bytes 00 02 give 0 | 2 << 8 = 512.
    const auto le16 = [&](int at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
    if (damage == QLatin1String("fat-table")) {
        // The product is where the first file allocation table starts. Only that copy is changed,
        // a few entries in, so it no longer agrees with the second.
        const int table = le16(14) * le16(11); // reserved sectors × bytes per sector
        bytes[table + 10] = 0x77;
        bytes[table + 11] = 0x07;
    } else if (damage == QLatin1String("ntfs-mirror")) {
        qint64 cluster = 0;
        // The cluster number of the mirror is eight bytes at 0x38, low byte first, so the loop
        // goes from the highest byte down and shifts each one in.
        for (int i = 7; i >= 0; --i)
            cluster = cluster << 8 | quint8(bytes[0x38 + i]);
        // Cluster number × bytes per sector × sectors per cluster is the byte offset of the
        // mirror; 0x40 more lands inside its first record. Flipping all bits of a byte changes it
        // whatever it held.
        bytes[cluster * le16(11) * quint8(bytes[13]) + 0x40] ^= char(0xff);
    }
    // readAll() has left the position at the end, so without seek(0) the bytes would be appended.
    QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();
    // Clears inode 2, the root directory. This comes after file.close(), so debugfs works on the
    // finished image and nothing buffered is written over its change.
    if (damage == QLatin1String("ext-root"))
        QVERIFY(run(QStringLiteral("/usr/sbin/debugfs"), {QStringLiteral("-w"), QStringLiteral("-R"), QStringLiteral("clri <2>"), image}));

    os::ChildSpec spec;
    spec.program = checker;
    spec.arguments = checkerArguments << image;
    // The checkers write to both channels; merged, the lines reach standardOutput in one stream.
    spec.mergeChannels = true;
    spec.timeLimitMs = 30000;
    const auto result = std::async(std::launch::async, [spec] { return os::ChildProcess::run(spec); }).get();
    // Only the start is required: a checker that finds damage ends with a status other than zero.
    QVERIFY(result.started);
    const QString output = QString::fromUtf8(result.standardOutput);
    const QStringList shown = DriveCheck::verifyLines(output).split(QLatin1Char('\n'));
    // Without a pattern, at most four lines may be shown. Where a pattern is given, there may be
    // more error lines than that.
    QVERIFY2(shown.size() <= 4 || !everyLineHas.isEmpty(), qPrintable(output));
    QVERIFY2(!shown.filter(someLineHas).isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
    // An empty pattern matches any line, so this loop tests nothing in the rows that have none.
    for (const QString& line : shown)
        QVERIFY2(line.contains(QRegularExpression(everyLineHas, QRegularExpression::CaseInsensitiveOption)),
                 qPrintable(shown.join(QLatin1Char('\n'))));
    if (everyLineHas.isEmpty()) // nothing matched: the last four lines of the output, as they were
        QVERIFY2(output.trimmed().endsWith(shown.last()), qPrintable(output));
}

// Each row is a volume, what is known about it and the tools at hand, with the way of checking
// that must follow. A system volume may be scrubbed in place but not unmounted, and a volume that
// the running service doesn't know can't be unmounted through it.
void DrivesTests::checkPlans_data()
{
    QTest::addColumn<DriveInfo>("subject");
    QTest::addColumn<int>("serviceSaysSystem"); // -2 not read, service running; -1 no service; 0 no; 1 yes
    QTest::addColumn<QString>("holds");          // what the system runs from on it
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("noteHas");
    DriveInfo root = drive(1000, 500, true);
    root.id = QStringLiteral("nvme0n1p2");
    root.fileSystemType = QStringLiteral("ext4");
    DriveInfo btrfsRoot = root;
    btrfsRoot.fileSystemType = QStringLiteral("btrfs");
    DriveInfo xfsData = root;
    xfsData.fileSystemType = QStringLiteral("xfs");
    const DriveInfo stick = usbStick();
    DriveInfo btrfsStick = stick;
    btrfsStick.fileSystemType = QStringLiteral("btrfs");
    // An id that is a mount point is what listDrives gives when lsblk knows nothing of the device.
    // There is no /dev node to hand to the service then.
    DriveInfo noDevice = stick;
    noDevice.id = stick.mountPoint;
    const QStringList scrubTools = {QStringLiteral("pkexec"), QStringLiteral("btrfs"), QStringLiteral("xfs_scrub")};
    using M = DriveCheck::Method;
    // A removable drive may be planned without the service; the check itself reports if it is
    // still not running. The internal drive in "internal, no disk service" is refused instead, as
    // nobody has said that it isn't a system volume.
    QTest::newRow("removable stick") << stick << -1 << QString() << QStringList() << int(M::unmountAndCheck) << QStringLiteral("for a moment");
    // Without the scrub tools a btrfs stick falls back on being unmounted and checked. The btrfs
    // root below has no such way out and ends with none.
    QTest::newRow("removable btrfs stick, no tools") << btrfsStick << 0 << QString() << QStringList() << int(M::unmountAndCheck) << QStringLiteral("for a moment");
    QTest::newRow("removable btrfs stick, tools") << btrfsStick << 0 << QString() << scrubTools << int(M::btrfsScrub) << QStringLiteral("scrub");
    QTest::newRow("system ext4 root") << root << 1 << QString() << scrubTools << int(M::none) << QStringLiteral("system volume");
    QTest::newRow("internal, not a system volume") << root << 0 << QString() << QStringList() << int(M::unmountAndCheck) << QStringLiteral("for a moment");
    QTest::newRow("internal, no disk service") << root << -1 << QString() << QStringList() << int(M::none) << QStringLiteral("is not running");
    QTest::newRow("internal, unknown to the service") << root << -2 << QString() << QStringList() << int(M::none) << QStringLiteral("does not know");
    QTest::newRow("btrfs root with tools") << btrfsRoot << 1 << QString() << scrubTools << int(M::btrfsScrub) << QStringLiteral("scrub");
    // Both the tool and pkexec are needed, since a scrub has to run as root; one without the other
    // is not enough.
    QTest::newRow("btrfs root without pkexec") << btrfsRoot << 1 << QString() << QStringList{QStringLiteral("btrfs")} << int(M::none) << QStringLiteral("btrfs-progs and pkexec");
    QTest::newRow("xfs with tools") << xfsData << 1 << QString() << scrubTools << int(M::xfsScrub) << QStringLiteral("scrub");
    QTest::newRow("xfs without tools") << xfsData << 1 << QString() << QStringList() << int(M::none) << QStringLiteral("xfsprogs");
    // A system installed on a USB drive: removable, and still never
    // unmounted.
    QTest::newRow("USB stick the service calls a system volume") << stick << 1 << QString() << QStringList() << int(M::none) << QStringLiteral("system volume");
    // What the system uses on the volume outweighs a plain no from the service, here and for swap
    // in the next row, where the service isn't even running.
    QTest::newRow("USB drive holding /boot/efi") << stick << 0 << QStringLiteral("/boot/efi") << QStringList() << int(M::none) << QStringLiteral("system volume");
    QTest::newRow("USB drive holding active swap") << stick << -1 << QStringLiteral("swap") << QStringList() << int(M::none) << QStringLiteral("system volume");
    QTest::newRow("USB btrfs root with tools: scrubbed in place") << btrfsStick << 1 << QStringLiteral("/") << scrubTools << int(M::btrfsScrub) << QStringLiteral("scrub");
    QTest::newRow("removable, unknown to the service") << stick << -2 << QString() << QStringList() << int(M::none) << QStringLiteral("does not know this volume's device, /dev/sdb1");
    QTest::newRow("no block device") << noDevice << -1 << QString() << QStringList() << int(M::none) << QStringLiteral("no block device");
}

// Turns a row's codes into Facts and asks for the plan. The plan is made from these facts and the
// record alone, so no bus, tool or mount is needed.
void DrivesTests::checkPlans()
{
    QFETCH(DriveInfo, subject);
    QFETCH(int, serviceSaysSystem);
    QFETCH(QString, holds);
    QFETCH(QStringList, installed);
    QFETCH(int, method);
    QFETCH(QString, noteHas);
    DriveCheck::Facts facts;
    facts.serviceRunning = serviceSaysSystem != -1;
    if (!holds.isEmpty())
        facts.systemUse = holds;
    // For -2 the value stays unset while serviceRunning is true, which is how "the service runs
    // but doesn't know the device" is told from a clear no.
    if (serviceSaysSystem >= 0)
        facts.serviceSaysSystem = serviceSaysSystem == 1;
    // Answers from the row's list instead of the real PATH, so the result doesn't depend on what
    // is installed here.
    facts.findTool = [installed](const QString& name) -> std::optional<QString> {
        if (installed.contains(name))
            return QStringLiteral("/usr/bin/") + name;
        return std::nullopt;
    };
    const DriveCheck::Plan plan = DriveCheck::plan(subject, facts);
    QCOMPARE(int(plan.method), method);
    QVERIFY2(plan.note.contains(noteHas), qPrintable(plan.note));
}

void DrivesTests::diskSleepReadings()
{
    // The drive's own standby timer, in its encoding.
    const QList<std::pair<int, std::optional<int>>> timers = {
        {0, 0}, {12, 1}, {120, 10}, {240, 20}, {241, 30}, {251, 330}, {252, 21}, {253, std::nullopt}, {255, 22}};
    // From 1 to 240 the timer counts 5 seconds each: 12 is 60 s, or 1 minute, and 120 is 10. From
    // 241 to 251 it counts half hours from 240 on: 251 is 11 × 30 = 330 minutes. 252 is a fixed 21
    // minutes, 253 has no set length and so no reading, and 255, 21 minutes and 15 seconds, is
    // rounded up to 22.
    for (const auto& [encoded, minutes] : timers)
        QVERIFY2(DriveProbes::standbyTimerMinutes(encoded) == minutes, qPrintable(QString::number(encoded)));

    // A fixture sysfs: a USB stick and a SATA disk.
    TempHome home;
    const QString root = home.path() + QStringLiteral("/fixture");
    const QString usb = QStringLiteral("sys/devices/pci0000:00/0000:00:14.0/usb2/2-1");
    // The partition lies deep below the USB device 2-1, whose power folder holds the settings, so
    // the reading has to climb from the block device to it.
    const QString usbBlock = usb + QStringLiteral("/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1");
    const QString sata = QStringLiteral("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1");
    // The idVendor file sits at the USB device. The SATA path has none, so it is not taken for
    // USB.
    QVERIFY(put(root, usb + QStringLiteral("/idVendor"), "0781\n"));
    QVERIFY(put(root, usbBlock + QStringLiteral("/dev"), "8:17\n"));
    QVERIFY(put(root, sata + QStringLiteral("/dev"), "8:1\n"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sys/class/block")));
    // Relative links, as in the real /sys/class/block. The device's place in the tree shows only
    // once the link is followed.
    QVERIFY(QFile::link(QStringLiteral("../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1"),
                        root + QStringLiteral("/sys/class/block/sdb1")));
    QVERIFY(QFile::link(QStringLiteral("../../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1"),
                        root + QStringLiteral("/sys/class/block/sda1")));
    const QList<std::tuple<QByteArray, QByteArray, std::optional<int>>> usbCases = {
        {"auto\n", "2000\n", 1}, {"auto\n", "600000\n", 10}, {"auto\n", "-1\n", 0}, {"on\n", "2000\n", 0}, {"", "", std::nullopt}};
    // 2000 ms is rounded up to 1 minute, because 0 is kept for "off"; 600000 ms is 10. A delay of
    // -1 and a control of "on" both mean that the device isn't suspended, so 0, while empty files
    // give no reading at all.
    for (const auto& [control, delay, minutes] : usbCases) {
        QVERIFY(put(root, usb + QStringLiteral("/power/control"), control));
        QVERIFY(put(root, usb + QStringLiteral("/power/autosuspend_delay_ms"), delay));
        QVERIFY2(DriveProbes::autosuspendMinutes(QStringLiteral("sdb1"), root) == minutes,
                 qPrintable(QString::fromLatin1(control + delay)));
    }
    QVERIFY(!DriveProbes::autosuspendMinutes(QStringLiteral("sda1"), root)); // not on USB
    // A name with a path in it gets no reading, even though it could lead to a device.
    QVERIFY(!DriveProbes::autosuspendMinutes(QStringLiteral("../sdb1"), root));

    // The service's timer wins where it keeps one.
    QVERIFY(put(root, usb + QStringLiteral("/power/control"), "on\n"));
    // Knows a timer for sda1 only, like a service that has no ATA setting for a USB stick.
    const auto service = [](const QString& device) -> std::optional<int> {
        return device == QLatin1String("sda1") ? std::optional<int>(20) : std::nullopt;
    };
    QCOMPARE(DriveProbes::disksleepMinutes(QStringLiteral("sda1"), service, root), std::optional<int>(20));
    // The service has nothing for sdb1, so sysfs decides, and there the control was just set to
    // "on": 0 minutes.
    QCOMPARE(DriveProbes::disksleepMinutes(QStringLiteral("sdb1"), service, root), std::optional<int>(0));

    // One reading for the page: the shortest timer that is on.
    QCOMPARE(DriveProbes::machineDisksleep({}), std::nullopt);
    // Off and unknown together are reported as off; only a list without a single reading gives
    // none.
    QCOMPARE(DriveProbes::machineDisksleep({0, std::nullopt}), std::optional<int>(0));
    // The zero is passed over because it means off, not a very short time. Of 20 and 10, the
    // shorter one is given.
    QCOMPARE(DriveProbes::machineDisksleep({0, 20, 10, std::nullopt}), std::optional<int>(10));

    // Through the stand-in service: the drive's Configuration.
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    const QString drivePath = QStringLiteral("/org/freedesktop/UDisks2/drives/WD_Elements_1");
    // The values are, in order, type, system hint, drive path and mount points. The label is left
    // at its default.
    bus.service.blocks.insert(QStringLiteral("sdc1"), {QStringLiteral("ext4"), false, drivePath, {}});
    bus.service.configurations.insert(drivePath, {{QStringLiteral("ata-pm-standby"), 120}});
    // A block without a drive has no Configuration to read, so it must give no value instead of an
    // error.
    bus.service.blocks.insert(QStringLiteral("sdd1"), {QStringLiteral("ext4"), false, QString(), {}});
    // The reading blocks until the service answers, and the service answers from this thread's
    // event loop. Calling it directly here would wait for itself.
    auto read = std::async(std::launch::async, [] {
        return std::pair(DriveProbes::serviceStandbyMinutes(QStringLiteral("sdc1")),
                         DriveProbes::serviceStandbyMinutes(QStringLiteral("sdd1")));
    });
    QTRY_VERIFY_WITH_TIMEOUT(read.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
    const auto [withTimer, withoutDrive] = read.get();
    QCOMPARE(withTimer, std::optional<int>(10));
    QCOMPARE(withoutDrive, std::nullopt);
}

// Rows are orders of events for one volume. With the service, only its own unmount before the
// removal makes an eject, and leaving the mount table alone decides nothing. Without it, the table
// against the kernel's removal event has to do.
void DrivesTests::ejectOrDisconnectByOrder_data()
{
    QTest::addColumn<bool>("serviceKnows");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("verdict");
    const int ejected = int(RemovalOrder::Verdict::ejected);
    const int disconnected = int(RemovalOrder::Verdict::disconnected);
    const auto steps = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("service: unmounted, left the table, removed") << true << steps("unmount table remove") << ejected;
    QTest::newRow("service: left the table, unmounted, removed") << true << steps("table unmount remove") << ejected;
    // The kernel's removal event comes early here, but it must not settle the matter while the
    // service can still report the unmount.
    QTest::newRow("service: unmounted, the kernel's event first") << true << steps("table kernel unmount remove") << ejected;
    QTest::newRow("service: unmounted, device stays") << true << steps("unmount") << ejected;
    QTest::newRow("service: removed, then left the table") << true << steps("remove table") << disconnected;
    QTest::newRow("service: left the table, then removed") << true << steps("table remove") << disconnected;
    QTest::newRow("service: drive removed before its device") << true << steps("drive remove table") << disconnected;
    // Once the device is removed, an unmount reported afterwards is just clearing up and must not
    // turn the verdict into an eject.
    QTest::newRow("service: removed, then unmounted") << true << steps("remove unmount table") << disconnected;
    QTest::newRow("kernel: left the table, then removed") << false << steps("table kernel") << ejected;
    QTest::newRow("kernel: removed, then left the table") << false << steps("kernel table") << disconnected;
    // Without the service there is nothing further to wait for: a volume that leaves the table
    // while its device is there counts as ejected at once.
    QTest::newRow("kernel: left the table, device stays") << false << steps("table") << ejected;
}

// Feeds the steps to RemovalOrder one by one and gathers everything it returns, so a verdict that
// is missing or given twice shows up as well as a wrong one.
void DrivesTests::ejectOrDisconnectByOrder()
{
    QFETCH(bool, serviceKnows);
    QFETCH(QStringList, steps);
    QFETCH(int, verdict);
    const QString mountPoint = QStringLiteral("/media/me/Stick");
    const QString drivePath = QStringLiteral("/org/freedesktop/UDisks2/drives/Stick");
    RemovalOrder order;
    // A second volume that no step concerns. It must still be tracked at the end.
    order.mounted(QStringLiteral("/media/me/Other"), QStringLiteral("sdc1"), QString(), serviceKnows);
    order.mounted(mountPoint, QStringLiteral("sdb1"), drivePath, serviceKnows);
    QList<RemovalOrder::Outcome> outcomes;
    // A word that matches no branch is passed over in silence, so a new kind of step needs a
    // branch here as well as its row.
    for (const QString& step : steps) {
        if (step == QLatin1String("unmount"))
            outcomes += order.serviceMountPoints(QStringLiteral("sdb1"));
        else if (step == QLatin1String("table"))
            outcomes += order.mountGone(mountPoint);
        else if (step == QLatin1String("remove"))
            outcomes += order.serviceDeviceRemoved(QStringLiteral("sdb1"));
        else if (step == QLatin1String("drive"))
            outcomes += order.serviceDriveRemoved(drivePath);
        else if (step == QLatin1String("kernel"))
            outcomes += order.kernelDeviceRemoved(QStringLiteral("sdb1"));
    }
    // One verdict, once, for this volume only.
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes[0].mountPoint, mountPoint);
    QCOMPARE(int(outcomes[0].verdict), verdict);
    QVERIFY(order.isTracking(QStringLiteral("/media/me/Other")));
}

// Each row sets where the service fails and expects the exact calls it received and the text for
// the user. The rule behind the rows: a volume that was unmounted is mounted again, whatever the
// check itself did.
void DrivesTests::checkThroughTheService_data()
{
    QTest::addColumn<bool>("serviceUp");
    QTest::addColumn<bool>("checkerInstalled");
    QTest::addColumn<QString>("unmountError");
    QTest::addColumn<QString>("checkError");
    QTest::addColumn<QString>("mountError");
    QTest::addColumn<bool>("consistent");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("output");
    const QString busy = QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy");
    const QString refused = QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed");
    const QString failed = QStringLiteral("org.freedesktop.UDisks2.Error.Failed");
    // The full run in its order. CanCheck comes first, so that a missing checker is found before
    // the volume is unmounted.
    const QStringList all = {QStringLiteral("Manager.CanCheck(s) vfat"), QStringLiteral("sdb1.Unmount(a{sv})"),
                             QStringLiteral("sdb1.Check(a{sv})"), QStringLiteral("sdb1.Mount(a{sv})")};
    // CanCheck and the Unmount that failed. The volume stayed mounted, so neither Check nor Mount
    // may follow.
    const QStringList untilUnmount = all.mid(0, 2);
    QTest::newRow("clean") << true << true << QString() << QString() << QString() << true << all
                           << QStringLiteral("Stick appears to be OK: its file system was checked read-only and no errors were found.");
    QTest::newRow("errors found, mounted again") << true << true << QString() << QString() << QString() << false << all
        << QStringLiteral("Stick has file system errors. Nothing was repaired: copy off what you need, then repair it "
                          "with its file system's own tool.");
    QTest::newRow("busy: nothing unmounted, nothing mounted") << true << true << busy << QString() << QString() << true << untilUnmount
        << QStringLiteral("Stick could not be unmounted for the check: it is in use. Close the files and windows open "
                          "on it, then try again.");
    QTest::newRow("unmount refused") << true << true << refused << QString() << QString() << true << untilUnmount
        << QStringLiteral("Stick could not be unmounted for the check: the authorisation was refused.");
    QTest::newRow("check refused: mounted again") << true << true << QString() << refused << QString() << true << all
        << QStringLiteral("Stick could not be checked: the authorisation was refused.");
    // Two things went wrong, and each is told on a line of its own: the check first, then that the
    // volume is still not mounted.
    QTest::newRow("check failed, mount failed") << true << true << QString() << failed << failed << true << all
        << QStringLiteral("Stick could not be checked: its checker did not run to its end.\n"
                          "Stick could not be mounted again: mount it from the file manager.");
    QTest::newRow("no checker") << true << false << QString() << QString() << QString() << true << all.mid(0, 1)
        << QStringLiteral("Stick could not be checked: its checker, fsck.vfat, is not installed (sudo apt install dosfstools).");
    QTest::newRow("no service") << false << true << QString() << QString() << QString() << true << QStringList()
        << QStringLiteral("Stick could not be checked: the disk service (udisks2) is not running. Install it with sudo "
                          "apt install udisks2.");
}

// Runs a whole check from DrivesModel::verify to the text, against a service that fails in the way
// the row says.
void DrivesTests::checkThroughTheService()
{
    QFETCH(bool, serviceUp);
    QFETCH(bool, checkerInstalled);
    QFETCH(QString, unmountError);
    QFETCH(QString, checkError);
    QFETCH(QString, mountError);
    QFETCH(bool, consistent);
    QFETCH(QStringList, calls);
    QFETCH(QString, output);
    TempHome home;
    StandInBus bus;
    // Asks for the bus and not for the service, because the "no service" row needs a bus on which
    // nobody has claimed the name.
    if (!bus.usable)
        QSKIP("No session bus for the stand-in disk service.");
    DiskServiceStandIn& service = bus.service;
    service.blocks.insert(QStringLiteral("sdb1"), {QStringLiteral("vfat"), false, QString(), {QStringLiteral("/media/me/Stick")}});
    service.checkers.insert(QStringLiteral("vfat"), {checkerInstalled, QStringLiteral("fsck.vfat")});
    service.unmountError = unmountError;
    service.checkError = checkError;
    service.mountError = mountError;
    service.consistent = consistent;
    if (serviceUp)
        QVERIFY(bus.start());

    DrivesModel model(false);
    model.verify(usbStick());
    // True as soon as verify() returns, before any answer from the service, so the page can
    // disable its button at once. The output appears with the end of the check.
    QVERIFY(model.isVerifying());
    QVERIFY(!model.verifyOutput());
    QTRY_VERIFY_WITH_TIMEOUT(!model.isVerifying(), 30000);
    QCOMPARE(model.verifyOutput().value_or(QString()), output);
    QCOMPARE(service.calls, calls);
    // Mounted again wherever it was unmounted.
    const bool unmounted = calls.contains(QStringLiteral("sdb1.Unmount(a{sv})")) && unmountError.isEmpty();
    // Ties Mount to a successful Unmount in both directions, as a test of the rows themselves:
    // Mount is expected exactly where Unmount is expected and given no error.
    QCOMPARE(calls.contains(QStringLiteral("sdb1.Mount(a{sv})")), unmounted);
}

// Clicks through a check on the page itself: the disk sleep line, the note before the check, the
// disabled button while it runs, the result, and the system volume that offers no check.
void DrivesTests::pageChecksADriveAndShowsDiskSleep()
{
    TempHome home;
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    DiskServiceStandIn& service = bus.service;
    service.blocks.insert(QStringLiteral("sdb1"), {QStringLiteral("vfat"), false, QString(), {QStringLiteral("/media/me/Stick")}});
    service.checkers.insert(QStringLiteral("vfat"), {true, QStringLiteral("fsck.vfat")});
    // Holds the service's answer back, so the "Verifying…" state lasts until the test has looked
    // at it.
    service.holdCheck = true;

    auto* model = new DrivesModel(false);
    DrivesView view(model);
    model->setParent(&view);
    DriveInfo root = drive(500'000'000'000, 200'000'000'000, true);
    root.id = QStringLiteral("nvme0n1p2");
    root.name = QStringLiteral("/");
    root.mountPoint = QStringLiteral("/");
    root.fileSystemType = QStringLiteral("ext4");
    const DriveInfo stick = usbStick();
    // The facts for the root volume: the service calls it a system volume and no tools are found,
    // so its plan is no check at all.
    DriveCheck::Facts system;
    system.serviceSaysSystem = true;
    system.findTool = [](const QString&) { return std::nullopt; };
    DrivesModel::Readings readings;
    readings.disksleepByDrive.insert(stick.id, 10);
    // Plans are filed under the drive's id, as the disk sleep readings are, so the page can match
    // each one to its row.
    readings.checkPlans.insert(root.id, DriveCheck::plan(root, system));
    DriveCheck::Facts removable;
    removable.serviceRunning = true;
    removable.serviceSaysSystem = false;
    removable.findTool = system.findTool;
    readings.checkPlans.insert(stick.id, DriveCheck::plan(stick, removable));
    view.resize(940, 1100);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(!model->isRefreshing(), 30000);
    model->applyRefresh({root, stick}, 10, readings); // the page's own refresh read the real system
    view.setExpandedDriveID(stick.id);

    QTRY_VERIFY_WITH_TIMEOUT(button(view, QStringLiteral("Verify (read-only)")) != nullptr, 10000);
    QStringList texts = visibleTexts(view);
    QString joined = texts.join(QLatin1Char('\n'));
    QVERIFY2(texts.contains(QStringLiteral("Disk sleep: 10 min")), qPrintable(joined));
    QVERIFY2(texts.contains(QStringLiteral("Disk sleep is on (10 min)")), qPrintable(joined));
    QVERIFY2(!texts.filter(QStringLiteral("unmounts this drive for a moment")).isEmpty(), qPrintable(joined));
    QVERIFY2(texts.filter(QStringLiteral("can't")).isEmpty(), qPrintable(joined));

    QTest::mouseClick(button(view, QStringLiteral("Verify (read-only)")), Qt::LeftButton);
    // Waits for the call to arrive. By then the volume is unmounted, and the check stays open
    // until releaseCheck().
    QTRY_VERIFY_WITH_TIMEOUT(service.calls.contains(QStringLiteral("sdb1.Check(a{sv})")), 20000);
    QPushButton* running = button(view, QStringLiteral("Verifying\u2026"));
    QVERIFY(running && !running->isEnabled());
    model->verify(stick); // ignored while the first runs
    service.releaseCheck();
    // A check that unmounted the drive reads the drives again: here that is
    // the real system, without the stand-in stick, so its row comes back
    // from the test once that read is in.
    QTRY_VERIFY_WITH_TIMEOUT(!model->isVerifying(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!model->isRefreshing(), 30000);
    model->applyRefresh({root, stick}, 10, readings);
    QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(view).contains(QStringLiteral(
                                 "Stick appears to be OK: its file system was checked read-only and no errors were found.")),
                             20000);
    // CanCheck, Unmount, Check and Mount, once each. The second verify() would have added calls if
    // it had not been ignored.
    QCOMPARE(service.calls.size(), 4);
    QVERIFY(view.grab().save(home.path() + QStringLiteral("/drives-checked.png")));

    // The one result shows under whichever row is open; the system volume
    // says why it has no check.
    view.setExpandedDriveID(root.id);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleTexts(view).filter(QStringLiteral("system volume")).isEmpty(), 10000);
    texts = visibleTexts(view);
    joined = texts.join(QLatin1Char('\n'));
    QVERIFY2(texts.contains(QStringLiteral(
                 "Stick appears to be OK: its file system was checked read-only and no errors were found.")),
             qPrintable(joined));
    QVERIFY(!button(view, QStringLiteral("Verify (read-only)")));
}

// Runs the removal rules against real mounts, with the service's signals sent by hand: once the
// removal before the unmount, once the other way round. Waiting for each event before the next
// step keeps the order certain.
void DrivesTests::serviceSignalsTellEjectFromDisconnect()
{
    if (!g_privateMounts)
        QSKIP(qPrintable(QStringLiteral("Needs a private mount namespace as root: ") + g_privateMountsWhy));
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/mkfs.ext4")) || !QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        QSKIP("Needs mkfs.ext4 and loop devices.");
    TempHome home;
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    const QString image = home.path() + QStringLiteral("/disk.img");
    const QString mountPoint = home.path() + QStringLiteral("/Pulled");
    QVERIFY(QDir().mkpath(mountPoint));
    QVERIFY(run(QStringLiteral("/usr/bin/truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}));
    QVERIFY(run(QStringLiteral("/usr/sbin/mkfs.ext4"), {QStringLiteral("-q"), image}));
    // The loop device is attached by hand and not by mount, because its name must be known before
    // the mount: the service's block is filed under it.
    os::ChildSpec losetup;
    losetup.program = QStringLiteral("/usr/sbin/losetup");
    losetup.arguments = {QStringLiteral("--find"), QStringLiteral("--show"), image};
    losetup.timeLimitMs = 30000;
    // run() gives back only success or failure, and here the printed device path is needed.
    const auto attached = std::async(std::launch::async, [losetup] { return os::ChildProcess::run(losetup); }).get();
    if (!attached.succeeded())
        QSKIP("Loop devices are not possible here.");
    const QString loop = QString::fromUtf8(attached.standardOutput).trimmed();
    // The order matters: a loop device that is still mounted can't be let go, so the umount comes
    // first.
    auto detach = qScopeGuard([&] {
        run(QStringLiteral("/usr/bin/umount"), {mountPoint});
        run(QStringLiteral("/usr/sbin/losetup"), {QStringLiteral("-d"), loop});
    });
    const QString device = QFileInfo(loop).fileName();
    bus.service.blocks.insert(device, {QStringLiteral("ext4"), false, QStringLiteral("/org/freedesktop/UDisks2/drives/Loop"), {mountPoint}});

    DrivesModel model(true);
    QTRY_VERIFY_WITH_TIMEOUT(model.isWatchingMounts(), 20000);
    // Pulled out: the service removes the device's objects before the
    // volume leaves the mount table.
    QVERIFY(run(QStringLiteral("/usr/bin/mount"), {loop, mountPoint}));
    QTRY_COMPARE_WITH_TIMEOUT(model.events().size(), 1, 20000);
    // Sent while the volume is still mounted, which is how a pulled drive looks: its objects go
    // before its mount does.
    bus.service.emitRemoved(device, true);
    QVERIFY(run(QStringLiteral("/usr/bin/umount"), {mountPoint}));
    QTRY_COMPARE_WITH_TIMEOUT(model.events().size(), 2, 20000);
    QCOMPARE(model.events()[1].kind, DriveEvent::Kind::unexpectedRemoval);
    QCOMPARE(model.statusMessage().value_or(QString()), QStringLiteral("Pulled disappeared without being ejected."));

    // Ejected: the volume leaves the mount table first and waits for the
    // service, which says it was unmounted.
    bus.service.blocks.insert(device, {QStringLiteral("ext4"), false, QStringLiteral("/org/freedesktop/UDisks2/drives/Loop"), {mountPoint}});
    // Mounted a second time as a fresh volume. The verdict on the first round must not carry over
    // to it.
    QVERIFY(run(QStringLiteral("/usr/bin/mount"), {loop, mountPoint}));
    QTRY_COMPARE_WITH_TIMEOUT(model.events().size(), 3, 20000);
    QVERIFY(run(QStringLiteral("/usr/bin/umount"), {mountPoint}));
    // Comes after the umount has ended, so the volume may already have left the table and be
    // waiting for this word.
    bus.service.emitUnmounted(device);
    QTRY_COMPARE_WITH_TIMEOUT(model.events().size(), 4, 20000);
    QCOMPARE(model.events()[3].kind, DriveEvent::Kind::unmounted);
    bus.service.emitRemoved(device, true); // powered off afterwards: nothing more
    QVERIFY(run(QStringLiteral("/usr/bin/mount"), {loop, mountPoint}));
    QTRY_COMPARE_WITH_TIMEOUT(model.events().size(), 5, 20000);
    // Had the late removal signal been recorded too, it would have taken index 4, and this entry
    // would not be the new mount.
    QCOMPARE(model.events()[4].kind, DriveEvent::Kind::mounted);
}

// The check belongs to DriveCheckRunner and not to the page's model. A model can go while the
// check runs, and the next one picks up either the running check or its result.
void DrivesTests::checkOutlivesItsPage()
{
    TempHome home;
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    DiskServiceStandIn& service = bus.service;
    service.blocks.insert(QStringLiteral("sdb1"), {QStringLiteral("vfat"), false, QString(), {QStringLiteral("/media/me/Stick")}});
    service.checkers.insert(QStringLiteral("vfat"), {true, QStringLiteral("fsck.vfat")});
    const QString ok = QStringLiteral("Stick appears to be OK: its file system was checked read-only and no errors were found.");

    // The page goes while the check runs; the next page's model takes it up
    // and refuses a second check meanwhile.
    service.holdCheck = true;
    // Held by a pointer so that it can be destroyed in the middle of the check, as when the user
    // leaves the page.
    auto first = std::make_unique<DrivesModel>(false);
    first->verify(usbStick());
    QTRY_VERIFY_WITH_TIMEOUT(service.calls.contains(QStringLiteral("sdb1.Check(a{sv})")), 20000);
    first.reset();
    {
        // A new model reports the check that the first one started as its own, so its verify() is
        // refused.
        DrivesModel second(false);
        QVERIFY(second.isVerifying());
        second.verify(usbStick());
        service.releaseCheck();
        QTRY_COMPARE_WITH_TIMEOUT(second.verifyOutput().value_or(QString()), ok, 20000);
        QVERIFY(!second.isVerifying());
        QCOMPARE(service.calls.size(), 4); // one check, mounted again
    }

    // A check that ends with no page there is shown by the next one, once.
    service.calls.clear();
    service.holdCheck = true;
    {
        DrivesModel third(false);
        third.verify(usbStick());
        QTRY_VERIFY_WITH_TIMEOUT(service.calls.contains(QStringLiteral("sdb1.Check(a{sv})")), 20000);
    }
    service.releaseCheck();
    // No model is left to ask, so the runner itself is watched.
    QTRY_VERIFY_WITH_TIMEOUT(!DriveCheckRunner::shared().isRunning(), 20000);
    QCOMPARE(DrivesModel(false).verifyOutput().value_or(QString()), ok);
    // The model made on the line before took the result with it. A further one finds nothing, so
    // an old result doesn't come up again on each visit.
    QVERIFY(!DrivesModel(false).verifyOutput());
}

// Each row is a pair of small shell scripts put in the place of pkexec and btrfs, with the line
// that must be shown. A refusal never gets as far as the tool, so those rows give no script for
// it.
void DrivesTests::scrubThroughPkexec_data()
{
    // pkexec's own statuses (126 refused, 127 no agent) are never taken
    // for the scrub's answer.
    QTest::addColumn<QByteArray>("pkexec");
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<QString>("shown");
    // Replaces itself with the command it was given, so the tool's output and exit status come
    // back unchanged, as with a granted pkexec.
    const QByteArray passOn = "#!/bin/sh\nexec \"$@\"\n";
    QTest::newRow("refused") << QByteArray("#!/bin/sh\nexit 126\n") << QByteArray()
                             << QStringLiteral("Data could not be checked: the authorisation was refused.");
    QTest::newRow("no agent") << QByteArray("#!/bin/sh\nexit 127\n") << QByteArray()
                              << QStringLiteral("Data could not be checked: no authorisation agent is running to ask for the password.");
    QTest::newRow("clean") << passOn
                           << QByteArray("#!/bin/sh\necho \"args: $*\"\necho 'Status: finished'\necho 'Error summary:    no errors found'\n")
                           << QStringLiteral("Error summary:    no errors found");
    // An exit status that is the tool's own, 3 here, is added to the output as a line, so a scrub
    // that failed isn't mistaken for one that found nothing.
    QTest::newRow("tool failed") << passOn << QByteArray("#!/bin/sh\necho 'scrub aborted'\nexit 3\n")
                                 << QStringLiteral("The scrub ended with exit code 3.");
}

// Runs the scrub with tools from a temporary folder, so it needs neither root nor a btrfs volume.
void DrivesTests::scrubThroughPkexec()
{
    QFETCH(QByteArray, pkexec);
    QFETCH(QByteArray, tool);
    QFETCH(QString, shown);
    TempHome home;
    const QString bin = home.path() + QStringLiteral("/bin");
    QVERIFY(put(bin, QStringLiteral("pkexec"), pkexec));
    // The rows without a script still get a btrfs that does nothing, since the plan needs a tool
    // at that path.
    QVERIFY(put(bin, QStringLiteral("btrfs"), tool.isEmpty() ? QByteArray("#!/bin/sh\nexit 0\n") : tool));
    // put() writes plain files; without the execute bit the scripts could not be started.
    for (const QString& name : {QStringLiteral("pkexec"), QStringLiteral("btrfs")})
        QVERIFY(QFile::setPermissions(bin + QLatin1Char('/') + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    DriveInfo data = drive(1000, 500, true);
    data.name = QStringLiteral("Data");
    data.mountPoint = QStringLiteral("/srv/data");
    data.fileSystemType = QStringLiteral("btrfs");
    DriveCheck::Facts facts;
    facts.findTool = [bin](const QString& name) -> std::optional<QString> { return bin + QLatin1Char('/') + name; };
    QCOMPARE(int(DriveCheck::plan(data, facts).method), int(DriveCheck::Method::btrfsScrub));
    // A scrub blocks until its program ends, so it goes to a worker. Nothing here is answered from
    // this thread, so get() may simply wait.
    const QString output = std::async(std::launch::async, [&] {
        return DriveCheck::verifyLines(DriveCheck::scrub(data, DriveCheck::Method::btrfsScrub, facts));
    }).get();
    QVERIFY2(output.split(QLatin1Char('\n')).contains(shown), qPrintable(output));
    // Looks at the whole output this time, not the picked lines, because the script's first line
    // tells its arguments. -B keeps the scrub in the foreground so that its end can be seen, and
    // -r makes it read-only.
    if (QTest::currentDataTag() == QLatin1String("clean")) {
        const QString all = std::async(std::launch::async, [&] {
            return DriveCheck::scrub(data, DriveCheck::Method::btrfsScrub, facts);
        }).get();
        QVERIFY2(all.contains(QStringLiteral("args: scrub start -B -r /srv/data")), qPrintable(all));
    }
}

// systemUse says which part of the running system lives on a volume, or nothing. It goes by the
// device and not just by the path, and it counts active swap files.
void DrivesTests::systemUseOfAVolume()
{
    // A system installed on a USB SSD (sdb), a data drive with a swap file
    // (sdc1) and a plain stick (sdd1).
    const QList<DriveProbes::MountEntry> mounts = DriveProbes::parseMountInfo(
        "28 1 8:18 /@ / rw,relatime shared:1 - btrfs /dev/sdb2 rw\n"
        "29 28 8:18 /@home /home rw,relatime shared:2 - btrfs /dev/sdb2 rw\n"
        "30 28 8:17 / /boot/efi rw,relatime shared:3 - vfat /dev/sdb1 rw,fmask=0077\n"
        "40 28 8:33 / /media/me/My\\040Data rw,nosuid shared:4 - ext4 /dev/sdc1 rw\n"
        "41 28 8:49 / /media/me/Stick rw,nosuid shared:5 - vfat /dev/sdd1 rw,uid=1000\n"
        "42 28 8:50 / /mnt/var-backup rw shared:6 - ext4 /dev/sdd2 rw\n");
    // Laid out as in /proc/swaps: a heading, then columns padded with spaces and tabs, with the
    // space in the path written as \040 as in the mount table.
    const QByteArray swaps = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                             "/media/me/My\\040Data/swapfile               file\t\t2097148\t\t0\t\t-2\n";
    QCOMPARE(DriveCheck::systemUse(QStringLiteral("/"), mounts, swaps), std::optional<QString>(QStringLiteral("/")));
    // /home is another subvolume of the same device, 8:18, so unmounting or checking it concerns
    // the root as well, and "/" is the answer.
    QCOMPARE(DriveCheck::systemUse(QStringLiteral("/home"), mounts, swaps), std::optional<QString>(QStringLiteral("/")));
    QCOMPARE(DriveCheck::systemUse(QStringLiteral("/boot/efi"), mounts, swaps),
             std::optional<QString>(QStringLiteral("/boot/efi")));
    // The swap file's path lies below this mount point, and the volume is in use by the system
    // even though it holds no system folder.
    QCOMPARE(DriveCheck::systemUse(QStringLiteral("/media/me/My Data"), mounts, swaps),
             std::optional<QString>(QStringLiteral("swap")));
    QCOMPARE(DriveCheck::systemUse(QStringLiteral("/media/me/Stick"), mounts, swaps), std::nullopt);
    // "var" in the folder's name doesn't make it /var.
    QCOMPARE(DriveCheck::systemUse(QStringLiteral("/mnt/var-backup"), mounts, swaps), std::nullopt);
    // The same volume with a table that has only its heading: the answer is gone, so it came from
    // the swap file alone.
    QCOMPARE(DriveCheck::systemUse(QStringLiteral("/media/me/My Data"), mounts, "Filename Type Size Used Priority\n"),
             std::nullopt);
}

// Two ways to learn that a volume belongs to the system, each on a drive that is marked removable:
// the service's hint, and the machine's own mount table.
void DrivesTests::systemVolumeIsNeverUnmounted_data()
{
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<bool>("hintSystem");
    // The service's hint on a USB stick; the root of this machine, which
    // the page reads from the live mount table, on a "removable" drive.
    QTest::newRow("the service says system") << QStringLiteral("/media/me/Stick") << true;
    QTest::newRow("holds /") << QStringLiteral("/") << false;
}

// verify() is called with no plan made beforehand, so the check has to find out for itself that
// the volume must stay mounted.
void DrivesTests::systemVolumeIsNeverUnmounted()
{
    QFETCH(QString, mountPoint);
    QFETCH(bool, hintSystem);
    TempHome home;
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    bus.service.blocks.insert(QStringLiteral("sdb1"), {QStringLiteral("vfat"), hintSystem, QString(), {mountPoint}});
    bus.service.checkers.insert(QStringLiteral("vfat"), {true, QStringLiteral("fsck.vfat")});
    DriveInfo usb = usbStick();
    usb.mountPoint = mountPoint;
    DrivesModel model(false);
    model.verify(usb);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isVerifying(), 30000);
    const QString output = model.verifyOutput().value_or(QString());
    QVERIFY2(output.contains(QStringLiteral("system volume")), qPrintable(output));
    // The text alone would not be enough: no Unmount may have reached the service, not even one
    // that was then taken back.
    QVERIFY2(bus.service.calls.filter(QStringLiteral("Unmount")).isEmpty(), qPrintable(bus.service.calls.join(u' ')));
}

// The same volume can go by different names in the mount table, lsblk and the service. These rows
// make sure that the service is asked with its own block name and its own type.
void DrivesTests::checkReachesTheDeviceTheServiceKnows_data()
{
    QTest::addColumn<DriveInfo>("subject");
    QTest::addColumn<QString>("serviceDevice"); // the block the service has; empty: none
    QTest::addColumn<QString>("serviceType");   // its IdType
    QTest::addColumn<QString>("shownAs");       // the format on the page
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("output");
    const QString ok = QStringLiteral(" appears to be OK: its file system was checked read-only and no errors were found.");

    // ntfs-3g's volume is "fuseblk" in the mount table and "ntfs" to lsblk
    // and the service.
    DriveProbes::Sources sources;
    // Win is "fuseblk" here, and the two mapped volumes appear under /dev/mapper, where the
    // service doesn't look for them.
    sources.mounts = DriveProbes::parseMountInfo(
        "40 28 8:17 / /media/me/Win rw,nosuid - fuseblk /dev/sdb1 rw,user_id=0,group_id=0,allow_other\n"
        "41 28 254:0 / /media/me/Vault rw,nosuid - ext4 /dev/mapper/luks-5e1f rw\n"
        "42 28 254:1 / /srv/data rw - ext4 /dev/mapper/vg-data rw\n");
    // The records are matched by maj:min: 254:0 is the volume luks-5e1f, whose kernel name, kname,
    // is dm-0. The mapped volumes lie one level deeper, below the partition that carries them, so
    // the whole tree has to be searched.
    sources.devices = DriveProbes::parseLsblk(R"({"blockdevices":[
        {"name":"sdb","kname":"sdb","maj:min":"8:16","type":"disk","tran":"usb","rota":true,"rm":true,"hotplug":true,"label":null,"fstype":null,
         "children":[{"name":"sdb1","kname":"sdb1","maj:min":"8:17","type":"part","rota":true,"rm":true,"hotplug":true,"label":"Win","fstype":"ntfs"}]},
        {"name":"sdc","kname":"sdc","maj:min":"8:32","type":"disk","tran":"usb","rota":true,"rm":false,"hotplug":true,"label":null,"fstype":null,
         "children":[{"name":"sdc1","kname":"sdc1","maj:min":"8:33","type":"part","rota":true,"rm":false,"hotplug":true,"label":null,"fstype":"crypto_LUKS",
           "children":[{"name":"luks-5e1f","kname":"dm-0","maj:min":"254:0","type":"crypt","rota":true,"rm":false,"hotplug":true,"label":"Vault","fstype":"ext4"}]},
                     {"name":"sdc2","kname":"sdc2","maj:min":"8:34","type":"part","rota":true,"rm":false,"hotplug":true,"label":null,"fstype":"LVM2_member",
           "children":[{"name":"vg-data","kname":"dm-1","maj:min":"254:1","type":"lvm","rota":true,"rm":false,"hotplug":true,"label":null,"fstype":"ext4"}]}]}
    ]})");
    sources.capacity = [](const QString&) { return std::optional<std::pair<qint64, qint64>>({1000, 500}); };
    const QList<DriveInfo> listed = DriveProbes::listDrives(sources);
    // Gives an empty record when the name isn't listed; the comparison with shownAs in the test
    // then fails.
    const auto find = [&](const QString& name) {
        for (const DriveInfo& d : listed) {
            if (d.name == name)
                return d;
        }
        return DriveInfo();
    };
    const DriveInfo win = find(QStringLiteral("Win"));
    const auto all = [](const QString& device, const QString& type) {
        return QStringList{QStringLiteral("Manager.CanCheck(s) ") + type, device + QStringLiteral(".Unmount(a{sv})"),
                           device + QStringLiteral(".Check(a{sv})"), device + QStringLiteral(".Mount(a{sv})")};
    };
    QTest::newRow("NTFS through ntfs-3g") << win << QStringLiteral("sdb1") << QStringLiteral("ntfs") << QStringLiteral("NTFS")
                                         << all(QStringLiteral("sdb1"), QStringLiteral("ntfs")) << QStringLiteral("Win") + ok;
    // The mount table's type when the service gives none.
    DriveInfo fuse = win;
    // The record as it is without lsblk's type. The service's own "ntfs" must still be what
    // CanCheck is asked about, since "fuseblk" names no format.
    fuse.fileSystemType = QStringLiteral("fuseblk");
    fuse.fileSystem = QStringLiteral("NTFS or exFAT");
    QTest::newRow("NTFS, the record from the mount table") << fuse << QStringLiteral("sdb1") << QStringLiteral("ntfs") << QStringLiteral("NTFS or exFAT")
                                         << all(QStringLiteral("sdb1"), QStringLiteral("ntfs")) << QStringLiteral("Win") + ok;
    QTest::newRow("LUKS volume by its kernel name") << find(QStringLiteral("Vault")) << QStringLiteral("dm-0") << QStringLiteral("ext4") << QStringLiteral("ext4")
                                         << all(QStringLiteral("dm-0"), QStringLiteral("ext4")) << QStringLiteral("Vault") + ok;
    QTest::newRow("LVM volume by its kernel name") << find(QStringLiteral("data")) << QStringLiteral("dm-1") << QStringLiteral("ext4") << QStringLiteral("ext4")
                                         << all(QStringLiteral("dm-1"), QStringLiteral("ext4")) << QStringLiteral("data") + ok;
    // No block is inserted for this row, so the running service doesn't know sdb1. It must be left
    // alone entirely, hence the empty list of calls.
    QTest::newRow("a device the service does not know") << usbStick() << QString() << QString() << QStringLiteral("FAT32") << QStringList()
        << QStringLiteral("The disk service (udisks2) does not know this volume's device, /dev/sdb1, so it can't be "
                          "unmounted for a check. udisks2 manages only the devices udev announces to it.");
}

// Checks a listed volume through the service and compares the exact calls. For the mapped volumes
// it also reads the disk sleep of the drive beneath them.
void DrivesTests::checkReachesTheDeviceTheServiceKnows()
{
    QFETCH(DriveInfo, subject);
    QFETCH(QString, serviceDevice);
    QFETCH(QString, serviceType);
    QFETCH(QString, shownAs);
    QFETCH(QStringList, calls);
    QFETCH(QString, output);
    // Tests the listing before the check, so a wrong format name isn't taken for a fault of the
    // check.
    QCOMPARE(subject.fileSystem, shownAs);
    TempHome home;
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    if (!serviceDevice.isEmpty())
        bus.service.blocks.insert(serviceDevice, {serviceType, false, QString(), {subject.mountPoint}});
    // All checkers count as installed, so a row can't end early for want of one.
    for (const QString& type : {QStringLiteral("ntfs"), QStringLiteral("ext4"), QStringLiteral("vfat")})
        bus.service.checkers.insert(type, {true, QString()});
    DrivesModel model(false);
    model.verify(subject);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isVerifying(), 30000);
    QCOMPARE(model.verifyOutput().value_or(QString()), output);
    QCOMPARE(bus.service.calls, calls);
    // The disk sleep of the drive under the volume: the service knows the
    // mapped device without a drive, its partition with one.
    if (subject.id.startsWith(QLatin1String("dm-"))) {
        const QString root = home.path() + QStringLiteral("/fixture");
        // In sysfs, a mapped device names what it lies on in its slaves folder. put() makes the
        // folders on the way, so this one file is the whole fixture.
        QVERIFY(put(root, QStringLiteral("sys/class/block/") + subject.id + QStringLiteral("/slaves/sdc1/dev"), "8:33\n"));
        const QString drivePath = QStringLiteral("/org/freedesktop/UDisks2/drives/Enclosure");
        // The mapped device was inserted without a drive. Only its partition leads to the
        // Configuration, so the reading has to go through backingDevice: 120 there is 10 minutes.
        bus.service.blocks.insert(QStringLiteral("sdc1"), {QStringLiteral("crypto_LUKS"), false, drivePath, {}});
        bus.service.configurations.insert(drivePath, {{QStringLiteral("ata-pm-standby"), 120}});
        QCOMPARE(DriveProbes::backingDevice(subject.id, root), QStringLiteral("sdc1"));
        const QString id = subject.id;
        auto read = std::async(std::launch::async, [id, root] { return DriveProbes::volumeDisksleep(id, root); });
        QTRY_VERIFY_WITH_TIMEOUT(read.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
        QCOMPARE(read.get(), std::optional<int>(10));
    }
}

// The service mounts a volume in its own place, not where it was. These rows cover a volume that
// must be moved back, one whose move is refused, and one that was in the service's place to begin
// with.
void DrivesTests::mountedAgainWhereItWas_data()
{
    QTest::addColumn<QString>("wasAt");
    QTest::addColumn<QByteArray>("pkexec");
    // The last line of the pkexec script, which decides its exit status; the lines before it note
    // the arguments.
    QTest::addColumn<QStringList>("calls"); // after the check's own four
    QTest::addColumn<QString>("pkexecRan");
    QTest::addColumn<QString>("output");
    const QString ok = QStringLiteral("Stick appears to be OK: its file system was checked read-only and no errors were found.");
    // The command that puts the volume back, with the options it had before, both the mount's and
    // the file system's own. The "--" keeps a path from being read as an option.
    const QString moveBack = QStringLiteral("mount -t vfat -o rw,nosuid,nodev,relatime,uid=1000,gid=1000,utf8 -- /dev/sdb1 /mnt/Stick");
    // After the four calls of the check the volume is at /media/standin/sdb1, so it is unmounted
    // once more and then mounted by pkexec at its old place.
    QTest::newRow("the user's place: back there") << QStringLiteral("/mnt/Stick") << QByteArray("exit 0") << QStringList{QStringLiteral("sdb1.Unmount(a{sv})")}
                                                  << moveBack << ok;
    // 126 is pkexec's refusal. By then the volume is unmounted again, so the service has to mount
    // it a second time, and the user is told where it now is.
    QTest::newRow("the user's place, refused: the service's place, told")
        << QStringLiteral("/mnt/Stick") << QByteArray("exit 126")
        << QStringList{QStringLiteral("sdb1.Unmount(a{sv})"), QStringLiteral("sdb1.Mount(a{sv})")} << moveBack
        << ok + QStringLiteral("\nStick was mounted again at /media/standin/sdb1, not at /mnt/Stick: the authorisation was refused.");
    QTest::newRow("the service's own place: left there") << QStringLiteral("/media/standin/sdb1") << QByteArray("exit 0")
                                                         << QStringList() << QString() << ok;
}

// Calls checkThroughService directly, with facts made by hand, because the place and options of
// the old mount are what matters here.
void DrivesTests::mountedAgainWhereItWas()
{
    QFETCH(QString, wasAt);
    QFETCH(QByteArray, pkexec);
    QFETCH(QStringList, calls);
    QFETCH(QString, pkexecRan);
    QFETCH(QString, output);
    TempHome home;
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    bus.service.blocks.insert(QStringLiteral("sdb1"), {QStringLiteral("vfat"), false, QString(), {wasAt}});
    bus.service.checkers.insert(QStringLiteral("vfat"), {true, QString()});
    // pkexec that notes what it was asked to run.
    const QString bin = home.path() + QStringLiteral("/bin");
    const QString ran = home.path() + QStringLiteral("/pkexec-ran");
    // Writes down its arguments and ends with the row's status, without running them, so nothing
    // is really mounted.
    QVERIFY(put(bin, QStringLiteral("pkexec"), "#!/bin/sh\necho \"$*\" > '" + ran.toUtf8() + "'\n" + pkexec + "\n"));
    QVERIFY(put(bin, QStringLiteral("mount"), "#!/bin/sh\nexit 1\n"));
    for (const QString& name : {QStringLiteral("pkexec"), QStringLiteral("mount")})
        QVERIFY(QFile::setPermissions(bin + QLatin1Char('/') + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    DriveInfo stick = usbStick();
    stick.mountPoint = wasAt;
    DriveCheck::Facts facts;
    facts.serviceRunning = true;
    facts.serviceSaysSystem = false;
    facts.findTool = [bin](const QString& name) -> std::optional<QString> { return bin + QLatin1Char('/') + name; };
    // Made by the real parser from a mount table line, so the options reach the check in the form
    // they have in the program. value(0) takes the one entry.
    facts.mount = DriveProbes::parseMountInfo("41 28 8:17 / " + wasAt.toUtf8()
                                              + " rw,nosuid,nodev,relatime shared:5 - vfat /dev/sdb1 rw,uid=1000,gid=1000,utf8\n")
                      .value(0);
    // The lambda borrows stick and facts. A future from std::async waits in its destructor, and
    // this one is destroyed before them, so they outlive the check even when the test returns
    // early.
    auto check = std::async(std::launch::async, [&] { return DriveCheck::checkThroughService(stick, facts); });
    QTRY_VERIFY_WITH_TIMEOUT(check.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 30000);
    const DriveCheck::Outcome outcome = check.get();
    QCOMPARE(outcome.text, output);
    QVERIFY(outcome.mountedAgain);
    // Leaves out CanCheck, Unmount, Check and Mount, which are the same in all the rows.
    QCOMPARE(bus.service.calls.mid(4), calls);
    // pkexec is given the full path of the mount it found, hence the folder in front. If it was
    // not run there is no note, and readFile gives the empty text expected.
    QCOMPARE(QString::fromUtf8(readFile(ran)).trimmed(), pkexecRan.isEmpty() ? QString() : bin + QLatin1Char('/') + pkexecRan);
}

// Quits while the volume is unmounted and the service is still checking it. The user is asked
// first; then the program stops waiting and leaves the mount to udisksctl, a process that goes on
// without it.
void DrivesTests::quitDuringACheck()
{
    TempHome home;
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    DiskServiceStandIn& service = bus.service;
    service.blocks.insert(QStringLiteral("sdb1"), {QStringLiteral("vfat"), false, QString(), {QStringLiteral("/media/me/Stick")}});
    service.checkers.insert(QStringLiteral("vfat"), {true, QString()});
    service.holdCheck = true;
    // udisksctl outlives the program; here it notes what it was asked.
    const QString noted = home.path() + QStringLiteral("/udisksctl-ran");
    // Notes its arguments and does no more, so the test can read the command without a volume
    // being mounted.
    QVERIFY(put(home.home(), QStringLiteral("bin/udisksctl"), "#!/bin/sh\necho \"$*\" > '" + noted.toUtf8() + "'\n"));
    QVERIFY(QFile::setPermissions(home.file(QStringLiteral("bin/udisksctl")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    DrivesModel model(false);
    model.verify(usbStick());
    // Waits until the service is really holding the call, which is the state in which the volume
    // is unmounted and no answer has come.
    QTRY_VERIFY_WITH_TIMEOUT(service.isHoldingCheck(), 20000);

    // Quitting asks first, and says what quitting does.
    QWidget window;
    window.show();
    QString asked;
    QString told;
    // Has to be called before shouldTerminate(), which shows a modal box and doesn't return until
    // it is closed. The timer fires in the box's own event loop, notes both texts and clicks the
    // button with the given title.
    const auto answer = [&](const QString& title) {
        QTimer::singleShot(0, [&, title] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            asked = box->text();
            told = box->informativeText();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == title)
                    b->click();
            }
        });
    };
    answer(QStringLiteral("Keep Checking"));
    // The box was answered with "Keep Checking", so the program must not end, and the check goes
    // on for the second question.
    QVERIFY(!QuitGuard::shouldTerminate(&window));
    QCOMPARE(asked, QStringLiteral("A drive check is still running"));
    QCOMPARE(told, QStringLiteral("If you quit now, the check of \u201CStick\u201D goes on without Corvane and its result "
                                  "is not shown. A drive it unmounted is mounted again as soon as the check ends."));
    answer(QStringLiteral("Quit Anyway"));
    QVERIFY(QuitGuard::shouldTerminate(&window));

    // Quitting: the wait ends at once and the mount again is handed to
    // udisksctl, which the service holds until its check ends.
    DriveCheckRunner::shared().leaveForQuit();
    // Ends although the service hasn't answered yet: the runner must not hold up the quit.
    QTRY_VERIFY_WITH_TIMEOUT(!DriveCheckRunner::shared().isRunning(), 20000);
    // The script runs as a process of its own and may write its note later, so the file is polled.
    // --no-user-interaction keeps it from asking for a password after the program has gone.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readFile(noted)).trimmed(),
                              QStringLiteral("mount --block-device /dev/sdb1 --no-user-interaction"), 20000);
    QCOMPARE(model.verifyOutput().value_or(QString()), QStringLiteral("Stick is mounted again when its check ends."));
    // The search heeds case, so "Mount(" doesn't match "Unmount(". The program itself must not
    // have asked for the mount; that is udisksctl's task now.
    QVERIFY(service.calls.filter(QStringLiteral("Mount(")).isEmpty());
    service.releaseCheck();
    QVERIFY(QuitGuard::shouldTerminate(&window)); // nothing to ask once it ended
}

// A check that finds errors has to change the drive's whole row, badge and findings included, and
// not just add a text below it.
void DrivesTests::pageShowsWhatACheckFound()
{
    TempHome home;
    StandInBus bus;
    if (!bus.start())
        QSKIP("No session bus for the stand-in disk service.");
    bus.service.blocks.insert(QStringLiteral("sdb1"), {QStringLiteral("vfat"), false, QString(), {QStringLiteral("/media/me/Stick")}});
    bus.service.checkers.insert(QStringLiteral("vfat"), {true, QString()});
    bus.service.consistent = false;
    // The colour test at the end holds for the light look only, so it is fixed here; the guard
    // gives the choice back to the system even if the test fails.
    QORAppearanceState::instance().setOverride(QORColorScheme::light);
    auto restore = qScopeGuard([] { QORAppearanceState::instance().setOverride(std::nullopt); });

    auto* model = new DrivesModel(false);
    DrivesView view(model);
    model->setParent(&view);
    const DriveInfo stick = usbStick();
    view.resize(940, 900);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(!model->isRefreshing(), 30000);
    model->applyRefresh({stick}, 0);
    view.setExpandedDriveID(stick.id);
    // The drive is seen as healthy first, so the change below can only come from the check's
    // result.
    QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(view).contains(QStringLiteral("Looks healthy")), 10000);
    model->verify(stick);
    QTRY_VERIFY_WITH_TIMEOUT(!model->isVerifying(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!model->isRefreshing(), 30000);
    model->applyRefresh({stick}, 0); // the refresh after the check read the real system
    QTRY_VERIFY_WITH_TIMEOUT(!visibleTexts(view).filter(QStringLiteral("has file system errors")).isEmpty(), 10000);
    const QStringList texts = visibleTexts(view);
    const QString joined = texts.join(QLatin1Char('\n'));
    // The space is still fine, at 75% free, so ACTION comes from the file system errors alone.
    QVERIFY2(texts.contains(QStringLiteral("ACTION")) && !texts.contains(QStringLiteral("OK")), qPrintable(joined));
    QVERIFY2(texts.contains(QStringLiteral("File system errors found")), qPrintable(joined));
    QVERIFY2(!texts.contains(QStringLiteral("Looks healthy")), qPrintable(joined));

    // The result box is the kit's well in the light card (the page's own
    // light tone), not black laid over white, which is a muddy grey there.
    QLabel* result = view.findChild<QLabel*>(QStringLiteral("verifyOutput"));
    QVERIFY(result);
    const QImage shot = view.grab().toImage();
    // A point 3 pixels inside the left edge of the box around the label, at half its height, where
    // there is background and no text.
    const QPoint corner = result->parentWidget()->mapTo(&view, QPoint(3, result->parentWidget()->height() / 2));
    // The picture is in device pixels and the point in the view's own: at a ratio of 2, (20, 400)
    // is the pixel (40, 800).
    const QColor fill = shot.pixelColor(corner * shot.devicePixelRatio());
    // Lightness goes from 0 to 255, so 230 lets a pale tone through and stops a mid grey.
    QVERIFY2(fill.lightness() >= 230, qPrintable(fill.name()));
    QVERIFY(shot.save(home.path() + QStringLiteral("/drives-errors.png")));
}

// Sets up the namespace, then runs the tests. unshare() moves the calling thread only, and threads
// made later inherit from it, so it has to come before QApplication and the workers. Each failure
// is kept as a reason, and the other tests run all the same.
int main(int argc, char** argv)
{
    // A private mount namespace for the loop mount, taken before any thread
    // exists; mounts made here never reach the rest of the system.
    if (::geteuid() != 0) {
        g_privateMountsWhy = QStringLiteral("not running as root.");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        // errno is read at once, before another call can change it.
        g_privateMountsWhy = QStringLiteral("unshare(CLONE_NEWNS) failed: %1.").arg(QString::fromLocal8Bit(strerror(errno)));
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // A new namespace starts with a copy of the mounts, and those that were shared still pass
        // changes on. Making everything below / private is what keeps the test's mounts to itself,
        // so a failure here counts as having no namespace.
        g_privateMountsWhy = QStringLiteral("making mounts private failed: %1.").arg(QString::fromLocal8Bit(strerror(errno)));
    } else {
        // Reached only when running as root with both calls done.
        g_privateMounts = true;
    }
    QApplication app(argc, argv);
    DrivesTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "DrivesTests.moc"
