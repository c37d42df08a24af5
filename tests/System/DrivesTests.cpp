#include "OS/ChildProcess.h"
#include "OS/JsonCodec.h"
#include "System/DriveHealth.h"
#include "System/DriveProbes.h"
#include "System/DrivesModel.h"
#include "System/UI/DrivesView.h"
#include "TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <future>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool g_privateMounts = false;
QString g_privateMountsWhy;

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

QStringList headlines(const QList<DriveHealth::Finding>& findings)
{
    QStringList result;
    for (const auto& f : findings)
        result.append(f.headline);
    return result;
}

DriveEvent makeEvent(DriveEvent::Kind kind, const QString& name, const QDateTime& date)
{
    return {QUuid::createUuid(), date, kind, name};
}

bool run(const QString& program, const QStringList& arguments)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.timeLimitMs = 30000;
    // Blocking runs belong on a worker thread.
    return std::async(std::launch::async, [spec] { return os::ChildProcess::run(spec); }).get().succeeded();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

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
};

void DrivesTests::spaceFindingsAtTheBoundaries_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<int>("level");
    QTest::newRow("7.9%") << qint64(1000) << qint64(79) << QStringLiteral("Almost full \u2014 8% free") << int(DriveHealth::Level::critical);
    QTest::newRow("8%") << qint64(1000) << qint64(80) << QStringLiteral("Getting full \u2014 8% free") << int(DriveHealth::Level::warning);
    QTest::newRow("5.4%") << qint64(1000) << qint64(54) << QStringLiteral("Almost full \u2014 5% free") << int(DriveHealth::Level::critical);
    QTest::newRow("12.5%") << qint64(1000) << qint64(125) << QStringLiteral("Getting full \u2014 13% free") << int(DriveHealth::Level::warning);
    QTest::newRow("15%") << qint64(1000) << qint64(150) << QStringLiteral("Looks healthy") << int(DriveHealth::Level::good);
    QTest::newRow("no total") << qint64(0) << qint64(0) << QStringLiteral("Almost full \u2014 0% free") << int(DriveHealth::Level::critical);
    QTest::newRow("free above total") << qint64(1000) << qint64(2000) << QStringLiteral("Looks healthy") << int(DriveHealth::Level::good);
}

void DrivesTests::spaceFindingsAtTheBoundaries()
{
    QFETCH(qint64, total);
    QFETCH(qint64, free);
    QFETCH(QString, headline);
    QFETCH(int, level);
    const auto findings = DriveHealth::assess(drive(total, free), std::nullopt);
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].headline, headline);
    QCOMPARE(int(findings[0].level), level);
}

void DrivesTests::otherFindingsAndLevels()
{
    DriveInfo internal = drive(1000, 500, true);
    internal.hubName = QStringLiteral("Hub");
    internal.fileSystem = QStringLiteral("Mac OS Extended (HFS+)");
    QCOMPARE(headlines(DriveHealth::assess(internal, 10)), QStringList{QStringLiteral("Looks healthy")});

    DriveInfo hfs = drive(1000, 500);
    hfs.fileSystem = QStringLiteral("Mac OS Extended (Journaled)");
    const auto hfsFindings = DriveHealth::assess(hfs, 0);
    QCOMPARE(headlines(hfsFindings), QStringList{QStringLiteral("Formatted HFS+")});
    QCOMPARE(DriveHealth::worstLevel(hfsFindings), DriveHealth::Level::good);

    DriveInfo full = drive(1000, 30);
    full.hubName = QStringLiteral("USB2.0 Hub");
    const auto fullFindings = DriveHealth::assess(full, 10);
    QCOMPARE(headlines(fullFindings),
             (QStringList{QStringLiteral("Almost full \u2014 3% free"), QStringLiteral("Disk sleep is on (10 min)"),
                          QStringLiteral("Connected through USB2.0 Hub")}));
    QCOMPARE(DriveHealth::worstLevel(fullFindings), DriveHealth::Level::critical);
    QCOMPARE(headlines(DriveHealth::assess(drive(1000, 500), std::nullopt)), QStringList{QStringLiteral("Looks healthy")});
    QCOMPARE(DriveHealth::worstLevel({}), DriveHealth::Level::good);
}

