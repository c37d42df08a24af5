/*
 * Tests the cache cleaner from the disk scan up to the page. Most tests build a TempHome, fill its
 * cache folder and let SystemModel list the folders, either with sizes supplied by the test or
 * with real disk usage. The chosen items then go to moveContentsToTrash, and the tests check
 * counts, freed bytes and what is still on disk. Page tests hand the same model to a SystemView
 * beside a TelemetryHub and wait on the event loop for its results. The program's entry point
 * tries to obtain private mounts before Qt starts, because one test mounts a folder read-only.
 */
#include "App/Format/QORFormat.h"
#include "App/PaletteEntry.h"
#include "OS/ChildProcess.h"
#include "SharedUI/QORButton.h"
#include "System/SystemModel.h"
#include "System/TelemetryHub.h"
#include "System/UI/SystemView.h"
#include "TempHome.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <future>
#include <QToolButton>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Set in main: whether this process has a private mount namespace of its own.
bool g_privateMounts = false;
// Filled only when g_privateMounts stays false; the skipped test prints it as its reason.
QString g_privateMountsWhy;

// A failed QVERIFY in a helper marks the running test as failed but returns only from the helper,
// so the caller still goes on to its next line.
void makeFolder(const QString& path)
{
    QVERIFY(QDir().mkpath(path));
}

// A file whose blocks are allocated without writing them, so du counts it.
void allocate(const QString& path, qint64 bytes)
{
    // The result is not checked here: if the folder could not be made, the open below fails and
    // reports it.
    QDir().mkpath(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    // posix_fallocate returns the error number itself instead of setting errno, so 0 is the only
    // success.
    QCOMPARE(::posix_fallocate(fd, 0, bytes), 0);
    ::close(fd);
}

// Waits for the program to end and returns true only if it succeeded. The worker thread satisfies
// the rule for blocking runs, while get() still holds up the caller, so a mount is in place when
// this returns.
bool run(const QString& program, const QStringList& arguments)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.timeLimitMs = 20000;
    // Blocking runs belong on a worker thread.
    return std::async(std::launch::async, [spec] { return os::ChildProcess::run(spec); }).get().succeeded();
}

// Counts direct entries only, folders and hidden names included, and does not descend.
// QDir::System adds links whose target is gone, so nothing lying in the folder is left out.
int countFiles(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size());
}

// Keeps the order of the list, so comparing the result with expected ids checks the sorting as
// well as the content.
QStringList ids(const QList<CleanableItem>& items)
{
    QStringList result;
    for (const CleanableItem& item : items)
        result.append(item.id);
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, in the order declared here. The slot ending in _data
// is not a test of its own: it supplies the rows for the slot of the same name.
class SystemPageTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void duOutputIsParsed_data();
    void duOutputIsParsed();
    void scannerRules();
    void protectedNamesAndDisplayNames();
    void realScanAndCleanIntoTheTrash();
    void unlistableFolderFails();
    void linkedCachesAndOwnFolderAreNeverOffered();
    void freeSpaceIsTheHubsOneReading();
    void readOnlyMountGivesOneFailure();
    void pageShowsListSelectionAndResult();
    void onlySmallCachesOfferNothingToClean();
    void paletteCleanCachesLandsOnTheCleaner();
};

// The number before the tab counts blocks of 1024 bytes, so 51200 becomes 52,428,800 bytes. An
// expected value of -1 means that the parser must give no value.
void SystemPageTests::duOutputIsParsed_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("plain") << QByteArray("51200\t/home/x/.cache/a\n") << qint64(51200) * 1024;
    QTest::newRow("spaces") << QByteArray("  12 \t/x\n") << qint64(12 * 1024);
    QTest::newRow("signed") << QByteArray("+3\t/x") << qint64(3 * 1024);
    QTest::newRow("not a number") << QByteArray("du: cannot read\n") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    // The number alone would be readable; the bytes after the slash are not valid UTF-8, and that
    // must reject the whole output.
    QTest::newRow("bad utf-8") << QByteArray("12\t/\xff\xfe") << qint64(-1);
}

