// The clipboard history store, the monitor over a stand-in clipboard, and the settings.
#include "App/CapabilityStateStore.h"
#include "Clipboard/ClipboardHistoryStore.h"
#include "Clipboard/ClipboardMonitor.h"
#include "Clipboard/ClipboardSettings.h"
#include "Clipboard/ClipboardState.h"
#include "OS/Files.h"
#include "OS/JsonCodec.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <sys/stat.h>

namespace {

// Tests the clipboard history store, the monitor that feeds it and the settings, with a fresh
// temporary home for each test. Copies are made on a fake clipboard: copy() raises the count,
// swaps the content and calls the handler the monitor registered. The monitor then looks, after
// such a report or in a direct poll(), and hands the store a text or a notice. The store changes
// its list in memory at once but writes its file later, so tests call flush() or wait for
// isSaving() to end before they read the file. The monitor owns the fake; tests keep a plain
// pointer to it.
struct FakePasteboard : PasteboardReading {
    int count = 0;
    bool concealed = false;
    std::optional<QString> text;
    mutable int reads = 0;
    std::optional<qint64> oversized;
    std::optional<os::Pasteboard::UnreadText> unread;
    std::function<void()> changed;
    void copy(const std::optional<QString>& t, bool secret = false)
    {
        ++count;
        text = t;
        concealed = secret;
        oversized.reset();
        unread.reset();
        if (changed)
            changed();
    }
    std::optional<qint64> oversizedTextBytes() const override { return oversized; }
    std::optional<os::Pasteboard::UnreadText> unreadText() const override { return unread; }
    void onChange(QObject*, std::function<void()> handler) override { changed = std::move(handler); }
    int changeCount() const override { return count; }
    bool isConcealedOrTransient() const override { return concealed; }
    std::optional<QString> currentString() const override
    {
        ++reads;
        return text;
    }
};

// Seconds on the scale of the history file, which counts from the start of 2001 in UTC. Most tests
// use small numbers, where only the order and equality matter.
QDateTime at(double seconds) { return os::json::decodeDate(seconds); }

// A file that cannot be opened reads as empty bytes, the same as an empty file, so tests that care
// about absence ask QFileInfo::exists instead.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the list's order, so comparing the result checks newest-first order as well as content.
QStringList texts(const QList<ClipboardItem>& items)
{
    QStringList out;
    for (const ClipboardItem& item : items)
        out.append(item.text);
    return out;
}

// A file of `count` items, newest first; every `pinEvery`-th is pinned.
QByteArray historyFile(int count, int pinEvery = 0)
{
    QList<ClipboardItem> items;
    // Each item is one second older than the one before, so position and age agree. With 250 items
    // and pinEvery 10, items 0, 10, ... 240 are pinned, 25 in all. The test for pinEvery > 0 comes
    // first because a remainder by zero is undefined.
    for (int i = 0; i < count; ++i)
        items.append({QUuid::createUuid(), QStringLiteral("item %1").arg(i), at(725760000 - i),
                      pinEvery > 0 && i % pinEvery == 0});
    return ClipboardHistoryStore::encode(items);
}

} // namespace

// Qt Test runs the private slots in order of declaration, with init() before and cleanup() after
// each. A slot ending in _data is not a test; it supplies the rows for the slot of the same name.
class ClipboardHistoryTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void fileFormatIsExact();
    void decodeRejectsIncompleteElements_data();
    void decodeRejectsIncompleteElements();
    void captureRule();
    void evictionKeepsPins();
    void oversizedFileLoadsWholeAndNextCaptureTrims();
    void unreadableFileIsKeptAsideBeforeSave();
    void pinRemoveAndPersistenceSwitch();
    void clearDeletesFileEvenWithPersistenceOff();
    void fileIsPrivate();
    void search();
    void legacyFileMoves();
    void settingsDefaults();
    void monitorPollRules();
    void monitorPauseAndStart();
    void oversizedCopiesAreToldNotKept();
    void copyNoticeLastsUntilTheNextChange();
    void writesAreGatheredOffTheWindowThread();
    void lookupsShareOneStoreAndMonitor();

private:
    std::unique_ptr<TempHome> m_home;
    QString m_path;
};

// The temporary home comes first, so that the default path asked for after it falls inside that
// home.
void ClipboardHistoryTests::init()
{
    m_home = std::make_unique<TempHome>();
    m_path = *ClipboardHistoryStore::defaultPersistencePath();
}

