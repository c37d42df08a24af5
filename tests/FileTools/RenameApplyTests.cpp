/*
 * Exercises batch renaming against real files in a temporary home, from the bare engine up to the
 * document that drives it on worker threads. Engine tests either run preview and hand its rows to
 * apply, or build rows by hand so that apply alone has to catch the trouble. The resulting report
 * of renamed, skipped and failed rows is then compared with what is on disk. Document tests start
 * asynchronous work and must wait for its busy flags or finished signal before reading the list,
 * preview or report. Apart from the slot that runs once per drive in its data table, each slot
 * sets up its own files and shares nothing with the others.
 */
#include "FileTools/BatchRenameDocument.h"
#include "TempHome.h"
#include "TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

namespace {
using K = RenameRowStatus::Kind;

// Builds a row already marked ok, without preview or validate having judged the names. A clash in
// such a row can therefore be noticed only by apply or by markTakenTargets.
RenamePreviewRow okRow(const QString& folder, const QString& from, const QString& to)
{
    return {folder + QLatin1Char('/') + from, from, to, RenameRowStatus::of(K::ok)};
}

QByteArray contents(const QString& path)
{
    // A file that can't be opened yields "<missing>" rather than empty bytes, so a lost file and
    // an emptied one look different in a failed comparison.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList names(const QString& folder)
{
    // Hidden brings in dot files such as .filler, and System brings in links whose target is gone;
    // with Files alone both would drop out of the listing unnoticed.
    QStringList list = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    return list;
}
} // namespace

class RenameApplyTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void collisionsAndTakenNamesAreSkippedAndNothingIsOverwritten()
    {
        TempHome home;
        const QString d = home.file("d");
        home.write("d/1.txt", "one");
        home.write("d/2.txt", "two");
        home.write("d/b.txt", "bee");
        home.write("d/a.txt", "ay");
        // Replacing 1 with 2 turns 1.txt into 2.txt and leaves 2.txt as it is. The unchanged row
        // still occupies its name, so the first row is a conflict inside the list, found before
        // the disk is asked.
        RenameOptions oneToTwo;
        oneToTwo.find = QStringLiteral("1");
        oneToTwo.replace = QStringLiteral("2");
        const auto rows = BatchRenameEngine::preview({d + "/1.txt", d + "/2.txt"}, oneToTwo);
        QCOMPARE(BatchRenameEngine::apply(rows),
                 (RenameReport{{}, {{d + "/1.txt", "name conflict in folder"}, {d + "/2.txt", "no change"}}, {}}));

        // A target that exists outside the list, and a dangling link, are taken names.
        QVERIFY(QFile::link(d + "/nowhere", d + "/link.txt"));
        // Link.txt points to nothing, so a check that follows links would call the name free. The
        // link itself has to count as an occupant, or the rename would replace it.
        const RenameReport taken =
            BatchRenameEngine::apply({okRow(d, "a.txt", "b.txt"), okRow(d, "1.txt", "link.txt")});
        QCOMPARE(taken, (RenameReport{{}, {{d + "/a.txt", "target already exists"}, {d + "/1.txt", "target already exists"}}, {}}));
        QCOMPARE(contents(d + "/1.txt"), QByteArray("one"));
        QCOMPARE(contents(d + "/2.txt"), QByteArray("two"));
        QCOMPARE(contents(d + "/a.txt"), QByteArray("ay"));
        QCOMPARE(contents(d + "/b.txt"), QByteArray("bee"));
        // Reading the link's target shows that the link is still a link and still points where it
        // did, which reading through it could not show.
        QCOMPARE(QFile::symLinkTarget(d + "/link.txt"), d + "/nowhere");
    }

    void rowsSeeTheDiskAsEarlierRowsLeftIt()
    {
        TempHome home;
        const QString d = home.file("d");
        home.write("d/a.txt", "A");
        home.write("d/b.txt", "B");
        // a → b first: b is still there, so it is skipped; then b → c goes ahead.
        QCOMPARE(BatchRenameEngine::apply({okRow(d, "a.txt", "b.txt"), okRow(d, "b.txt", "c.txt")}),
                 (RenameReport{{{d + "/b.txt", d + "/c.txt"}}, {{d + "/a.txt", "target already exists"}}, {}}));
        QCOMPARE(names(d), QStringList({"a.txt", "c.txt"}));
        // The other order renames both.
        QCOMPARE(BatchRenameEngine::apply({okRow(d, "c.txt", "d.txt"), okRow(d, "a.txt", "c.txt")}),
                 (RenameReport{{{d + "/c.txt", d + "/d.txt"}, {d + "/a.txt", d + "/c.txt"}}, {}, {}}));
        // The contents show which file went where: B travelled from b.txt through c.txt to d.txt,
        // and only then did A move from a.txt into the vacated c.txt.
        QCOMPARE(contents(d + "/c.txt"), QByteArray("A"));
        QCOMPARE(contents(d + "/d.txt"), QByteArray("B"));
    }