void SystemPageTests::duOutputIsParsed()
{
    QFETCH(QByteArray, output);
    QFETCH(qint64, bytes);
    const auto parsed = SystemModel::parseDiskUsage(output);
    // An empty optional turns into -1, so good and rejected output can share one comparison.
    QCOMPARE(parsed.value_or(-1), bytes);
}

// Sizes come from a table keyed by folder name, so the folders can stay empty and the rules for
// order, limits and selection are checked with exact numbers.
void SystemPageTests::scannerRules()
{
    TempHome home;
    const QString caches = home.file(QStringLiteral(".cache"));
    const QString logs = home.file(QStringLiteral(".local/state/Corvane"));
    QHash<QString, qint64> sizes;
    // The two-digit padding gives big00 to big11, so sorting by name equals sorting by number. All
    // twelve have the same size, which makes the expected order below depend on the names.
    for (int i = 0; i < 12; ++i)
        sizes.insert(QStringLiteral("big%1").arg(i, 2, 10, QLatin1Char('0')), 60'000'000);
    for (int i = 0; i < 3; ++i)
        sizes.insert(QStringLiteral("small%1").arg(i), 10'000'000);
    sizes.insert(QStringLiteral("CloudKit"), 3'000'000);      // protected, small: still listed
    sizes.insert(QStringLiteral("Google"), 70'000'000);       // display name
    sizes.insert(QStringLiteral("unmeasurable"), -1);         // du failed: left out everywhere
    sizes.insert(QStringLiteral("Corvane"), SystemModel::largeItemThreshold); // the logs, exactly at the threshold
    // Corvane is skipped because its size belongs to the logs folder, which lies outside the
    // caches folder and is made separately.
    for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it) {
        if (it.key() != QLatin1String("Corvane"))
            makeFolder(caches + QLatin1Char('/') + it.key());
    }
    makeFolder(logs);
    makeFolder(caches + QStringLiteral("/.hidden"));
    home.write(QStringLiteral(".cache/plain-file"), "x");
    makeFolder(home.file(QStringLiteral("Documents/linked")));
    QVERIFY(QFile::link(home.file(QStringLiteral("Documents/linked")), caches + QStringLiteral("/linked")));
    // These three get sizes above every other entry, so if the scan took one of them by mistake it
    // would stand at the top of the list.
    sizes.insert(QStringLiteral(".hidden"), 90'000'000);
    sizes.insert(QStringLiteral("plain-file"), 90'000'000);
    sizes.insert(QStringLiteral("linked"), 90'000'000);

    QStringList measured;
    // Captures by reference: each folder the scan asks about is noted in measured, and a later
    // change to sizes is seen by the next scan. A negative entry becomes no value, an unknown name
    // becomes 0.
    const auto size = [&](const QString& folder) -> std::optional<qint64> {
        measured.append(QFileInfo(folder).fileName());
        const qint64 bytes = sizes.value(QFileInfo(folder).fileName(), 0);
        return bytes < 0 ? std::nullopt : std::optional<qint64>(bytes);
    };
    const QList<CleanableItem> items = SystemModel::scanCleanableLocations({caches, logs}, size);

    QVERIFY(!measured.contains(QStringLiteral(".hidden")));
    QVERIFY(!measured.contains(QStringLiteral("plain-file")));
    QVERIFY2(!measured.contains(QStringLiteral("linked")), "a symbolic link is never followed");
    // Google and the first seven large ones fill the eight places; the rest is summed.
    QCOMPARE(ids(items), (QStringList{QStringLiteral("cache-Google"), QStringLiteral("cache-big00"),
                                      QStringLiteral("cache-big01"), QStringLiteral("cache-big02"),
                                      QStringLiteral("cache-big03"), QStringLiteral("cache-big04"),
                                      QStringLiteral("cache-big05"), QStringLiteral("cache-big06"),
                                      QStringLiteral("cache-CloudKit"), QStringLiteral("user-logs"),
                                      QStringLiteral("other-caches")}));
    QCOMPARE(items[0].name, QStringLiteral("Google apps cache"));
    for (int i = 0; i < 8; ++i) {
        QVERIFY(items[i].isSelected);
        QVERIFY(!items[i].isProtected);
        QCOMPARE(items[i].note, QStringLiteral("app cache \u2014 re-created as needed"));
    }
    // Index 8 comes after the eight large caches: a protected folder is listed in addition and
    // takes none of their places.
    QVERIFY(items[8].isProtected && !items[8].isSelected);
    QCOMPARE(items[8].note, QStringLiteral("protected \u2014 never offered"));
    QCOMPARE(items[9].sizeBytes, SystemModel::largeItemThreshold);
    QVERIFY2(items[9].isSelected, "exactly the threshold counts as large");
    const CleanableItem& other = items[10];
    QCOMPARE(other.name, QStringLiteral("Other app caches (small)"));
    // Twelve big folders less the seven listed leave five, so 300,000,000 plus 30,000,000 gives
    // 330,000,000. The folder without a size adds nothing.
    QCOMPARE(other.sizeBytes, qint64(5 * 60'000'000 + 3 * 10'000'000));
    QVERIFY(other.isProtected && !other.isSelected);
    // The summed row points at the whole caches folder, so emptying it would take the listed and
    // protected caches too. That is why it has to be protected.
    QCOMPARE(other.path, caches);

    // One block under the threshold: listed, not preselected; nothing at all: empty list.
    sizes[QStringLiteral("Corvane")] = SystemModel::largeItemThreshold - 1024;
    // The caches folder named here was never made; it must simply yield no rows and not stop the
    // logs from being listed.
    const auto logsOnly = SystemModel::scanCleanableLocations({home.file(QStringLiteral("none")), logs}, size);
    QCOMPARE(ids(logsOnly), QStringList{QStringLiteral("user-logs")});
    QVERIFY(!logsOnly[0].isSelected);
    QVERIFY(SystemModel::scanCleanableLocations({home.file(QStringLiteral("none")), home.file(QStringLiteral("nolog"))},
                                                size)
                .isEmpty());
}

