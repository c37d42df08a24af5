/*
 * Drives the subtitle pages the way a user would, through the workspace descriptor, the widgets
 * and dropped files, and reads the outcome back from visible labels, buttons, the model and files
 * on disk. A new TempHome is made before each test function and released after it, and the paths
 * of films, settings and dropped files come from it. The two tests that transcribe first install a
 * scripted model and make a five-second film, then let the event loop turn until runFinished has
 * fired once. The page is only a view in this: the state of a run is read from the model, which
 * can outlast the widget that started it.
 */
#include "SpeechFixtures.h"
#include "TempHome.h"

#include "App/AppSettings.h"
#include "App/CapabilityStateStore.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDropZone.h"
#include "Speech/SubtitleFileModel.h"
#include "Speech/UI/FileSubtitlesView.h"
#include "Speech/LiveSubtitleSession.h"
#include "Speech/UI/LiveSubtitlesView.h"
#include "Speech/UI/ModelPicker.h"
#include "Speech/UI/SubtitlesCapability.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QDropEvent>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace SpeechFixtures;

namespace {

// The whole text has to match, not a part of it. Visibility is judged relative to root, so a label
// inside a hidden section does not count, while root itself need not be on screen.
bool showsText(const QWidget* root, const QString& text)
{
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(const_cast<QWidget*>(root)) && label->text() == text)
            return true;
    }
    return false;
}

// Finds a button by its exact caption whether it is visible or not, so callers check visibility
// themselves. Null means that no button has that caption now, which the running test uses to wait
// for a caption to change.
QORButton* button(const QWidget* root, const QString& text)
{
    for (QORButton* b : root->findChildren<QORButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Pictures are an extra for people to look at: without SPEECH_SHOTS nothing is written, and the
// result of save is ignored, so a failed picture cannot fail a test. The folder has to exist
// already, since saving a pixmap does not create one.
void saveShot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("SPEECH_SHOTS");
    if (folder.isEmpty())
        return;
    widget->grab().save(folder + QLatin1Char('/') + name);
}

} // namespace

class SubtitlesPageTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        SpeechFixtures::runWhisperOnOneThread();
    }
    // Qt Test calls this after a failed test as well, when the locals of the test function are
    // already destroyed, so widgets and models held there are gone before the home is.
    void cleanup() { m_home.reset(); }

    void workspaceHasBothPages()
    {
        os::UserDefaults defaults(m_home->file("config/defaults.json"));
        AppSettings settings(defaults);
        CapabilityStateStore store;
        const auto descriptor = SubtitlesCapability::subtitles(settings, store);
        QCOMPARE(descriptor.id, QString("subtitles"));
        QCOMPARE(descriptor.destinations.size(), 2);
        QCOMPARE(descriptor.destinations[0].id, QString("subtitles.live"));
        QCOMPARE(descriptor.destinations[1].id, QString("subtitles.file"));
        // The view comes without a parent, so the test owns it and has to delete it.
        std::unique_ptr<QWidget> live(descriptor.destinations[0].makeView());
        // The Live page shows the process's one session.
        auto* page = qobject_cast<LiveSubtitlesView*>(live.get());
        QVERIFY(page);
        // Addresses are compared, because an equal but separate session would not do.
        QCOMPARE(&page->session(), &LiveSubtitleSession::shared());
        std::unique_ptr<QWidget> file(descriptor.destinations[1].makeView());
        QVERIFY(qobject_cast<FileSubtitlesView*>(file.get()));
    }

    // Starts a run from one page, deletes that page while the run goes on, and expects the files
    // and the result all the same. This holds only as long as the model belongs to something that
    // outlives the page.
    void fileRunOutlivesItsPage()
    {
        QVERIFY(WhisperService::whisperExecutableURL());
        QVERIFY(!installScriptedModel("ggml-base.bin", twoCues()).isEmpty());
        const QString movie = m_home->file("Films/movie.mp4");
        QDir().mkpath(m_home->file("Films"));
        QVERIFY(makeTone(movie, 5));
        // What a run of an earlier launch left behind goes when the workspace is made.
        const QString stale = WhisperService::temporaryFile("qor-sub-input-", ".wav");
        QFile old(stale);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QVERIFY(old.write("old audio") == 9);
        QVERIFY(old.flush()); // before the time is set: a later write would renew it
        // The file must look old before the descriptor is made, since making the descriptor is
        // what sets off the removal.
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        old.close();

        os::UserDefaults defaults(m_home->file("config/defaults.json"));
        AppSettings settings(defaults);
        CapabilityStateStore store;
        const auto descriptor = SubtitlesCapability::subtitles(settings, store);
        // Polled rather than checked once, as the removal may still be under way when the
        // descriptor is returned.
        QTRY_VERIFY(!QFileInfo::exists(stale));

        auto page = std::unique_ptr<QWidget>(descriptor.destinations[1].makeView());
        auto* model = qobject_cast<FileSubtitlesView*>(page.get())->model();
        // The spy is attached before generate so that the end of the run cannot be missed.
        QSignalSpy finished(model, &SubtitleFileModel::runFinished);
        model->setInput(movie);
        model->setLanguage(SubtitleLanguage::english);
        model->generate();
        QVERIFY(model->isRunning());
        // The shell deletes the page on every switch: Live, then From File, then Live again.
        page.reset(descriptor.destinations[0].makeView());
        page.reset(descriptor.destinations[1].makeView());
        // The rebuilt page must pick up the very model that is running; a new one would show an
        // empty page beside a run nobody can see.
        QCOMPARE(qobject_cast<FileSubtitlesView*>(page.get())->model(), model);
        page.reset(descriptor.destinations[0].makeView());
        // Five minutes is only the upper limit for a slow machine; the wait ends as soon as the
        // signal has come once.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 300000);
        QVERIFY2(!model->errorMessage(), qPrintable(model->errorMessage().value_or("")));
        QVERIFY(QFileInfo::exists(m_home->file("Films/movie.en.srt")));
        QVERIFY(QFileInfo::exists(m_home->file("Films/movie.en.txt")));
        // A finished run takes its own temporary files with it, so the folder is empty of them
        // again.
        QCOMPARE(qorFiles(WhisperService::temporaryFolder()), QStringList());

        // Back on the page: the result is there.
        page.reset(descriptor.destinations[1].makeView());
        page->resize(1000, 860);
        page->show();
        // This page was built after the run had ended, so it cannot have received the signal and
        // must take the count from the model. The 2 matches the two scripted cues.
        QTRY_VERIFY(showsText(page.get(), "2 subtitle lines"));
    }

    void modelPickerAndRationale()
    {
        ModelPicker picker;
        picker.refresh({});
        QVERIFY(picker.isHidden());
        const QString folder = ModelsFolder::current() + "/whisper";
        QDir().mkpath(folder);
        // The temporary QFile creates an empty file and closes it at the end of the statement. The
        // file name alone is enough for the picker to list a model.
        QFile(folder + "/ggml-small.bin").open(QIODevice::WriteOnly);
        picker.refresh({});
        QVERIFY(picker.isHidden()); // one model: nothing to choose
        QFile(folder + "/ggml-base.bin").open(QIODevice::WriteOnly);
        picker.refresh("small");
        QVERIFY(!picker.isHidden());
        // Two models and the automatic entry make three. Base comes before Small although its file
        // was created later, so the order does not follow creation.
        QCOMPARE(picker.menu()->count(), 3);
        QCOMPARE(picker.menu()->itemText(0), QString("Automatic"));
        QCOMPARE(picker.menu()->itemText(1), QString("Base"));
        QCOMPARE(picker.menu()->itemText(2), QString("Small"));
        QCOMPARE(picker.menu()->currentText(), QString("Small"));
        QSignalSpy chosen(&picker, &ModelPicker::selectionChanged);
        // Emitted by hand because changing the index of a combo box from code does not emit
        // activated, which stands for a choice by the user.
        picker.menu()->activated(0);
        // The automatic entry is reported as an empty string rather than by its label.
        QCOMPARE(chosen.takeFirst().at(0).toString(), QString());
        // A chosen model that is no longer installed leaves nothing selected; the picker does not
        // fall back to the automatic entry.
        picker.refresh("gone");
        QCOMPARE(picker.menu()->currentIndex(), -1);

        ModelRationale rationale;
        rationale.set("Using Small — your choice.", std::nullopt);
        QCOMPARE(rationale.shownText(), QString("Using Small — your choice."));
        QVERIFY(!rationale.showsObjection());
        // An objection takes the place of the reason and is not added to it.
        rationale.set("Using Small — your choice.", QString("Nope."));
        QCOMPARE(rationale.shownText(), QString("Nope."));
        QVERIFY(rationale.showsObjection());
    }

    void fromFilePageRunsAndShowsTheResult()
    {
        QVERIFY(WhisperService::whisperExecutableURL());
        QVERIFY(!installScriptedModel("ggml-base.bin", twoCues()).isEmpty());
        const QString movie = m_home->file("Films/movie.mp4");
        QDir().mkpath(m_home->file("Films"));
        QVERIFY(makeTone(movie, 5));

        FileSubtitlesView view(std::make_shared<SubtitleFileModel>());
        view.resize(1000, 860);
        view.show();
        auto* model = view.model();
        QVERIFY(view.findChild<QORDropZone*>()->isVisibleTo(&view));
        // The button exists from the start and is merely hidden, which is why it can be looked up
        // and asked for its visibility.
        QVERIFY(!showsText(&view, "Generate subtitles") && !button(&view, "Generate subtitles")->isVisibleTo(&view));

        model->setInput(m_home->write("notes.txt", "x"));
        QVERIFY(!model->input()); // refused while empty: the page looks unchanged
        model->setInput(movie);
        QTRY_VERIFY(button(&view, "Generate subtitles")->isVisibleTo(&view));
        QTRY_VERIFY(showsText(&view, "movie.mp4"));
        QVERIFY(showsText(&view, "Beside the original file"));
        QVERIFY(showsText(&view, "Using Base — it can translate to English. Turn off translating to use a faster model."));
        QVERIFY(!showsText(&view, "Source transcripts keep the original wording — useful when you want to run your own literal translation over the .srt afterwards."));
        model->setTask(SubtitleTask::both);
        QTRY_VERIFY(showsText(&view, "Source transcripts keep the original wording — useful when you want to run your own literal translation over the .srt afterwards."));

        QSignalSpy finished(model, &SubtitleFileModel::runFinished);
        button(&view, "Generate subtitles")->click();
        // The lookup goes by caption, so a non-null result proves that the same action now reads
        // as busy.
        QTRY_VERIFY(button(&view, QString::fromUtf8("Working…")));
        QVERIFY(!button(&view, QString::fromUtf8("Working…"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(model->stage() && model->stage()->contains("pass"), 120000);
        // Gives the page a moment to paint the stage before the picture is taken.
        QTest::qWait(50);
        saveShot(&view, "from-file-running.png");
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 300000);
        QVERIFY2(!model->errorMessage(), qPrintable(model->errorMessage().value_or("")));
        QTRY_VERIFY(showsText(&view, "2 subtitle lines"));
        // Both tasks together give two subtitle files with the same en suffix, so the second is
        // numbered -2 and does not overwrite the first.
        QVERIFY(showsText(&view, QString::fromUtf8("movie.en.srt · movie.en-2.srt · movie.en.txt")));
        QVERIFY(showsText(&view, "Hello there."));
        QVERIFY(showsText(&view, "00:00:02,000"));
        QVERIFY(button(&view, "Generate subtitles")->isEnabled());
        saveShot(&view, "from-file-result.png");

        // A refused drop on a page with a file keeps the file and says why.
        model->setInput(m_home->write("clip.xyz", "x"));
        QTRY_VERIFY(showsText(&view, "That file type isn't supported. Drop audio or video."));
        QVERIFY(showsText(&view, "movie.mp4"));
        button(&view, "Clear")->click();
        QTRY_VERIFY(view.findChild<QORDropZone*>()->isVisibleTo(&view));
    }

    void fileDroppedOnTheInputCardBecomesTheInput()
    {
        // Once a file is chosen the drop zone is hidden; the card still takes
        // a dropped file, and refuses an unknown type the same way as ever.
        FileSubtitlesView view(std::make_shared<SubtitleFileModel>());
        view.resize(1000, 860);
        view.show();
        auto* model = view.model();
        // The files hold a single byte, so a file is taken or refused here by its name, not by
        // whether it can be decoded.
        const QString first = m_home->write("first.mp3", "x");
        const QString second = m_home->write("second.wav", "x");
        model->setInput(first);
        QTRY_VERIFY(!view.findChild<QORDropZone*>()->isVisibleTo(&view));
        QORCard* card = nullptr;
        // Climbs from the hidden drop zone to the nearest enclosing card, and ends with null if
        // the top of the widget tree is reached first.
        for (QWidget* w = view.findChild<QORDropZone*>(); w && !card; w = w->parentWidget())
            card = qobject_cast<QORCard*>(w);
        QVERIFY(card);

        // Sends the enter event before the drop, as Qt delivers a drop only where the drag was
        // accepted. The mime data is a local that both events merely point to, so it has to live
        // until the second has been handled.
        auto drop = [card](const QString& path) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(path)});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(card, &enter);
            if (!enter.isAccepted())
                return false;
            QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(card, &dropped);
            return dropped.isAccepted();
        };
        QVERIFY(drop(second));
        QTRY_COMPARE(model->input().value_or(QString()), second);
        // The drop itself is accepted even though the file is refused; otherwise the page would
        // never see the file and could not say why.
        QVERIFY(drop(m_home->write("notes.txt", "x")));
        QTRY_VERIFY(showsText(&view, "That file type isn't supported. Drop audio or video."));
        QCOMPARE(model->input().value_or(QString()), second);
    }
};

QTEST_MAIN(SubtitlesPageTests)
#include "SubtitlesPageTests.moc"