// Stores and monitors are locals of the tests, so they are gone, with their last write done,
// before the home is removed.
void ClipboardHistoryTests::cleanup() { m_home.reset(); }

// Encoding is compared byte for byte, which fixes the member order, the upper-case id and the
// number form of the date. Decoding is looser and is checked with a differently written element.
void ClipboardHistoryTests::fileFormatIsExact()
{
    QCOMPARE(m_path, os::Paths::applicationSupport() + QStringLiteral("/clipboard-history.json"));
    const QUuid id = QUuid::fromString(QStringLiteral("{0f8e2a3c-1b2d-4e5f-8a9b-0c1d2e3f4a5b}"));
    const QByteArray encoded =
        ClipboardHistoryStore::encode({{id, QStringLiteral("a \"b\"\né"), at(725760000.25), true}});
    // Quote and line break are escaped, while the accented letter stays as its two UTF-8 bytes.
    // The quarter second shows that fractions of a date survive.
    QCOMPARE(encoded, QByteArray("[{\"id\":\"0F8E2A3C-1B2D-4E5F-8A9B-0C1D2E3F4A5B\",\"text\":\"a \\\"b\\\"\\n\xc3\xa9\","
                                 "\"capturedAt\":725760000.25,\"pinned\":true}]"));
    // Any member order, white space, unknown members and lower-case ids are read.
    const auto decoded = ClipboardHistoryStore::decode(
        "[ {\"pinned\": false, \"extra\": 1, \"capturedAt\": 725760000, \"text\": \"x\","
        " \"id\": \"0f8e2a3c-1b2d-4e5f-8a9b-0c1d2e3f4a5b\"} ]");
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), 1);
    QCOMPARE(decoded->first().id, id);
    // 725760000 seconds are 8400 days of 86400 seconds, which lead from 1 January 2001 to 1
    // January 2024.
    QCOMPARE(decoded->first().capturedAt, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
}

void ClipboardHistoryTests::decodeRejectsIncompleteElements_data()
{
    QTest::addColumn<QByteArray>("json");
    const QByteArray good = "{\"id\":\"0F8E2A3C-1B2D-4E5F-8A9B-0C1D2E3F4A5B\",\"text\":\"x\",\"capturedAt\":1,\"pinned\":false}";
    // The first element is complete and only the second lacks a member: one bad element rejects
    // the whole file rather than being skipped.
    QTest::newRow("no pinned") << QByteArray("[" + good + ",{\"id\":\"0F8E2A3C-1B2D-4E5F-8A9B-0C1D2E3F4A5C\","
                                             "\"text\":\"y\",\"capturedAt\":1}]");
    QTest::newRow("text not a string") << QByteArray("[{\"id\":\"0F8E2A3C-1B2D-4E5F-8A9B-0C1D2E3F4A5B\",\"text\":1,"
                                                     "\"capturedAt\":1,\"pinned\":false}]");
    QTest::newRow("bad uuid") << QByteArray("[{\"id\":\"nope\",\"text\":\"x\",\"capturedAt\":1,\"pinned\":false}]");
    QTest::newRow("date as text") << QByteArray("[{\"id\":\"0F8E2A3C-1B2D-4E5F-8A9B-0C1D2E3F4A5B\",\"text\":\"x\","
                                                "\"capturedAt\":\"1\",\"pinned\":false}]");
    // Valid JSON, but the top level has to be an array.
    QTest::newRow("object") << QByteArray("{}");
    QTest::newRow("not json") << QByteArray("[{");
}

void ClipboardHistoryTests::decodeRejectsIncompleteElements()
{
    QFETCH(QByteArray, json);
    // The result must be nullopt, not an empty list. The difference matters because a file that
    // fails to decode is set aside, while an empty history is a normal one.
    QCOMPARE(ClipboardHistoryStore::decode(json), std::nullopt);
}