void SystemPageTests::protectedNamesAndDisplayNames()
{
    for (const char* name : {"CloudKit", "com.apple.Safari.SafeBrowsing", "com.apple.bird", "FamilyCircle"})
        QVERIFY2(SystemModel::isProtectedCacheName(QString::fromLatin1(name)), name);
    QVERIFY(!SystemModel::isProtectedCacheName(QStringLiteral("com.apple.Music")));
    QCOMPARE(SystemModel::cacheDisplayName(QStringLiteral("com.google.Chrome")), QStringLiteral("Chrome cache"));
    // A longer name that merely begins with a known one is not matched to it and comes back
    // unchanged, whereas a plain name such as pip gets " cache" added.
    QCOMPARE(SystemModel::cacheDisplayName(QStringLiteral("com.google.Chrome.dev")),
             QStringLiteral("com.google.Chrome.dev"));
    QCOMPARE(SystemModel::cacheDisplayName(QStringLiteral("pip")), QStringLiteral("pip cache"));
}

// Uses the model's own measuring and the real trash folders below the temporary home. Twelve large
// caches exceed the eight places, so four must be left over after cleaning.
void SystemPageTests::realScanAndCleanIntoTheTrash()
{
    TempHome home;
    const QString caches = home.file(QStringLiteral(".cache"));
    for (int i = 0; i < 12; ++i)
        allocate(caches + QStringLiteral("/app%1/blob").arg(i, 2, 10, QLatin1Char('0')), 60'000'000);
    for (int i = 0; i < 3; ++i)
        allocate(caches + QStringLiteral("/tiny%1/blob").arg(i), 10'000'000);
    allocate(caches + QStringLiteral("/CloudKit/state"), 3'000'000);
    // A cache that is a link to documents: never measured, never emptied.
    home.write(QStringLiteral("Documents/Taxes/return.pdf"), "precious");
    QVERIFY(QFile::link(home.file(QStringLiteral("Documents/Taxes")), caches + QStringLiteral("/linked-docs")));

    SystemModel model;
    // Connected before the first scan so that no signal is missed; the count is used further down
    // to prove that capacity was read once more.
    QSignalSpy storage(&model, &SystemModel::storageChanged);
    model.scan(false);
    QVERIFY(model.isScanning());
    // The capacity is there while the folders are still being measured, so it does not wait for
    // the scan.
    QVERIFY(model.storage().has_value());
    QTRY_VERIFY_WITH_TIMEOUT(!model.isScanning(), 120000);

    const QList<CleanableItem> items = model.items();
    QCOMPARE(items.size(), 10); // 8 caches, CloudKit, the small ones
    QCOMPARE(model.selectedItems().size(), 8);
    QCOMPARE(items.last().id, QStringLiteral("other-caches"));
    // At least 270,000,000 bytes: the four large caches without a place and the three tiny ones.
    // The check is a lower bound because disk usage counts whole blocks and the folders
    // themselves.
    QVERIFY(items.last().sizeBytes >= 4 * 60'000'000 + 3 * 10'000'000);
    QVERIFY(!ids(items).contains(QStringLiteral("cache-linked-docs")));
    QVERIFY(ids(items).contains(QStringLiteral("cache-CloudKit")));

    // A second request within 300 s reads the capacity again and nothing else.
    const int storageReads = storage.size();
    model.scan(false);
    // Checked straight after the call, without waiting: a new scan would have set the flag at
    // once, as the first one did.
    QVERIFY(!model.isScanning());
    QCOMPARE(storage.size(), storageReads + 1);

    // Taken before cleaning, because the rescan that follows replaces the items this sum is made
    // from.
    const qint64 selected = model.selectedBytes();
    model.cleanSelected();
    QVERIFY(model.isCleaning());
    QTRY_VERIFY_WITH_TIMEOUT(model.cleanResult().has_value(), 60000);
    QCOMPARE(model.cleanResult()->cleanedCount, 8);
    QCOMPARE(model.cleanResult()->failedCount, 0);
    QCOMPARE(model.cleanResult()->freedBytes, selected);

    const QString trash = home.file(QStringLiteral(".local/share/Trash"));
    // Each cleaned cache held a single blob, so eight caches give eight entries here, and each
    // entry needs its own .trashinfo file beside it.
    QCOMPARE(countFiles(trash + QStringLiteral("/files")), 8);
    QCOMPARE(QDir(trash + QStringLiteral("/info")).entryList({QStringLiteral("*.trashinfo")}, QDir::Files).size(), 8);
    // The text "precious" is eight bytes long, so the size shows that the document behind the link
    // is intact.
    QCOMPARE(QFile(home.file(QStringLiteral("Documents/Taxes/return.pdf"))).size(), qint64(8));
    QVERIFY(QFileInfo(caches + QStringLiteral("/linked-docs")).isSymLink());
    QVERIFY(QFileInfo::exists(caches + QStringLiteral("/CloudKit/state")));
    QVERIFY2(QFileInfo(caches + QStringLiteral("/app00")).isDir(), "the folder itself stays");

    // The quiet rescan replaces the list and keeps the result.
    QTRY_VERIFY_WITH_TIMEOUT(model.items().size() < items.size(), 120000);
    // The shorter list holds the four large caches not yet cleaned, CloudKit and the summed row,
    // which now also covers the emptied folders.
    QVERIFY(model.cleanResult().has_value());
    QVERIFY(!model.isScanning());
}

