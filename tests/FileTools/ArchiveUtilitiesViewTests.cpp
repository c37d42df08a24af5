/*
 * Drives the archive page against a live workspace and archives written to a temporary folder,
 * first building an archive and then opening and extracting one. Each test makes its own workspace
 * and hands it to a view, feeds in paths as a drop would, and compares the view's titles, counts,
 * buttons and report with what the workspace should now hold. Archive work finishes later, so a
 * spy on operationFinished is set up before the action and the checks follow the signal. Callbacks
 * given through setPanels take the place of file dialogs and must be installed before a method
 * that asks for a path.
 */
#include "App/CapabilityStateStore.h"
#include "FileTools/ArchiveWorkspace.h"
#include "FileTools/UI/ArchiveUtilitiesView.h"
#include "SharedUI/QORButton.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int kWait = 60000;

// Creates the parent folders first, because QFile does not make them when it opens a file. The
// file closes as the function returns, so the bytes are on disk for whatever reads them next.
// QVERIFY returns from this helper alone: a failed open marks the test as failed, but its caller
// carries on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList comboItems(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}
} // namespace

// Both tests share one temporary folder, so they keep to separate subfolders: "in" and "out" for
// creating, "o" for opening. A new test needs its own, or leftover files could change the names
// and counts expected here.
class ArchiveUtilitiesViewTests : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    void shoot(QWidget& view, const QString& name)
    {
        view.grab().save(path(name));
        qInfo("screenshot: %s", qPrintable(path(name)));
    }

