/*
 * Checks the conversion page: which parts are visible, the wording of summaries, buttons and rows,
 * and how the job list reports changes. Most tests fill the model directly with made-up paths,
 * through setJobsForTesting() or appendListed(), so no file is read and no conversion runs; the
 * drop and file chooser tests make a short real clip and wait for the model to list and probe it.
 * The view follows the model, and refreshNow() brings it up to date at once where a test is about
 * to read labels. Row contents are read through the list view's static look() from a model index,
 * since rows are painted and have no widgets to ask.
 */
#include "MediaTestSupport.h"
#include "TempHome.h"

#include "Media/MediaConvertModel.h"
#include "Media/MediaConvertTexts.h"
#include "Media/MediaConvertJobList.h"
#include "Media/UI/MediaConvertJobListView.h"
#include "Media/UI/MediaConvertView.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using State = MediaConvertModel::State;
using Job = MediaConvertModel::Job;
using Result = MediaConvertModel::Result;
using Look = MediaConvertJobListView::RowLook;
using Button = MediaConvertJobListView::Button;

namespace {
// Each job gets a fresh id, so jobs stay distinct to the model even when their paths are alike.
// Members of Job after the ones given here keep their defaults.
Job job(const QString& path, State state, double progress = 0)
{
    return Job{QUuid::createUuid(), path, std::move(state), progress, std::nullopt};
}

// What the list shows for the job in `row`.
Look rowLook(const MediaConvertModel& model, int row)
{
    return MediaConvertJobListView::look(model.jobList()->index(row));
}

// `count` listed files that need not exist (their sizes are given).
QList<MediaConvertModel::ListedFile> listedFiles(int count, int from = 0)
{
    QList<MediaConvertModel::ListedFile> files;
    for (int i = from; i < from + count; ++i) {
        // The number is padded to five digits, so 7 gives "clip-00007.mp4". With `from` a second
        // call carries on where the first stopped: (1) gives clip 0, and (999, 1) gives clips 1 to
        // 999 with no repeated path.
        const QString path = QStringLiteral("/nowhere/clip-%1.mp4").arg(i, 5, 10, QLatin1Char('0'));
        files.append({path, path, 1000 + i});
    }
    return files;
}
} // namespace

class MediaConvertPageTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyListShowsOnlyTheDropZone();
    void filesDroppedOnTheInputCardJoinTheList();
    void summaryAndButtonTitles();
    void outputDetails();
    void oneFileShowsTrimAndItsNote();
    void chosenFilesAreListedWithTheirDuration();
    void aLongListMakesNoWidgetPerRow();
    void oneJobChangeTouchesOneRow();
    void rowButtonsAct();
};

void MediaConvertPageTests::emptyListShowsOnlyTheDropZone()
{
    MediaConvertModel model;
    MediaConvertView view(model);
    view.resize(900, 700);
    // isVisible() is false for every child of a hidden page, so the page must be shown before the
    // visible and hidden parts can be told apart.
    view.show();
    QVERIFY(view.dropZone()->isVisible());
    QCOMPARE(view.dropZone()->browseButton()->text(), QStringLiteral("Choose Files\u2026"));
    QVERIFY(!view.optionsCard()->isVisible());
}