// Passes hand-made items straight to the cleaning step, one for each outcome: a folder with
// content, one that does not exist, a link, an empty folder and a protected row.
void SystemPageTests::unlistableFolderFails()
{
    TempHome home;
    const QString ok = home.file(QStringLiteral("ok"));
    home.write(QStringLiteral("ok/a"), "a");
    makeFolder(home.file(QStringLiteral("docs")));
    home.write(QStringLiteral("docs/keep"), "keep");
    QVERIFY(QFile::link(home.file(QStringLiteral("docs")), home.file(QStringLiteral("link"))));
    makeFolder(home.file(QStringLiteral("empty")));
    // Each size is double the one before, so the freed total shows exactly which items were
    // counted. The last row is both protected and selected: protection must win.
    const QList<CleanableItem> items = {
        {QStringLiteral("cache-ok"), QStringLiteral("ok"), {}, ok, 100, false, true},
        {QStringLiteral("cache-gone"), QStringLiteral("gone"), {}, home.file(QStringLiteral("gone")), 200, false, true},
        {QStringLiteral("cache-link"), QStringLiteral("link"), {}, home.file(QStringLiteral("link")), 400, false, true},
        {QStringLiteral("cache-empty"), QStringLiteral("empty"), {}, home.file(QStringLiteral("empty")), 800, false, true},
        {QStringLiteral("other"), QStringLiteral("other"), {}, home.file(QStringLiteral("docs")), 1600, true, true},
    };
    const CleanResult result = SystemModel::moveContentsToTrash(items);
    // The folders ok and empty count as cleaned, gone and link as failed, and the protected row as
    // neither. Freed bytes are 100 + 800 = 900, taken from the items' sizes.
    QCOMPARE(result.cleanedCount, 2);
    QCOMPARE(result.failedCount, 2);
    QCOMPARE(result.freedBytes, qint64(900));
    QVERIFY(QFileInfo::exists(home.file(QStringLiteral("docs/keep"))));
    QVERIFY(!QFileInfo::exists(home.file(QStringLiteral("ok/a"))));
}