void ClipboardHistoryTests::captureRule()
{
    ClipboardHistoryStore store(200, m_path, true);
    QSignalSpy changed(&store, &ClipboardHistoryStore::itemsChanged);
    // Text of nothing but white space is dropped before it reaches the list, so there is no signal
    // and nothing to save.
    store.add(QStringLiteral("   "), at(1));
    store.add(QStringLiteral("\n\r\n"), at(1));
    QVERIFY(store.items().isEmpty());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFileInfo::exists(m_path));

    // The blank check does not trim what is kept: the spaces around the word are stored as they
    // were copied.
    store.add(QStringLiteral("  word  "), at(2));
    QCOMPARE(store.items().first().text, QStringLiteral("  word  "));
    store.add(QStringLiteral("A"), at(3));
    // A repeat is judged against the newest item only. This second A is dropped, but the A after B
    // is kept, since B is then the newest.
    store.add(QStringLiteral("A"), at(4));
    store.add(QStringLiteral("B"), at(5));
    store.add(QStringLiteral("A"), at(6));
    // Canonically equivalent to the newest item: a repeat.
    store.add(QStringLiteral("caf\u00e9"), at(7));
    // The same word with the accent as a separate combining mark. It differs in code units from
    // the item before, yet counts as the same text.
    store.add(QStringLiteral("cafe\u0301"), at(8));
    QCOMPARE(texts(store.items()), (QStringList{"caf\u00e9", "A", "B", "A", "  word  "}));
    QVERIFY(!store.items().first().pinned);
    // The dropped repeat leaves the existing item as it was: the time stays 7 and does not become
    // 8.
    QCOMPARE(store.items().first().capturedAt, at(7));
    store.flush();
    // The file must hold the same items in full, ids, times and pins included, not just the same
    // texts.
    QCOMPARE(ClipboardHistoryStore::decode(readFile(m_path)), std::optional(store.items()));
}

void ClipboardHistoryTests::evictionKeepsPins()
{
    ClipboardHistoryStore store(200, m_path, true);
    for (int i = 0; i < 200; ++i)
        store.add(QStringLiteral("t%1").arg(i), at(i));
    // The 200 items t0 to t199 fill the store exactly, so this one pushes out the oldest, t0, and
    // t1 becomes the last.
    store.add(QStringLiteral("new"), at(300));
    QCOMPARE(store.items().size(), 200);
    QCOMPARE(store.items().last().text, QStringLiteral("t1"));

    // Ten pins among the oldest: the oldest unpinned item goes, pins behind it stay.
    for (int i = 190; i < 200; ++i)
        store.togglePin(store.items().at(i).id);
    // The list now runs new, t199, ... t1, so positions 190 to 199 are t10 to t1, all pinned. The
    // oldest item without a pin is t11 at position 189, and it goes although ten older ones stand
    // behind it.
    store.add(QStringLiteral("newer"), at(301));
    QCOMPARE(store.items().size(), 200);
    QVERIFY(!texts(store.items()).contains(QStringLiteral("t11")));
    QCOMPARE(store.items().last().text, QStringLiteral("t1"));
    QVERIFY(store.items().last().pinned);

    // All pinned: a capture comes and goes again; the pins stay and the file is rewritten unchanged.
    ClipboardHistoryStore pinned(3, std::nullopt, false);
    for (const char* t : {"a", "b", "c"})
        pinned.add(QString::fromLatin1(t), at(1));
    // The loop runs over a copy, because togglePin() changes the store's own list while the loop
    // is going.
    for (const ClipboardItem& item : QList<ClipboardItem>(pinned.items()))
        pinned.togglePin(item.id);
    // The limit is 3 and all three places are pinned, so the only item that can be evicted is the
    // new one itself.
    pinned.add(QStringLiteral("d"), at(2));
    QCOMPARE(texts(pinned.items()), (QStringList{"c", "b", "a"}));
}

void ClipboardHistoryTests::oversizedFileLoadsWholeAndNextCaptureTrims()
{
    QVERIFY(os::Files::writeAtomically(m_path, historyFile(250, 10)));
    ClipboardHistoryStore store(200, m_path, true);
    // Loading does not apply the limit: all 250 items are there until something new is captured.
    QCOMPARE(store.items().size(), 250);
    QCOMPARE(store.items().at(0).text, QStringLiteral("item 0"));
    store.add(QStringLiteral("fresh"), at(725760001));
    // With the new item there are 251, so 51 unpinned ones go. The 25 pins and 175 unpinned items
    // remain, the new one among them.
    QCOMPARE(store.items().size(), 200);
    QCOMPARE(store.items().first().text, QStringLiteral("fresh"));
    // The 25 pins all survive; the oldest unpinned items went.
    int pins = 0;
    for (const ClipboardItem& item : store.items())
        pins += item.pinned ? 1 : 0;
    QCOMPARE(pins, 25);
    // Nothing of this store's may still be waiting when the file is replaced below, or a late
    // write could cover the new content.
    store.flush();
    QCOMPARE(ClipboardHistoryStore::decode(readFile(m_path))->size(), 200);

    // More pins than the limit: trimmed to the pins.
    QVERIFY(os::Files::writeAtomically(m_path, historyFile(250, 1)));
    ClipboardHistoryStore allPinned(200, m_path, true);
    // All 250 loaded items are pinned, so the new item is the only one that may be evicted. The
    // pins stay, even though 250 is above the limit of 200.
    allPinned.add(QStringLiteral("fresh"), at(725760001));
    QCOMPARE(allPinned.items().size(), 250);
}

