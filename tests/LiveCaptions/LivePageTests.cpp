/*
 * Drives the live-captions page through its visible labels and buttons, with a real session behind
 * it but no sound input or transcription engine. Lines and silent chunks are fed straight into the
 * session, and the tests then read what the page shows. Page updates that arrive later through the
 * event loop are awaited with QTRY macros, while plain checks need the state to be right at once.
 * Both the stored defaults and the home folder outlive a page, so each test starts with new ones.
 */
#include "EventTally.h"
#include "ScriptedWhisperModel.h"
#include "TempHome.h"

#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "Speech/LiveSubtitleSession.h"
#include "Speech/SubtitleOverlayModel.h"
#include "Speech/UI/LiveSubtitlesView.h"
#include "Speech/UI/ModelPicker.h"
#include "Speech/UI/SubtitleOverlayContent.h"
#include "Speech/UI/SubtitleOverlayController.h"
#include "Tools/ModelsFolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QTest>

#include <memory>

namespace {

// Matches the whole label text, not a part of it. Visibility is judged relative to root, so this
// also works on a page that was never shown: only a label hidden itself, or inside a hidden parent
// below root, is passed over.
bool showsText(const QWidget* root, const QString& text)
{
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(const_cast<QWidget*>(root)) && label->text() == text)
            return true;
    }
    return false;
}

// Null means there is no such button or it is hidden, so tests use the result as a presence check.
// A disabled button is still found. Where the result is used directly, the button must be there.
QORButton* button(const QWidget* root, const QString& text)
{
    for (QORButton* b : root->findChildren<QORButton*>()) {
        if (b->text() == text && b->isVisibleTo(const_cast<QWidget*>(root)))
            return b;
    }
    return nullptr;
}

// Finds hidden cards too, which lets a test assert that a card exists but is not shown.
QWidget* card(const QWidget* root, const QString& title)
{
    // The page names each card after its title.
    return root->findChild<QWidget*>(title);
}

} // namespace

class LivePageTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;