void SystemPageTests::linkedCachesAndOwnFolderAreNeverOffered()
{
    TempHome home;
    // ~/.cache itself is a link to the documents: nothing in it is offered.
    allocate(home.file(QStringLiteral("Documents/Projects/plan.odt")), 60'000'000);
    // QFile::link does not replace an existing name, so the real folder has to go before the link
    // can take its place.
    QVERIFY(QDir(home.file(QStringLiteral(".cache"))).removeRecursively());
    QVERIFY(QFile::link(home.file(QStringLiteral("Documents")), home.file(QStringLiteral(".cache"))));
    const auto realSize = [](const QString& folder) { return SystemModel::diskUsage(folder); };
    // du runs as a child: scans belong on a worker thread.
    const auto scan = [&](const QString& caches, const QString& logs) {
        // Copies the paths and the size function into the worker, then waits for it, so callers
        // can use the result like that of a plain call.
        return std::async(std::launch::async, [=] {
                   return SystemModel::scanCleanableLocations({caches, logs}, realSize);
               }).get();
    };
    const QString logs = home.file(QStringLiteral("no-logs"));
    QVERIFY(scan(home.file(QStringLiteral(".cache")), logs).isEmpty());
    // A linked folder higher up the path counts as well.
    allocate(home.file(QStringLiteral("elsewhere/state/Corvane/old.log")), 60'000'000);
    QVERIFY(QFile::link(home.file(QStringLiteral("elsewhere/state")), home.file(QStringLiteral("state"))));
    // The first argument is a folder that does not exist, so only the logs path could produce a
    // row, and a link in its parent folder must rule it out.
    QVERIFY(scan(logs, home.file(QStringLiteral("state/Corvane"))).isEmpty());

    // Cleaning through a link on the path moves nothing.
    const QList<CleanableItem> throughLink = {
        {QStringLiteral("cache-Projects"), QStringLiteral("Projects"), {},
         home.file(QStringLiteral(".cache/Projects")), 60'000'000, false, true},
        {QStringLiteral("user-logs"), QStringLiteral("User logs"), {},
         home.file(QStringLiteral("state/Corvane")), 60'000'000, false, true},
    };
    // These rows bypass the scan, so the cleaning step has to check the path for links itself.
    // Both count as failed, not as skipped.
    const CleanResult linked = SystemModel::moveContentsToTrash(throughLink);
    QCOMPARE(linked.failedCount, 2);
    QCOMPARE(linked.freedBytes, qint64(0));
    QVERIFY(QFileInfo::exists(home.file(QStringLiteral("Documents/Projects/plan.odt"))));
    QVERIFY(QFileInfo::exists(home.file(QStringLiteral("elsewhere/state/Corvane/old.log"))));

    // A real caches folder: the app's own working folder (downloads in
    // progress, speech temporaries) is neither listed nor counted, and a
    // sync client's cache is protected.
    QVERIFY(QFile::remove(home.file(QStringLiteral(".cache"))));
    allocate(home.file(QStringLiteral(".cache/Corvane/FileDownloads/movie.part")), 60'000'000);
    allocate(home.file(QStringLiteral(".cache/rclone/vfs/remote/unsent.doc")), 60'000'000);
    allocate(home.file(QStringLiteral(".cache/thumbnails/large/a.png")), 60'000'000);
    const QList<CleanableItem> items = scan(home.file(QStringLiteral(".cache")), logs);
    // All three folders have the same allocated size, yet Corvane does not appear, not even in a
    // summed row. rclone is listed but cannot be chosen.
    QCOMPARE(ids(items), (QStringList{QStringLiteral("cache-rclone"), QStringLiteral("cache-thumbnails")}));
    QVERIFY(items[0].isProtected && !items[0].isSelected);
    // Even when the app's own cache folder is handed over as a selected, unprotected item,
    // cleaning must refuse it and count a failure.
    const CleanResult own = SystemModel::moveContentsToTrash(
        {{QStringLiteral("cache-Corvane"), QStringLiteral("Corvane"), {}, home.file(QStringLiteral(".cache/Corvane")),
          60'000'000, false, true}});
    QCOMPARE(own.failedCount, 1);
    QVERIFY(QFileInfo::exists(home.file(QStringLiteral(".cache/Corvane/FileDownloads/movie.part"))));
}