// The whole input card takes files: the drop zone lights up while they are
// over it, and the drop hands them to the queue.
void MediaConvertPageTests::filesDroppedOnTheInputCardJoinTheList()
{
    TempHome home;
    const QString clip = home.file("clip.wav");
    QVERIFY(MediaTestSupport::makeClip(clip, 1, {}, true));
    MediaConvertModel model;
    MediaConvertView view(model);
    view.resize(900, 700);
    view.show();
    QORCard* card = nullptr;
    // Climbs from the drop zone to the nearest enclosing card. The drag events below are sent to
    // that card rather than to the drop zone, which is what shows that the whole card takes files.
    for (QWidget* w = view.dropZone(); w && !card; w = w->parentWidget())
        card = qobject_cast<QORCard*>(w);
    QVERIFY(card);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(clip)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(view.dropZone()->isTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(card, &leave);
    QVERIFY(!view.dropZone()->isTargeted());

    QMimeData web;
    // A web address is not a local file: the drag must be refused on entry, and the drop zone must
    // not light up for it.
    web.setUrls({QUrl(QStringLiteral("https://example.com/clip.wav"))});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &refused);
    QVERIFY(!refused.isAccepted());
    QVERIFY(!view.dropZone()->isTargeted());

    // The earlier drag has left the card, so a new one enters before the drop, in the order a real
    // drag delivers its events.
    QApplication::sendEvent(card, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(!view.dropZone()->isTargeted());
    // The drop returns before the file is listed, so the job count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(model.jobs().size(), 1, 10000);
    QCOMPARE(model.jobs().first().path, clip);
    // The file's probe ends here, so no reading is left on the shared pool.
    QTRY_VERIFY_WITH_TIMEOUT(model.singleJobDuration().has_value(), 20000);
}

void MediaConvertPageTests::summaryAndButtonTitles()
{
    MediaConvertModel model;
    model.setJobsForTesting({job("/a/1.mp4", State::done({"/a/1.mp3", 1, 2})),
                             job("/a/2.mp4", State::done({"/a/2.mp3", 1, 2})), job("/a/3.mp4", State::failed("no"))});
    // Two done files and a failed one leave a single file to convert, and the button then carries
    // no number.
    QCOMPARE(MediaConvertTexts::summary(model), QStringLiteral("3 files \u00B7 2 done \u00B7 1 failed"));
    QCOMPARE(MediaConvertTexts::convertButtonTitle(model), "Convert");
    model.setJobsForTesting({job("/a/1.mp4", State::waiting()), job("/a/2.mp4", State::failed("no")),
                             job("/a/3.mp4", State::cancelled())});
    // Waiting, failed and cancelled files all count as still to convert, hence 3. The summary
    // names failed and cancelled files, while waiting ones show up in the total alone.
    QCOMPARE(MediaConvertTexts::convertButtonTitle(model), "Convert 3 files");
    QCOMPARE(MediaConvertTexts::summary(model), QStringLiteral("3 files \u00B7 1 failed \u00B7 1 cancelled"));
    model.setJobsForTesting({job("/a/1.mp4", State::waiting()), job("/a/2.mp4", State::waiting()),
                             job("/a/3.mp4", State::waiting())});
    QCOMPARE(MediaConvertTexts::summary(model), "3 files");
    // Rounded down, so a job at 0.996 does not claim to be finished; 100% is left for 1.0.
    QCOMPARE(MediaConvertTexts::percent(0.996), "99%");
    QCOMPARE(MediaConvertTexts::percent(1.0), "100%");

    // Only done files: "Convert", disabled; a running row shows its percentage.
    model.setJobsForTesting({job("/a/1.mp4", State::done({"/a/1.mp3", 1, 2})),
                             job("/a/2.mp4", State::running(), 0.996)});
    MediaConvertView view(model);
    view.refreshNow();
    QCOMPARE(view.convertButton()->text(), "Convert");
    // One file is done and the other is already running, so there is nothing the button could
    // start.
    QVERIFY(!view.convertButton()->isEnabled());
    const Look running = rowLook(model, 1);
    QVERIFY(running.showsProgress);
    QCOMPARE(running.percent, "99%");
    QCOMPARE(running.detail, QStringLiteral("Converting\u2026"));
    QCOMPARE(running.buttons, QList<Button>{Button::cancel});
    QCOMPARE(rowLook(model, 0).buttons, QList<Button>{Button::reveal});
}

void MediaConvertPageTests::outputDetails()
{
    QVERIFY(MediaConvertTexts::outputDetail({"/a/x.mp3", 400, 1000})
                .endsWith(QStringLiteral(" \u00B7 60% smaller \u00B7 original untouched")));
    // The saving is 0.1 %, too little for a whole percent, yet it is told as 1% and not as 0%.
    QVERIFY(MediaConvertTexts::outputDetail({"/a/x.mp3", 999, 1000}).contains(QStringLiteral(" \u00B7 1% smaller")));
    // No saving is claimed for an equal size, a larger output or a source size of 0, which gives
    // no ratio to work with.
    for (const Result& r : {Result{"/a/x", 1000, 1000}, Result{"/a/x", 2000, 1000}, Result{"/a/x", 10, 0}})
        QVERIFY(!MediaConvertTexts::outputDetail(r).contains("smaller"));
    QVERIFY(MediaConvertTexts::outputDetail({"/a/x", 10, 0}).endsWith(QStringLiteral(" \u00B7 original untouched")));
}

void MediaConvertPageTests::oneFileShowsTrimAndItsNote()
{
    MediaConvertModel model;
    model.setJobsForTesting({job("/nowhere/clip.mp4", State::waiting())});
    MediaConvertView view(model);
    view.resize(900, 700);
    view.show();
    view.refreshNow();
    QCOMPARE(view.summaryLabel()->text(), "1 file");
    QVERIFY(view.trimSection()->isVisible());
    QCOMPARE(view.noteLabel()->text(), QStringLiteral("Output lands next to the source \u2014 never overwrites."));
    QCOMPARE(rowLook(model, 0).detail, "Waiting");
    // Trimming applies to a single file, so a second one hides the section, and the note turns to
    // how many files run at a time.
    model.setJobsForTesting({job("/nowhere/clip.mp4", State::waiting()), job("/nowhere/b.mp4", State::waiting())});
    view.refreshNow();
    QVERIFY(!view.trimSection()->isVisible());
    QVERIFY(view.noteLabel()->text().startsWith("Converts up to 2 at a time"));
}

void MediaConvertPageTests::chosenFilesAreListedWithTheirDuration()
{
    TempHome home;
    const QString clip = home.file("clip.wav");
    QVERIFY(MediaTestSupport::makeClip(clip, 3, {}, true));
    MediaConvertModel model;
    MediaConvertView view(model);
    // Takes the place of the file dialog, which would wait for a user. `clip` is captured by
    // reference and outlives the view, being declared before it.
    view.chooseFilesPanel = [&clip](QWidget*) { return QStringList{clip}; };
    view.resize(900, 700);
    view.show();
    view.dropZone()->browseButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(model.jobs().size(), 1, 10000);
    // The job is listed first and its duration arrives later from the probe, so the two are
    // awaited in turn. Both the row's 0:03 and the trim end depend on it.
    QTRY_VERIFY_WITH_TIMEOUT(model.singleJobDuration().has_value(), 20000);
    view.refreshNow();
    QVERIFY(view.optionsCard()->isVisible());
    QVERIFY(rowLook(model, 0).detail.startsWith(QStringLiteral("Waiting \u00B7 0:03 \u00B7 ")));
    QCOMPARE(model.trimEndText(), "0:03");
    // With MEDIA_PAGE_SHOT set to a file path, a picture of the page is saved there for looking
    // at; otherwise nothing is written.
    if (const QByteArray out = qgetenv("MEDIA_PAGE_SHOT"); !out.isEmpty())
        view.grab().save(QString::fromLocal8Bit(out));
}

// A thousand listed files are rows of one list view: the page holds as many
// widgets as it does for one file.
void MediaConvertPageTests::aLongListMakesNoWidgetPerRow()
{
    MediaConvertModel model;
    MediaConvertView view(model);
    view.resize(900, 700);
    view.show();
    model.appendListed(listedFiles(1));
    view.refreshNow();
    // Counted with one file listed rather than none, so the options card and list are already in
    // use and the later count can differ by rows alone.
    const qsizetype widgetsForOne = view.findChildren<QWidget*>().size();
    model.appendListed(listedFiles(MediaConvertModel::listLimit - 1, 1));
    QCOMPARE(model.jobs().size(), MediaConvertModel::listLimit);
    for (int pass = 0; pass < 20; ++pass) { // every pass a row-building page would need
        view.refreshNow();
        // Lets timers and posted events run between refreshes, so widgets built or deleted later
        // would show in the count.
        QCoreApplication::processEvents();
    }
    QCOMPARE(view.findChildren<QWidget*>().size(), widgetsForOne);
    QCOMPARE(view.jobListView()->model()->rowCount(), MediaConvertModel::listLimit);
    QCOMPARE(view.summaryLabel()->text(), "1000 files");
    // The list grows with its rows, then scrolls at 280 px.
    QCOMPARE(view.jobListView()->height(), 280);
}

// One job that changes repaints one row; a removal takes one row away; nothing
// rebuilds the list.
void MediaConvertPageTests::oneJobChangeTouchesOneRow()
{
    MediaConvertModel model;
    model.appendListed(listedFiles(1000));
    MediaConvertJobList* rows = model.jobList();
    // The spies are attached after the thousand rows went in, so they count the changes made below
    // and not the filling.
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);

    model.cancel(model.jobs().at(500).id);
    QCOMPARE(changed.size(), 1);
    // dataChanged carries the first and last changed index; both at row 500 means that exactly one
    // row is repainted.
    QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 500);
    QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), 500);
    QCOMPARE(rowLook(model, 500).detail, QStringLiteral("Cancelled \u2014 press Convert to run it again"));
    QCOMPARE(rowLook(model, 500).buttons, QList<Button>{Button::remove});

    model.remove(model.jobs().at(10).id);
    QCOMPARE(removed.size(), 1);
    // rowsRemoved carries the parent, then the first and last row, so arguments 1 and 2 bound the
    // run that left.
    QCOMPARE(removed.first().at(1).toInt(), 10);
    QCOMPARE(removed.first().at(2).toInt(), 10);
    QCOMPARE(rows->rowCount(), 999);

    // Finished rows leave in runs, the others stay as they are.
    QList<Job> jobs = model.jobs();
    // Rows 3 to 5 touch and row 700 stands alone, so clearing them takes two removals, and 999
    // rows become 995.
    for (int i : {3, 4, 5, 700})
        jobs[i].state = State::done({"/nowhere/out.mp3", 1, 2});
    model.setJobsForTesting(jobs);
    // Replacing the jobs may itself send signals, so the spies are emptied before the call that is
    // measured.
    removed.clear();
    changed.clear();
    reset.clear();
    model.clearFinished();
    QCOMPARE(removed.size(), 2);
    QCOMPARE(rows->rowCount(), 995);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(inserted.size(), 0);
    // With rows 3, 4 and 5 gone, the job that was at 6 moves up to row 3. `jobs` still holds the
    // old order.
    QCOMPARE(rows->index(3).data(MediaConvertJobList::IdRole).toUuid(), jobs.at(6).id);
}