private Q_SLOTS:
    void createModeFollowsTheInputs()
    {
        auto workspace = std::make_shared<ArchiveWorkspace>();
        ArchiveUtilitiesView view(workspace);
        view.resize(900, 700);
        view.show();
        QCOMPARE(view.inputsTitle(), QStringLiteral("Files to archive"));
        QCOMPARE(view.inputsCount(), QString());
        QCOMPARE(comboItems(view.formatPicker()), (QStringList{"ZIP", "TAR", "TAR.GZ", "GZIP"}));
        QVERIFY(!view.createButton()->isEnabled());

        write(path("in/report.pdf"), "pdf");
        workspace->addInputs({path("in/report.pdf")});
        QCOMPARE(view.inputsCount(), QStringLiteral("1 item"));
        view.formatPicker()->setCurrentIndex(3);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user.
        // The test emits it by hand so that index 3, GZIP in the list above, reaches the workspace
        // as a click would.
        Q_EMIT view.formatPicker()->activated(3);
        QCOMPARE(workspace->format(), ArchiveFormat::gzip);
        QVERIFY(view.createButton()->isEnabled());
        QCOMPARE(ArchiveUtilitiesView::clearTitle(1), QStringLiteral("Clear all 1 file from this archive?"));
        QCOMPARE(ArchiveUtilitiesView::clearTitle(2), QStringLiteral("Clear all 2 files from this archive?"));

        // A drop of a folder and a file adds both; GZIP goes back to ZIP.
        QDir().mkpath(path("in/Folder"));
        // GZIP is offered only while there is a single input. With report.pdf already listed,
        // these two make three, so the picker drops its fourth entry.
        view.handleDrop({path("in/Folder"), path("in/notes.txt")});
        QCOMPARE(view.inputsCount(), QStringLiteral("3 items"));
        QCOMPARE(comboItems(view.formatPicker()), (QStringList{"ZIP", "TAR", "TAR.GZ"}));
        QCOMPARE(view.inputList()->model()->rowCount(), 3);
        // The folder is told apart on a worker, then shown as one.
        QTRY_VERIFY_WITH_TIMEOUT(workspace->isFolderInput(path("in/Folder")), kWait);
        QVERIFY(!workspace->isFolderInput(path("in/notes.txt")));
        QVERIFY(view.createButton()->isEnabled());

        QString offered;
        // The callback keeps the suggested name for the check below and answers with a path in
        // "out". That folder has not been made by the test, so creating the archive has to make
        // it.
        view.setPanels({.chooseArchiveDestination = [&](QWidget*, const QString& suggested) -> std::optional<QString> {
                            offered = suggested;
                            return path("out/Archive.zip");
                        },
                        .reveal = [](const QString&) {}});
        QSignalSpy done(workspace.get(), &ArchiveWorkspace::operationFinished);
        view.createArchiveWithPanel();
        // wait counts only signals that arrive after it starts, so this relies on the operation
        // finishing from the event loop and not inside the call above.
        QVERIFY(done.wait(kWait));
        QCOMPARE(offered, QStringLiteral("Archive.zip"));
        QVERIFY(view.isReportShown());
        QCOMPARE(view.reportText(), QStringLiteral("Created Archive.zip"));
        QVERIFY(view.isRevealShown());
        shoot(view, QStringLiteral("archives-create.png"));
    }

    void openModePreviewsAndExtracts()
    {
        auto workspace = std::make_shared<ArchiveWorkspace>();
        ArchiveUtilitiesView view(workspace);
        view.resize(900, 700);
        view.show();
        view.setMode(ArchiveUtilitiesView::Mode::open);
        QCOMPARE(view.archiveTitle(), QStringLiteral("Archive"));
        // The pane state is 0 with no archive to show, 1 for an archive without entries and 2 when
        // there are entries to list.
        QCOMPARE(view.openPaneState(), 0);
        QVERIFY(!view.extractButton()->isEnabled());

        write(path("o/src/docs/a.txt"), "aaa");
        write(path("o/src/docs/b c.txt"), QByteArray(4096, 'b'));
        // An empty folder is an entry but not a file. The list therefore has four rows, docs,
        // a.txt, "b c.txt" and empty, while the count shown further down says "2 files".
        QDir().mkpath(path("o/src/docs/empty"));
        const QString tgz = path("o/docs.tgz");
        QVERIFY(ArchiveService::create({path("o/src/docs")}, ArchiveFormat::tarGZ, tgz));
        write(path("o/readme.txt"), "not an archive");

        QSignalSpy done(workspace.get(), &ArchiveWorkspace::operationFinished);
        view.handleDrop({path("o/readme.txt")}); // nothing happens
        QVERIFY(!workspace->openedArchive());
        // The text file comes first on purpose: the view must pass over what is not an archive and
        // open the first path that is.
        view.handleDrop({path("o/readme.txt"), tgz});
        QVERIFY(done.wait(kWait));
        QCOMPARE(view.archiveTitle(), QStringLiteral("docs.tgz"));
        QCOMPARE(view.archiveCount(), QStringLiteral("2 files"));
        QCOMPARE(view.openPaneState(), 2);
        QCOMPARE(view.entryList()->model()->rowCount(), 4);
        QVERIFY(view.extractButton()->isEnabled());
        {
            // Coming back to the page (the shell builds it anew) finds the
            // open archive, not the create side.
            ArchiveUtilitiesView again(workspace);
            QCOMPARE(again.mode(), ArchiveUtilitiesView::Mode::open);
            QCOMPARE(again.archiveTitle(), QStringLiteral("docs.tgz"));
        }

        view.setPanels({.chooseExtractFolder = [&](QWidget*) -> std::optional<QString> { return path("o/dest"); },
                        .reveal = [](const QString&) {}});
        // The name docs is now taken in the destination, so the extraction must pick docs-2 and
        // leave the existing folder alone.
        QDir().mkpath(path("o/dest/docs"));
        done.clear();
        view.extractWithPanel();
        QVERIFY(done.wait(kWait));
        QCOMPARE(view.reportText(), QStringLiteral("Extracted to “docs-2”"));
        QVERIFY(!view.historySection()->isHidden());
        QCOMPARE(view.historyLines(), QStringList{"docs.tgz → docs-2 · 2 files"});
        shoot(view, QStringLiteral("archives-open.png"));

        // An empty archive and a failure.
        const QString emptyTar = path("o/empty.tar");
        QDir().mkpath(path("o/nothing"));
        QVERIFY(ArchiveService::create({path("o/nothing")}, ArchiveFormat::tar, emptyTar));
        // A tar archive ends with zero-filled blocks of 512 bytes. These 10240 bytes are 20 such
        // blocks and no member before them, so the file reads as a valid archive with nothing
        // inside.
        write(path("o/hollow.tar"), QByteArray(10240, '\0'));
        done.clear();
        view.openFirstArchive({path("o/hollow.tar")});
        QVERIFY(done.wait(kWait));
        QCOMPARE(view.openPaneState(), 1);
        QCOMPARE(view.emptyArchiveText(), QStringLiteral("This archive appears to be empty."));
        QVERIFY(!view.extractButton()->isEnabled()); // nothing to extract

        // The name promises TAR.GZ but the content is plain text, so the failure comes from
        // reading the file and the message can name the expected format.
        write(path("o/broken.tar.gz"), "not gzip");
        done.clear();
        view.openFirstArchive({path("o/broken.tar.gz")});
        QVERIFY(done.wait(kWait));
        QCOMPARE(view.reportText(),
                 QStringLiteral("“broken.tar.gz” couldn’t be read: it is damaged, cut short or not really a TAR.GZ "
                                "archive. Nothing was changed."));
        // No "appears to be empty" beside the failure, and no Extract.
        QCOMPARE(view.openPaneState(), 0);
        QVERIFY(!view.extractButton()->isEnabled());
        QVERIFY(!view.isRevealShown());
        shoot(view, QStringLiteral("archives-failed.png"));
    }
};

// Supplies main with an application object, which the widgets and the waits need. The moc file is
// included after the class because Q_OBJECT is used in a source file.
QTEST_MAIN(ArchiveUtilitiesViewTests)
#include "ArchiveUtilitiesViewTests.moc"
