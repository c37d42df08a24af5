// The Clipboard page over a real store (offscreen).
#include "App/AppModel.h"
#include "App/AppSettings.h"
#include "Shell/CapabilityCatalogue.h"
#include "Clipboard/ClipboardHistoryStore.h"
#include "Clipboard/ClipboardMonitor.h"
#include "Clipboard/ClipboardSettings.h"
#include "Clipboard/ClipboardState.h"
#include "Clipboard/UI/ClipboardView.h"
#include "OS/JsonCodec.h"
#include "OS/UserDefaults.h"
#include "SharedUI/CopyButton.h"
#include "TempHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Drives the Clipboard page over a real history store, reading its labels and clicking its
// buttons. This clipboard never changes and offers no text, so items come from the tests, which
// add them to the store directly. The store tells the page of changes and the page may redraw a
// little later, so most checks after a change wait with QTRY. init() builds home, store and
// monitor, makeView() puts the page on top, and cleanup() takes them down in reverse. The last
// test instead builds the whole app model over the Qt clipboard.
struct StillPasteboard : PasteboardReading {
    int changeCount() const override { return 0; }
    bool isConcealedOrTransient() const override { return false; }
    std::optional<QString> currentString() const override { return std::nullopt; }
};

QDateTime at(double seconds) { return os::json::decodeDate(seconds); }

// Without a name the labels of any name are collected, since a null name matches every child.
QStringList visibleLabels(QWidget* root, const QString& name = {})
{
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>(name)) {
        // Asks whether the label would show if root did, so labels in hidden sections are left out
        // whatever the state of the window itself.
        if (label->isVisibleTo(root))
            out.append(label->text());
    }
    return out;
}

} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, so no items or settings
// pass from one to the next.
class ClipboardPageTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void statusLineCountsAllItems();
    void sectionsAndEmptyStates();
    void pinDeleteAndCopyRows();
    void togglesWriteThrough();
    void clearAsksFirst();
    void catalogueStartsMonitorAtLaunch();
    void largeCopiesAreToldAndLongLinesCut();
    void unreadableCopiesAreToldOnce_data();
    void unreadableCopiesAreToldOnce();

private:
    // The page stays owned by m_view; callers must not delete the pointer.
    ClipboardView* makeView();
    // Declared in order of dependence. Members are destroyed in reverse, so even without cleanup()
    // the page would go first and the home last.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<ClipboardHistoryStore> m_store;
    std::unique_ptr<ClipboardMonitor> m_monitor;
    std::unique_ptr<ClipboardView> m_view;
    QString m_path;
};

void ClipboardPageTests::init()
{
    m_home = std::make_unique<TempHome>();
    m_path = *ClipboardHistoryStore::defaultPersistencePath();
    m_store = std::make_unique<ClipboardHistoryStore>(200, m_path, true);
    // Neither paused nor started: the tests in this class need it only as something the page can
    // pause.
    m_monitor = std::make_unique<ClipboardMonitor>(std::make_unique<StillPasteboard>(), *m_store, false);
}

// The order matters: the page refers to monitor and store, the monitor refers to the store, and
// the store may still write into the home as it goes.
void ClipboardPageTests::cleanup()
{
    m_view.reset();
    m_monitor.reset();
    m_store.reset();
    m_home.reset();
}

// Called by each test when it suits, so a page can be built over a filled store or watch an empty
// one fill.
ClipboardView* ClipboardPageTests::makeView()
{
    m_view = std::make_unique<ClipboardView>(*m_store, *m_monitor, ClipboardSettings(os::UserDefaults::standard()));
    m_view->resize(900, 700);
    m_view->show();
    return m_view.get();
}