    void composedAndDecomposedNamesAndCaseOnlyRenames()
    {
        TempHome home;
        const QString d = home.file("d");
        // The same visible name in two spellings: é as one code point, and e followed by a
        // combining accent. They differ as byte sequences but are canonically equal.
        const QString nfc = QStringLiteral("caf\u00e9.txt");
        const QString nfd = QStringLiteral("cafe\u0301.txt");
        home.write("d/" + nfc, "composed");
        home.write("d/" + nfd, "decomposed");
        home.write("d/Notes.txt", "notes");
        // Precondition for the rest of the test: the drive must store both spellings as separate
        // files. One that merged them would list two names here.
        QCOMPARE(names(d).size(), 3);

        RenameOptions upper;
        upper.caseMode = CaseMode::upper;
        // Upper-casing gives É for one row and E plus the accent for the other. The two new names
        // still differ code point by code point, so the collision is found only if names are
        // compared in a normalised form.
        const auto rows = BatchRenameEngine::preview({d + "/" + nfd, d + "/" + nfc, d + "/Notes.txt"}, upper);
        QCOMPARE(rows[0].status.kind, K::collision); // both become CAFÉ.txt
        QCOMPARE(rows[1].status.kind, K::collision);
        QCOMPARE(rows[2].newName, QStringLiteral("NOTES.txt"));
        // Both sides of a collision are skipped, not just the later one, while the unrelated row
        // in the same batch still goes ahead.
        QCOMPARE(BatchRenameEngine::apply(rows),
                 (RenameReport{{{d + "/Notes.txt", d + "/NOTES.txt"}},
                               {{d + "/" + nfd, "name conflict in folder"}, {d + "/" + nfc, "name conflict in folder"}},
                               {}}));
        QCOMPARE(contents(d + "/" + nfc), QByteArray("composed"));
        QCOMPARE(contents(d + "/" + nfd), QByteArray("decomposed"));
        QCOMPARE(contents(d + "/NOTES.txt"), QByteArray("notes"));
        QCOMPARE(names(d).size(), 3);

        // One form renamed alone while the other stays: this drive keeps the
        // two byte sequences apart, so both files are still there.
        RenameOptions lower;
        lower.caseMode = CaseMode::lower;
        home.write("d/CAF\u00c9.md", "upper composed");
        home.write("d/caf\u00e9.md", "lower composed");
        // Only one of the two .md files is in the list, so no other row can clash with it. The
        // name it wants is held by a file that apply has to find in the folder.
        const RenameReport alone = BatchRenameEngine::apply(BatchRenameEngine::preview({d + "/CAF\u00c9.md"}, lower));
        QCOMPARE(alone, (RenameReport{{}, {{d + "/CAF\u00c9.md", "target already exists"}}, {}}));
        QCOMPARE(contents(d + "/caf\u00e9.md"), QByteArray("lower composed"));
        QCOMPARE(contents(d + "/CAF\u00c9.md"), QByteArray("upper composed"));
        QCOMPARE(names(d).size(), 5);
    }