void DrivesTests::disconnectSummary()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime since = now.addSecs(-604800);
    QList<DriveEvent> events;
    for (int i = 0; i < 3; ++i)
        events.append(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("Backup"), now.addSecs(-3600 * (i + 1))));
    events.append(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("Photos"), since)); // at the start: counted
    events.append(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("Photos"), now.addDays(-8)));
    events.append(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("Photos"), now));
    events.append(makeEvent(DriveEvent::Kind::unmounted, QStringLiteral("Photos"), now));
    QCOMPARE(DriveHealth::disconnectSummary(events, since, now).value_or(QString()),
             QStringLiteral("Unexpected disconnects in the last 7 days \u2014 Backup: 3\u00D7, Photos: 1\u00D7"));
    QCOMPARE(DriveHealth::disconnectSummary(events, now.addSecs(-3600 * 30), now).value_or(QString()),
             QStringLiteral("Unexpected disconnects in the last 1 day \u2014 Backup: 3\u00D7"));
    QVERIFY(!DriveHealth::disconnectSummary(events.mid(5), since, now));
}

void DrivesTests::historyFileTrimAndClear()
{
    TempHome home;
    DrivesModel model(false);
    QVERIFY(model.events().isEmpty());
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 501; ++i)
        model.record(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("V%1").arg(i), start.addSecs(i)));
    QCOMPARE(model.events().size(), 500);
    QCOMPARE(model.events().first().volumeName, QStringLiteral("V1"));

    const auto json = os::json::parse(readFile(DrivesModel::eventsFileURL()));
    QVERIFY(json && json->is_array());
    QCOMPARE(int(json->size()), 500);
    const auto& first = (*json)[0];
    QCOMPARE(QString::fromStdString(first["volumeName"].get<std::string>()), QStringLiteral("V1"));
    QCOMPARE(QString::fromStdString(first["kind"].get<std::string>()), QStringLiteral("mounted"));
    const QString id = QString::fromStdString(first["id"].get<std::string>());
    QCOMPARE(id, id.toUpper());
    QCOMPARE(id, model.events().first().id.toString(QUuid::WithoutBraces).toUpper());
    QVERIFY(qAbs(first["date"].get<double>() - (start.addSecs(1).toMSecsSinceEpoch() / 1000.0 - 978307200.0)) < 0.01);

    // A longer file is loaded whole and trimmed at the next recording.
    QList<DriveEvent> many = model.events();
    for (int i = 0; i < 20; ++i)
        many.append(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("X"), start));
    QFile file(DrivesModel::eventsFileURL());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(DrivesModel::encodeEvents(many));
    file.close();
    DrivesModel reloaded(false);
    QCOMPARE(reloaded.events().size(), 520);
    reloaded.record(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("Y"), start));
    QCOMPARE(reloaded.events().size(), 500);

    reloaded.clearHistory();
    QCOMPARE(readFile(DrivesModel::eventsFileURL()), QByteArray("[]"));
    QVERIFY(DrivesModel(false).events().isEmpty());
}

