#include "MediaTestSupport.h"
#include "TempHome.h"

#include "Media/MediaConvertModel.h"
#include "Media/MediaConvertTexts.h"
#include "Media/UI/MediaConvertJobRow.h"
#include "Media/UI/MediaConvertView.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"

#include <QApplication>
#include <QFile>
#include <QtTest>

using State = MediaConvertModel::State;
using Job = MediaConvertModel::Job;
using Result = MediaConvertModel::Result;

namespace {
Job job(const QString& path, State state, double progress = 0)
{
    return Job{QUuid::createUuid(), path, std::move(state), progress, std::nullopt};
}
} // namespace

class MediaConvertPageTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyListShowsOnlyTheDropZone();
    void summaryAndButtonTitles();
    void outputDetails();
    void oneFileShowsTrimAndItsNote();
    void chosenFilesAreListedWithTheirDuration();
};

void MediaConvertPageTests::emptyListShowsOnlyTheDropZone()
{
    MediaConvertModel model;
    MediaConvertView view(model);
    view.resize(900, 700);
    view.show();
    QVERIFY(view.dropZone()->isVisible());
    QCOMPARE(view.dropZone()->browseButton()->text(), QStringLiteral("Choose Files\u2026"));
    QVERIFY(!view.optionsCard()->isVisible());
}

void MediaConvertPageTests::summaryAndButtonTitles()
{
    MediaConvertModel model;
    model.setJobsForTesting({job("/a/1.mp4", State::done({"/a/1.mp3", 1, 2})),
                             job("/a/2.mp4", State::done({"/a/2.mp3", 1, 2})), job("/a/3.mp4", State::failed("no"))});
    QCOMPARE(MediaConvertTexts::summary(model), QStringLiteral("3 files \u00B7 2 done \u00B7 1 failed"));
    QCOMPARE(MediaConvertTexts::convertButtonTitle(model), "Convert");
    model.setJobsForTesting({job("/a/1.mp4", State::waiting()), job("/a/2.mp4", State::failed("no")),
                             job("/a/3.mp4", State::cancelled())});
    QCOMPARE(MediaConvertTexts::convertButtonTitle(model), "Convert 3 files");
    QCOMPARE(MediaConvertTexts::summary(model), QStringLiteral("3 files \u00B7 1 failed \u00B7 1 cancelled"));
    model.setJobsForTesting({job("/a/1.mp4", State::waiting()), job("/a/2.mp4", State::waiting()),
                             job("/a/3.mp4", State::waiting())});
    QCOMPARE(MediaConvertTexts::summary(model), "3 files");
    QCOMPARE(MediaConvertTexts::percent(0.996), "99%");
    QCOMPARE(MediaConvertTexts::percent(1.0), "100%");

    // Only done files: "Convert", disabled; a running row shows its percentage.
    model.setJobsForTesting({job("/a/1.mp4", State::done({"/a/1.mp3", 1, 2})),
                             job("/a/2.mp4", State::running(), 0.996)});
    MediaConvertView view(model);
    view.refreshNow();
    QCOMPARE(view.convertButton()->text(), "Convert");
    QVERIFY(!view.convertButton()->isEnabled());
    MediaConvertJobRow* running = view.row(model.jobs().at(1).id);
    QVERIFY(running);
    QCOMPARE(running->percentLabel()->text(), "99%");
    QCOMPARE(running->detailLabel()->text(), QStringLiteral("Converting\u2026"));
}

void MediaConvertPageTests::outputDetails()
{
    QVERIFY(MediaConvertTexts::outputDetail({"/a/x.mp3", 400, 1000})
                .endsWith(QStringLiteral(" \u00B7 60% smaller \u00B7 original untouched")));
    QVERIFY(MediaConvertTexts::outputDetail({"/a/x.mp3", 999, 1000}).contains(QStringLiteral(" \u00B7 1% smaller")));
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
    QCOMPARE(view.row(model.jobs().first().id)->detailLabel()->text(), "Waiting");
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
    view.chooseFilesPanel = [&clip](QWidget*) { return QStringList{clip}; };
    view.resize(900, 700);
    view.show();
    view.dropZone()->browseButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(model.jobs().size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(model.singleJobDuration().has_value(), 20000);
    view.refreshNow();
    QVERIFY(view.optionsCard()->isVisible());
    QVERIFY(view.row(model.jobs().first().id)->detailLabel()->text().startsWith(QStringLiteral("Waiting \u00B7 0:03 \u00B7 ")));
    QCOMPARE(model.trimEndText(), "0:03");
    if (const QByteArray out = qgetenv("MEDIA_PAGE_SHOT"); !out.isEmpty())
        view.grab().save(QString::fromLocal8Bit(out));
}

QTEST_MAIN(MediaConvertPageTests)
#include "MediaConvertPageTests.moc"
