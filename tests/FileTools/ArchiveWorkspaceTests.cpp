/*
 * Tests the workspace without a page: its input list and format rules, then creating, opening,
 * extracting and cancelling with the archive tools run on files in a temporary folder. Most tests
 * start an operation through waitFor, which returns once operationFinished has been seen, and then
 * read the last report, the preview entries and the history. The two cancelling tests hold the spy
 * themselves, since they must act while an operation is still running. Inputs, format and opened
 * archive stay in the workspace between operations, so later steps in a test build on earlier
 * ones.
 */
#include "App/CapabilityStateStore.h"
#include "FileTools/ArchiveWorkspace.h"
#include "TestDrives.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
constexpr int kWait = 60000;

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Connects the spy before calling start, so a signal emitted inside start is not lost. The isEmpty
// check covers that case, because spy.wait would look only for a further signal and run into the
// timeout. Returns false if nothing finishes within kWait; success here means finished, not
// succeeded, so callers check the report as well.
bool waitFor(ArchiveWorkspace& w, const std::function<void()>& start)
{
    QSignalSpy spy(&w, &ArchiveWorkspace::operationFinished);
    start();
    return !spy.isEmpty() || spy.wait(kWait);
}
} // namespace

// The temporary folder is shared by all tests, so those that touch the disk work under their own
// subfolders, such as "open", "ex" and "many".
class ArchiveWorkspaceTests : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void theStoreKeepsOneWorkspace()
    {
        CapabilityStateStore store;
        // Two lookups in one store must give the same object, which is how inputs and an opened
        // archive outlive a page that is rebuilt.
        QCOMPARE(ArchiveWorkspace::lookup(store).get(), ArchiveWorkspace::lookup(store).get());
        QVERIFY(store.contains(QStringLiteral("archive-utilities.workspace")));
    }

    void inputsAndFormat()
    {
        ArchiveWorkspace w;
        QCOMPARE(w.suggestedArchiveName(), QStringLiteral("Archive.zip"));
        QVERIFY(!w.canCreate());
        // Paths are tidied before they are compared: "/a/./b.txt" becomes "/a/b.txt", so three
        // additions leave one input. These are bare paths, and the list accepts them without the
        // files being there.
        w.addInputs({"/a/b.txt", "/a/./b.txt", "/a/b.txt"});
        QCOMPARE(w.inputs(), QStringList{"/a/b.txt"});
        w.setFormat(ArchiveFormat::gzip);
        QVERIFY(w.canCreate());
        QCOMPARE(w.suggestedArchiveName(), QStringLiteral("b.txt.gz"));
        // GZIP holds a single file, so a second input moves the format to ZIP. TAR can hold many
        // and is kept when the next input arrives.
        w.addInputs({"/a/c.txt"});
        QCOMPARE(w.format(), ArchiveFormat::zip);
        w.setFormat(ArchiveFormat::tar);
        w.addInputs({"/a/d.txt"});
        QCOMPARE(w.format(), ArchiveFormat::tar);
        w.removeInput("/a/./c.txt");
        QCOMPARE(w.inputs(), (QStringList{"/a/b.txt", "/a/d.txt"}));
        // Choosing GZIP with two inputs is accepted, but canCreate stays false until one is
        // removed. Only adding an input changes the format.
        w.setFormat(ArchiveFormat::gzip);
        QVERIFY(!w.canCreate());
        w.removeInput("/a/d.txt");
        QCOMPARE(w.format(), ArchiveFormat::gzip); // removing never resets it
        QVERIFY(w.canCreate());
    }

    void openingReportsWhatIsWrong()
    {
        ArchiveWorkspace w;
        write(path("open/good.tar"), {});
        write(path("open/src/a.txt"), "a");
        QVERIFY(waitFor(w, [&] { w.addInputs({path("open/src/a.txt")}); w.setFormat(ArchiveFormat::tar); w.createArchive(path("open/made.tar")); }));
        QVERIFY(waitFor(w, [&] { w.openArchive(path("open/made.tar")); }));
        QCOMPARE(w.previewEntries().size(), 1);
        // An unsupported name is turned down without touching what is open, so made.tar remains.
        // The x.zip case below differs: its name is supported, the reading is attempted, and the
        // failure leaves no archive open.
        QVERIFY(waitFor(w, [&] { w.openArchive(path("open/notes.pdf")); }));
        QCOMPARE(w.lastReport()->message, QStringLiteral("“notes.pdf” isn’t a supported archive."));
        QCOMPARE(w.openedArchiveName(), QStringLiteral("made.tar"));

        write(path("open/x.zip"), "not a zip at all");
        QVERIFY(waitFor(w, [&] { w.openArchive(path("open/x.zip")); }));
        // What could not be read is not left open, and there is nothing to extract.
        QVERIFY(!w.openedArchive());
        QVERIFY(w.previewEntries().isEmpty());
        QVERIFY(!w.canExtract());
        QCOMPARE(w.lastReport()->kind, ArchiveReport::Kind::failed);
        QCOMPARE(w.lastReport()->message,
                 QStringLiteral("“x.zip” couldn’t be read: it is damaged, cut short or not really a ZIP archive. "
                                "Nothing was changed."));
        QVERIFY(!w.isBusy());

        // Pointing the tool at a path with no program makes the launch itself fail, which must be
        // reported differently from a damaged archive. The message still gives the usual path of
        // the tool, not the override.
        ArchiveService::setExecutableOverride(ArchiveTool::unzip, path("open/no-unzip"));
        QVERIFY(waitFor(w, [&] { w.openArchive(path("open/x.zip")); }));
        // The override is set on the service, not on this workspace, so it is taken off again
        // before other tests use unzip.
        ArchiveService::setExecutableOverride(ArchiveTool::unzip, std::nullopt);
        QCOMPARE(w.lastReport()->message, QStringLiteral("Couldn’t run /usr/bin/unzip."));
    }

    void createThenExtractBesideExistingFolders()
    {
        ArchiveWorkspace w;
        for (int i = 0; i < 30; ++i)
            write(path("ex/Photos/img %1.txt").arg(i), QByteArray(2000, char('a' + i % 26)));
        w.addInputs({path("ex/Photos")});
        QVERIFY(waitFor(w, [&] { w.createArchive(path("ex/out/Photos.zip")); }));
        QCOMPARE(*w.lastReport(), (ArchiveReport{ArchiveReport::Kind::created, "Created Photos.zip",
                                                 path("ex/out/Photos.zip")}));
        QCOMPARE(w.inputs().size(), 1);
        // History records extractions only; creating an archive adds nothing to it.
        QVERIFY(w.history().isEmpty());

        QVERIFY(waitFor(w, [&] { w.openArchive(path("ex/out/Photos.zip")); }));
        QCOMPARE(w.extractableFileCount(), 30);
        // Photos is taken by a folder and Photos-2 by a plain file, so the first free name is
        // Photos-3. Checking for folders alone would wrongly settle on Photos-2.
        QDir().mkpath(path("ex/dest/Photos"));
        write(path("ex/dest/Photos-2"), "a plain file blocks the name too");

        QStringList progress;
        connect(&w, &ArchiveWorkspace::progressChanged, this,
                [&] { progress << w.progressText().value_or(QStringLiteral("<none>")); });
        QVERIFY(waitFor(w, [&] { w.extract(path("ex/dest")); }));
        QCOMPARE(*w.lastReport(), (ArchiveReport{ArchiveReport::Kind::extracted, "Extracted to “Photos-3”",
                                                 path("ex/dest/Photos-3")}));
        QCOMPARE(w.history().size(), 1);
        QCOMPARE(w.history().first().archiveName, QStringLiteral("Photos.zip"));
        QCOMPARE(w.history().first().destination, path("ex/dest/Photos-3"));
        QCOMPARE(w.history().first().fileCount, 30);
        // The archive's own top folder is kept inside the newly made one, hence Photos-3/Photos.
        QVERIFY(QFile::exists(path("ex/dest/Photos-3/Photos/img 7.txt")));
        // The title comes first and the cleared text last. More than two updates proves that
        // member lines were passed on between them.
        QCOMPARE(progress.first(), QStringLiteral("Extracting Photos.zip…"));
        QCOMPARE(progress.last(), QStringLiteral("<none>"));
        QVERIFY2(progress.size() > 2, qPrintable(progress.join('|'))); // output lines came in between
        QVERIFY(!w.progressText());
        QCOMPARE(w.openedArchiveName(), QStringLiteral("Photos.zip"));

        // Creating over the archive just made is refused and leaves it whole.
        const qint64 size = QFileInfo(path("ex/out/Photos.zip")).size();
        QVERIFY(waitFor(w, [&] { w.createArchive(path("ex/out/Photos.zip")); }));
        QCOMPARE(w.lastReport()->kind, ArchiveReport::Kind::failed);
        QCOMPARE(QFileInfo(path("ex/out/Photos.zip")).size(), size);
    }

    // The report names each name that changed for the drive, so the user
    // can find the file under the name it was written with.
    void extractingOntoAFatDriveTellsTheNamesWritten()
    {
        TestDrives drives(path("drives"));
        SKIP_WITHOUT_DRIVES(drives);
        write(path("fat-src/Notes/Q3: plan.txt"), "plan");
        write(path("fat-src/Notes/todo.txt"), "todo");
        ArchiveWorkspace w;
        w.addInputs({path("fat-src/Notes")});
        w.setFormat(ArchiveFormat::tarGZ);
        QVERIFY(waitFor(w, [&] { w.createArchive(path("fat-src/Notes.tar.gz")); }));
        QVERIFY(waitFor(w, [&] { w.openArchive(path("fat-src/Notes.tar.gz")); }));
        const QString fat = drives.path(TestDrives::Kind::fat);
        QVERIFY(waitFor(w, [&] { w.extract(fat); }));
        QCOMPARE(*w.lastReport(),
                 (ArchiveReport{ArchiveReport::Kind::extracted,
                                "Extracted to “Notes”. This drive can’t hold some names as they are, so it holds "
                                "“Notes/Q3: plan.txt” as “Q3_ plan.txt”.",
                                fat + "/Notes"}));
        // The first Notes is the folder made for the extraction, the second the one stored in the
        // archive.
        QFile written(fat + "/Notes/Notes/Q3_ plan.txt");
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("plan"));
        QCOMPARE(w.history().first().fileCount, 2);
    }

    void progressOfManyMembersComesAFewTimesASecond()
    {
        // Every member is a line of the tool's output; the page hears about
        // ten a second however many there are.
        ArchiveWorkspace w;
        for (int i = 0; i < 3000; ++i)
            write(path("many/files/f%1.txt").arg(i), "x");
        w.addInputs({path("many/files")});
        int shown = 0;
        connect(&w, &ArchiveWorkspace::progressChanged, this, [&] { ++shown; });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(waitFor(w, [&] { w.createArchive(path("many/out.zip")); }));
        // Whole tenths only: a run of 1250 ms gives 12, which allows 16 updates. Three of the
        // extra four are the begin, end and first line, and the last covers the part of a tenth
        // lost in the division.
        const qint64 tenths = clock.elapsed() / 100;
        QCOMPARE(w.lastReport()->kind, ArchiveReport::Kind::created);
        // Begin, end, the first line, then one at most every tenth of a second.
        QVERIFY2(shown <= tenths + 4, qPrintable(QStringLiteral("%1 updates in %2 tenths").arg(shown).arg(tenths)));
    }

    void eachOperationKeepsItsOwnCancel()
    {
        // tar waits on an archive that is a pipe until something writes to
        // it: an operation that runs until it is cancelled.
        QDir().mkpath(path("two"));
        QVERIFY(::mkfifo(QFile::encodeName(path("two/slow.tar")).constData(), 0600) == 0);
        write(path("two/src/a.txt"), "a");
        QVERIFY(ArchiveService::create({path("two/src/a.txt")}, ArchiveFormat::zip, path("two/quick.zip")));
        ArchiveWorkspace w;
        QSignalSpy done(&w, &ArchiveWorkspace::operationFinished);
        w.openArchive(path("two/slow.tar"));
        QVERIFY(w.isBusy());
        // Starts a second reading while the first is still blocked on the pipe. The quick one must
        // finish and show its single entry without ending the busy state or taking over the cancel
        // of the other.
        w.openArchive(path("two/quick.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, kWait);
        QCOMPARE(w.previewEntries().size(), 1);
        QVERIFY2(w.isBusy(), "the first reading still runs");
        w.cancel();
        // A cancelled operation also emits operationFinished, which brings the total to two. It
        // must leave quick.zip open with its entry, although it was started earlier and ended
        // later.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, kWait);
        QVERIFY(!w.isBusy());
        QCOMPARE(w.openedArchiveName(), QStringLiteral("quick.zip"));
        QCOMPARE(w.previewEntries().size(), 1);
    }

    void cancellingStopsTheToolAndLeavesNothing()
    {
        // A large input keeps tar busy long enough to cancel it.
        QByteArray noise(4 * 1024 * 1024, Qt::Uninitialized);
        // Fills the buffer with scrambled bytes that compress poorly, so gzip has real work to do:
        // index 0 gives 0 and index 1 gives 187. Twelve copies of 4 MiB make 48 MiB of input.
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 2654435761u) >> 13);
        for (int i = 0; i < 12; ++i)
            write(path("cancel/big/%1.bin").arg(i), noise);
        ArchiveWorkspace w;
        w.addInputs({path("cancel/big")});
        w.setFormat(ArchiveFormat::tarGZ);
        QSignalSpy done(&w, &ArchiveWorkspace::operationFinished);
        w.createArchive(path("cancel/out/big.tar.gz"));
        // Waits for a member line, which starts with the input folder's name, and not just for the
        // opening title. By then tar is at work, so the cancel hits a running tool. The first half
        // of the condition guards against reading an empty optional.
        QTRY_VERIFY_WITH_TIMEOUT(w.progressText() && w.progressText()->startsWith(QStringLiteral("big/")), kWait);
        w.cancel();
        QVERIFY(done.wait(kWait));
        QCOMPARE(w.lastReport()->message, QStringLiteral("Cancelled. Nothing was written."));
        // Hidden files are listed too, so a partial archive under a dotted temporary name would
        // also fail the test. A folder that does not exist gives an empty list and passes.
        QVERIFY(QDir(path("cancel/out")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
};

QTEST_MAIN(ArchiveWorkspaceTests)
#include "ArchiveWorkspaceTests.moc"