void ClipboardHistoryTests::unreadableFileIsKeptAsideBeforeSave()
{
    // The element lacks "pinned", so the file is valid JSON but does not decode as a history.
    const QByteArray broken = "[{\"id\":\"0F8E2A3C-1B2D-4E5F-8A9B-0C1D2E3F4A5B\",\"text\":\"old\",\"capturedAt\":1}]";
    QVERIFY(os::Files::writeAtomically(m_path, broken));
    {
        // The store lives in its own block, so it is finished with the path before a second bad
        // file is put there.
        ClipboardHistoryStore store(200, m_path, true);
        QVERIFY(store.items().isEmpty());
        // Kept out of the way at once, and told with where it is.
        QVERIFY(store.keptAsidePath());
        QCOMPARE(readFile(*store.keptAsidePath()), broken);
        // Moving the file, not copying it, frees the path for the next save, which therefore
        // cannot overwrite the old content.
        QVERIFY(!QFileInfo::exists(m_path));
        QCOMPARE(store.unreadableNotice(),
                 QStringLiteral("The clipboard history couldn’t be read, so it starts empty. The file was kept as “%1”.")
                     .arg(QFileInfo(m_path).absolutePath() + QStringLiteral("/clipboard-history.unreadable.json")));
        store.add(QStringLiteral("first"), at(2));
        store.flush();
        QCOMPARE(texts(*ClipboardHistoryStore::decode(readFile(m_path))), QStringList{"first"});
        QVERIFY(store.keptAsidePath());
        QCOMPARE(readFile(*store.keptAsidePath()), broken);
        // Setting a file aside is reported through unreadableNotice(); fileError() stays empty
        // because the save itself worked.
        QVERIFY(store.fileError().isEmpty());
    }
    // A second unreadable file never replaces the first one kept aside.
    QVERIFY(os::Files::writeAtomically(m_path, "garbage"));
    ClipboardHistoryStore again(200, m_path, true);
    again.add(QStringLiteral("x"), at(3));
    again.flush();
    QVERIFY(again.keptAsidePath());
    // The plain name is already taken by the first file, so the second gets a number. The first
    // file's bytes are checked again below.
    QVERIFY(again.keptAsidePath()->endsWith(QStringLiteral("clipboard-history.unreadable-2.json")));
    QCOMPARE(readFile(*again.keptAsidePath()), QByteArray("garbage"));
    QCOMPARE(readFile(QFileInfo(m_path).absolutePath() + QStringLiteral("/clipboard-history.unreadable.json")),
             broken);
}

void ClipboardHistoryTests::pinRemoveAndPersistenceSwitch()
{
    ClipboardHistoryStore store(200, m_path, true);
    store.add(QStringLiteral("one"), at(1));
    store.add(QStringLiteral("two"), at(2));
    store.flush();
    // The file is taken away by hand, so that its return, or its absence, shows whether a call
    // wrote.
    QFile::remove(m_path);
    store.togglePin(QUuid::createUuid()); // no such id: nothing written
    QVERIFY(!QFileInfo::exists(m_path));
    store.remove(QUuid::createUuid()); // no such id: written unchanged
    store.flush();
    QCOMPARE(ClipboardHistoryStore::decode(readFile(m_path)), std::optional(store.items()));

    // The list is newest first, so position 1 is "one".
    const QUuid older = store.items().at(1).id;
    store.togglePin(older);
    QVERIFY(store.items().at(1).pinned); // pinning does not move the item
    store.flush();
    QVERIFY(ClipboardHistoryStore::decode(readFile(m_path))->at(1).pinned);

    // Switching persistence off deletes the file at once; no flush() is needed before the check.
    store.setPersistenceEnabled(false);
    QVERIFY(!QFileInfo::exists(m_path));
    store.add(QStringLiteral("three"), at(3));
    QVERIFY(!QFileInfo::exists(m_path));
    // The switch concerns the file only: the items in memory stay, and new ones are still
    // captured.
    QCOMPARE(store.items().size(), 3);
    // Switching it on again saves the whole list in memory, including "three", which was captured
    // while it was off.
    store.setPersistenceEnabled(true);
    store.flush();
    QCOMPARE(texts(*ClipboardHistoryStore::decode(readFile(m_path))), (QStringList{"three", "two", "one"}));

    store.remove(older);
    store.flush();
    QCOMPARE(texts(*ClipboardHistoryStore::decode(readFile(m_path))), (QStringList{"three", "two"}));

    // With persistence off at creation nothing is read.
    ClipboardHistoryStore off(200, m_path, false);
    // The file holds two items at this point, so an empty list shows that it was not loaded.
    QVERIFY(off.items().isEmpty());
}