void ClipboardPageTests::largeCopiesAreToldAndLongLinesCut()
{
    // One line at the item limit, then a second line.
    m_store->add(QString(ClipboardHistoryStore::itemByteLimit - 10, u'w') + QStringLiteral("\nsecond"), at(1));
    // The text is ten bytes short of the limit plus seven for the line break and "second", so
    // three bytes under it, and the store keeps it.
    ClipboardView* view = makeView();
    QTRY_COMPARE(view->shownIDs().size(), 1);
    const QStringList shown = visibleLabels(view, QStringLiteral("itemText"));
    QCOMPARE(shown.size(), 1);
    const QStringList lines = shown.first().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.first().endsWith(QStringLiteral("…")));
    // Only an upper bound is checked, so the exact length of the cut is left open.
    QVERIFY(lines.first().size() < 1000);
    // Each line is cut by itself. Cutting the text as a whole would have lost the second line.
    QCOMPARE(lines.last(), QStringLiteral("second"));

    // Told to the store directly, because the still clipboard reports no sizes. The sentence names
    // the limit, not the size of the copy.
    m_store->noteOversizedCopy(10'500'000);
    QTRY_VERIFY(visibleLabels(view, QStringLiteral("fileNotice"))
                    .contains(QStringLiteral("The last copy is more than 1 MB of text, the most the history keeps, so it "
                                             "wasn’t added. It is still on the clipboard.")));
    // The next text that is kept ends the notice, and its label must disappear, not just turn
    // blank.
    m_store->add(QStringLiteral("next"), at(2));
    QTRY_VERIFY(visibleLabels(view, QStringLiteral("fileNotice")).isEmpty());
}

void ClipboardPageTests::unreadableCopiesAreToldOnce_data()
{
    // The reason travels as an int, which the test tables take as it is, and the test turns it
    // back into the enum.
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("no answer") << int(os::Pasteboard::UnreadText::noAnswer)
                               << QStringLiteral("The last copy couldn’t be read: the program that copied it didn’t "
                                                 "hand it over in time, so it wasn’t added. It is still on the "
                                                 "clipboard.");
    QTest::newRow("refused") << int(os::Pasteboard::UnreadText::refused)
                             << QStringLiteral("The last copy couldn’t be read: the program that copied it offered "
                                               "text but refused to hand it over, so it wasn’t added. It is still on "
                                               "the clipboard.");
}

void ClipboardPageTests::unreadableCopiesAreToldOnce()
{
    QFETCH(int, reason);
    QFETCH(QString, sentence);
    ClipboardView* view = makeView();
    // A size notice goes first, to show that the unreadable notice takes its place and does not
    // appear beside it.
    m_store->noteOversizedCopy(10'500'000);
    m_store->noteUnreadableCopy(os::Pasteboard::UnreadText(reason));
    m_store->noteUnreadableCopy(os::Pasteboard::UnreadText(reason));
    // Only the last copy's notice, said once.
    QTRY_COMPARE(visibleLabels(view, QStringLiteral("fileNotice")), QStringList{sentence});
    m_store->add(QStringLiteral("next"), at(1));
    QTRY_VERIFY(visibleLabels(view, QStringLiteral("fileNotice")).isEmpty());
}

void ClipboardPageTests::statusLineCountsAllItems()
{
    for (int i = 0; i < 12; ++i)
        m_store->add(i < 3 ? QStringLiteral("match %1").arg(i) : QStringLiteral("other %1").arg(i), at(i));
    ClipboardView* view = makeView();
    // No wait is needed: the items were there before the page was built.
    QCOMPARE(view->statusText(),
             QStringLiteral("12 of 200 items • concealed and transient clipboard content is always excluded"));
    view->findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(QStringLiteral("MATCH"));
    QTRY_COMPARE(view->shownIDs().size(), 3);
    // The status line counts the whole history, so it still says 12 while the search shows 3.
    QVERIFY(view->statusText().startsWith(QStringLiteral("12 of 200 items")));
    // Rendering the page runs its painting code as well. The picture lies in the temporary home
    // and goes with it.
    view->grab().save(m_home->path() + QStringLiteral("/clipboard-page.png"));
}