private Q_SLOTS:
    void init()
    {
        // The new home is in place before the defaults are reset, so nothing remembered by an
        // earlier test reaches this one.
        m_home = std::make_unique<TempHome>();
        os::UserDefaults::resetStandard();
    }
    // Ends the old home here; otherwise the assignment in init() would build the next one before
    // destroying it.
    void cleanup() { m_home.reset(); }

    void firstVisit()
    {
        LiveSubtitleSession session;
        LiveSubtitlesView page(session);
        page.resize(1000, 900);
        QVERIFY(session.overlay()); // the page gave the session its caption window
        QVERIFY(showsText(&page, "Live Subtitles"));
        QVERIFY(card(&page, "Live Captions")->isVisibleTo(&page));
        // These two cards stay hidden until the session has a line, as countersLinesAndSave()
        // shows.
        QVERIFY(!card(&page, "Now Saying")->isVisibleTo(&page));
        QVERIFY(!card(&page, "Save Session")->isVisibleTo(&page));
        QVERIFY(button(&page, "Start listening"));
        QVERIFY(!button(&page, "Stop"));
        QVERIFY(button(&page, "Show overlay"));
        QCOMPARE(button(&page, "Move overlay…")->toolTip(),
                 QString("Unlock so you can drag the captions to any display"));
        QCOMPARE(page.counterSummary(), QString("0 lines"));
        QVERIFY(showsText(&page, "No model installed — Settings › Tools"));

        // Without a model Start is off: the one grey line says why and the
        // button beside leads to the setup; no second, red line comes.
        QVERIFY(!button(&page, "Start listening")->isEnabled());
        QVERIFY(button(&page, "Open Settings \u203a Tools")->isVisibleTo(&page));
        // Qt ignores click() on a disabled button, so the session is never asked to start and sets
        // no error.
        button(&page, "Start listening")->click();
        QVERIFY(!session.errorMessage());

        // Reset position shows the caption window; the overlay button follows.
        page.resetOverlayPosition();
        QVERIFY(session.overlay()->isVisible());
        QTRY_VERIFY(button(&page, "Hide overlay"));
        auto* controller = dynamic_cast<SubtitleOverlayController*>(session.overlay());
        QCOMPARE(controller->panel()->geometry(), SubtitleOverlayController::defaultFrame());
        button(&page, "Move overlay…")->click();
        // Moving turns click-through off so that the mouse can reach the captions, and a prompt
        // stands in for the caption text.
        QVERIFY(!session.overlayModel()->clickThrough());
        QCOMPARE(session.overlayModel()->text(), QString("Drag me where you want captions"));
        QTRY_VERIFY(button(&page, "Lock in place"));
        button(&page, "Hide overlay")->click();
        QTRY_VERIFY(button(&page, "Show overlay"));
    }

    void countersLinesAndSave()
    {
        LiveSubtitleSession session;
        LiveSubtitlesView page(session);
        page.resize(1000, 900);
        // Passing the current run makes the session accept the line as its own, although nothing
        // is listening.
        session.handleTranscript(QStringLiteral("Hello there."), 5.0, session.currentRun());
        QTRY_VERIFY(card(&page, "Save Session")->isVisibleTo(&page));
        QVERIFY(card(&page, "Now Saying")->isVisibleTo(&page));
        QVERIFY(showsText(&page, "Hello there."));
        QVERIFY(showsText(&page, "1 lines · writes .srt and .txt"));
        QCOMPARE(page.counterSummary(), QString("1 lines"));
        for (int i = 0; i < 3; ++i)
            session.noteSilentChunk();
        QCOMPARE(page.counterSummary(), QString("1 lines · 3 silent"));
        QVERIFY(!button(&page, "Show in Folder"));

        const QString folder = m_home->file("saved");
        QDir().mkpath(folder);
        QString proposed, openedIn;
        // Takes the place of the file dialog: it records the name and folder it was offered and
        // returns the chosen path. An empty optional means cancelled.
        page.chooseSaveLocation = [&](QWidget*, const QString& name, const QString& start) -> std::optional<QString> {
            proposed = name;
            openedIn = start;
            return folder + "/talk.srt";
        };
        page.saveSession();
        // The files are written on a worker: the click returns at once.
        QVERIFY(page.isSaving());
        QVERIFY(!button(&page, "Save a copy…")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!page.isSaving(), 20000);
        QVERIFY(proposed.startsWith("live-captions ") && proposed.endsWith(".srt"));
        // Nothing has been saved yet in this home, so there is no folder to open the dialog in.
        QVERIFY(openedIn.isEmpty());
        QCOMPARE(*page.saveMessage(), QString("Saved talk.srt and talk.txt"));
        QVERIFY(!page.saveFailed());
        QCOMPARE(*page.savedURL(), folder + "/talk.srt");
        QVERIFY(showsText(&page, "Saved talk.srt and talk.txt"));
        QVERIFY(button(&page, "Show in Folder"));
        QCOMPARE(*LiveSubtitlesView::lastSaveDirectory(), folder);

        // Saved again: the text twin takes a free name and the message says so.
        page.saveSession();
        // The same path is chosen again: talk.srt is replaced, but talk.txt is kept and the new
        // text goes to talk-2.txt.
        QTRY_VERIFY_WITH_TIMEOUT(!page.isSaving(), 20000);
        QCOMPARE(openedIn, folder);
        QCOMPARE(*page.saveMessage(),
                 QString("Saved talk.srt and talk-2.txt (a file named “talk.txt” was already there, so it was kept)"));

        // A failed save clears the saved file and keeps the remembered folder.
        page.chooseSaveLocation = [&](QWidget*, const QString&, const QString&) -> std::optional<QString> {
            return folder + "/talk.srt/x.srt"; // under a file: no folder
        };
        page.saveSession();
        QTRY_VERIFY_WITH_TIMEOUT(!page.isSaving(), 20000);
        QVERIFY(page.saveFailed());
        QVERIFY(page.saveMessage()->startsWith("Couldn't save: "));
        QVERIFY(!page.savedURL());
        QVERIFY(!button(&page, "Show in Folder"));
        QCOMPARE(*LiveSubtitlesView::lastSaveDirectory(), folder);

        // A cancelled dialog changes nothing.
        page.chooseSaveLocation = [](QWidget*, const QString&, const QString&) -> std::optional<QString> {
            return std::nullopt;
        };
        const QString message = *page.saveMessage();
        page.saveSession();
        // Checked without waiting, because a cancelled choice starts no worker. The message is
        // still the one from the failed save.
        QCOMPARE(*page.saveMessage(), message);

        // A remembered folder that has gone is not offered.
        QDir(folder).removeRecursively();
        QVERIFY(!LiveSubtitlesView::lastSaveDirectory());
    }

    void aSilentChunkRepaintsNothingItDoesNotChange()
    {
        // Silence reaches the page every few seconds. A refresh that leaves
        // what is shown as it was must neither repaint nor lay the page out
        // again: each repaint of the page's fills wakes the painter's helper
        // threads. Two models, so the model menu is shown too.
        const QString models = ModelsFolder::current() + QStringLiteral("/whisper");
        QVERIFY(QDir().mkpath(models));
        for (const char* name : {"ggml-base.bin", "ggml-small.bin"}) {
            QFile model(models + QLatin1Char('/') + QLatin1String(name));
            // The picker needs only the files to be there; their content is not a usable model.
            QVERIFY(model.open(QIODevice::WriteOnly) && model.write("placeholder") > 0);
        }
        LiveSubtitleSession session;
        LiveSubtitlesView page(session);
        page.resize(1000, 900);
        // A page that is not on screen gets no paint events, and the zero counts below would prove
        // nothing.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(page.findChild<ModelPicker*>()->isVisibleTo(&page));

        EventTally counter;
        const auto settle = &EventTally::settle;
        // Lets the painting and layout of the first showing finish before counting starts.
        settle();
        counter.watchTree(&page);

        for (int i = 0; i < 3; ++i) {
            session.noteSilentChunk();
            // Settling after each chunk gives each refresh its own turn; otherwise Qt could merge
            // the three into one.
            settle();
        }
        // Shows that the chunks did reach the session, so the zero counts are not due to ignored
        // input.
        QCOMPARE(session.silentChunks(), 3);
        QCOMPARE(counter.paints, 0);
        QCOMPARE(counter.layouts, 0);

        // The counter sees a refresh that does change what is shown.
        session.handleTranscript(QStringLiteral("Hello there."), 5.0, session.currentRun());
        QTRY_VERIFY_WITH_TIMEOUT(showsText(&page, "Hello there."), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 10000);
    }

    void shiftAndSkipped()
    {
        LiveSubtitleSession session;
        LiveSubtitlesView page(session);
        page.resize(1000, 900);
        session.handleTranscript(QStringLiteral("One."), 4.0, session.currentRun());
        // A line's start is its end less the chunk length, but not below zero: with five-second
        // chunks, 4 - 5 gives 0.
        QTRY_VERIFY(showsText(&page, "00:00:00,000 → 00:00:04,000"));
        // Reset is offered only while the save offset is not zero.
        QVERIFY(!button(&page, "Reset"));
        session.setSaveOffsetSeconds(-1);
        QTRY_VERIFY(button(&page, "Reset"));
        button(&page, "Reset")->click();
        QCOMPARE(session.saveOffsetSeconds(), 0.0);
        QTRY_VERIFY(!button(&page, "Reset"));
    }

    void defaultSaveName()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString name = LiveSubtitlesView::defaultSaveName(QDateTime(QDate(2025, 3, 7), QTime(21, 5)));
        // The default locale is shared by the whole process. It is put back before the comparison,
        // since a failing QCOMPARE returns at once.
        QLocale::setDefault(QLocale::c());
        // 21:05 becomes 0905, a twelve-hour time with no am or pm. The month is padded to two
        // digits, the day is not.
        QCOMPARE(name, QString("live-captions 03-7-2025 0905.srt"));
    }
};

// Widgets need a QApplication, which this main creates. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(LivePageTests)
#include "LivePageTests.moc"