void ClipboardHistoryTests::clearDeletesFileEvenWithPersistenceOff()
{
    QVERIFY(os::Files::writeAtomically(m_path, historyFile(3)));
    // With persistence off the existing file is neither read nor deleted when the store is
    // created. Adding an item leaves it alone too.
    ClipboardHistoryStore store(200, m_path, false);
    store.add(QStringLiteral("x"), at(1));
    QVERIFY(QFileInfo::exists(m_path));
    // Clearing removes the file whatever the switch says. Otherwise the old items would return
    // once a store with persistence on loaded them.
    store.clear();
    QVERIFY(store.items().isEmpty());
    QVERIFY(!QFileInfo::exists(m_path));
    store.clear(); // no file: nothing happens

    // Persistence is on but there is no path, so adding and clearing must manage without a file.
    ClipboardHistoryStore memoryOnly(200, std::nullopt, true);
    memoryOnly.add(QStringLiteral("y"), at(1));
    memoryOnly.clear();
    QVERIFY(memoryOnly.items().isEmpty());
}

void ClipboardHistoryTests::fileIsPrivate()
{
    ClipboardHistoryStore store(200, m_path, true);
    store.add(QStringLiteral("secret-ish"), at(1));
    store.flush();
    // The word struct is needed: the function stat hides the type of the same name.
    struct stat file {};
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &file), 0);
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), &folder), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // only. The folder below also needs the owner's execute bit, without which it could not be
    // entered.
    QCOMPARE(file.st_mode & 0777, 0600u);
    QCOMPARE(folder.st_mode & 0777, 0700u);

    // A write that cannot land is told, and the history stays in memory.
    const QString blocked = m_home->file(QStringLiteral("blocked"));
    // An ordinary file stands where the store needs a folder, so no path beneath it can be
    // created.
    QVERIFY(os::Files::writeAtomically(blocked, "a file where a folder should be"));
    ClipboardHistoryStore failing(200, blocked + QStringLiteral("/clipboard-history.json"), true);
    failing.add(QStringLiteral("kept"), at(1));
    // flush() has to return even though the write fails; the failure is then read from
    // fileError().
    failing.flush();
    QCOMPARE(failing.items().size(), 1);
    QVERIFY(failing.fileError().startsWith(QStringLiteral("Couldn’t save the clipboard history")));
}

void ClipboardHistoryTests::search()
{
    const QList<ClipboardItem> items = {{QUuid::createUuid(), QStringLiteral("Hello World"), at(1), false},
                                        {QUuid::createUuid(), QStringLiteral("say hello"), at(1), true},
                                        {QUuid::createUuid(), QStringLiteral("h\u00e9llo"), at(1), false},
                                        {QUuid::createUuid(), QStringLiteral("other"), at(1), false}};
    // The query is trimmed and case is ignored, but accents count, so the third item does not
    // match. The pinned item is not moved to the front: filtering keeps the given order.
    QCOMPARE(texts(ClipboardHistoryStore::filteredItems(items, QStringLiteral("  HELLO \n"))),
             (QStringList{"Hello World", "say hello"}));
    // A query that is blank after trimming filters nothing, so the full list comes back instead of
    // none.
    QCOMPARE(ClipboardHistoryStore::filteredItems(items, QStringLiteral("  ")), items);
    QCOMPARE(ClipboardHistoryStore::filteredItems(items, QString()), items);
}