void ClipboardPageTests::sectionsAndEmptyStates()
{
    // The page is opened over an empty store, so everything below also tests that it follows later
    // changes.
    ClipboardView* view = makeView();
    auto* clear = view->findChild<QPushButton*>(QStringLiteral("clearButton"));
    QVERIFY(!clear->isEnabled());
    QVERIFY(visibleLabels(view).contains(QStringLiteral("Nothing captured yet")));

    m_store->add(QStringLiteral("alpha"), at(1));
    m_store->add(QStringLiteral("beta"), at(2));
    QTRY_COMPARE(view->shownIDs().size(), 2);
    QVERIFY(clear->isEnabled());
    // Recent items only: no section header.
    QVERIFY(!visibleLabels(view).contains(QStringLiteral("RECENT")));
    QVERIFY(!visibleLabels(view).contains(QStringLiteral("PINNED")));

    // Newest first, so position 1 is "alpha", the older of the two.
    const QUuid alpha = m_store->items().at(1).id;
    m_store->togglePin(alpha);
    // Pinned items are shown above the recent ones, so the older item moves to the top of the
    // page. Both headers appear once there is something pinned.
    QTRY_COMPARE(view->shownIDs().first(), alpha);
    QVERIFY(visibleLabels(view).contains(QStringLiteral("PINNED")));
    QVERIFY(visibleLabels(view).contains(QStringLiteral("RECENT")));

    auto* search = view->findChild<QLineEdit*>(QStringLiteral("searchField"));
    search->setText(QStringLiteral(" alp "));
    QTRY_COMPARE(view->shownIDs(), QList<QUuid>{alpha});
    // "beta" does not match, so the recent section is empty and its header goes too.
    QVERIFY(!visibleLabels(view).contains(QStringLiteral("RECENT")));
    search->setText(QStringLiteral(" zzz "));
    QTRY_VERIFY(view->shownIDs().isEmpty());
    QVERIFY(visibleLabels(view).contains(QStringLiteral("No matches")));
    // The query is trimmed for matching but quoted as it was typed, spaces included.
    QVERIFY(visibleLabels(view).contains(QStringLiteral("No history items match “ zzz ”.")));
    // The button depends on the history, not on what the search leaves visible.
    QVERIFY(clear->isEnabled());
}

void ClipboardPageTests::pinDeleteAndCopyRows()
{
    m_store->add(QStringLiteral("line one\nline two\nline three"), at(1));
    m_store->add(QStringLiteral("newest"), at(2));
    ClipboardView* view = makeView();
    QTRY_COMPARE(view->shownIDs().size(), 2);
    auto rows = view->findChildren<QWidget*>(QStringLiteral("clipboardRow"));
    QWidget* older = nullptr;
    // The rows are told apart by their text, so the test does not depend on the order in which
    // findChildren() returns them.
    for (QWidget* row : rows) {
        if (row->findChild<QLabel*>(QStringLiteral("itemText"))->text().startsWith(QStringLiteral("line one")))
            older = row;
    }
    QVERIFY(older);
    const QString shown = older->findChild<QLabel*>(QStringLiteral("itemText"))->text();
    QCOMPARE(shown.count(QLatin1Char('\n')), 1); // two lines at most
    QVERIFY(!shown.contains(QStringLiteral("line three")));

    // Copy puts the whole text on the clipboard.
    older->findChild<CopyButton*>()->click();
    // The row shows two lines, but the copy must come from the stored item and not from the
    // shortened label.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line one\nline two\nline three"));

    auto* pin = older->findChild<QToolButton*>(QStringLiteral("pinButton"));
    QCOMPARE(pin->toolTip(), QStringLiteral("Pin"));
    pin->click();
    QTRY_VERIFY(m_store->items().at(1).pinned);
    // The same button is asked again, so the page has to update the existing row in place. A
    // rebuilt row would leave this pointer and the one to the row dangling.
    QTRY_COMPARE(pin->toolTip(), QStringLiteral("Unpin"));
    // Pinning leaves the item at position 1 in the store; only the page shows it first.
    QCOMPARE(view->shownIDs().first(), m_store->items().at(1).id);

    // Deleting a pinned item needs no confirmation.
    older->findChild<QToolButton*>(QStringLiteral("deleteButton"))->click();
    QTRY_COMPARE(m_store->items().size(), 1);
    QTRY_COMPARE(view->shownIDs().size(), 1);
}

