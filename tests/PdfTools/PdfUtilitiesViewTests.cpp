/*
 * Works the PDF page through its buttons, mouse clicks, drops and the shared menu commands, then
 * checks the texts it shows and the workspace behind it. No real dialog opens: init installs
 * panels that note what they were asked and answer from member variables, so a test sets its
 * answer before it clicks. Files mostly enter through the workspace, and addFiles returns once
 * they are in. Saving, extracting and splitting finish later, which is why their results are
 * awaited with the QTRY macros.
 */
#include "PdfFixtures.h"

#include "App/PageCommands.h"
#include "PdfTools/PDFWorkspace.h"
#include "PdfTools/UI/PDFPageListModel.h"
#include "PdfTools/UI/PDFPageListView.h"
#include "PdfTools/UI/PDFUtilitiesView.h"
#include "SharedUI/QORButton.h"
#include "TempHome.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

using namespace PdfFixtures;

class PdfUtilitiesViewTests : public QObject {
    Q_OBJECT

private:
    // The texts of one question. The callback that came with it is not kept: it runs at once or is
    // dropped.
    struct Confirmation {
        QString title;
        QString message;
        QString action;
    };

    // The view shares the workspace, and the workspace reads files under the home, so they are
    // made in this order and let go in the reverse one.
    std::unique_ptr<TempHome> m_home;
    std::shared_ptr<PDFWorkspace> m_workspace;
    std::unique_ptr<PDFUtilitiesView> m_view;
    QList<Confirmation> m_confirmations;
    bool m_answerYes = true;
    // One entry for each time the save panel was asked, by Save, Save As or Extract, so its size
    // tells whether a click asked at all.
    QStringList m_suggestedNames;
    // Empty stands for a cancelled panel, here and for the folder below.
    std::optional<QUrl> m_saveAnswer;
    std::optional<QUrl> m_folderAnswer;

    // The name may contain subfolders, so the parent is made first. A failure ends the whole run,
    // because no test means anything without its file.
    QString fixture(const QString& name, int pages, const Options& options = {})
    {
        const QString path = m_home->file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!makePdf(path, pages, options))
            qFatal("could not make %s", qPrintable(path));
        return path;
    }
    QORButton* button(const QString& name) const { return m_view->findChild<QORButton*>(name); }
    // Waits for the workspace to report, so callers can look at pages and labels on the next line.
    void addFiles(const QStringList& paths)
    {
        QVERIFY(add(*m_workspace, paths).has_value());
    }