    void renamesOnPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // The column does double duty: the test tells a landed name from a skip reason by looking
        // for a space, so names put here must not contain one.
        QTest::addColumn<QString>("outcome"); // the name that landed, or why it was skipped
        using D = TestDrives::Kind;
        // Each case gives the wanted name and what the drive makes of it. The same request can end
        // differently: "why?.txt" becomes "why_.txt" on fat and ntfs but stays as it is on full,
        // and the reserved device name "aux.txt" gets an underscore before its extension.
        const struct {
            D drive;
            const char* from;
            const char* to;
            const char* outcome;
        } cases[] = {
            {D::fat, "Notes.txt", "NOTES.txt", "NOTES.txt"},
            {D::fat, "a.txt", "why?.txt", "why_.txt"},
            {D::fat, "b.txt", "OTHER.txt", "target already exists"}, // "other.txt" is the same name here
            {D::ntfs, "Notes.txt", "NOTES.txt", "NOTES.txt"},
            // Formatted for Windows: the name Windows takes, though ntfs-3g would take more.
            {D::ntfs, "a.txt", "why?.txt", "why_.txt"},
            {D::ntfs, "c.txt", "aux.txt", "aux_.txt"},
            {D::ntfs, "b.txt", "OTHER.txt", "target already exists"},
            {D::full, "Notes.txt", "NOTES.txt", "NOTES.txt"},
            {D::full, "a.txt", "why?.txt", "why?.txt"},
        };
        // The drive and the wanted name together make the row's tag, since a wanted name such as
        // NOTES.txt occurs for several drives.
        for (const auto& c : cases)
            QTest::addRow("%s %s", qPrintable(TestDrives::name(c.drive)), c.to)
                << c.drive << QString::fromUtf8(c.from) << QString::fromUtf8(c.to) << QString::fromUtf8(c.outcome);
    }

    void renamesOnPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, outcome);
        // The drives are given a path inside the home, so they are declared after it: locals are
        // destroyed in reverse order, and the drives go before the folder that holds them.
        TempHome home;
        TestDrives drives(home.path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString d = drives.path(drive);
        // Each file contains its own original name, so its contents identify it later under
        // whatever name it has. The second file is the one that OTHER.txt runs into where case is
        // ignored.
        for (const QString& name : {from, QStringLiteral("other.txt")}) {
            QFile file(d + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::NewOnly));
            QVERIFY(file.write(name.toUtf8()) > 0);
        }
        // Filling comes after both files are written, since those writes need room. The rename
        // that follows must then succeed on a drive in this state.
        if (drive == TestDrives::Kind::full)
            QVERIFY(drives.fill());
        // The row asks for the raw name and is already marked ok, so any adjustment to the drive's
        // rules happens within apply. The report must carry the name that landed, "why_.txt", and
        // not the requested "why?.txt".
        const RenameReport report = BatchRenameEngine::apply({okRow(d, from, to)});
        // "NOTES.txt" has no space and counts as a rename; "target already exists" has spaces and
        // counts as a skip.
        const bool renamed = !outcome.contains(QLatin1Char(' '));
        if (renamed) {
            QCOMPARE(report, (RenameReport{{{d + "/" + from, d + "/" + outcome}}, {}, {}}));
            QCOMPARE(contents(d + "/" + outcome), from.toUtf8());
        } else {
            QCOMPARE(report, (RenameReport{{}, {{d + "/" + from, outcome}}, {}}));
            QCOMPARE(contents(d + "/" + from), from.toUtf8());
        }
        // Comparing the whole listing also catches leftovers, such as an old name or a temporary
        // file kept beside the new one. Both lists go through the same sort, so the order the
        // drive returns plays no part.
        QStringList expected{renamed ? outcome : from, QStringLiteral("other.txt")};
        if (drive == TestDrives::Kind::full)
            expected << QStringLiteral(".filler");
        expected.sort();
        QStringList landed = names(d);
        landed.sort();
        QCOMPARE(landed, expected);
        QCOMPARE(contents(d + "/other.txt"), QByteArray("other.txt"));
    }

    void invalidNamesAndFailedMovesReportTheirReasons()
    {
        TempHome home;
        const QString d = home.file("d");
        home.write("d/a.txt", "a");
        RenameOptions colon;
        // The suffix goes between stem and extension, so a.txt would become a:b.txt and is refused
        // for the colon.
        colon.suffix = QStringLiteral(":b");
        RenameOptions emptied;
        emptied.find = QStringLiteral("a");
        QCOMPARE(BatchRenameEngine::apply(BatchRenameEngine::preview({d + "/a.txt"}, colon)),
                 (RenameReport{{}, {{d + "/a.txt", "invalid name (contains “:”)"}}, {}}));
        // Deleting every "a" from "aa" leaves nothing, and with no extension the whole name is
        // empty. The file was not created: preview and the refusal work on the path alone.
        QCOMPARE(BatchRenameEngine::apply(BatchRenameEngine::preview({d + "/aa"}, emptied)),
                 (RenameReport{{}, {{d + "/aa", "invalid name (empty name)"}}, {}}));
        // A file gone since it was listed fails with the system's words.
        QCOMPARE(BatchRenameEngine::apply({okRow(d, "gone.txt", "here.txt")}),
                 (RenameReport{{}, {}, {{d + "/gone.txt", "“gone.txt” couldn’t be renamed: No such file or directory."}}}));
        // An empty batch is valid input and gives a report with nothing renamed, skipped or
        // failed.
        QCOMPARE(BatchRenameEngine::apply({}), RenameReport{});
    }

    void documentKeepsOneEntryPerFile()
    {
        TempHome home;
        const QString x = home.file("x");
        home.write("x/a.txt", "a");
        home.write("x/.hidden", "h");
        home.write("x/sub/b.txt", "b");
        home.write("y.txt", "y");
        BatchRenameDocument document;
        QCOMPARE(document.readyCount(), 0);
        document.addFiles({x});
        QVERIFY(document.isAdding()); // the folder is read on a worker
        QTRY_VERIFY_WITH_TIMEOUT(!document.isAdding(), 30000);
        // Adding a folder takes its visible files only: .hidden is left out, and so is b.txt,
        // because the subfolder is not entered.
        QCOMPARE(document.urls(), QStringList{x + "/a.txt"});
        // Of these five paths one entry results. The first two are both the listed a.txt, the
        // second reached through "..", the third does not exist, and y.txt comes twice in one
        // call.
        document.addFiles({x + "/a.txt", x + "/../x/a.txt", home.file("missing.txt"), home.file("y.txt"), home.file("y.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(!document.isAdding(), 30000);
        QCOMPARE(document.urls(), QStringList({x + "/a.txt", home.file("y.txt")}));
        // Removal resolves ".." as adding does, so a differently written path to the same file
        // still finds its entry.
        document.remove(x + "/sub/../a.txt");
        QCOMPARE(document.urls(), QStringList{home.file("y.txt")});
    }

    void aDroppedFolderIsListedByName()
    {
        // Directory order on disk is arbitrary: the numbers follow the names
        // as the file manager shows them.
        TempHome home;
        for (const char* name : {"10.txt", "b.txt", "2.txt", "A.txt", "1.txt", "Ä.txt"})
            home.write(QStringLiteral("n/") + QString::fromUtf8(name), "x");
        BatchRenameDocument document;
        document.addFiles({home.file("n")});
        QTRY_VERIFY_WITH_TIMEOUT(!document.isAdding(), 30000);
        QStringList listed;
        for (const QString& path : document.urls())
            listed << QFileInfo(path).fileName();
        // Digits are compared by value, so 2 comes before 10, and letters without regard to case,
        // with Ä beside A and ahead of b. Plain code point order would give 1, 10, 2 and put Ä
        // last.
        QCOMPARE(listed, QStringList({"1.txt", "2.txt", "10.txt", "A.txt", "Ä.txt", "b.txt"}));
    }

    void namesEqualAfterNormalisationClash()
    {
        // "résumé.txt" exists in composed form; renaming a decomposed
        // "résumé old.txt" to "résumé.txt" would make a look-alike twin.
        TempHome home;
        const QString composed = QStringLiteral("r\u00E9sum\u00E9.txt");
        const QString decomposedOld = QStringLiteral("re\u0301sume\u0301 old.txt");
        home.write("v/" + composed, "the original");
        home.write("v/" + decomposedOld, "the other one");
        home.write("v/plain old.txt", "plain");
        RenameOptions options;
        // Cutting " old" leaves the decomposed spelling of the composed name on disk. Their bytes
        // differ, so simply asking whether the new path exists would not reveal the twin.
        options.find = QStringLiteral(" old");
        const auto rows = BatchRenameEngine::preview({home.file("v/" + decomposedOld), home.file("v/plain old.txt")},
                                                     options);
        // Preview sees just the two listed rows and finds no clash between them. The composed file
        // is not in the list, so the refusal comes from apply.
        QCOMPARE(rows[0].status.kind, RenameRowStatus::Kind::ok);
        const RenameReport report = BatchRenameEngine::apply(rows);
        QCOMPARE(report.skipped,
                 (QList<RenameReport::Skipped>{{home.file("v/" + decomposedOld), "target already exists"}}));
        QCOMPARE(report.renamed.size(), 1);
        // The order follows code units: p sorts before r, and the plain e of the decomposed name
        // before the single é of the composed one.
        QCOMPARE(names(home.file("v")), QStringList({"plain.txt", decomposedOld, composed}));
    }

    void documentAppliesOffTheGuiThreadAndFollowsTheRenames()
    {
        TempHome home;
        const QString d = home.file("d");
        home.write("d/a.txt", "a");
        home.write("d/keep.txt", "k");
        BatchRenameDocument document;
        document.addFiles({d + "/a.txt", d + "/keep.txt"});
        QTRY_VERIFY_WITH_TIMEOUT(!document.isAdding(), 30000);
        RenameOptions options;
        options.find = QStringLiteral("a");
        options.replace = QStringLiteral("b");
        document.setOptions(options);
        // With a replaced by b, a.txt becomes b.txt, while keep.txt has no a in it and is
        // unchanged, so one row of two is ready.
        QCOMPARE(document.readyCount(), 1);
        // The spy has to be connected before the renames start. Its wait runs the event loop,
        // through which the worker's result reaches this thread.
        QSignalSpy finished(&document, &BatchRenameDocument::applyFinished);
        document.applyRenames();
        QVERIFY(document.isApplying());
        QVERIFY(finished.wait(30000));
        QVERIFY(!document.isApplying());
        // The renamed entry takes its new path at the same position and the skipped one stays, so
        // the list can be used for another round without adding the files again.
        QCOMPARE(document.urls(), QStringList({d + "/b.txt", d + "/keep.txt"}));
        QCOMPARE(document.lastReport()->renamed, (QList<RenameReport::Renamed>{{d + "/a.txt", d + "/b.txt"}}));
        QCOMPARE(document.lastReport()->skipped, (QList<RenameReport::Skipped>{{d + "/keep.txt", "no change"}}));
        QCOMPARE(document.options(), options); // rules stay for another round
        // Progress counts rows dealt with, not rows renamed: one rename and one skip make 2.
        QCOMPARE(document.progressDone(), 2);
        home.write("d/new.txt", "n");
        document.addFiles({d + "/new.txt"});
        QTRY_VERIFY_WITH_TIMEOUT(!document.isAdding(), 30000);
        QCOMPARE(document.urls().size(), 3);
        QVERIFY(document.lastReport()); // a report stays while files come in
        document.clear();
        QVERIFY(document.urls().isEmpty());
        QVERIFY(!document.lastReport());
        // Clearing empties the document only; the three files remain on disk.
        QCOMPARE(names(d), QStringList({"b.txt", "keep.txt", "new.txt"}));
    }

    void clearStopsAFolderStillBeingRead()
    {
        TempHome home;
        for (int i = 0; i < 50; ++i)
            home.write(QStringLiteral("many/%1.txt").arg(i), "x");
        home.write("one.txt", "1");
        BatchRenameDocument document;
        document.addFiles({home.file("many")});
        // A second request is queued behind the folder, so clear has to drop waiting work as well
        // as the read in progress.
        document.addFiles({home.file("one.txt")});
        QVERIFY(document.isAdding());
        document.clear();
        QVERIFY(!document.isAdding());
        // Whatever the stopped walk found is dropped when it reports.
        QThreadPool::globalInstance()->waitForDone();
        // A result from the stopped worker could still be waiting as an event for this thread.
        // Delivering it before the check proves that a late result does not refill the list.
        QCoreApplication::processEvents();
        QVERIFY(document.urls().isEmpty());
        // Clearing must not leave the document refusing new files: the next add works normally.
        document.addFiles({home.file("one.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(!document.isAdding(), 30000);
        QCOMPARE(document.urls(), QStringList{home.file("one.txt")});
    }

    void aLongListIsPreviewedOnAWorkerAndRenameTakesTheLatestRules()
    {
        TempHome home;
        // Long enough for the document to hand the preview to a worker, which the busy check
        // straight after setOptions relies on.
        const int count = 600;
        for (int i = 0; i < count; ++i)
            home.write(QStringLiteral("long/f%1.txt").arg(i), "x");
        BatchRenameDocument document;
        document.addFiles({home.file("long")});
        QTRY_VERIFY_WITH_TIMEOUT(!document.isAdding() && !document.isUpdatingPreview(), 30000);
        QCOMPARE(document.preview().size(), count);
        // Without any rule each new name equals the old one, so 600 rows give no ready row.
        QCOMPARE(document.readyCount(), 0);

        RenameOptions options;
        options.prefix = QStringLiteral("x-");
        document.setOptions(options);
        QVERIFY(document.isUpdatingPreview());
        // Rename at once, before the preview caught up: the new rule holds.
        QSignalSpy finished(&document, &BatchRenameDocument::applyFinished);
        document.applyRenames();
        QVERIFY(finished.wait(60000));
        QCOMPARE(document.lastReport()->renamed.size(), count);
        QVERIFY(QFileInfo::exists(home.file("long/x-f0.txt")));
        // The renamed paths are previewed afresh after the report arrives, so this needs its own
        // wait. The first row then starts from x-f0.txt, no longer from f0.txt.
        QTRY_VERIFY_WITH_TIMEOUT(!document.isUpdatingPreview(), 30000);
        QCOMPARE(document.preview().first().originalName, QStringLiteral("x-f0.txt"));
    }

    // A chain (file_i → file_(i+1)) meets, row after row, a name the next
    // row still holds: the preview says so for exactly the rows Rename skips.
    void thePreviewFlagsExactlyTheRowsRenameSkips()
    {
        TempHome home;
        const QString d = home.file("chain");
        QList<RenamePreviewRow> rows;
        for (int i = 1; i <= 1000; ++i) {
            home.write(QStringLiteral("chain/file_%1").arg(i), QByteArray::number(i));
            // Row 1 wants file_2, which row 2 still holds, and so on up to row 1000, whose target
            // file_1001 is free.
            rows.append(okRow(d, QStringLiteral("file_%1").arg(i), QStringLiteral("file_%1").arg(i + 1)));
        }
        // And one whose new name a file outside the list holds.
        home.write("chain/other", "other");
        home.write("chain/held", "held");
        rows.append(okRow(d, "other", "held"));
        QList<RenamePreviewRow> checked = rows;
        // The marking changes rows in place, so it works on a copy. Apply later gets the unmarked
        // rows and has to reach its verdicts from the disk, which makes the comparison meaningful.
        BatchRenameEngine::markTakenTargets(checked);
        QStringList flagged;
        for (const RenamePreviewRow& row : checked)
            if (row.status.kind == K::taken)
                flagged << row.path;
        // 999 rows of the chain plus the row that wants "held" make 1000.
        QCOMPARE(flagged.size(), 1000); // all but file_1000 → file_1001
        QCOMPARE(BatchRenameEngine::skipReason(checked.first().status), QStringLiteral("target already exists"));

        const RenameReport report = BatchRenameEngine::apply(rows);
        QStringList skipped;
        for (const auto& row : report.skipped)
            skipped << row.path;
        // Comparing the lists, not just their sizes, requires the same paths in the same order.
        // The chain is not retried once file_1000 has moved away and freed its name.
        QCOMPARE(skipped, flagged);
        QCOMPARE(report.renamed.size(), 1);
        QCOMPARE(contents(d + "/held"), QByteArray("held"));
    }

    void thePagesPreviewCountsOnlyWhatWillBeRenamed()
    {
        TempHome home;
        // a.txt, pa.txt, ppa.txt, …: with the prefix "p" each new name is the
        // next file's, which is renamed only after it.
        QString name = QStringLiteral("a.txt");
        // Makes 40 names, from a.txt up to one with 39 leading p's, by growing the name after each
        // write.
        for (int i = 0; i < 40; ++i, name.prepend(u'p'))
            home.write("chain/" + name, "x");
        BatchRenameDocument document;
        document.addFiles({home.file("chain")});
        RenameOptions options;
        options.prefix = QStringLiteral("p");
        document.setOptions(options);
        // The rule is set while the folder may still be read, so three stages follow one another:
        // listing, preview and the check of targets on disk. Waiting for all of them and for the
        // full row count avoids reading a state in between.
        QTRY_VERIFY_WITH_TIMEOUT(!document.isAdding() && !document.isUpdatingPreview() && !document.isCheckingTargets()
                                     && document.preview().size() == 40,
                                 30000);
        // Only the longest name, with 39 p's, has a free target; the other 39 want the name of the
        // next file. The ready count must leave those out, to agree with the report below.
        QCOMPARE(document.readyCount(), 1);
        const auto taken = std::count_if(document.preview().begin(), document.preview().end(),
                                         [](const RenamePreviewRow& row) { return row.status.kind == K::taken; });
        QCOMPARE(taken, 39);
        QSignalSpy finished(&document, &BatchRenameDocument::applyFinished);
        document.applyRenames();
        QVERIFY(finished.wait(60000));
        QCOMPARE(document.lastReport()->renamed.size(), 1);
        QCOMPARE(document.lastReport()->skipped.size(), 39);
    }
};

QTEST_MAIN(RenameApplyTests)
#include "RenameApplyTests.moc"