void ClipboardPageTests::togglesWriteThrough()
{
    m_store->add(QStringLiteral("kept on screen"), at(1));
    ClipboardView* view = makeView();
    auto* persist = view->findChild<QCheckBox*>(QStringLiteral("persistBox"));
    auto* pause = view->findChild<QCheckBox*>(QStringLiteral("pauseBox"));
    QVERIFY(persist->isChecked());
    QVERIFY(!pause->isChecked());
    // Wait for the first save, or the missing file below would prove nothing.
    QTRY_VERIFY(QFileInfo::exists(m_path));
    persist->click();
    // Checked without waiting: the file must be gone by the time the click returns.
    QVERIFY(!QFileInfo::exists(m_path));
    QCOMPARE(view->shownIDs().size(), 1);
    // An explicit false is expected. With nothing stored the result would be nullopt, and the
    // setting would fall back to true.
    QCOMPARE(os::UserDefaults::standard().boolValue(ClipboardSettings::persistenceEnabledKey), std::optional(false));
    pause->click();
    // The click has to reach both the running monitor and the stored setting, so that the pause
    // takes effect now and lasts.
    QVERIFY(m_monitor->isPaused());
    QCOMPARE(os::UserDefaults::standard().boolValue(ClipboardSettings::monitoringPausedKey), std::optional(true));
}

void ClipboardPageTests::clearAsksFirst()
{
    m_store->add(QStringLiteral("one"), at(1));
    m_store->add(QStringLiteral("two"), at(2));
    // Pins "two", so that clearing is also tried on a pinned item.
    m_store->togglePin(m_store->items().first().id);
    ClipboardView* view = makeView();
    view->findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    // The click has returned while the question is still open, so the dialog must not block in a
    // loop of its own.
    QMessageBox* box = view->clearConfirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Clear all clipboard history?"));
    QCOMPARE(box->informativeText(),
             QStringLiteral("This removes every captured item. Pinned items are removed too. This can't be undone."));
    // Cancel must leave both items in place.
    box->button(QMessageBox::Cancel)->click();
    QCOMPARE(m_store->items().size(), 2);

    // Asks a second time, now through the method itself; the wait allows for the new dialog to
    // appear.
    view->confirmClear();
    QTRY_VERIFY(view->clearConfirmation());
    view->clearConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmClearButton"))->click();
    QVERIFY(m_store->items().isEmpty());
    // The confirmed clear has to remove the file along with the items, without a wait.
    QVERIFY(!QFileInfo::exists(m_path));
    QTRY_VERIFY(visibleLabels(view).contains(QStringLiteral("Nothing captured yet")));
}

void ClipboardPageTests::catalogueStartsMonitorAtLaunch()
{
    // Set before the model is built, since the monitor takes its first look during launch.
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard at launch"));
    // Building the model is all that happens here: nothing in the test starts the monitor.
    AppModel model(AppSettings::shared(), CapabilityCatalogue::factories());
    bool found = false;
    for (const CapabilityDescriptor& descriptor : model.capabilities()) {
        if (descriptor.id != QStringLiteral("clipboard"))
            continue;
        found = true;
        QCOMPARE(descriptor.title, QStringLiteral("Clipboard"));
        QCOMPARE(descriptor.category, CapabilityCategory::productivity);
        QCOMPARE(descriptor.destinations.size(), 1);
        QCOMPARE(descriptor.destinations.first().id, QStringLiteral("clipboard.main"));
        // The factory returns a plain pointer without a parent, so the test takes ownership and
        // the page is deleted at the end of this round.
        std::unique_ptr<QWidget> page(descriptor.destinations.first().makeView());
        QVERIFY(qobject_cast<ClipboardView*>(page.get()));
    }
    QVERIFY(found);
    // The lookup by the model's own state store must return the monitor that was started at
    // launch. A newly made one would not be monitoring.
    auto monitor = ClipboardState::monitor(model.stateStore());
    QVERIFY(monitor->isMonitoring());
    auto store = ClipboardState::historyStore(model.stateStore());
    // No wait here: the text must have been captured while the model was being built.
    QCOMPARE(store->items().first().text, QStringLiteral("on the clipboard at launch"));
}

// Creates the QApplication that widgets need before the test object is made, then runs the slots.
QTEST_MAIN(ClipboardPageTests)
#include "ClipboardPageTests.moc"
