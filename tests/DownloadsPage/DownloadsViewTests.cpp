/*
 * Drives the download widgets, from the whole page down to a single group row, and checks what
 * they show and what their buttons do. Some tests hand made-up entries straight to a widget;
 * others run transfers against the fixture's server and wait for the event loop to bring the view
 * up to date. Ordinary widgets are found by object name or button text, but the rows of a group
 * are painted, so they are read from its list model. Views may replace their boxes as downloads
 * change, so lookups are repeated after a wait, and guarded pointers are held where a widget has
 * to survive.
 */
#include "Downloads/Activity/ActivityEntriesModel.h"
#include "Downloads/Activity/ActivityListedRows.h"
#include "Downloads/Activity/DownloadActivitySection.h"
#include "Downloads/Activity/LinkSubmission.h"
#include "Downloads/Activity/MainViewModel.h"
#include "Downloads/UI/ActivityRowsView.h"
#include "Downloads/UI/DownloadActivitySectionView.h"
#include "Downloads/UI/DownloadGroupRow.h"
#include "Downloads/UI/DownloadSummaryStrip.h"
#include "Downloads/UI/DownloadsView.h"
#include "Downloads/UI/PlaylistSelectionSheet.h"
#include "PageFixture.h"
#include "Downloads/Activity/DownloadChoices.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLayout>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {
using K = ActivityEntry::State::Kind;

// Fills in a fixed title and detail, so entries differ only by id, kind and percent. Only a failed
// entry gets a message, which is what the message checks count on.
ActivityEntry row(const QString& id, K kind, double percent = 0)
{
    ActivityEntry e;
    e.id = id;
    e.title = QStringLiteral("Item ") + id;
    e.state = {kind, kind == K::failed ? QStringLiteral("Server said no") : QString()};
    e.percent = percent;
    e.detail = QStringLiteral("detail");
    return e;
}

// Collects hidden labels too, so the root should be a box known to be on screen. The texts follow
// the order of the child tree, which lets a caller compare a whole row of numbers at once.
QStringList texts(const QWidget* root, const QString& name)
{
    QStringList out;
    for (const auto* label : root->findChildren<QLabel*>(name))
        out << label->text();
    return out;
}

QAbstractButton* buttonTitled(const QWidget* root, const QString& title)
{
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        // Visibility is judged relative to the window, so this also works for a widget that was
        // never shown, while a button inside a hidden box is passed over. Buttons painted in list
        // rows are not widgets and are not found here.
        if (button->text() == title && button->isVisibleTo(root->window()))
            return button;
    }
    return nullptr;
}

// The shown one: a rebuilt box replaces the old one, which waits hidden for deletion.
QWidget* shown(const QWidget* root, const QString& name)
{
    for (auto* child : root->findChildren<QWidget*>(name)) {
        // This is the child's own flag and does not depend on whether its ancestors are on screen.
        if (!child->isHidden())
            return child;
    }
    // Null means that no such box is shown, and tests use it to assert absence.
    return nullptr;
}

// The numbers of the rows a group lists now; none while it is folded.
QStringList rowNumbers(const DownloadGroupRow& group)
{
    QStringList numbers;
    // The fold is asked first, so a folded group gives an empty list whatever its model holds.
    if (!group.isExpanded())
        return numbers;
    const QAbstractItemModel* listed = group.listedRows();
    // The number comes from the entry and not from the list position, so a gap in the result shows
    // that a row was left out. It is padded to two digits: 1 becomes "01".
    for (int row = 0; row < listed->rowCount(); ++row)
        numbers << DownloadGroupRow::rowNumber(listed->index(row, 0).data(ActivityEntriesModel::NumberRole).toInt());
    return numbers;
}

// The buttons the listed rows draw, by their texts, row after row.
QStringList rowButtons(const DownloadGroupRow& group)
{
    QStringList texts;
    const QAbstractItemModel* listed = group.listedRows();
    for (int row = 0; row < listed->rowCount(); ++row) {
        // The result is one flat list and does not tell which row a button belongs to, so it suits
        // groups where few rows have actions.
        for (const auto action : group.rowsView()->actionsOf(listed->index(row, 0)))
            texts << ActivityRowsView::actionText(listed->index(row, 0), action);
    }
    return texts;
}

// The failure messages shown under the listed rows.
QStringList rowMessages(const DownloadGroupRow& group)
{
    QStringList messages;
    const QAbstractItemModel* listed = group.listedRows();
    for (int row = 0; row < listed->rowCount(); ++row) {
        const QString message = listed->index(row, 0).data(ActivityEntriesModel::MessageRole).toString();
        // Rows without a message are skipped, so positions in the result do not match row
        // positions.
        if (!message.isEmpty())
            messages << message;
    }
    return messages;
}
} // namespace

class DownloadsViewTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pastedLinkDownloadsAndShowsInActivity()
    {
        PageFixture f;
        DownloadsView page(f.settings, f.queue, f.files);
        page.resize(760, 700);
        page.show();
        QVERIFY(page.findChild<QWidget*>("activityScroll")->isHidden()); // nothing downloaded yet

        // The trailing newline is there to be dropped: the field must hold the bare link after
        // pasting.
        QApplication::clipboard()->setText(f.link("/get") + "\n");
        page.pasteFromClipboard();
        QCOMPARE(page.linkField()->toPlainText(), f.link("/get"));
        // The link text alone gives the media page line. After the click the same link turns up
        // among the files, so the line is only a forecast.
        QCOMPARE(page.findChild<QLabel*>("statusText")->text(),
                 QStringLiteral("Media page — the video or audio on this page. Pick a format below."));
        QVERIFY(page.downloadButton()->isEnabled());
        QTest::mouseClick(page.downloadButton(), Qt::LeftButton);
        // The file is not in the list right after the click, so the test waits for it. The field
        // must be empty by then, ready for the next link.
        QTRY_COMPARE_WITH_TIMEOUT(f.files.items().size(), 1, 6000);
        QCOMPARE(page.linkField()->toPlainText(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(f.files.items().first().state.is(FileDownloadItem::State::Kind::finished), 10000);
        // Gives the view time to redraw before the box is looked up. A pointer taken earlier could
        // be left on an old box that a rebuild has hidden.
        QTest::qWait(50);
        QTRY_VERIFY(shown(&page, "recent"));
        auto* recent = shown(&page, "recent");
        QVERIFY(!shown(&page, "inProgress"));
        QCOMPARE(texts(recent, "title"), QStringList{"report-2026.pdf"});
        QCOMPARE(texts(recent, "detail"), QStringList{"Finished"});
        QVERIFY(buttonTitled(recent, "Show"));
        QVERIFY(!buttonTitled(recent, "Retry"));
        QVERIFY(buttonTitled(recent, "Clear finished"));
        QVERIFY(QFile::exists(f.folder + "/report-2026.pdf"));

        // Once the only finished file is cleared nothing is left to list, so the activity area
        // hides again as it was at the start.
        QTest::mouseClick(buttonTitled(recent, "Clear finished"), Qt::LeftButton);
        QTRY_VERIFY(f.files.items().isEmpty());
        QTRY_VERIFY(page.findChild<QWidget*>("activityScroll")->isHidden());
    }

    void pageControlsFollowTheLinks()
    {
        PageFixture f;
        DownloadsView page(f.settings, f.queue, f.files);
        page.show();
        auto& s = page.submission();
        // Blanks alone count as no link, so the page shows its starting hint and keeps the button
        // disabled.
        s.setUrlText(QStringLiteral("   "));
        QCOMPARE(page.findChild<QLabel*>("statusText")->text(), QStringLiteral("Paste a link to get started."));
        QVERIFY(!page.downloadButton()->isEnabled());
        QVERIFY(!page.findChild<QWidget*>("quality")->isVisibleTo(&page));

        s.setUrlText(QStringLiteral("https://video.example/watch?v=1"));
        auto* quality = page.findChild<QComboBox*>("quality");
        QVERIFY(quality->isVisibleTo(&page));
        QCOMPARE(quality->itemText(0), QStringLiteral("Best available"));
        // The preselected quality is not the first in the list: "Best available" is at index 0,
        // but 1080p is current.
        QCOMPARE(quality->currentText(), QStringLiteral("1080p"));
        // Changing the mode refills the same combo box, so the pointer taken above stays usable
        // and only its items and current text change.
        QTest::mouseClick(buttonTitled(&page, "Audio (MP3)"), Qt::LeftButton);
        QCOMPARE(page.viewModel().mode, DownloadMode::audio);
        QCOMPARE(quality->itemText(0), QStringLiteral("MP3 320 kbps"));
        QCOMPARE(quality->currentText(), QStringLiteral("MP3 256 kbps"));

        // Spaces separate links just as line breaks do, so this one line counts as three.
        s.setUrlText(f.link("/a.zip") + " " + f.link("/b.zip") + " " + f.link("/c.zip"));
        QVERIFY(!quality->isVisibleTo(&page)); // three direct files: no media choices
        QCOMPARE(page.downloadButton()->text(), QStringLiteral("Download 3 links"));
        QCOMPARE(page.findChild<QLabel*>("statusText")->text(),
                 QStringLiteral("3 links found. Each downloads on its own — files and video pages are told apart "
                                "automatically."));

        // The folder chooser: no grant can be made here, so the key goes and the path is used.
        f.defaults.set(QString::fromLatin1(AppSettings::keyDownloadFolderBookmark), QByteArray("old"));
        const QString chosen = f.home.file("Media/A rather long folder name for videos");
        QDir().mkpath(chosen);
        // Replaces the folder dialog with a function that answers at once, since a real dialog
        // would wait for a user.
        page.setPanels({[&](QWidget*, const QString& start) -> std::optional<QString> {
                            // QCOMPARE leaves its function with a plain return when it fails,
                            // which does not compile in a lambda that returns a value. The inner
                            // lambda returns nothing and so can hold it.
                            [&] { QCOMPARE(start, f.folder); }();
                            return chosen;
                        },
                        {}});
        page.chooseFolder();
        QCOMPARE(f.settings.downloadFolderPath(), chosen);
        QVERIFY(!f.defaults.contains(QString::fromLatin1(AppSettings::keyDownloadFolderBookmark)));
        QCOMPARE(f.defaults.string(QString::fromLatin1(AppSettings::keyDownloadFolderPath)).value_or(QString()), chosen);
        auto* folderButton = page.findChild<QPushButton*>("folderButton");
        // The tooltip carries the full path, while the accessible name speaks only the last folder
        // name.
        QCOMPARE(folderButton->toolTip(), QStringLiteral("Both video and direct downloads land here — ") + chosen);
        QCOMPARE(folderButton->accessibleName(),
                 QStringLiteral("Download folder: A rather long folder name for videos. Click to change."));
    }

    void summaryStripCounts()
    {
        const QList<ActivityEntry> rows = {row("1", K::done), row("2", K::done), row("3", K::done),
                                           row("4", K::running, 40), row("5", K::failed)};
        const ActivityCounts counts(rows);
        DownloadSummaryStrip strip(counts, QStringLiteral("status"), {}, [] {}, [] {});
        // The numbers stand for done, running, waiting and failed in that order: three done, one
        // running, none waiting and one failed. A zero is still shown.
        QCOMPARE(texts(&strip, "number"), QStringList({"3", "1", "0", "1"}));
        QVERIFY(buttonTitled(&strip, "Retry failed"));
        QVERIFY(!buttonTitled(&strip, "Cancel all"));
        // The first three rows are all done, and no callbacks are given, so the strip must have no
        // buttons at all.
        DownloadSummaryStrip bare(ActivityCounts(rows.mid(0, 3)), QStringLiteral("3 of 3 done · finished"), {}, {}, {});
        QVERIFY(bare.findChildren<QORButton*>().isEmpty());
    }

    void groupRowFoldsLongBatches()
    {
        QList<ActivityEntry> twelve;
        // Six done, four waiting and two running, mixed so that the folded list has to choose by
        // kind and not just take the first few.
        const K kinds[] = {K::done, K::waiting, K::running, K::done, K::waiting, K::done,
                           K::waiting, K::done, K::running, K::waiting, K::done, K::done};
        int n = 0;
        for (K k : kinds)
            twelve << row(QString::number(++n), k, 30);
        int cancelled = 0;
        DownloadGroupRow::Actions actions;
        // Both the cancel and the clear action are supplied, so which of the two buttons appears
        // depends on the rows alone.
        actions.cancelGroup = [&] { ++cancelled; };
        actions.clear = [] {};
        actions.cancel = [](const ActivityEntry&) {};
        DownloadGroupRow group("list.bullet.rectangle", "Batch 1 · 12 links", "added 10:00", twelve,
                               QStringLiteral("about 2 min left"), actions);
        group.resize(700, 600);
        group.show();
        // Folded, the group lists both running rows (3 and 9), the first two done (1 and 4) and
        // the first three waiting (2, 5 and 7), all in their original order.
        QCOMPARE(rowNumbers(group), QStringList({"01", "02", "03", "04", "05", "07", "09"}));
        auto* toggle = group.findChild<QPushButton*>("showAll");
        QVERIFY(toggle);
        // The toggle counts what is folded away: 6 - 2 = 4 done (6, 8, 11 and 12) and 4 - 3 = 1
        // waiting (10).
        QCOMPARE(toggle->text(), QStringLiteral("4 more done · 1 more waiting · Show all"));
        // The status counts all entries and not just the listed ones, 6 + 2 + 4 = 12, and ends
        // with the time left that was passed in.
        QCOMPARE(group.findChild<QLabel*>("groupStatus")->text(),
                 QStringLiteral("6 of 12 done · 2 downloading · 4 waiting · about 2 min left"));
        QVERIFY(buttonTitled(&group, "Cancel"));
        QVERIFY(!buttonTitled(&group, "Clear"));
        QTest::mouseClick(buttonTitled(&group, "Cancel"), Qt::LeftButton);
        QCOMPARE(cancelled, 1);

        // The header follows its rows in place: all done shows Clear instead of Cancel.
        QList<ActivityEntry> allDone = twelve;
        for (auto& entry : allDone)
            entry.state = {K::done, {}};
        group.updateValues(allDone, std::nullopt);
        QVERIFY(buttonTitled(&group, "Clear"));
        QVERIFY(!buttonTitled(&group, "Cancel"));
        // Going back to the mixed rows checks that the switch works in both directions on the same
        // widget.
        group.updateValues(twelve, QStringLiteral("about 2 min left"));
        QVERIFY(buttonTitled(&group, "Cancel"));
        QVERIFY(!buttonTitled(&group, "Clear"));

        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_COMPARE(rowNumbers(group).size(), 12);
        // The toggle is looked up again by name, so the check does not depend on the old button
        // having been kept.
        QCOMPARE(group.findChild<QPushButton*>("showAll")->text(), QStringLiteral("Show fewer"));
        QVERIFY(group.showsAll());

        group.findChild<QToolButton*>("chevron")->click();
        QVERIFY(!group.isExpanded());
        QTRY_VERIFY(rowNumbers(group).isEmpty());
        // The accessible name says what the next click will do, so a folded group offers to show
        // its items.
        QCOMPARE(group.findChild<QToolButton*>("chevron")->accessibleName(), QStringLiteral("Show items"));
    }

    void groupRowNumbersAroundCancelledRow()
    {
        DownloadGroupRow::Actions actions;
        actions.clear = [] {};
        QStringList retried;
        actions.retry = [&retried](const ActivityEntry& e) { retried << e.id; };
        actions.fix = [](const ActivityEntry&) {};
        // The fix belongs to the entry, and its text becomes the row's first button, ahead of
        // "Retry".
        auto failed = row("4", K::failed);
        failed.fix = DownloadFix::enableBrowserSignIn();
        DownloadGroupRow group("list.bullet.rectangle", "Batch 2 · 3 links", "added 10:00",
                               {row("1", K::done), row("2", K::done), row("3", K::cancelled), failed},
                               std::nullopt, actions);
        group.resize(700, 300);
        group.show();
        // The cancelled third entry is not listed, but it keeps its number: the next row is "04",
        // not "03".
        QCOMPARE(rowNumbers(group), QStringList({"01", "02", "04"}));
        QVERIFY(buttonTitled(&group, "Clear"));
        QCOMPARE(rowButtons(group), QStringList({"Use my browser sign-in", "Retry"}));
        QCOMPARE(rowMessages(group), QStringList{"Server said no"});
        // With three rows to list nothing is folded away, so there is no toggle in either wording.
        QVERIFY(!buttonTitled(&group, "Show all") && !buttonTitled(&group, "Show fewer"));
        // The painted "Retry" takes a click like a button.
        const QModelIndex failedRow = group.listedRows()->index(2, 0);
        // The rectangle is optional, so it is checked before use. It is in viewport coordinates,
        // which is why the click goes to the viewport and not to the list view itself.
        const auto retryAt = group.rowsView()->actionRect(failedRow, ActivityRowsView::RowAction::retry);
        QVERIFY(retryAt);
        QTest::mouseClick(group.rowsView()->viewport(), Qt::LeftButton, {}, retryAt->center());
        QCOMPARE(retried, QStringList{"4"});
    }

    void longGroupUpdatesOnlyTheRowsThatChanged()
    {
        // A playlist of 5,000 entries with "Show all" on: progress and one
        // entry ending and the next starting touch those rows alone.
        QList<ActivityEntry> entries;
        // Entry 1 runs at 40 percent and the other 4,999 wait, so a later change is easy to pin to
        // its row.
        for (int i = 1; i <= 5000; ++i)
            entries << row(QString::number(i), i == 1 ? K::running : K::waiting, i == 1 ? 40 : 0);
        DownloadGroupRow::Actions actions;
        actions.cancel = [](const ActivityEntry&) {};
        actions.retry = [](const ActivityEntry&) {};
        // The two flags at the end start the group unfolded and listing every entry, as the count
        // of 5,000 below confirms.
        DownloadGroupRow group("music.note.list", "Long", "playlist · 5000 items", entries, std::nullopt, actions,
                               true, true);
        group.resize(700, 600);
        group.show();
        QCOMPARE(rowNumbers(group).size(), 5000);
        const QAbstractItemModel* listed = group.listedRows();
        // The spies are attached after the group is built and shown, so they count only what the
        // updates below cause.
        QSignalSpy changed(listed, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(listed, &QAbstractItemModel::modelReset);

        entries[0].percent = 90;
        entries[0].detail = QStringLiteral("90%");
        // The full list is handed over each time; the group itself has to find out which entries
        // differ. Here that is row 0 alone, reported once as the range 0 to 0.
        group.updateValues(entries, std::nullopt);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 0);
        QCOMPARE(listed->index(0, 0).data(ActivityEntriesModel::DetailRole).toString(), QStringLiteral("90%"));

        entries[0] = row("1", K::done, 100);
        entries[1] = row("2", K::running, 5);
        group.updateValues(entries, std::nullopt);
        // Two neighbouring rows changed but were reported as one range, 0 to 1, so the total rises
        // from 1 to 2 and not to 3.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed[1][0].toModelIndex().row(), 0);
        QCOMPARE(changed[1][1].toModelIndex().row(), 1);
        // A model reset would make the view drop its scroll position and selection, so state
        // changes must arrive without one.
        QCOMPARE(reset.size(), 0);
        QCOMPARE(rowNumbers(group).size(), 5000);
        QCOMPARE(rowNumbers(group).first(), QStringLiteral("01"));
        QCOMPARE(listed->index(1, 0).data(ActivityEntriesModel::StateRole).toInt(), int(K::running));
        // One done and one running leave 5000 - 2 = 4998 waiting.
        QCOMPARE(group.findChild<QLabel*>("groupStatus")->text(), QStringLiteral("1 of 5000 done · 1 downloading · "
                                                                                 "4998 waiting"));
    }

    void showingAllOfALongGroupMakesNoWidgetPerEntry()
    {
        // The rows of a long group are drawn, not built: showing all 5,000
        // costs no widget more than showing a few.
        QList<ActivityEntry> entries;
        for (int i = 1; i <= 5000; ++i)
            entries << row(QString::number(i), i == 1 ? K::running : K::waiting, i == 1 ? 40 : 0);
        DownloadGroupRow::Actions actions;
        actions.cancel = [](const ActivityEntry&) {};
        DownloadGroupRow group("music.note.list", "Long", "playlist · 5000 items", entries, std::nullopt, actions);
        group.resize(700, 600);
        group.show();
        // Counted after show, so that anything created on first display is already included. The
        // search goes through all levels below the group.
        const auto widgets = group.findChildren<QWidget*>().size();
        group.setShowAll(true);
        QVERIFY(group.showsAll());
        // Fewer widgets would be fine as well; only growth with the number of rows is ruled out.
        QVERIFY2(group.findChildren<QWidget*>().size() <= widgets,
                 qPrintable(QStringLiteral("%1 widgets, %2 before").arg(group.findChildren<QWidget*>().size()).arg(widgets)));
        QVERIFY(buttonTitled(&group, "Show fewer"));
    }

    void stateChangeInABatchKeepsTheBoxes()
    {
        // A row changing state in a group must not rebuild the whole box.
        PageFixture f;
        DownloadActivitySection section(f.queue, f.files);
        DownloadActivitySectionView view(section);
        view.resize(700, 500);
        view.show();
        MainViewModel model(f.settings);
        LinkSubmission submission(model, f.queue, f.files, f.settings);
        // Slow routes keep both transfers running long enough to be paused while the group is on
        // screen.
        f.routeSlow("/slow1.zip");
        f.routeSlow("/slow2.zip");
        // Links submitted together form a batch, and it takes a batch to get a group row here.
        submission.setUrlText(f.link("/slow1.zip") + "\n" + f.link("/slow2.zip"));
        submission.download();
        QTRY_COMPARE(f.files.items().size(), 2);
        QTRY_VERIFY(shown(&view, "inProgress"));
        // Brings the view up to date now, so that the pointers and spies below are taken from a
        // settled box and not from one about to be replaced.
        view.rebuild();
        // Guarded pointers become null when their widget is deleted, so the checks at the end can
        // tell a kept widget from a destroyed one.
        const QPointer<QWidget> box = shown(&view, "inProgress");
        const QPointer<DownloadGroupRow> group = view.findChild<DownloadGroupRow*>();
        QVERIFY(group);
        QCOMPARE(rowNumbers(*group).size(), 2);
        QSignalSpy changed(group->listedRows(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(group->listedRows(), &QAbstractItemModel::modelReset);
        // The first file is the newest, slow2.zip. The group lists oldest first, so its row is the
        // second, index 1.
        f.files.pause(f.files.items().first().id);
        QTRY_VERIFY(f.files.items().first().state.is(FileDownloadItem::State::Kind::paused));
        view.rebuild();
        // The paused row (the second: the manager keeps its newest first) changed in place.
        const auto pausedRow = [&] {
            // One signal may cover several rows, and progress adds signals of its own, so it is
            // enough that some range includes row 1: 0 to 1 counts, 0 to 0 does not.
            for (const auto& args : changed) {
                const int first = args[0].toModelIndex().row(), last = args[1].toModelIndex().row();
                if (first <= 1 && last >= 1)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(pausedRow());
        QCOMPARE(group->listedRows()->index(1, 0).data(ActivityEntriesModel::StateRole).toInt(), int(K::paused));
        QCOMPARE(reset.size(), 0);
        QVERIFY(group);
        // A replaced box is either already deleted, which makes the pointer null, or hidden while
        // it waits for deletion. Both cases have to be ruled out.
        QVERIFY(box && !box->isHidden());
        // Ends the slow transfers while the view, queue and server still exist.
        section.cancelAll();
    }

    void activitySectionShowsBatchesAndStrip()
    {
        PageFixture f;
        DownloadActivitySection section(f.queue, f.files);
        DownloadActivitySectionView view(section);
        view.resize(700, 500);
        view.show();
        // With nothing downloaded the box is not merely hidden, it does not exist.
        QVERIFY(!view.findChild<QWidget*>("inProgress"));

        // Two links submitted together form a batch; one of them is cancelled.
        MainViewModel model(f.settings);
        LinkSubmission submission(model, f.queue, f.files, f.settings);
        f.routeSlow("/slow1.zip");
        f.routeSlow("/slow2.zip");
        submission.setUrlText(f.link("/slow1.zip") + "\n" + f.link("/slow2.zip") + "\n" + f.link("/data.zip"));
        submission.download();
        QTRY_COMPARE(f.files.items().size(), 3);
        for (const auto& file : f.files.items()) {
            if (file.filename == QStringLiteral("slow1.zip"))
                f.files.remove(file.id); // cancelling a file removes it
        }
        QTRY_VERIFY(shown(&view, "inProgress"));
        auto* group = view.findChild<DownloadGroupRow*>();
        QVERIFY(group);
        // The count follows the removal: three links were submitted and one was taken out, so the
        // title says two. The group is looked up on every try, because a rebuild may have replaced
        // it.
        QTRY_COMPARE(view.findChild<DownloadGroupRow*>()->findChild<QLabel*>("groupTitle")->toolTip(),
                     QStringLiteral("Batch 1 · 2 links"));
        QTRY_VERIFY(view.findChild<DownloadSummaryStrip*>("summaryStrip"));
        // The first number is the done count. value(0) gives an empty string while there are no
        // labels, so an early try fails quietly and is repeated.
        QTRY_COMPARE(texts(view.findChild<DownloadSummaryStrip*>("summaryStrip"), "number").value(0),
                     QStringLiteral("1")); // data.zip done
        section.cancelAll(); // the finished file keeps its batch on screen until cleared
        QTRY_COMPARE(texts(view.findChild<DownloadGroupRow*>(), "groupTitle").size(), 1);
        // The cancelled file is already gone, so clearing the finished one empties the batch and
        // its box disappears.
        section.clearFinished();
        QTRY_VERIFY(!shown(&view, "inProgress"));
    }

    void playlistSheetPreviewAndStates()
    {
        PageFixture f;
        MainViewModel model(f.settings);
        int started = 0;
        PlaylistSelectionSheet sheet(model, f.settings, [&] { ++started; });
        // The numbers 7 and 8 are the entries' places in the playlist, not their rows in the list,
        // and both entries start out selected.
        model.playlistItems = {{QUuid::createUuid(), 7, QStringLiteral("Intro"), true},
                               {QUuid::createUuid(), 8, QStringLiteral("Outro"), true}};
        // A prefix made of blanks counts as none, so the plain title is expected.
        model.playlistItemPrefix = QStringLiteral("  ");
        model.notifyChanged();
        QCOMPARE(sheet.previewName(model.playlistItems[0]), QStringLiteral("Intro"));
        model.playlistItemPrefix = QStringLiteral("Lecture");
        f.settings.setPlaylistNumberingEnabled(true);
        // The name is prefix, playlist number and title: "Lecture", 7 and "Intro" give "Lecture 7.
        // Intro". It is worked out from the current model and settings, without waiting for a
        // change notice.
        QCOMPARE(sheet.previewName(model.playlistItems[0]), QStringLiteral("Lecture 7. Intro"));
        // The list on screen is told of the new prefix by this notice, so it has to come before
        // the rows are read.
        model.notifyChanged();
        // Entries are rows of a list view, not widgets of their own.
        QCOMPARE(sheet.findChildren<QCheckBox*>().size(), 1); // "Numbers"
        auto* entries = sheet.findChild<QListView*>("entries");
        QVERIFY(entries);
        QCOMPARE(entries->model()->index(0, 0).data().toString(), QStringLiteral("Lecture 7. Intro"));
        // Unticking through the list's own model must reach the shared playlist items, since those
        // decide what is downloaded.
        entries->model()->setData(entries->model()->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
        QVERIFY(!model.playlistItems[1].selected);

        sheet.setAllSelected(false);
        // Set so that the last check can see the sheet clear it; a flag that was false all along
        // would prove nothing.
        model.showPlaylistSheet = true;
        sheet.downloadPlaylist();
        // Entries are loaded but none is selected, so the start callback is not run and the sheet
        // explains why.
        QCOMPARE(started, 0);
        QCOMPARE(sheet.findChild<QLabel*>("error")->text(), QStringLiteral("Select at least one playlist item."));

        model.playlistLoading = true;
        model.notifyChanged();
        QVERIFY(!sheet.downloadButton()->isEnabled());
        model.playlistLoading = false;
        // An empty list counts as nothing loaded only when no load is running and no error is
        // left, so all three are put in place before the sheet is told.
        model.playlistLoadError.reset();
        model.playlistItems.clear();
        model.notifyChanged();
        QVERIFY(buttonTitled(&sheet, "Download Playlist"));
        sheet.downloadPlaylist(); // nothing loaded: accepted
        QCOMPARE(started, 1);
        // Accepting does two things: it runs the start callback and closes the sheet through the
        // model's flag.
        QVERIFY(!model.showPlaylistSheet);
    }

    // The page with a finished batch and a running download, rendered for a look;
    // saved where DOWNLOADS_SCREENSHOT points, else into the temporary HOME.
    void pauseClickLandsWhileProgressArrives()
    {
        PageFixture f;
        DownloadActivitySection section(f.queue, f.files);
        DownloadActivitySectionView view(section);
        view.resize(700, 400);
        view.show();
        f.routeSlow("/slow.bin");
        QVERIFY(f.files.enqueue(QUrl(f.link("/slow.bin"))));
        const QUuid id = f.files.items().first().id;
        // A file's line is named after its id, so it can be found again even if the widget was
        // replaced.
        const QString lineName = QStringLiteral("file-") + id.toString(QUuid::WithoutBraces);
        // The row is drawn from coalesced updates: its buttons may follow the first bytes.
        QTRY_VERIFY_WITH_TIMEOUT(f.files.item(id)->bytesReceived > 0 && shown(&view, lineName)
                                     && buttonTitled(shown(&view, lineName), "Pause"),
                                 15000);
        // A guarded pointer, because the test is about this very button outliving the updates.
        QPointer<QAbstractButton> pause = buttonTitled(shown(&view, lineName), "Pause");
        QVERIFY(pause);

        // The button is held down while progress arrives and is drawn.
        QTest::mousePress(pause, Qt::LeftButton);
        // Looks the line up anew on each call and gives an empty text while it is missing, so it
        // can be polled during a rebuild.
        const auto detailShown = [&] {
            const QWidget* line = shown(&view, lineName);
            const auto* detail = line ? line->findChild<QLabel*>("detail") : nullptr;
            return detail ? detail->text() : QString();
        };
        const QString before = detailShown();
        // Both conditions are needed: the text must differ from the earlier one, but a line that
        // has vanished for a moment must not pass for progress.
        QTRY_VERIFY_WITH_TIMEOUT(!detailShown().isEmpty() && detailShown() != before, 15000);
        QVERIFY2(pause, "the button under the pointer was replaced");
        // Qt reports a click only if the same button gets both press and release, so the pause
        // below shows that the press survived the redraws.
        QTest::mouseRelease(pause, Qt::LeftButton);
        QTRY_COMPARE(f.files.item(id)->state.kind, FileDownloadItem::State::Kind::paused);
        QTRY_VERIFY(buttonTitled(&view, "Resume"));
    }

    void screenshotOfRunningAndFinished()
    {
        PageFixture f;
        DownloadsView page(f.settings, f.queue, f.files);
        page.resize(820, 900);
        page.show();
        auto& s = page.submission();
        s.setUrlText(f.link("/data.zip") + "\n" + f.link("/get"));
        s.download();
        // The size is part of the condition because no file is active before the links are taken
        // in, and that alone would end the wait too soon.
        QTRY_VERIFY_WITH_TIMEOUT(f.files.items().size() == 2 && f.files.activeItems() == 0, 15000);
        f.routeSlow("/holiday-video.mkv");
        s.setUrlText(f.link("/holiday-video.mkv"));
        s.download();
        // The newest file comes first, so this is the slow one. Some bytes must have arrived for
        // its row to have progress to draw.
        QTRY_VERIFY_WITH_TIMEOUT(f.files.items().size() == 3 && f.files.items().first().bytesReceived > 2000, 15000);
        // Only typed into the field, never submitted: it brings up the controls for a media link
        // in the picture.
        s.setUrlText(QStringLiteral("https://video.example/watch?v=42"));
        // A box rebuilt a moment ago is shown at the next turn of the event
        // loop: wait for it to be on screen with the running file, not for a time.
        QTRY_VERIFY_WITH_TIMEOUT(shown(&page, "inProgress")
                                     && shown(&page, QStringLiteral("file-")
                                                         + f.files.items().first().id.toString(QUuid::WithoutBraces)),
                                 15000);
        // The environment variable wins when it is set; otherwise the picture goes into the
        // fixture's home.
        const QString target = qEnvironmentVariable("DOWNLOADS_SCREENSHOT", f.home.file("downloads.png"));
        QVERIFY(page.grab().save(target));
    }

    // Failures as the page shows them: the line under the field for a link
    // with nothing behind it, and in "Recent" a failed link and a playlist
    // that saved some of its entries. Rendered light and dark where
    // DOWNLOADS_FAILURES_SCREENSHOT names a file prefix, else into the
    // temporary HOME.
    void screenshotOfFailures()
    {
        PageFixture f;
        f.server.route("/gone.html", TestHttpServer::Response::withStatus(404, "Not Found"));
        // One of the three videos points at a path that gets no route here, so the playlist can
        // save only part of its entries.
        f.server.route("/trip.html", TestHttpServer::Response::ok("<html><head><title>Three Clips</title></head><body>"
                                                                  "<video src=\"/a.mp4\"></video>"
                                                                  "<video src=\"/missing.mp4\"></video>"
                                                                  "<video src=\"/a.mp4\"></video></body></html>",
                                                                  "text/html"));
        DownloadsView page(f.settings, f.queue, f.files);
        page.resize(820, 760);
        page.show();
        f.queue.enqueue(f.link("/gone.html"), [](const QUrl& link, const QString& folder) {
            return DownloadChoices{}.request(link, folder);
        });
        f.queue.enqueue(f.link("/trip.html"), [](const QUrl& link, const QString& folder) {
            DownloadRequest r = DownloadChoices{}.request(link, folder);
            // With this on, the page is taken as a list of its videos and not as a single
            // download.
            r.playlistEnabled = true;
            return r;
        });
        // The size is tested first, so the two items are read only once both exist.
        QTRY_VERIFY_WITH_TIMEOUT(f.queue.items().size() == 2 && !f.queue.items().at(0).state.isActive()
                                     && !f.queue.items().at(1).state.isActive(),
                                 120000);
        auto& s = page.submission();
        s.setUrlText(f.link("/gone.html"));
        s.download();
        // The error is optional and holds nothing until the link has been checked, so it must be
        // present before the next line reads it.
        QTRY_VERIFY_WITH_TIMEOUT(s.inputError(), 60000);
        QVERIFY2(s.inputError()->startsWith("Couldn't check this link, so nothing was downloaded. Nothing was found"),
                 qPrintable(*s.inputError()));
        // The queue is done before the view has caught up, so each finished line is waited for by
        // the id in its name.
        for (const auto& item : f.queue.items())
            QTRY_VERIFY_WITH_TIMEOUT(shown(&page, QStringLiteral("finished-") + item.id.toString(QUuid::WithoutBraces)),
                                     15000);
        const QString prefix = qEnvironmentVariable("DOWNLOADS_FAILURES_SCREENSHOT", f.home.file("failures"));
        for (const auto scheme : {QORColorScheme::light, QORColorScheme::dark}) {
            QORAppearanceState::instance().setOverride(scheme);
            // Lets the widgets take on the new colours before the picture is taken; without it the
            // grab could show the previous scheme.
            QCoreApplication::processEvents();
            QVERIFY(page.grab().save(prefix + (scheme == QORColorScheme::dark ? "-dark.png" : "-light.png")));
        }
        // The override lives in an instance shared by the whole process, so it is taken back for
        // whatever runs next.
        QORAppearanceState::instance().setOverride(std::nullopt);
    }
};

// Widgets need a full application object, so the GUI form of the test main is used here.
QTEST_MAIN(DownloadsViewTests)
#include "DownloadsViewTests.moc"
