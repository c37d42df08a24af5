/*
 * Checks the operating system layer: folders, the settings store, JSON forms, file writes and
 * renames, the startup heap, process status parsing, the single-window lock with its socket, and
 * host addresses. The executable is also its own second process: `startChild` sets OSTESTS_CHILD,
 * `main` sees it and runs `runChildMode` instead of the tests, and the parent judges the child by
 * its exit code and output. Socket questions that expect an answer block, so they run on worker
 * threads while the test thread keeps its event loop turning for the holder.
 */
#include "OS/Files.h"
#include "OS/HostAddress.h"
#include "OS/JsonCodec.h"
#include "OS/Paths.h"
#include "OS/ProcStat.h"
#include "OS/RawEnum.h"
#include "OS/SingleInstance.h"
#include "OS/StartupHeap.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHostAddress>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

using ShowAnswer = os::SingleInstance::ShowAnswer;

// The test executable doubles as a second process for the cross-process cases.
static int runChildMode(const QByteArray& mode)
{
    // Argument 0 is the executable, so a mode's own arguments start at 1: the file and the key
    // prefix for write-keys, the lock file for hold-lock.
    const QStringList args = QCoreApplication::arguments();
    if (mode == "write-keys") {
        // Forty separate writes give two such children many chances to interleave. A store that
        // wrote back a stale copy of the file would drop the other child's keys.
        os::UserDefaults defaults(args.at(1));
        const QString prefix = args.at(2);
        for (int i = 0; i < 40; ++i)
            defaults.set(prefix + QString::number(i), i);
        return 0;
    }
    if (mode == "hold-lock") {
        os::SingleInstance instance(args.at(1));
        // Exit code 2 tells a refused lock apart from an unknown mode, which ends with 3.
        if (!instance.acquire())
            return 2;
        // The parent waits for this line before it looks at the lock. Standard output is a pipe
        // there and would be buffered, so without the flush the line would stay in this process
        // during the sleep.
        std::fputs("locked\n", stdout);
        std::fflush(stdout);
        // The parent kills this process long before the time is up; the limit just keeps a
        // forgotten child from staying around.
        QThread::sleep(30);
        return 0;
    }
    if (mode == "startup-heap") {
        const auto fail = [](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            return 1;
        };
        const auto reserved = os::StartupHeap::reserve(1 << 20);
        // Up to 64 KiB of the megabyte may be lost, so at least 1048576 - 65536 = 983040 bytes
        // must be there. The order of the ends is tested first, because an unsigned difference of
        // swapped ends would wrap to a huge length and pass.
        if (reserved.end() <= reserved.begin() || reserved.end() - reserved.begin() < (1u << 20) - (64u << 10))
            return fail("nothing or too little reserved");
        // Held once: a second reserve gets nothing until the first is released.
        if (os::StartupHeap::reserve(1 << 20).end() != 0)
            return fail("reserved twice");
        // Mapped in from another thread, every page is there before this
        // thread touches any.
        std::thread([reserved] { reserved.mapIn(); }).join();
        const auto length = reserved.end() - reserved.begin();
        // mincore fills one byte per page: with 4096-byte pages, a length of 983040 needs 240
        // entries. The division rounds down, so it counts on a reserve of whole pages.
        std::vector<unsigned char> resident(length / std::uintptr_t(::sysconf(_SC_PAGESIZE)));
        // mincore fails unless the start lies on a page boundary. Only the lowest bit of each byte
        // says that the page is in memory; the others carry no promise, hence the mask.
        if (::mincore(reinterpret_cast<void*>(reserved.begin()), length, resident.data()) != 0 ||
            !std::all_of(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; }))
            return fail("pages not mapped in");
        // This thread's next sizeable allocation is cut from the reserve (which
        // starts at the first whole page of the free stretch).
        void* block = std::malloc(100 << 10);
        // A block that starts less than a page before the reserve still counts: with 4096-byte
        // pages, 4095 bytes before is accepted and 4096 is not. Comparing with `begin` first keeps
        // the unsigned subtraction from wrapping.
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (at >= reserved.end() ||
            (at < reserved.begin() && reserved.begin() - at >= std::uintptr_t(::sysconf(_SC_PAGESIZE))))
            return fail("allocation outside the reserve");
        // Writing the whole block shows that the memory can really be used, and not just that its
        // address looks right.
        std::memset(block, 1, 100 << 10);
        std::free(block);
        os::StartupHeap::release();
        // This can succeed only if `release` gave up the first hold, since a second reserve was
        // refused while it lasted.
        const auto again = os::StartupHeap::reserve(256 << 10);
        if (again.end() <= again.begin())
            return fail("not released");
        os::StartupHeap::release();
        return 0;
    }
    return 3;
}

// Starts this executable in one of the child modes above.
static void startChild(QProcess& child, const char* mode, const QStringList& arguments = {})
{
    // Starts from the parent's current environment, so variables a test has changed with qputenv
    // reach the child as well.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSTESTS_CHILD"), QString::fromLatin1(mode));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), arguments);
}

enum class Fruit { apple, pear };
// Every enumerator needs a row here, as the table is the source of the names.
// `rawValuesMatchExactly` expects two cases.
template <>
struct os::RawEnum<Fruit> {
    static constexpr std::pair<Fruit, std::string_view> table[] = {{Fruit::apple, "apple"}, {Fruit::pear, "pear"}};
};