void DrivesTests::unreadableHistoryIsMovedAside()
{
    TempHome home;
    const QByteArray bad = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":1.5,"kind":"exploded","volumeName":"A"}])";
    QVERIFY(QDir().mkpath(QFileInfo(DrivesModel::eventsFileURL()).path()));
    QFile file(DrivesModel::eventsFileURL());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bad);
    file.close();
    QVERIFY(!DrivesModel::decodeEvents(bad));
    DrivesModel model(false);
    QVERIFY(model.events().isEmpty());
    model.handleDidUnmount(QStringLiteral("Stick"));
    QCOMPARE(model.events().size(), 1);
    QCOMPARE(model.events()[0].kind, DriveEvent::Kind::unexpectedRemoval);
    QCOMPARE(model.statusMessage().value_or(QString()), QStringLiteral("Stick disappeared without being ejected."));
    const QStringList aside = QDir(QFileInfo(DrivesModel::eventsFileURL()).path())
                                  .entryList({QStringLiteral("drive-events.json.unreadable-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(QFileInfo(DrivesModel::eventsFileURL()).path() + QLatin1Char('/') + aside[0]), bad);
    QCOMPARE(DrivesModel(false).events().size(), 1);

    // A clean eject: announced, then gone.
    model.handleWillUnmount(QStringLiteral("Stick"));
    model.handleDidUnmount(QStringLiteral("Stick"));
    QCOMPARE(model.events().last().kind, DriveEvent::Kind::unmounted);
}

void DrivesTests::mountTableAndLsblkMakeDriveRecords()
{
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
    const QByteArray lsblk = R"({"blockdevices":[
        {"name":"nvme0n1","maj:min":"259:0","type":"disk","tran":"nvme","rota":false,"rm":false,"hotplug":false,"label":null,
         "children":[{"name":"nvme0n1p2","maj:min":"259:2","type":"part","tran":null,"rota":false,"rm":false,"hotplug":false,"label":null},
                     {"name":"nvme0n1p3","maj:min":"259:3","type":"part","tran":null,"rota":false,"rm":false,"hotplug":false,"label":"data"}]},
        {"name":"sdb","maj:min":"8:16","type":"disk","tran":"usb","rota":"1","rm":"1","hotplug":"1","label":null,
         "children":[{"name":"sdb1","maj:min":"8:17","type":"part","tran":null,"rota":"1","rm":"1","hotplug":"1","label":"Photos"}]},
        {"name":"sdc","maj:min":"8:32","type":"disk","tran":"sata","rota":true,"rm":false,"hotplug":true,"label":null,
         "children":[{"name":"sdc1","maj:min":"8:33","type":"part","rota":true,"rm":false,"hotplug":true,"label":null}]}
    ]})";
    const auto mounts = DriveProbes::parseMountInfo(mountinfo);
    QCOMPARE(mounts.size(), 9);
    QCOMPARE(mounts[5].mountPoint, QStringLiteral("/media/me/My Photos"));

    DriveProbes::Sources sources;
    sources.mounts = mounts;
    sources.devices = DriveProbes::parseLsblk(lsblk);
    sources.hubs = {{QStringLiteral("*any-usb*"), QStringLiteral("USB2.0 Hub")}};
    sources.capacity = [](const QString& path) -> std::optional<std::pair<qint64, qint64>> {
        if (path.endsWith(QLatin1String("empty")))
            return std::pair<qint64, qint64>(0, 0);
        return std::pair<qint64, qint64>(1000, 400);
    };
    const QList<DriveInfo> drives = DriveProbes::listDrives(sources);
    QStringList names;
    for (const DriveInfo& d : drives)
        names.append(d.name);
    QCOMPARE(names, (QStringList{QStringLiteral("/"), QStringLiteral("data"), QStringLiteral("old"), QStringLiteral("Photos")}));
    const DriveInfo& root = drives[0];
    QCOMPARE(root.id, QStringLiteral("nvme0n1p2"));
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
    const DriveInfo& old = drives[2];
    QCOMPARE(old.protocolName, QStringLiteral("SATA"));
    QVERIFY(!old.isInternal);
    QCOMPARE(headlines(DriveHealth::assess(old, std::nullopt)),
             (QStringList{QStringLiteral("Connected through USB2.0 Hub"), QStringLiteral("Formatted HFS+")}));

    // Without lsblk: named by the mount point, identified by it, "Unknown".
    sources.devices.clear();
    sources.hubs.clear();
    const auto bare = DriveProbes::listDrives(sources);
    QCOMPARE(bare.last().id, QStringLiteral("/media/me/old"));
    QCOMPARE(bare.last().protocolName, QStringLiteral("Unknown"));
    QVERIFY(DriveProbes::parseLsblk("not json").isEmpty());
}