void SystemPageTests::freeSpaceIsTheHubsOneReading()
{
    // The page, the status bar, the tray and the Drives page all show the
    // hub's reading of the home volume, refreshed on a worker.
    TempHome home;
    // The hub is declared before the view that refers to it, so the view is destroyed first. The
    // path given here is one the test never creates; the home volume must still be read.
    TelemetryHub hub(home.path() + QStringLiteral("/no-proc"));
    auto* model = new SystemModel;
    // Gives no size for any folder, so the scan lists nothing and the test depends only on the
    // capacity figures.
    model->setSizeFunction([](const QString&) { return std::optional<qint64>(); });
    SystemView view(hub, model);
    // The view becomes the owner and deletes the model with itself, which is why the model is made
    // with new and never deleted here.
    model->setParent(&view);
    QTRY_VERIFY_WITH_TIMEOUT(hub.homeStorage().has_value(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(model->storage(), hub.homeStorage(), 30000);
    // A scan takes the hub's reading as it stands: the same figures.
    model->scan(true);
    // Compared without waiting, so the scan must take over the hub's figures at once and not
    // publish a different reading of its own.
    QCOMPARE(model->storage(), hub.homeStorage());
    QTRY_VERIFY_WITH_TIMEOUT(!model->isScanning(), 60000);
}

void SystemPageTests::readOnlyMountGivesOneFailure()
{
    if (!g_privateMounts)
        QSKIP(qPrintable(QStringLiteral("Needs a private mount namespace as root: ") + g_privateMountsWhy));
    TempHome home;
    const QString caches = home.file(QStringLiteral(".cache"));
    allocate(caches + QStringLiteral("/writable/blob"), 60'000'000);
    allocate(caches + QStringLiteral("/frozen/blob"), 70'000'000);
    const QString frozen = caches + QStringLiteral("/frozen");
    // Binding the folder onto itself makes it a mount point of its own. Only then can the next
    // command turn just this folder read-only while its neighbour stays writable.
    QVERIFY(run(QStringLiteral("/usr/bin/mount"), {QStringLiteral("--bind"), frozen, frozen}));
    QVERIFY(run(QStringLiteral("/usr/bin/mount"),
                {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), frozen}));
    // Declared after the temporary home and before the view, so on leaving the test the view goes
    // first, then the mount, and the home is removed last with no read-only folder left in it.
    auto unmount = qScopeGuard([&] { run(QStringLiteral("/usr/bin/umount"), {frozen}); });

    auto* model = new SystemModel;
    TelemetryHub hub;
    SystemView view(hub, model);
    model->setParent(&view);
    view.resize(1100, 800);
    view.show();
    // Nothing here calls scan: the page starts it. The item count is part of the condition because
    // isScanning is also false before the scan begins.
    QTRY_VERIFY_WITH_TIMEOUT(!model->isScanning() && model->items().size() == 2, 60000);
    // The larger frozen folder sorts first, so the writable one is at index 1. Its measured size
    // is kept because cleaning leads to a new list.
    const qint64 writableSize = model->items().at(1).sizeBytes;
    QCOMPARE(model->items().at(1).id, QStringLiteral("cache-writable"));
    model->cleanSelected();
    QTRY_VERIFY_WITH_TIMEOUT(model->cleanResult().has_value(), 60000);
    QCOMPARE(model->cleanResult()->cleanedCount, 1);
    QCOMPARE(model->cleanResult()->failedCount, 1);
    QCOMPARE(model->cleanResult()->freedBytes, writableSize);
    QVERIFY(QFileInfo::exists(frozen + QStringLiteral("/blob")));
    QWidget* summary = view.findChild<QWidget*>(QStringLiteral("cleanResult"));
    QVERIFY(summary);
    QStringList texts;
    for (QLabel* label : summary->findChildren<QLabel*>())
        texts.append(label->text());
    // Built with the formatter from the app and the size of the writable cache alone, so the
    // frozen 70,000,000 bytes must not appear in the sum.
    const QString note = QStringLiteral("Freed %1 \u2014 in the Trash until you empty it.").arg(QORFormat::bytes(writableSize));
    QVERIFY2(texts.contains(note), qPrintable(texts.join(QLatin1Char('|'))));
}

void SystemPageTests::pageShowsListSelectionAndResult()
{
    TempHome home;
    const QString caches = home.file(QStringLiteral(".cache"));
    for (const char* name : {"alpha", "beta", "CloudKit"})
        makeFolder(caches + QLatin1Char('/') + QString::fromLatin1(name));
    auto* model = new SystemModel;
    // alpha and beta add up to 1,800,000,000 bytes, the 1.8 GB expected in the button title.
    // CloudKit is protected and adds nothing.
    model->setSizeFunction([](const QString& folder) -> std::optional<qint64> {
        const QString name = QFileInfo(folder).fileName();
        if (name == QLatin1String("alpha"))
            return 1'500'000'000;
        if (name == QLatin1String("beta"))
            return 300'000'000;
        if (name == QLatin1String("CloudKit"))
            return 3'000'000;
        return std::nullopt;
    });
    TelemetryHub hub;
    SystemView view(hub, model);
    model->setParent(&view);
    view.resize(1100, 800);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(!model->isScanning() && model->items().size() == 3, 30000);
    QCOMPARE(view.cleanButtonTitle(), QStringLiteral("Clean selected \u00B7 ~1.8 GB"));

    const auto buttons = view.findChildren<QORButton*>();
    QORButton* clean = nullptr;
    for (QORButton* b : buttons) {
        // Matches the beginning only, because the size after it changes with the selection. The
        // pointer found here is used again after the title has changed.
        if (b->text().startsWith(QStringLiteral("Clean selected")))
            clean = b;
    }
    QVERIFY(clean && clean->isEnabled());

    // Untick both: "Clean selected", disabled; a protected row does not react.
    const auto checks = view.findChildren<QToolButton*>();
    // One tick box for each row, the protected one included. This also requires that the page
    // contains no other QToolButton.
    QCOMPARE(checks.size(), 3);
    for (QToolButton* check : checks) {
        if (check->accessibleName() == QLatin1String("CloudKit")) {
            QVERIFY(!check->isEnabled());
            continue;
        }
        // Both rows start out selected, so one click on each clears the selection.
        QTest::mouseClick(check, Qt::LeftButton);
    }
    QCOMPARE(model->selectedItems().size(), 0);
    QCOMPARE(view.cleanButtonTitle(), QStringLiteral("Clean selected"));
    QVERIFY(!clean->isEnabled());
    // Calls the model directly, past the disabled tick box, to show that the model itself refuses
    // to select a protected item.
    model->toggleSelection(QStringLiteral("cache-CloudKit"));
    QCOMPARE(model->selectedBytes(), qint64(0));

    const QString shot = home.path() + QStringLiteral("/system-page.png");
    QVERIFY(view.grab().save(shot));
    qInfo("page rendered to %s", qPrintable(shot));
}

// Small caches are listed for their size only: with nothing else, the page
// offers no clean button that could never be used, and says why.
void SystemPageTests::onlySmallCachesOfferNothingToClean()
{
    TempHome home;
    auto* model = new SystemModel;
    model->setSizeFunction([](const QString&) -> std::optional<qint64> { return std::nullopt; });
    TelemetryHub hub;
    SystemView view(hub, model);
    model->setParent(&view);
    view.resize(1100, 800);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(!model->isScanning(), 30000);
    model->setItems({{QStringLiteral("other-caches"), QStringLiteral("Other app caches (small)"),
                      QStringLiteral("many small folders"), home.path(), 12'288, true, false}});
    QORButton* clean = nullptr;
    for (QORButton* b : view.findChildren<QORButton*>()) {
        if (b->text().startsWith(QStringLiteral("Clean selected")))
            clean = b;
    }
    QVERIFY(clean);
    // isVisibleTo asks whether the button itself is hidden within the page, whatever the state of
    // the window around it.
    QTRY_VERIFY(!clean->isVisibleTo(&view));
    QStringList texts;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        // Hidden labels are left out, since one of them could hold the text without the user
        // seeing it.
        if (label->isVisibleTo(&view))
            texts << label->text();
    }
    QVERIFY2(texts.contains(QStringLiteral("Nothing here is large enough to clean yet; small caches are only listed.")),
             qPrintable(texts.join(QLatin1Char('|'))));
    // With a folder that can be cleaned, the button is back.
    model->setItems({{QStringLiteral("user-logs"), QStringLiteral("User logs"), QStringLiteral("logs"), home.path(),
                      60'000'000, false, true}});
    // The same button object is checked again, so the page has to show it once more and not build
    // a new one.
    QTRY_VERIFY(clean->isVisibleTo(&view));
}

void SystemPageTests::paletteCleanCachesLandsOnTheCleaner()
{
    const auto results = PaletteEntry::filter(PaletteEntry::all(), QStringLiteral("Clean caches"));
    QVERIFY(!results.isEmpty());
    QCOMPARE(results.first().workspaceID, QStringLiteral("system"));
    // A result without a segment becomes an empty string and fails the comparison, instead of an
    // empty optional being read.
    QCOMPARE(results.first().segmentID.value_or(QString()), QStringLiteral("system.main"));
}

int main(int argc, char** argv)
{
    // A private mount namespace for the read-only bind mount, taken before
    // any thread exists; mounts made here never reach the rest of the system.
    if (::geteuid() != 0) {
        // Each failed step only records its reason and the program goes on, so the other tests
        // still run without root.
        g_privateMountsWhy = QStringLiteral("not running as root.");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        g_privateMountsWhy = QStringLiteral("unshare(CLONE_NEWNS) failed: %1.").arg(QString::fromLocal8Bit(strerror(errno)));
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_privateMountsWhy = QStringLiteral("making mounts private failed: %1.").arg(QString::fromLocal8Bit(strerror(errno)));
    } else {
        // Both steps are needed: unshare gives the process its own copy of the mount table, but
        // where "/" is shared, mounts would still spread to the original one until the recursive
        // MS_PRIVATE call cuts that tie.
        g_privateMounts = true;
    }
    QApplication app(argc, argv);
    SystemPageTests tests;
    // qExec returns the number of failed tests, so the exit code is 0 only when none failed; a
    // skipped test does not count as a failure.
    return QTest::qExec(&tests, argc, argv);
}

#include "SystemPageTests.moc"