void ClipboardHistoryTests::legacyFileMoves()
{
    // The file is moved only when its new place is free.
    QFile::remove(m_path);
    const QString legacy = os::Paths::dataHome() + QStringLiteral("/") +
                           QString::fromUtf8(ClipboardHistoryStore::legacyFolderName) +
                           QStringLiteral("/clipboard-history.json");
    QVERIFY(os::Files::writeAtomically(legacy, historyFile(2)));
    // Asking for the path is what moves the file, so the call has an effect beyond its result.
    QCOMPARE(ClipboardHistoryStore::defaultPersistencePath(), std::optional(m_path));
    QVERIFY(!QFileInfo::exists(legacy));
    QCOMPARE(ClipboardHistoryStore(200, m_path, true).items().size(), 2);

    // With files in both places the former one is left alone.
    QVERIFY(os::Files::writeAtomically(legacy, historyFile(5)));
    // Called for the move it might make; the result is not needed.
    ClipboardHistoryStore::defaultPersistencePath();
    QVERIFY(QFileInfo::exists(legacy));
    // Two items, not five: the file at the current path wins.
    QCOMPARE(ClipboardHistoryStore(200, m_path, true).items().size(), 2);
}

void ClipboardHistoryTests::settingsDefaults()
{
    auto& defaults = os::UserDefaults::standard();
    // Made before any value is set, yet it must report the values set below, so each getter has to
    // read the stored value afresh.
    ClipboardSettings settings(defaults);
    QCOMPARE(settings.monitoringPaused(), false);
    QCOMPARE(settings.persistenceEnabled(), true);
    // Values of another kind read as the defaults.
    defaults.set(ClipboardSettings::monitoringPausedKey, QStringLiteral("yes"));
    // A stored number is not taken as a boolean: 0 does not mean off, and the default of true
    // applies.
    defaults.set(ClipboardSettings::persistenceEnabledKey, 0);
    QCOMPARE(settings.monitoringPaused(), false);
    QCOMPARE(settings.persistenceEnabled(), true);
    settings.setMonitoringPaused(true);
    settings.setPersistenceEnabled(false);
    QCOMPARE(settings.monitoringPaused(), true);
    QCOMPARE(settings.persistenceEnabled(), false);
}

void ClipboardHistoryTests::monitorPollRules()
{
    ClipboardHistoryStore store(200, std::nullopt, false);
    auto fake = std::make_unique<FakePasteboard>();
    // The pointer is taken before the move. Moving the unique_ptr hands over ownership but leaves
    // the object where it is, so the pointer holds as long as the monitor lives.
    FakePasteboard* board = fake.get();
    board->text = QStringLiteral("there at launch");
    ClipboardMonitor monitor(std::move(fake), store, false);
    // The fake's count starts at 0 and only rises, so -1 can never equal it and the first poll
    // sees a change.
    QCOMPARE(monitor.lastChangeCount(), -1);
    monitor.poll(); // the first poll always looks
    QCOMPARE(texts(store.items()), QStringList{"there at launch"});

    const int reads = board->reads;
    monitor.poll(); // no change: the content is not read
    QCOMPARE(board->reads, reads);

    // The count has changed, so the poll does look, but the concealed mark is checked before the
    // text is asked for. The unchanged number of reads proves it.
    board->copy(QStringLiteral("hunter2"), true);
    monitor.poll();
    QCOMPARE(store.items().size(), 1);
    QCOMPARE(board->reads, reads); // concealed: never read
    board->copy(std::nullopt); // an image
    monitor.poll();
    board->copy(QStringLiteral("after"));
    monitor.poll();
    QCOMPARE(texts(store.items()), (QStringList{"after", "there at launch"}));
    // The count rises though the text is the same: the monitor passes it on and the store drops it
    // as a repeat.
    board->copy(QStringLiteral("after"));
    monitor.poll();
    QCOMPARE(store.items().size(), 2);
}

void ClipboardHistoryTests::monitorPauseAndStart()
{
    ClipboardHistoryStore store(200, std::nullopt, false);
    auto fake = std::make_unique<FakePasteboard>();
    FakePasteboard* board = fake.get();
    ClipboardMonitor monitor(std::move(fake), store, true);
    QVERIFY(!monitor.isMonitoring());
    monitor.start();
    // Monitoring and pausing are separate states: a started monitor counts as monitoring even
    // while paused.
    QVERIFY(monitor.isMonitoring());
    // Changes are reported: an idle clipboard needs no timer.
    QVERIFY(monitor.findChildren<QTimer*>().isEmpty());
    // start() has registered a handler on the fake, which is how later copies are reported.
    QVERIFY(board->changed);
    // A second start() must change nothing.
    monitor.start();
    QVERIFY(monitor.findChildren<QTimer*>().isEmpty());

    board->copy(QStringLiteral("A"));
    board->copy(QStringLiteral("B"));
    // Lets any queued look run now, so the empty list shows that the pause held and not merely
    // that nothing had run yet.
    QCoreApplication::processEvents();
    QVERIFY(store.items().isEmpty());
    // The pause does not use up the change count, so the copy on the clipboard still counts as new
    // afterwards.
    QCOMPARE(monitor.lastChangeCount(), -1);
    // The end of the pause looks once; later copies arrive as they are reported.
    monitor.setPaused(false);
    // The look happens inside setPaused(). A is lost because B had replaced it before anyone
    // looked.
    QCOMPARE(texts(store.items()), QStringList{"B"});
    board->copy(QStringLiteral("C"));
    QTRY_COMPARE_WITH_TIMEOUT(texts(store.items()), (QStringList{"C", "B"}), 5000);
}