// QTest runs the private slots one by one. A slot ending in _data fills a table, and the slot of
// the same name without that ending then runs once for each row.
class OSTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pathsFollowXdgVariables()
    {
        TempHome home;
        QCOMPARE(os::Paths::applicationSupport(), home.home() + "/.local/share/Corvane");
        QCOMPARE(os::Paths::logs(), home.home() + "/.local/state/Corvane");
        QCOMPARE(os::Paths::toolsFolder(), home.home() + "/.local/share/Corvane/bin");
        qputenv("XDG_DATA_HOME", "relative/path"); // invalid by the XDG rules: ignored
        QCOMPARE(os::Paths::applicationSupport(), home.home() + "/.local/share/Corvane");
        const QString tmp = os::Paths::temporary();
        QVERIFY(QFileInfo(tmp).isDir());
        // Qt keeps permissions as hex digits: 0x0070 is the group and 0x0007 is everyone else.
        // Nothing may be left under 0x0077, so only the owner can enter.
        QCOMPARE(QFile::permissions(tmp) & 0x0077, QFileDevice::Permissions());
    }

    // The private folder is used only when it is ours, a real folder and 0700;
    // anything else (made first by someone else, a link) gives a fresh one.
    void privateFolderIsNeverSomeoneElses()
    {
        TempHome home;
        const QString runtime = home.file("run");
        QVERIFY(QDir().mkpath(runtime));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        const QString usual = runtime + "/corvane";
        const QByteArray usualName = QFile::encodeName(usual);
        // lstat looks at the entry itself, so a link fails the folder test even when its target
        // would pass. The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must
        // be exactly 0700.
        const auto isPrivate = [](const QString& path) {
            struct stat info {};
            return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
                   info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
        };

        // Ours but too open: tightened and used.
        QVERIFY(QDir().mkpath(usual));
        ::chmod(usualName.constData(), 0755);
        QCOMPARE(os::Paths::temporary(), usual);
        QVERIFY(isPrivate(usual));

        // A link to a folder someone prepared: not followed.
        QVERIFY(QDir(usual).removeRecursively());
        const QString elsewhere = home.file("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
        // The target is ours and has mode 0700, so being a link is the one reason left to refuse
        // it.
        QVERIFY(QFile::link(elsewhere, usual));
        const QString instead = os::Paths::temporary();
        // Comparing the text alone would miss another path that leads to the same folder, so the
        // resolved path is compared too.
        QVERIFY2(instead != usual && QFileInfo(instead).canonicalFilePath() != elsewhere, qPrintable(instead));
        QVERIFY(isPrivate(instead));

        // Another user's folder: not used (needs root to make one).
        if (::geteuid() == 0) {
            // This removes the link and not the folder it points to, which frees the name for a
            // real folder.
            QVERIFY(QFile::remove(usual));
            QVERIFY(QDir().mkpath(usual));
            ::chmod(usualName.constData(), 0700);
            // The folder is real and its mode is 0700, so the owner is the only thing wrong with
            // it.
            QCOMPARE(::chown(usualName.constData(), 65534, 65534), 0);
            const QString fresh = os::Paths::temporary();
            QVERIFY(fresh != usual);
            QVERIFY(isPrivate(fresh));
        }
        QDir(instead).removeRecursively();
    }

    // The lock folder is the user's, the same in every session: it never
    // follows XDG_RUNTIME_DIR (a test build takes the test's own folder).
    void lockFolderIsFoundFromTheUser()
    {
        TempHome home;
        // Read at the start, because the variable is removed further down.
        const QString forTest = qEnvironmentVariable("CORVANE_TEST_LOCK_FOLDER");
        QCOMPARE(os::Paths::locks(), forTest);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.file("elsewhere")));
        QCOMPARE(os::Paths::locks(), forTest);
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(os::Paths::locks(), forTest);

        // Without the test's folder: /run/user/<uid>/corvane where the system
        // made that folder for this user, else /tmp/corvane-<uid>.
        qunsetenv("CORVANE_TEST_LOCK_FOLDER");
        const QString session = QStringLiteral("/run/user/%1").arg(::geteuid());
        struct stat info {};
        // The same three conditions that make the session folder usable: it exists, is a real
        // folder and belongs to this user. The expected path is worked out from the system, so the
        // test holds both with and without a login session.
        const bool ours = ::lstat(QFile::encodeName(session).constData(), &info) == 0 && S_ISDIR(info.st_mode)
                          && info.st_uid == ::geteuid();
        const QString expected = ours ? session + "/corvane" : QStringLiteral("/tmp/corvane-%1").arg(::geteuid());
        // A folder that does not exist and an empty value: neither may change the answer.
        for (const char* runtime : {"/nonexistent", ""}) {
            qputenv("XDG_RUNTIME_DIR", runtime);
            QCOMPARE(os::Paths::locks(), expected);
        }
        // By now `locks` must have made the folder as well as named it, with a mode that keeps
        // other users out.
        QVERIFY(::lstat(QFile::encodeName(expected).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }

    void defaultsKeepValueKinds()
    {
        TempHome home;
        const QString path = home.file("d.json");
        const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
        {
            // The inner scope ends this store before the next one opens, so the values below have
            // to come from the file.
            os::UserDefaults d(path);
            d.set("b", true);
            d.set("i", qint64(42));
            d.set("x", 2.5);
            d.set("s", QStringLiteral("yes"));
            // The length is given because the data starts with a zero byte; taken as a C string it
            // would be empty.
            d.set("data", QByteArray("\x00\x01zz", 4));
            d.set("date", when);
            d.set("list", QStringList{"a", "b"});
            d.set("mixed", QVariantList{1, "two"});
            d.set("dict", QVariantMap{{"k", true}});
        }
        os::UserDefaults d(path); // a fresh reader sees the same kinds
        QCOMPARE(d.boolValue("b"), std::optional<bool>(true));
        QCOMPARE(d.integerValue("i"), std::optional<qint64>(42));
        QCOMPARE(d.doubleValue("x"), std::optional<double>(2.5));
        QCOMPARE(d.string("s"), std::optional<QString>("yes"));
        QCOMPARE(d.data("data"), std::optional<QByteArray>(QByteArray("\x00\x01zz", 4)));
        QCOMPARE(d.date("date"), std::optional<QDateTime>(when));
        QCOMPARE(d.stringArray("list"), std::optional<QStringList>(QStringList{"a", "b"}));
        // One number among the strings makes the whole list unfit: the 1 is neither turned into
        // "1" nor left out.
        QVERIFY(!d.stringArray("mixed"));
        QCOMPARE(d.dictionary("dict")->value("k").toBool(), true);
        // Wrong kinds read as absent.
        QVERIFY(!d.boolValue("s"));
        // Kinds are not converted: true is not read as the text "true", and "yes" counts neither
        // as a truth value nor as data.
        QVERIFY(!d.string("b"));
        QVERIFY(!d.data("s"));
        QVERIFY(!d.integerValue("s"));
        d.remove("s");
        QVERIFY(!d.contains("s"));
    }

    void defaultsSeeOtherWritersAndKeepUnreadableFile()
    {
        TempHome home;
        const QString path = home.file("d.json");
        // Two stores on one file in the same process. Neither is told of the other's writes, so
        // each has to notice them when it is asked.
        os::UserDefaults a(path), b(path);
        a.set("one", 1);
        QCOMPARE(b.integerValue("one"), std::optional<qint64>(1));
        b.set("two", 2);
        QCOMPARE(a.keys(), QStringList({"one", "two"}));

        home.write("bad.json", "{not json");
        os::UserDefaults bad(home.file("bad.json"));
        QVERIFY(!bad.contains("x"));
        // The write succeeds even though the old content could not be parsed, and that content
        // must then be found in exactly one copy beside the file.
        QVERIFY(bad.set("x", 1));
        const QStringList aside = QDir(home.home()).entryList({"bad.json.unreadable-*"});
        QCOMPARE(aside.size(), 1);
    }

    void unreadableDefaultsAreKeptAndToldBeforeAnyWrite()
    {
        // A settings file cut off mid-way: its copy is kept as soon as it is
        // read, so the user can be told where it is before anything writes.
        TempHome home;
        // The text stops inside a key, so no part of it is valid JSON. Even "policyAccepted",
        // which is complete, must read as absent.
        const QByteArray cut = "{\n  \"policyAccepted\": true,\n  \"qorBackupJobs\": {\"$da";
        const QString path = home.write("cut/defaults.json", cut);
        os::UserDefaults first(path);
        QVERIFY(!first.contains("policyAccepted"));
        const auto copy = first.unreadableFileCopy();
        QVERIFY(copy && !copy->isEmpty());
        QVERIFY(QFileInfo(*copy).fileName().startsWith("defaults.json.unreadable-"));
        QFile kept(*copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The copy has to match byte for byte, since it is all the user has left to recover the
        // settings from.
        QCOMPARE(kept.readAll(), cut);
        // Read again (another process, a later start): the same copy, not a second one.
        os::UserDefaults second(path);
        // The second store must find the earlier copy and give its path, or every start would add
        // another one.
        QCOMPARE(second.unreadableFileCopy(), copy);
        QVERIFY(second.set("x", 1));
        QCOMPARE(QDir(home.file("cut")).entryList({"defaults.json.unreadable-*"}).size(), 1);
        QCOMPARE(second.unreadableFileCopy(), copy); // still told for the life of the store
        // The write above replaced the file with valid JSON, so a new store has nothing to tell,
        // while `second` still names the copy it met.
        QVERIFY(!os::UserDefaults(path).unreadableFileCopy()); // the file is readable again
        // A file that reads is not told.
        QVERIFY(!os::UserDefaults(home.file("fresh.json")).unreadableFileCopy());
    }

    void twoProcessesWritingKeepBothKeys()
    {
        TempHome home;
        const QString path = home.file("shared.json");
        QProcess p1, p2;
        // Both children are started before either is waited for, so that their writes overlap.
        startChild(p1, "write-keys", {path, "first."});
        startChild(p2, "write-keys", {path, "second."});
        QVERIFY(p1.waitForFinished(30000) && p2.waitForFinished(30000));
        QCOMPARE(p1.exitCode(), 0);
        QCOMPARE(p2.exitCode(), 0);
        os::UserDefaults d(path);
        // Two prefixes with 40 numbers each make 80 different keys. Fewer would mean that one
        // process wrote over the other's changes.
        QCOMPARE(d.keys().size(), 80);
    }

    // Writes asked for with setSoon return at once, are read back at once,
    // and land together once the file's lock is free again.
    void backgroundWritesWaitForTheLockWithoutHoldingTheCaller()
    {
        TempHome home;
        const QString path = home.file("d.json");
        os::UserDefaults d(path);
        QVERIFY(d.set("kept", 1));
        // This is the lock the store takes for its own writes; holding it here keeps the
        // background writer waiting until the test lets go.
        QLockFile held(path + ".lock");
        QVERIFY(held.tryLock(0));

        QList<bool> results;
        // Declared after `results`, so it is destroyed first, and no callback can reach a list
        // that is gone.
        QObject context;
        for (int i = 0; i < 50; ++i)
            d.setSoon("moved", i, &context, [&results](bool written) { results.append(written); });
        d.setSoon("segment", QStringLiteral("convert"), &context, [&results](bool written) { results.append(written); });
        d.removeSoon("kept");
        // Read back in this process while the writer waits for the lock.
        QCOMPARE(d.integerValue("moved"), std::optional<qint64>(49));
        QCOMPARE(d.string("segment"), std::optional<QString>("convert"));
        QVERIFY(!d.contains("kept"));
        QCOMPARE(d.keys(), QStringList({"moved", "segment"}));
        // A second store knows only the file, and the file cannot have changed while the lock is
        // held. The pending values belong to `d` alone.
        QVERIFY(!os::UserDefaults(path).contains("moved"));

        held.unlock();
        QVERIFY(d.waitForPendingWrites());
        os::UserDefaults fresh(path);
        QCOMPARE(fresh.integerValue("moved"), std::optional<qint64>(49));
        QCOMPARE(fresh.string("segment"), std::optional<QString>("convert"));
        QVERIFY(!fresh.contains("kept"));
        // 50 writes of "moved" and one of "segment" make 51 answers; the removal was given no
        // callback. A value that a later one replaced is still reported. The answers arrive
        // through the event loop, hence the retrying check.
        QTRY_COMPARE(results.size(), 51);
        QVERIFY(!results.contains(false));
    }

    // A write that cannot land says so to its caller, keeps the value for
    // this process and lands with the next write that can.
    void failedBackgroundWriteIsToldAndTriedAgain()
    {
        TempHome home;
        const QString path = home.file("d.json");
        QVERIFY(QDir().mkpath(path)); // a folder where the file should be: nothing can replace it
        os::UserDefaults d(path);
        QObject context;
        std::optional<bool> result;
        d.setSoon("frame", QStringLiteral("1 2 3 4"), &context, [&result](bool written) { result = written; });
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, false);
        // False here means that the wait is over but something has still not landed.
        QVERIFY(!d.waitForPendingWrites());
        QCOMPARE(d.string("frame"), std::optional<QString>("1 2 3 4"));

        // A caller that is gone by then hears nothing.
        bool heard = false;
        {
            QObject gone;
            // `gone` is destroyed at the closing brace, before the event loop runs again, so an
            // answer already on its way has nobody to reach.
            d.setSoon("other", 1, &gone, [&heard](bool) { heard = true; });
        }
        d.waitForPendingWrites();
        // Delivers whatever is still queued, so that a callback that survived its context would be
        // seen here.
        QCoreApplication::processEvents();
        QVERIFY(!heard);

        QVERIFY(QDir(path).removeRecursively());
        // Cleared first, or the retrying check below would pass at once on the old false.
        result.reset();
        d.setSoon("third", true, &context, [&result](bool written) { result = written; });
        QTRY_VERIFY(result.has_value());
        QVERIFY(*result);
        os::UserDefaults fresh(path);
        QCOMPARE(fresh.string("frame"), std::optional<QString>("1 2 3 4"));
        // The context decides who is told, not whether the value is kept: this one lands although
        // its caller is long gone.
        QCOMPARE(fresh.integerValue("other"), std::optional<qint64>(1));
        QCOMPARE(fresh.boolValue("third"), std::optional<bool>(true));
    }

    void namedSuites()
    {
        TempHome home;
        // A refused name gives an empty result and no store. The second name would lead out of the
        // suites folder if it were used as a path.
        QVERIFY(!os::UserDefaults::suite(""));
        QVERIFY(!os::UserDefaults::suite("../escape"));
        QVERIFY(!os::UserDefaults::suite("org.corvane.Corvane"));
        auto suite = os::UserDefaults::suite("org.example.Other");
        QVERIFY(suite);
        QVERIFY(suite->filePath().startsWith(home.home() + "/.config/Corvane/suites/"));
    }

    void jsonDatesAndIdentifiers()
    {
        const QDateTime ref(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        // A date is stored as seconds since the start of 2001 in UTC, with fractions: one day and
        // 500 ms later is 86400.5.
        QCOMPARE(os::json::encodeDate(ref), 0.0);
        QCOMPARE(os::json::encodeDate(ref.addSecs(86400).addMSecs(500)), 86400.5);
        // Dates before the reference are negative. 2000 was a leap year, so its first day lies 366
        // * 86400 = 31622400 seconds earlier.
        QCOMPARE(os::json::decodeDate(-31622400), QDateTime(QDate(2000, 1, 1), QTime(0, 0), QTimeZone::utc()));

        const QUuid id = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}"));
        // Identifiers are written in capitals without braces, and small letters are accepted when
        // reading.
        QCOMPARE(os::json::encodeUuid(id), QStringLiteral("6F9619FF-8B86-D011-B42D-00CF4FC964FF"));
        QCOMPARE(os::json::decodeUuid("6f9619ff-8b86-d011-b42d-00cf4fc964ff"), std::optional<QUuid>(id));
        // QUuid itself reads the form with braces, so the decoder has to check the shape of the
        // text before it relies on Qt.
        QVERIFY(!os::json::decodeUuid("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}"));
        QVERIFY(!os::json::decodeUuid("6f9619ff8b86d011b42d00cf4fc964ff"));
    }

    void jsonRecordForm()
    {
        // The keys are out of alphabetical order on purpose, so that sorted and unsorted output
        // differ. 12.0 must come out as 12, while 2.5 keeps its fraction.
        os::json::Json j = {{"zeta", "a/b"}, {"alpha", 12.0}, {"mid", {1, 2.5}}, {"empty", os::json::Json::array()}};
        QCOMPARE(QString::fromStdString(os::json::dump(j, {.pretty = true, .sortedKeys = true})),
                 QStringLiteral("{\n  \"alpha\" : 12,\n  \"empty\" : [],\n  \"mid\" : [\n    1,\n    2.5\n  ],\n"
                                "  \"zeta\" : \"a\\/b\"\n}"));
        // Without sorting, the keys stay in the order they were put in, with "zeta" first. Slashes
        // are escaped unless that is turned off, as the output above shows.
        QCOMPARE(QString::fromStdString(os::json::dump(j, {.escapeSlashes = false})),
                 QStringLiteral("{\"zeta\":\"a/b\",\"alpha\":12,\"mid\":[1,2.5],\"empty\":[]}"));
        // Broken text gives an empty result, not an exception.
        QVERIFY(!os::json::parse("{"));
    }

    void rawValuesMatchExactly()
    {
        QCOMPARE(os::rawValue(Fruit::pear), QStringLiteral("pear"));
        QCOMPARE(os::fromRawValue<Fruit>(u"apple"), std::optional<Fruit>(Fruit::apple));
        QVERIFY(!os::fromRawValue<Fruit>(u"Apple"));
        QCOMPARE(os::allCases<Fruit>().size(), std::size_t(2));
    }

    void uniqueFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("result");
        QTest::newRow("free") << "report.pdf" << QStringList{"other.pdf"} << "report.pdf";
        // Numbers start at 2 and go up until a name is free: with report-2.pdf taken as well, the
        // answer is report-3.pdf.
        QTest::newRow("third") << "report.pdf" << QStringList{"report.pdf", "report-2.pdf"} << "report-3.pdf";
        // Only the last extension is set apart, so the number lands before ".gz" and not before
        // ".tar".
        QTest::newRow("double extension") << "archive.tar.gz" << QStringList{"archive.tar.gz"} << "archive.tar-2.gz";
        QTest::newRow("no extension") << "README" << QStringList{"README"} << "README-2";
        // A dot at the very start belongs to the name and begins no extension, so the number goes
        // to the end.
        QTest::newRow("leading dot") << ".profile" << QStringList{".profile"} << ".profile-2";
        // The set is compared letter by letter, so "a.txt" does not take "A.txt" and the name
        // comes back unchanged.
        QTest::newRow("case matters") << "A.txt" << QStringList{"a.txt"} << "A.txt";
        // The extension after the last dot is empty, and the dot is dropped when the number is
        // added.
        QTest::newRow("trailing dot") << "notes." << QStringList{"notes."} << "notes-2";
    }

    void uniqueFilename()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, result);
        QCOMPARE(os::Files::uniqueFilename(name, QSet<QString>(taken.cbegin(), taken.cend())), result);
    }

    void exclusiveRenameNeverReplaces()
    {
        TempHome home;
        const QString a = home.write("a.txt", "A"), b = home.write("b.txt", "B");
        const auto refused = os::Files::exclusiveRename(a, b);
        QVERIFY(!refused);
        QCOMPARE(refused.error(), EEXIST);
        QFile fb(b);
        QVERIFY(fb.open(QIODevice::ReadOnly));
        // An error alone would not prove much: the target's old bytes must still be there after
        // the refusal.
        QCOMPARE(fb.readAll(), QByteArray("B"));
        QVERIFY(os::Files::exclusiveRename(a, home.file("c.txt")));
        QVERIFY(!QFile::exists(a));
        // The folder "deep" does not exist yet, and this write makes it. `writeExclusively` does
        // not: see `exclusiveWritesNeverReplace`.
        QVERIFY(os::Files::writeAtomically(home.file("deep/x.txt"), "x", 0600));
        QCOMPARE(QFile::permissions(home.file("deep/x.txt")) & 0x0077, QFileDevice::Permissions());
    }

    void startupHeapIsMappedInAheadAndServesThisThread()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The address sanitizer's allocator keeps no heap of the C library's to reserve.");