// The painted buttons act like buttons: Remove takes its row away; Delete
// removes the current row.
void MediaConvertPageTests::rowButtonsAct()
{
    MediaConvertModel model;
    model.setJobsForTesting({job("/nowhere/a.mp4", State::waiting()), job("/nowhere/b.mp4", State::failed("Broken.")),
                             job("/nowhere/c.mp4", State::waiting())});
    MediaConvertView view(model);
    view.resize(900, 700);
    view.show();
    // The list must be laid out before buttonRect() can say where a painted button lies.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.refreshNow();
    MediaConvertJobListView* list = view.jobListView();
    // The id is kept because row numbers shift once a row has gone.
    const QUuid failed = model.jobs().at(1).id;
    const QRect remove = list->buttonRect(list->model()->index(1, 0), Button::remove);
    QVERIFY(!remove.isEmpty());
    // The button is no widget of its own, so the click goes to the viewport at the centre of its
    // rectangle.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, remove.center());
    QTRY_VERIFY(!model.job(failed));
    QCOMPARE(model.jobs().size(), 2);

    list->setFocus();
    // With b.mp4 removed, row 1 is c.mp4, so Delete leaves a.mp4 as the last file.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Delete);
    QTRY_COMPARE(model.jobs().size(), 1);
    QCOMPARE(model.jobs().first().path, "/nowhere/a.mp4");
}

QTEST_MAIN(MediaConvertPageTests)
#include "MediaConvertPageTests.moc"