void ClipboardHistoryTests::oversizedCopiesAreToldNotKept()
{
    ClipboardHistoryStore store(200, m_path, true);
    auto fake = std::make_unique<FakePasteboard>();
    FakePasteboard* board = fake.get();
    ClipboardMonitor monitor(std::move(fake), store, false);
    monitor.start();
    board->copy(QStringLiteral("small"));
    QTRY_COMPARE(texts(store.items()), QStringList{"small"});

    // The clipboard read only the size of a large copy.
    board->copy(std::nullopt);
    // Set after copy(), which resets it. The handler has already been called by then, so this
    // relies on the monitor putting off its look: an immediate one would have used up the change
    // before the size was there.
    board->oversized = 10'000'000;
    monitor.poll();
    QCOMPARE(store.oversizedCopyBytes(), std::optional<qint64>(10'000'000));
    QCOMPARE(texts(store.items()), QStringList{"small"});
    // A text handed in whole over the limit is refused the same way.
    const QString large(ClipboardHistoryStore::itemByteLimit + 1, u'x');
    // One byte over the limit. The letter takes one byte in UTF-8, so the number of characters
    // equals the number of bytes.
    store.add(large, at(5));
    QCOMPARE(store.oversizedCopyBytes(), std::optional<qint64>(large.size()));
    QCOMPARE(store.items().size(), 1);
    // At the limit it is kept, and the next capture ends the notice.
    const QString atLimit(ClipboardHistoryStore::itemByteLimit, u'y');
    // The limit is inclusive: a text of exactly that many bytes is stored.
    store.add(atLimit, at(6));
    QCOMPARE(store.items().size(), 2);
    QVERIFY(!store.oversizedCopyBytes());
    // A repeat of a large text is found without freezing: canonical equivalence, bounded.
    store.add(atLimit, at(7));
    QCOMPARE(store.items().size(), 2);
    store.add(QStringLiteral("e\u0301"), at(8));
    store.add(QStringLiteral("\u00e9"), at(9));
    // Small, the large text and one accented letter: the second spelling of the letter counted as
    // a repeat.
    QCOMPARE(store.items().size(), 3);
}

// The notice speaks of the last copy: a copy that could not be read is
// told, and any later change that needs no word ends it, kept or not.
void ClipboardHistoryTests::copyNoticeLastsUntilTheNextChange()
{
    using Unread = os::Pasteboard::UnreadText;
    ClipboardHistoryStore store(200, std::nullopt, false);
    auto fake = std::make_unique<FakePasteboard>();
    FakePasteboard* board = fake.get();
    ClipboardMonitor monitor(std::move(fake), store, false);
    monitor.start();
    board->copy(QStringLiteral("kept"));
    monitor.poll();
    // Attached after the first copy, so that only changes of the notice from here on are counted.
    QSignalSpy told(&store, &ClipboardHistoryStore::copyNoticeChanged);

    // Makes one unreadable copy and looks at once. The reason is set after copy() because copy()
    // clears it.
    auto unreadable = [&](Unread reason) {
        board->copy(std::nullopt);
        board->unread = reason;
        monitor.poll();
    };
    unreadable(Unread::noAnswer);
    QCOMPARE(store.unreadableCopy(), std::optional(Unread::noAnswer));
    QCOMPARE(texts(store.items()), QStringList{"kept"});
    // The same word again is no new notice.
    unreadable(Unread::noAnswer);
    // Two unreadable copies for the same reason give one signal, since the notice itself did not
    // change.
    QCOMPARE(told.count(), 1);
    unreadable(Unread::refused);
    QCOMPARE(store.unreadableCopy(), std::optional(Unread::refused));
    // One notice at a time: the size notice replaces it, and back.
    board->copy(std::nullopt);
    board->oversized = 10'000'000;
    monitor.poll();
    QVERIFY(!store.unreadableCopy());
    QVERIFY(store.oversizedCopyBytes());
    unreadable(Unread::noAnswer);
    QVERIFY(!store.oversizedCopyBytes());

    // Whatever comes next ends it: a repeat of the newest text, an image, a
    // concealed copy, a text.
    const std::function<void()> nextChanges[] = {
        [&] { board->copy(QStringLiteral("kept")); },
        [&] { board->copy(std::nullopt); },
        [&] { board->copy(QStringLiteral("hunter2"), true); },
        [&] { board->copy(QStringLiteral("new")); },
    };
    // Each round sets the notice up anew, so every kind of change has to end it by itself.
    for (const auto& next : nextChanges) {
        unreadable(Unread::noAnswer);
        QVERIFY(store.unreadableCopy());
        next();
        monitor.poll();
        QVERIFY(!store.unreadableCopy());
    }
    // Of the four changes only "new" was added: one was a repeat, one had no text and one was
    // concealed.
    QCOMPARE(texts(store.items()), (QStringList{"new", "kept"}));
    // While paused nothing is looked at; the end of the pause tells the copy then on the clipboard.
    monitor.setPaused(true);
    // The poll inside has no effect during the pause, so no notice appears.
    unreadable(Unread::refused);
    QVERIFY(!store.unreadableCopy());
    monitor.setPaused(false);
    QCOMPARE(store.unreadableCopy(), std::optional(Unread::refused));
}