void DrivesTests::usbHubFromSysfs()
{
    TempHome home;
    const QString usb = home.path() + QStringLiteral("/sys/sys/bus/usb/devices");
    auto put = [&](const QString& rel, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(usb + QLatin1Char('/') + rel).path());
        QFile f(usb + QLatin1Char('/') + rel);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    put(QStringLiteral("usb1/bDeviceClass"), "09\n");
    put(QStringLiteral("1-1/bDeviceClass"), "00\n");        // storage straight on a root port
    put(QStringLiteral("1-1:1.0/bInterfaceClass"), "08\n");
    const QString root = home.path() + QStringLiteral("/sys");
    QVERIFY(DriveProbes::usbHubNames(root).isEmpty());
    put(QStringLiteral("1-2/bDeviceClass"), "09\n");
    put(QStringLiteral("1-2/product"), "USB2.0 Hub\n");
    put(QStringLiteral("1-2.3/bDeviceClass"), "00\n");
    put(QStringLiteral("1-2.3:1.0/bInterfaceClass"), "03\n"); // a keyboard: not storage
    QVERIFY(DriveProbes::usbHubNames(root).isEmpty());
    put(QStringLiteral("1-2.4/bDeviceClass"), "00\n");
    put(QStringLiteral("1-2.4:1.0/bInterfaceClass"), "08\n");
    QCOMPARE(DriveProbes::usbHubNames(root).value(QStringLiteral("*any-usb*")), QStringLiteral("USB2.0 Hub"));
}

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
    QVERIFY(run(QStringLiteral("/usr/bin/truncate"), {QStringLiteral("-s"), QStringLiteral("8M"), image}));
    QVERIFY(run(QStringLiteral("/usr/sbin/mkfs.ext4"), {QStringLiteral("-q"), image}));

    DrivesModel model(true);
    QTRY_VERIFY_WITH_TIMEOUT(model.isWatchingMounts(), 20000);
    if (!run(QStringLiteral("/usr/bin/mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}))
        QSKIP("Loop mounts are not possible here.");
    auto cleanup = qScopeGuard([&] { run(QStringLiteral("/usr/bin/umount"), {mountPoint}); });
    QTRY_VERIFY_WITH_TIMEOUT(!model.events().isEmpty(), 20000);
    QCOMPARE(model.events()[0].kind, DriveEvent::Kind::mounted);
    QCOMPARE(model.events()[0].volumeName, QStringLiteral("TestStick"));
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
    QVERIFY(!model.statusMessage());
    const auto stored = DrivesModel::decodeEvents(readFile(DrivesModel::eventsFileURL()));
    QVERIFY(stored && stored->size() == 2);
}

void DrivesTests::pageShowsDrivesAndHistory()
{
    TempHome home;
    auto* model = new DrivesModel(false);
    DrivesView view(model);
    model->setParent(&view);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 10; ++i)
        model->record(makeEvent(DriveEvent::Kind::mounted, QStringLiteral("Photos"), now.addSecs(-600 + i)));
    for (int i = 0; i < 3; ++i)
        model->record(makeEvent(DriveEvent::Kind::unexpectedRemoval, QStringLiteral("Backup"), now.addSecs(-60 + i)));
    DriveInfo internal = drive(500'000'000'000, 200'000'000'000, true);
    internal.id = QStringLiteral("nvme0n1p2");
    internal.name = QStringLiteral("/");
    internal.protocolName = QStringLiteral("NVMe");
    internal.smartStatus = QStringLiteral("Verified");
    DriveInfo usb = drive(64'000'000'000, 3'000'000'000);
    usb.hubName = QStringLiteral("USB2.0 Hub");
    model->applyRefresh({internal, usb}, std::nullopt);
    view.setExpandedDriveID(QStringLiteral("sdb1"));
    view.resize(940, 1100);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(!model->isRefreshing(), 30000);
    model->applyRefresh({internal, usb}, std::nullopt); // the page's own refresh read the real system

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
    const auto shown = DrivesView::withHomeReading({root, other, data}, StorageSnapshot{5000, 1234},
                                                   QStringLiteral("/home/ada"));
    QCOMPARE(shown[2].freeBytes, qint64(1234));
    QCOMPARE(shown[2].totalBytes, qint64(5000));
    QCOMPARE(shown[0].freeBytes, qint64(100));
    QCOMPARE(shown[1].freeBytes, qint64(100));
    QCOMPARE(DrivesView::withHomeReading({root}, StorageSnapshot{5000, 1234}, QStringLiteral("/root"))[0].freeBytes,
             qint64(1234));
    // No check that could only answer "can't" is offered: the open row says so.
    QVERIFY2(texts.contains(DrivesView::mountedCheckNote()), qPrintable(joined));
    for (QPushButton* button : view.findChildren<QPushButton*>())
        QVERIFY(!button->text().startsWith(QStringLiteral("Verify")));
    QVERIFY2(texts.filter(QStringLiteral("disconnected unexpectedly")).size() == 3, qPrintable(joined));
    QVERIFY(view.grab().save(home.path() + QStringLiteral("/drives-page.png")));
    qInfo("page rendered to %s", qPrintable(home.path() + QStringLiteral("/drives-page.png")));

    model->clearHistory();
    QTRY_VERIFY(!view.findChildren<QLabel*>().isEmpty());
    bool bannerShown = false;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&view) && label->text().startsWith(QStringLiteral("Unexpected disconnects")))
            bannerShown = true;
    }
    QVERIFY(!bannerShown);
}

int main(int argc, char** argv)
{
    // A private mount namespace for the loop mount, taken before any thread
    // exists; mounts made here never reach the rest of the system.
    if (::geteuid() != 0) {
        g_privateMountsWhy = QStringLiteral("not running as root.");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        g_privateMountsWhy = QStringLiteral("unshare(CLONE_NEWNS) failed: %1.").arg(QString::fromLocal8Bit(strerror(errno)));
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_privateMountsWhy = QStringLiteral("making mounts private failed: %1.").arg(QString::fromLocal8Bit(strerror(errno)));
    } else {
        g_privateMounts = true;
    }
    QApplication app(argc, argv);
    DrivesTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "DrivesTests.moc"