private Q_SLOTS:
    // Qt Test runs this before every test function. One test object serves them all, so answers
    // and records left by the previous test are reset here too.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_workspace = std::make_shared<PDFWorkspace>();
        m_view = std::make_unique<PDFUtilitiesView>(m_workspace);
        m_confirmations.clear();
        m_suggestedNames.clear();
        m_answerYes = true;
        m_saveAnswer.reset();
        m_folderAnswer.reset();
        PDFUtilitiesView::Panels panels;
        // Nothing is picked through the open panel; tests add files directly or by dropping them.
        panels.openPDFs = [](QWidget*) { return QList<QUrl>(); };
        panels.savePDF = [this](QWidget*, const QString& suggested) {
            m_suggestedNames.append(suggested);
            return m_saveAnswer;
        };
        panels.chooseFolder = [this](QWidget*) { return m_folderAnswer; };
        // The view passes the deed itself as a callback. Saying no means not calling it, and then
        // nothing may change.
        panels.confirm = [this](QWidget*, const QString& title, const QString& message, const QString& action,
                                std::function<void()> confirmed) {
            m_confirmations.append({title, message, action});
            if (m_answerYes)
                confirmed();
        };
        m_view->setPanels(panels);
        m_view->resize(900, 700);
    }
    // Runs after failed tests as well. The view goes first because it uses the workspace, and the
    // home last because the files lie in it.
    void cleanup()
    {
        m_view.reset();
        m_workspace.reset();
        m_home.reset();
    }

    void buttonsAndLabelsFollowPagesAndSelection()
    {
        // The buttons that need pages or a selection. Adding is left out, since it must work on an
        // empty page.
        const QStringList all = {QStringLiteral("rotateLeft"),      QStringLiteral("rotateRight"),
                                 QStringLiteral("delete"),          QStringLiteral("selectAll"),
                                 QStringLiteral("deselect"),        QStringLiteral("extractSelected"),
                                 QStringLiteral("splitToFolder"),   QStringLiteral("save"),
                                 QStringLiteral("saveAs"),          QStringLiteral("clear")};
        QVERIFY(button(QStringLiteral("addPDFs"))->isEnabled());
        // The name is passed along so that a failure says which button it was.
        for (const QString& name : all)
            QVERIFY2(!button(name)->isEnabled(), qPrintable(name));
        QCOMPARE(m_view->pagesCountText(), QString());
        QCOMPARE(m_view->footerNameText(), QStringLiteral("Untitled.pdf"));
        QVERIFY(!m_view->showsMergedNote());

        // With pages but no selection, rotating is allowed because it then turns every page, while
        // delete, deselect and extract need a selection.
        addFiles({fixture(QStringLiteral("Five.pdf"), 5)});
        QCOMPARE(m_view->pagesCountText(), QStringLiteral("5 pages"));
        QCOMPARE(m_view->footerNameText(), QStringLiteral("Five.pdf"));
        QVERIFY(button(QStringLiteral("rotateRight"))->isEnabled());
        QVERIFY(button(QStringLiteral("save"))->isEnabled());
        QVERIFY(!button(QStringLiteral("delete"))->isEnabled());
        QVERIFY(!button(QStringLiteral("deselect"))->isEnabled());
        QVERIFY(!button(QStringLiteral("extractSelected"))->isEnabled());

        // A click on a row toggles it.
        m_view->show();
        // Row rectangles are only of use once the list has been laid out in a visible window.
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        PDFPageListView* list = m_view->pageList();
        const QRect second = list->visualRect(list->model()->index(1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(3, 0)).center());
        // Rows 1 and 3 are both selected: a second plain click adds to the selection instead of
        // replacing it.
        QCOMPARE(m_view->pagesCountText(), QStringLiteral("5 pages · 2 selected"));
        QVERIFY(list->model()->index(1, 0).data(PDFPageListModel::SelectedRole).toBool());
        QVERIFY(button(QStringLiteral("delete"))->isEnabled());
        QVERIFY(button(QStringLiteral("extractSelected"))->isEnabled());
        // Clicking row 1 again takes it out, which leaves only row 3.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(m_view->pagesCountText(), QStringLiteral("5 pages · 1 selected"));

        button(QStringLiteral("deselect"))->click();
        QCOMPARE(m_view->pagesCountText(), QStringLiteral("5 pages"));
        button(QStringLiteral("selectAll"))->click();
        QCOMPARE(m_view->pagesCountText(), QStringLiteral("5 pages · 5 selected"));
    }

    // Each row goes from 0 to 90 and back to 0, and the footer gains its edited mark after the
    // first turn.
    void rotateWithNothingSelectedTurnsEveryRow()
    {
        addFiles({fixture(QStringLiteral("Three.pdf"), 3)});
        QAbstractItemModel* model = m_view->pageList()->model();
        button(QStringLiteral("rotateRight"))->click();
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model->index(row, 0).data(PDFPageListModel::RotationRole).toLongLong(), 90);
        QCOMPARE(m_view->footerNameText(), QStringLiteral("Three.pdf • edited"));
        button(QStringLiteral("rotateLeft"))->click();
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model->index(row, 0).data(PDFPageListModel::RotationRole).toLongLong(), 0);
    }

    void deleteAndClearAskFirst()
    {
        addFiles({fixture(QStringLiteral("One.pdf"), 1)});
        m_workspace->selectAll();
        // The question is declined first, so the page must still be there afterwards.
        m_answerYes = false;
        button(QStringLiteral("delete"))->click();
        QCOMPARE(m_confirmations.size(), 1);
        QCOMPARE(m_confirmations[0].title, QStringLiteral("Delete 1 selected page?"));
        QCOMPARE(m_confirmations[0].message, QStringLiteral("This can't be undone once you Save."));
        QCOMPARE(m_confirmations[0].action, QStringLiteral("Delete"));
        QCOMPARE(m_workspace->pages().size(), 1);

        button(QStringLiteral("clear"))->click();
        // The declined deletion was entry 0, so this question is entry 1.
        QCOMPARE(m_confirmations[1].title, QStringLiteral("Clear all 1 page?"));
        QCOMPARE(m_confirmations[1].message,
                 QStringLiteral("This closes the working document without saving. Unsaved changes are lost."));
        QCOMPARE(m_workspace->pages().size(), 1);

        // One page plus two makes three, which also brings out the plural in the question.
        addFiles({fixture(QStringLiteral("Two.pdf"), 2)});
        m_workspace->selectAll();
        m_answerYes = true;
        button(QStringLiteral("delete"))->click();
        QCOMPARE(m_confirmations.last().title, QStringLiteral("Delete 3 selected pages?"));
        QVERIFY(m_workspace->pages().isEmpty());
        // Once the last page is deleted there is nothing left to clear.
        QVERIFY(!button(QStringLiteral("clear"))->isEnabled());
    }

    void saveOnAMergeAsksForAFile()
    {
        // Two files make a merge, which belongs to neither of them: it has no name of its own and
        // counts as edited from the start.
        addFiles({fixture(QStringLiteral("A.pdf"), 1), fixture(QStringLiteral("B.pdf"), 1)});
        QVERIFY(m_view->showsMergedNote());
        QCOMPARE(m_view->footerNameText(), QStringLiteral("Untitled.pdf • edited"));

        button(QStringLiteral("save"))->click(); // cancelled
        // Save had no file to write to, so it asked, and the empty answer left the document as it
        // was.
        QCOMPARE(m_suggestedNames, QStringList{QStringLiteral("Untitled.pdf")});
        QVERIFY(m_view->showsMergedNote());
        QCOMPARE(m_view->footerNameText(), QStringLiteral("Untitled.pdf • edited"));

        const QString target = m_home->file(QStringLiteral("Merged.pdf"));
        m_saveAnswer = QUrl::fromLocalFile(target);
        button(QStringLiteral("saveAs"))->click();
        // The write ends after the click has returned; the new name in the footer shows that it is
        // done.
        QTRY_COMPARE_WITH_TIMEOUT(m_view->footerNameText(), QStringLiteral("Merged.pdf"), 30000);
        QVERIFY(!m_view->showsMergedNote());
        QCOMPARE(m_view->shownMessage(), QStringLiteral("Saved 2 pages to Merged.pdf"));
        QCOMPARE(pageLabels(target).size(), 2);

        // Later Saves go to that file without asking.
        m_workspace->rotateSelected(90);
        button(QStringLiteral("save"))->click();
        // The rotation added the edited mark, so the bare name comes back only when the second
        // write has finished.
        QTRY_COMPARE_WITH_TIMEOUT(m_view->footerNameText(), QStringLiteral("Merged.pdf"), 30000);
        // Still two: one from the cancelled Save and one from Save As.
        QCOMPARE(m_suggestedNames.size(), 2);
        // Nothing was selected, so the quarter turn applied to both pages.
        QCOMPARE(pdfinfoRotations(target), (QList<int>{90, 90}));

        // Dismissing the message removes it.
        auto* dismiss = m_view->findChild<QToolButton*>(QStringLiteral("dismissMessage"));
        QCOMPARE(dismiss->accessibleName(), QStringLiteral("Dismiss message"));
        dismiss->click();
        QCOMPARE(m_view->shownMessage(), std::nullopt);
    }

    void extractAndSplitOfferNamesAndFolders()
    {
        addFiles({fixture(QStringLiteral("Report.pdf"), 2)});
        m_workspace->selectAll();
        button(QStringLiteral("extractSelected"))->click();
        // The offered name is built from the one open file. No save answer is set yet, so this
        // extraction stops at the panel.
        QCOMPARE(m_suggestedNames.last(), QStringLiteral("Report-extract.pdf"));

        addFiles({fixture(QStringLiteral("Other.pdf"), 1)});
        m_workspace->selectAll();
        const QString out = m_home->file(QStringLiteral("Picked.pdf"));
        m_saveAnswer = QUrl::fromLocalFile(out);
        button(QStringLiteral("extractSelected"))->click();
        // With a second file there is no single name to build on, so the neutral one is offered.
        QCOMPARE(m_suggestedNames.last(), QStringLiteral("Document-extract.pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(m_view->shownMessage(), QStringLiteral("Extracted 3 pages to Picked.pdf"), 30000);

        const QString folder = m_home->file(QStringLiteral("pages"));
        // The folder has to exist, since the panel only hands over its address.
        QVERIFY(QDir().mkpath(folder));
        m_folderAnswer = QUrl::fromLocalFile(folder);
        button(QStringLiteral("splitToFolder"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_view->shownMessage(), QStringLiteral("Split into 3 files in pages"), 30000);
    }

    void dropsAddPdfsOnlyAndRowsMoveByDragging()
    {
        m_view->handleDrop({QUrl::fromLocalFile(m_home->write(QStringLiteral("notes.txt"), "text"))});
        // Nothing tells a test that nothing happened, so the loop gets a moment in which a wrong
        // add could show up.
        QTest::qWait(100);
        QVERIFY(m_workspace->pages().isEmpty());
        QCOMPARE(m_view->shownMessage(), std::nullopt);

        const QString a = fixture(QStringLiteral("DropA.pdf"), 2, {.label = QStringLiteral("A"), .userPassword = {}});
        const QString b = fixture(QStringLiteral("DropB.pdf"), 1, {.label = QStringLiteral("B"), .userPassword = {}});
        m_view->handleDrop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        QTRY_COMPARE_WITH_TIMEOUT(m_workspace->pages().size(), 3, 30000);
        QVERIFY(m_view->showsMergedNote()); // the second file turned it into a merge

        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        PDFPageListView* list = m_view->pageList();
        const QRect first = list->visualRect(list->model()->index(0, 0));
        QMimeData mime;
        // The dragged rows travel as text: "2" is the third row, the one from the second file.
        mime.setData(PDFPageListView::rowsMimeType(), "2");
        // Two pixels below the row's top edge counts as the gap before it (0), and two pixels
        // above its bottom edge as the gap after it (1).
        const QPoint above(first.center().x(), first.top() + 2);
        QCOMPARE(list->gapAt(above), 0);
        QCOMPARE(list->gapAt(QPoint(first.center().x(), first.bottom() - 2)), 1);
        // Taken before the drop, because the page's position is about to change and its id is not.
        const QUuid bPage = m_workspace->pages()[2].id;
        // Enter, move and drop are sent to the viewport in the order of a real drag, with no mouse
        // involved.
        QDragEnterEvent enter(above, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(above, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &move);
        QDropEvent drop(above, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(list->viewport(), &drop);
        QCOMPARE(m_workspace->pages()[0].id, bPage); // B's page went first
        // The two pages of the first file each moved down one place and kept their order.
        QCOMPARE(m_workspace->pages()[1].sourceIndex, 0);
        QCOMPARE(m_workspace->pages()[2].sourceIndex, 1);
        QVERIFY(m_workspace->isDirty());
    }

    void publishesItsFileMenuActionsWhileShown()
    {
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        // One instance is shared by the whole program, so the view offers its actions while shown
        // and must take them back when hidden.
        PageCommands& commands = PageCommands::shared();
        QVERIFY(commands.open() && commands.save() && commands.saveAs());
        QCOMPARE(commands.open()->title, QStringLiteral("Add PDFs…"));
        QCOMPARE(commands.save()->title, QStringLiteral("Save PDF"));
        QCOMPARE(commands.saveAs()->title, QStringLiteral("Save PDF As…"));
        addFiles({fixture(QStringLiteral("A.pdf"), 1), fixture(QStringLiteral("B.pdf"), 1)});
        // The menu goes the same way as the button: a merge has no file, so the panel is asked,
        // and here it is cancelled.
        commands.performSave(); // a merge: Save runs Save As
        QCOMPARE(m_suggestedNames, QStringList{QStringLiteral("Untitled.pdf")});
        m_view->hide();
        QVERIFY(!commands.open());
    }

    void rowsShowThumbnailsOnceRendered()
    {
        addFiles({fixture(QStringLiteral("Thumbs.pdf"), 2)});
        QAbstractItemModel* model = m_view->pageList()->model();
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        // The model holds no image until one has been rendered, and the conversion test stays
        // false until then. A null image would pass it, hence the second check.
        QTRY_VERIFY_WITH_TIMEOUT(model->index(1, 0).data(PDFPageListModel::ThumbnailRole).canConvert<QImage>(), 30000);
        QVERIFY(!model->index(1, 0).data(PDFPageListModel::ThumbnailRole).value<QImage>().isNull());
    }
};

// Supplies main with an application object. The class is declared in a source file, so its
// generated meta-object code has to be included below.
QTEST_MAIN(PdfUtilitiesViewTests)
#include "PdfUtilitiesViewTests.moc"