void ClipboardHistoryTests::writesAreGatheredOffTheWindowThread()
{
    ClipboardHistoryStore store(200, m_path, true);
    for (int k = 0; k < 50; ++k)
        store.add(QStringLiteral("copy %1").arg(k), at(k));
    // Nothing was written while the copies came in: one write follows them.
    QVERIFY(!QFileInfo::exists(m_path));
    // isSaving() is already true while a save is only waiting, before any file exists.
    QVERIFY(store.isSaving());
    QTRY_VERIFY_WITH_TIMEOUT(!store.isSaving(), 10000);
    QCOMPARE(ClipboardHistoryStore::decode(readFile(m_path))->size(), 50);

    // Cleared while a write is under way: the file does not come back.
    store.add(QStringLiteral("one more"), at(60));
    QTRY_VERIFY_WITH_TIMEOUT(!store.isSaving() || QFileInfo::exists(m_path), 10000);
    store.clear();
    // Waits for a save in progress to end before checking, because a late write is exactly what
    // could bring the file back.
    QTRY_VERIFY_WITH_TIMEOUT(!store.isSaving(), 10000);
    QVERIFY(!QFileInfo::exists(m_path));

    // What is waiting at the end is written before the store goes.
    {
        // No flush() here: the end of the block destroys the store, and its destructor must not
        // return before the item is on disk.
        ClipboardHistoryStore last(200, m_path, true);
        last.add(QStringLiteral("final"), at(70));
    }
    QCOMPARE(texts(*ClipboardHistoryStore::decode(readFile(m_path))), QStringList{"final"});
}

void ClipboardHistoryTests::lookupsShareOneStoreAndMonitor()
{
    // Set before the first lookup, because that is when the monitor is made and takes over the
    // paused setting.
    os::UserDefaults::standard().set(ClipboardSettings::monitoringPausedKey, true);
    CapabilityStateStore state;
    auto store = ClipboardState::historyStore(state);
    auto monitor = ClipboardState::monitor(state);
    // Both lookups must give the very same object. Two stores on one path would overwrite each
    // other's file.
    QCOMPARE(ClipboardState::historyStore(state), store);
    QCOMPARE(ClipboardState::monitor(state), monitor);
    QVERIFY(monitor->isPaused());
    // Looking the monitor up does not start it.
    QVERIFY(!monitor->isMonitoring());
    QCOMPARE(store->limit(), 200);
    QCOMPARE(store->persistencePath(), std::optional(m_path));
    QVERIFY(store->persistenceEnabled());
}

int main(int argc, char** argv)
{
    // No widgets are made, so a GUI application is enough. It must exist for the whole run, as
    // queued reports and the QTRY waits need its event loop.
    QGuiApplication app(argc, argv);
    ClipboardHistoryTests tests;
    // The result is the exit code: zero only if nothing failed.
    return QTest::qExec(&tests, argc, argv);
}

#include "ClipboardHistoryTests.moc"