#endif
        // In a process of its own: the heap as fresh as at a program's start.
        QProcess child;
        startChild(child, "startup-heap");
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // Compared before the exit code, so a failing child shows its own sentence in the test
        // output and not just a number.
        QCOMPARE(child.readAllStandardError().trimmed(), QByteArray());
        QCOMPARE(child.exitCode(), 0);
    }

    void procStatCountsFieldsFromTheLastBracket()
    {
        // A name may hold spaces and brackets; field 22 is the start time.
        const QByteArray line = "42 (a (b) c) S 1 1 1 0 -1 2097152 0 0 0 0 7 5 0 0 20 0 1 0 9876 1000 100\n";
        // Cutting at the first closing bracket would end the name after "b" and shift every later
        // field. CPU time is the sum of fields 14 and 15, here 7 + 5 = 12.
        const auto stat = os::ProcStat::parse(line);
        QVERIFY(stat);
        QCOMPARE(stat->comm, QStringLiteral("a (b) c"));
        QCOMPARE(stat->flags, quint64(2097152));
        QCOMPARE(stat->cpuTicks, quint64(12));
        QCOMPARE(stat->startTicks, quint64(9876));
        // This line stops at field 15, before the start time, and the next one has no brackets
        // around the name. Both are refused as a whole and not read in part.
        QVERIFY(!os::ProcStat::parse("42 (name) S 1 1 1 0 -1 0 0 0 0 0 7 5\n"));
        QVERIFY(!os::ProcStat::parse("42 name S 1 1 1 0 -1 0 0 0 0 0 7 5 0 0 20 0 1 0 9876 1000 100\n"));
    }

    void exclusiveWritesNeverReplace()
    {
        TempHome home;
        const QString taken = home.write("out/taken.png", "old");
        const auto refused = os::Files::writeExclusively(taken, "new");
        QVERIFY(!refused);
        QCOMPARE(refused.error(), EEXIST);
        QFile old(taken);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        QVERIFY(os::Files::writeExclusively(home.file("out/fresh.png"), "fresh"));
        // The old file and the fresh one make two; hidden files are listed too, so a leftover
        // working file would raise the count.
        QCOMPARE(QDir(home.file("out")).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left
        // A missing folder is an error here and is not created, which the next check confirms.
        QCOMPARE(os::Files::writeExclusively(home.file("missing/x.png"), "x").error(), ENOENT);
        QVERIFY(!QFile::exists(home.file("missing")));
    }

    void privateWritesArePrivateFromTheFirstByte_data()
    {
        // A 0 asks for no mode: a file being replaced then passes its own mode on, and a new one
        // gets the usual default, 0666 without 022, which is 0644.
        QTest::addColumn<int>("permissions"); // asked of the write
        QTest::addColumn<int>("before");      // mode of the file replaced, 0 for none
        QTest::addColumn<int>("whileWritten");
        QTest::addColumn<int>("after");
        // Under umask 022.
        QTest::newRow("new private file") << 0600 << 0 << 0600 << 0600;
        QTest::newRow("replaced private file") << 0 << 0600 << 0600 << 0600;
        // The working file stays at 0600 even though the old file was open to others; the wider
        // mode comes back only with the finished file.
        QTest::newRow("replaced shared file") << 0 << 0644 << 0600 << 0644;
        QTest::newRow("new executable") << 0755 << 0 << 0600 << 0755;
        // The one row whose working file may be readable from the start, because the finished file
        // will have that same mode.
        QTest::newRow("new ordinary file") << 0 << 0 << 0644 << 0644;
    }

    void privateWritesArePrivateFromTheFirstByte()
    {
        // The clipboard history may hold passwords: no other user may read
        // its temporary file while the bytes go in.
        QFETCH(int, permissions);
        QFETCH(int, before);
        QFETCH(int, whileWritten);
        QFETCH(int, after);
        TempHome home;
        // The umask belongs to the whole process. The expected modes depend on it, and the guard
        // puts the old one back even when a check ends the test early.
        const mode_t oldMask = ::umask(022);
        const auto restore = qScopeGuard([oldMask] { ::umask(oldMask); });
        const QString folder = home.file("private");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/history.json");
        if (before != 0) {
            QVERIFY(os::Files::writeExclusively(path, "old"));
            // Sets the old file's mode directly, so the row does not depend on the mode
            // `writeExclusively` picks.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        }
        // Stays at -1 if the writer below never gets as far as reading the mode, and that matches
        // no row.
        int seen = -1;
        const auto written = os::Files::writeAtomicallyReporting(
            path,
            [&](QIODevice& out) {
                // Runs while the write is under way, when the working file lies beside the target
                // under a hidden name. Returning false from here makes the whole write fail, which
                // shows up in the check after it.
                const QStringList temporary = QDir(folder).entryList({".qor-*"}, QDir::Files | QDir::Hidden);
                if (temporary.size() != 1)
                    return false;
                struct stat info {};
                if (::stat(QFile::encodeName(folder + QLatin1Char('/') + temporary.first()).constData(), &info) != 0)
                    return false;
                seen = int(info.st_mode & 0777);
                return out.write("secret") == 6;
            },
            permissions);
        QVERIFY2(written, qPrintable(written ? QString() : written.error()));
        // Written in octal, so a failure shows 644 against 600 and not 420 against 384.
        QCOMPARE(QString::number(seen, 8), QString::number(whileWritten, 8));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(QString::number(info.st_mode & 0777, 8), QString::number(after, 8));
    }

    void singleInstanceSeesAnotherProcess()
    {
        TempHome home;
        const QString lock = home.file("window.lock");
        QVERIFY(!os::SingleInstance::isHeldByAnotherProcess(lock));
        {
            // The scope ends before the child starts, because the child could not take the lock
            // while this one held it.
            os::SingleInstance own(lock);
            QVERIFY(own.acquire());
            QVERIFY(!os::SingleInstance::isHeldByAnotherProcess(lock)); // our own lock does not count
        }
        QProcess holder;
        startChild(holder, "hold-lock", {lock});
        // The child prints only after it has the lock, so its first output means the lock is held.
        QVERIFY(holder.waitForReadyRead(10000));
        QVERIFY(os::SingleInstance::isHeldByAnotherProcess(lock));
        os::SingleInstance second(lock);
        QVERIFY(!second.acquire());
        // Killing gives the child no chance to remove its lock file, which is just the leftover
        // the last check needs.
        holder.kill();
        // Until the parent has collected the dead child, its process number still exists and the
        // lock could look held.
        holder.waitForFinished();
        // A lock left by a dead process is stale and no longer counts.
        QVERIFY(!os::SingleInstance::isHeldByAnotherProcess(lock));
    }

    void singleInstanceAnswersShowRequestsFromItsUserOnly()
    {
        TempHome home;
        const QString lock = home.file("window.lock");
        const QString socket = os::SingleInstance::socketPath(lock);
        QCOMPARE(socket, home.file("window.socket"));
        // Nobody listens: the question fails at once.
        QCOMPARE(os::SingleInstance::askHolderToShowWindow(lock, 5000), ShowAnswer::none);
        // A dead holder's socket is still there.
        {
            // Binding creates the socket's file, and closing does not remove it. A later connect
            // finds the file but nobody listening, as after a crash.
            const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, QFile::encodeName(socket).constData());
            QCOMPARE(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(dead);
        }
        QCOMPARE(os::SingleInstance::askHolderToShowWindow(lock, 5000), ShowAnswer::none);

        int shown = 0;
        {
            os::SingleInstance holder(lock);
            // Listening without the lock must be refused, or a second launch could take over the
            // socket of the real holder.
            QVERIFY(!holder.listenForShowRequests([&shown] { ++shown; })); // not without the lock
            QVERIFY(holder.acquire());
            QVERIFY(holder.listenForShowRequests([&shown] { ++shown; }));
            struct stat info{};
            QCOMPARE(::stat(QFile::encodeName(socket).constData(), &info), 0);
            QVERIFY(S_ISSOCK(info.st_mode));
            QCOMPARE(info.st_mode & 0077, 0u); // no other user may connect
            // The dead socket was replaced and no working name is left beside it. Sockets are
            // neither files nor folders to QDir, so they are listed only with the System filter.
            QCOMPARE(QDir(home.home()).entryList({QStringLiteral("window.socket*")}, QDir::System).size(), 1);

            // The asking side blocks, as a second launch does: it runs on a worker.
            QFuture<ShowAnswer> asked =
                QtConcurrent::run([lock] { return os::SingleInstance::askHolderToShowWindow(lock, 20000); });
            // The retrying check keeps this thread's event loop running, so the holder can answer
            // while the question blocks its worker.
            QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), 30000);
            QCOMPARE(asked.result(), ShowAnswer::shown);
            QCOMPARE(shown, 1);

            // Anything but the request is not answered and shows nothing,
            // nor does a line that never ends.
            for (const QByteArray& text : {QByteArray("hide\n"), QByteArray("show"), QByteArray(200, 'x')}) {
                // Speaks to the socket directly, since `askHolderToShowWindow` would send nothing
                // but a proper request.
                QFuture<QByteArray> answer = QtConcurrent::run([socket, text] {
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    std::strcpy(address.sun_path, QFile::encodeName(socket).constData());
                    QByteArray got;
                    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                        ::write(fd, text.constData(), size_t(text.size())) == text.size()) {
                        // "show" is 4 bytes without a line end, so the sending side is closed and
                        // the holder sees the text stop there. The 200-byte text keeps the
                        // connection open, so the holder has to give up on it by itself.
                        if (!text.endsWith('\n') && text.size() < 64)
                            ::shutdown(fd, SHUT_WR);
                        char buffer[64];
                        ssize_t n = 0;
                        // The loop ends when the holder closes the connection, so an empty result
                        // means that it hung up without a word.
                        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                            got.append(buffer, n);
                    }
                    ::close(fd);
                    return got;
                });
                QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 30000);
                QCOMPARE(answer.result(), QByteArray());
            }
            QCOMPARE(shown, 1);
            // A later handler takes over.
            QVERIFY(holder.listenForShowRequests([&shown] { shown += 10; }));
            asked = QtConcurrent::run([lock] { return os::SingleInstance::askHolderToShowWindow(lock, 20000); });
            QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), 30000);
            QCOMPARE(asked.result(), ShowAnswer::shown);
            // The new handler adds 10 to the 1 from before. 12 would mean that the old one had run
            // as well.
            QCOMPARE(shown, 11);
        }
        // The holder takes its socket with it.
        QVERIFY(!QFileInfo::exists(socket));
    }

    // A launch that asks while the window is still starting is held until
    // the window can be shown, and only then hears "shown"; a launch from
    // another session hears at once that the window is elsewhere.
    void singleInstanceHoldsRequestsUntilTheWindowCanShow()
    {
        TempHome home;
        const QString lock = home.file("window.lock");
        using Session = os::SingleInstance::Session;
        // Neither session has a Wayland display, so the X display alone tells them apart.
        const Session here = Session::of(QString(), QStringLiteral(":0"));
        const Session there = Session::of(QString(), QStringLiteral(":1"));
        int shown = 0;
        os::SingleInstance holder(lock);
        QVERIFY(holder.acquire());
        holder.setSession(here);
        // An empty handler means that the socket listens but no window can be shown yet.
        QVERIFY(holder.listenForShowRequests({}));

        QFuture<ShowAnswer> waiting =
            QtConcurrent::run([lock, here] { return os::SingleInstance::askHolderToShowWindow(lock, 60000, here); });
        QFuture<ShowAnswer> elsewhere =
            QtConcurrent::run([lock, there] { return os::SingleInstance::askHolderToShowWindow(lock, 60000, there); });
        QTRY_VERIFY_WITH_TIMEOUT(elsewhere.isFinished(), 60000);
        QCOMPARE(elsewhere.result(), ShowAnswer::elsewhere);
        // The launch from the other session has already been answered, so the one request still
        // held is the one from this session.
        QTRY_COMPARE_WITH_TIMEOUT(holder.waitingRequests(), 1, 60000);
        QVERIFY(!waiting.isFinished());
        QCOMPARE(shown, 0);

        // Giving a real handler is what releases the held request: it runs once for it, and the
        // waiting launch then hears its answer.
        QVERIFY(holder.listenForShowRequests([&shown] { ++shown; }));
        QTRY_VERIFY_WITH_TIMEOUT(waiting.isFinished(), 60000);
        QCOMPARE(waiting.result(), ShowAnswer::shown);
        QCOMPARE(shown, 1);
        QCOMPARE(holder.waitingRequests(), 0);
        // Another session is never shown the window.
        elsewhere = QtConcurrent::run([lock, there] { return os::SingleInstance::askHolderToShowWindow(lock, 60000, there); });
        QTRY_VERIFY_WITH_TIMEOUT(elsewhere.isFinished(), 60000);
        QCOMPARE(elsewhere.result(), ShowAnswer::elsewhere);
        QCOMPARE(shown, 1);
    }

    // A lock folder deep enough that its socket's path is longer than a
    // socket address holds still gets its socket, and a second launch reaches it.
    void singleInstanceListensWhereThePathIsLong()
    {
        TempHome home;
        // The two folder names and the slash between them are 121 bytes, more than the 108 a Linux
        // socket address holds, wherever the temporary home lies.
        const QString folder = home.file(QString(60, u'a') + u'/' + QString(60, u'b'));
        QVERIFY(QDir().mkpath(folder));
        const QString lock = folder + QStringLiteral("/window.lock");
        // Makes sure that the case really is the long one before anything is concluded from it.
        QVERIFY(QFile::encodeName(os::SingleInstance::socketPath(lock)).size() > 108);
        int shown = 0;
        {
            os::SingleInstance holder(lock);
            QVERIFY(holder.acquire());
            QVERIFY(holder.listenForShowRequests([&shown] { ++shown; }));
            QVERIFY(QFileInfo(os::SingleInstance::socketPath(lock)).exists());
            QFuture<ShowAnswer> asked =
                QtConcurrent::run([lock] { return os::SingleInstance::askHolderToShowWindow(lock, 60000); });
            QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), 60000);
            QCOMPARE(asked.result(), ShowAnswer::shown);
            QCOMPARE(shown, 1);
        }
        // Cleaning up has to work at the long path too, or each run would leave a dead socket
        // there.
        QVERIFY(!QFileInfo::exists(os::SingleInstance::socketPath(lock)));
    }

    void singleInstanceTellsSessionsApartByTheirDisplays_data()
    {
        QTest::addColumn<QString>("waylandA");
        QTest::addColumn<QString>("x11A");
        QTest::addColumn<QString>("waylandB");
        QTest::addColumn<QString>("x11B");
        QTest::addColumn<bool>("same");
        QTest::newRow("same X display") << "" << ":0" << "" << ":0" << true;
        // Both name display 0 on this machine: "unix" is another way to say the local host, and
        // the ".1" picks a screen of the same display.
        QTest::newRow("screen and local host") << "" << ":0" << "" << "unix:0.1" << true;
        QTest::newRow("other X display") << "" << ":0" << "" << ":1" << false;
        QTest::newRow("forwarded X") << "" << ":0" << "" << "localhost:10.0" << false;
        // When both sides have a Wayland display, that one decides and the differing X displays do
        // not count.
        QTest::newRow("same Wayland, X differs") << "/run/user/1/wayland-0" << ":0" << "/run/user/1/wayland-0" << ":1"
                                                 << true;
        QTest::newRow("other Wayland") << "/run/user/1/wayland-0" << "" << "/run/user/1/wayland-1" << "" << false;
        // A side without any display does not match one that has a display, though two sides
        // without one do match each other.
        QTest::newRow("no display, a display") << "" << "" << "" << ":0" << false;
        QTest::newRow("neither has a display") << "" << "" << "" << "" << true;
    }
    void singleInstanceTellsSessionsApartByTheirDisplays()
    {
        QFETCH(QString, waylandA);
        QFETCH(QString, x11A);
        QFETCH(QString, waylandB);
        QFETCH(QString, x11B);
        QFETCH(bool, same);
        using Session = os::SingleInstance::Session;
        // Asked in both directions, because the answer must not depend on which side is the holder
        // and which one asks.
        QCOMPARE(Session::of(waylandA, x11A).sharesDisplayWith(Session::of(waylandB, x11B)), same);
        QCOMPARE(Session::of(waylandB, x11B).sharesDisplayWith(Session::of(waylandA, x11A)), same);
    }

    void hostAddressesReadAsTheNetworkLibraryReadsThem_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<bool>("localHost");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true << true;
        QTest::newRow("other loopback") << "127.4.5.6" << true << false;
        QTest::newRow("IPv6 loopback") << "::1" << true << false;
        QTest::newRow("bracketed") << "[::1]" << true << false;
        // An IPv4 address wrapped in IPv6 is judged by the address inside it, so this one is
        // loopback and the next is not.
        QTest::newRow("mapped") << "::ffff:127.0.0.1" << true << false;
        QTest::newRow("mapped other") << "::ffff:10.0.0.1" << false << false;
        QTest::newRow("private") << "10.0.0.1" << false << false;
        QTest::newRow("IPv6") << "2001:db8::1" << false << false;
        // Names are not looked up, so even "localhost" is no address here.
        QTest::newRow("name") << "localhost" << false << false;
        QTest::newRow("lookalike") << "127.0.0.1.example.org" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("cut short") << QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("x.org") << false << false;
    }
    void hostAddressesReadAsTheNetworkLibraryReadsThem()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QFETCH(bool, localHost);
        QCOMPARE(os::HostAddress::isLoopback(host), loopback);
        QCOMPARE(os::HostAddress::isLocalHost(host), localHost);
        // The checks this replaced, where the network library reads the text at all.
        const QHostAddress parsed(host);
        // A text that Qt does not read as an address, such as a name, has nothing to be compared
        // with.
        if (!parsed.isNull() && !host.contains(QChar(0))) {
            QCOMPARE(parsed.isLoopback(), loopback);
            QCOMPARE(parsed == QHostAddress(QHostAddress::LocalHost), localHost);
        }
        // As a web address gives its host.
        if (!host.isEmpty() && !host.contains(QChar(0)) && !host.startsWith(u'[')) {
            const QUrl url(QStringLiteral("http://") + (host.contains(u':') ? u'[' + host + u']' : host) + u'/');
            QCOMPARE(os::HostAddress::isLoopback(url.host()), loopback);
        }
    }
};

// Written out instead of using QTest's macro, because a child has to branch off before QTest sees
// the command line; QTest would take the child's arguments for test names and options.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = qgetenv("OSTESTS_CHILD");
    if (!mode.isEmpty())
        return runChildMode(mode);
    OSTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "OSTests.moc"
