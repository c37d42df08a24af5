/*
 * Tests the PDF workspace without its page: the functions that move, filter and rotate lists of
 * page items, the building of documents from open sources, and adding, saving, extracting and
 * splitting. The file tests follow one path: make PDFs, add them, edit by selection or position,
 * write, then read the result back with qpdf, pdfinfo or a folder listing. A shared temporary home
 * serves all tests, so each keeps to its own names in it. The module search folders and the
 * in-memory limit hold for the whole process, so scope guards put them back.
 */
#include "PdfFixtures.h"

#include "App/CapabilityStateStore.h"
#include "OS/ModuleLoader.h"
#include "PdfTools/PDFSourceDocument.h"
#include "PdfTools/PDFWorkspace.h"
#include "PdfTools/PDFWorkspaceLookup.h"
#include "TempHome.h"
#include "TestDrives.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>

using namespace PdfFixtures;

namespace {

// The index doubles as the item's mark, so a reordered list can be read as numbers. The source id
// is null, as these items are used only where no file is opened.
PDFPageItem item(int n)
{
    return PDFPageItem{QUuid::createUuid(), QUuid(), n, 0};
}

// Gives each item's original position in its present order: {1, 2, 0, 3} means that the first item
// now stands third.
QList<int> order(const QList<PDFPageItem>& items)
{
    QList<int> result;
    for (const PDFPageItem& i : items)
        result.append(int(i.sourceIndex));
    return result;
}

// Every call creates new ids, so lists from two calls can be compared by order but not by
// equality.
QList<PDFPageItem> items(int count)
{
    QList<PDFPageItem> list;
    for (int n = 0; n < count; ++n)
        list.append(item(n));
    return list;
}

// Gives the braces a type, which the test table needs to store them in a column of sets.
QSet<qint64> positions(std::initializer_list<qint64> list) { return QSet<qint64>(list); }

// What a finished split reports.
std::optional<std::optional<qint64>> reported(std::optional<qint64> count)
{
    // Building in place puts the argument in the inner optional. An empty argument thus means that
    // the callback came without a count, while an empty outer one would mean it did not come.
    return std::optional<std::optional<qint64>>(std::in_place, count);
}

} // namespace

class PdfWorkspaceTests : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so files of one test are still there in the next and names
    // must not clash.
    TempHome m_home;
    QString fixture(const QString& name, int pages, const Options& options = {})
    {
        const QString path = m_home.file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!makePdf(path, pages, options))
            qFatal("could not make %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void rotationIsNormalised_data()
    {
        QTest::addColumn<qint64>("degrees");
        QTest::addColumn<qint64>("expected");
        // Angles go to the nearest quarter turn and then into 0 to 270. Halves round away from
        // zero: 45 becomes 90, while -45 becomes -90 and so 270. 315 rounds up to 360 and wraps to
        // 0.
        const QList<std::pair<qint64, qint64>> cases = {{0, 0},     {44, 0},   {45, 90},  {-45, 270}, {135, 180},
                                                        {-135, 180}, {315, 0},  {360, 0},  {450, 90},  {-270, 90},
                                                        {-90, 270},  {90 + 270, 0}};
        for (const auto& [degrees, expected] : cases)
            QTest::addRow("%lld", qlonglong(degrees)) << degrees << expected;
    }
    void rotationIsNormalised()
    {
        QFETCH(qint64, degrees);
        QFETCH(qint64, expected);
        QCOMPARE(PDFWorkspace::normalizedRotation(degrees), expected);
    }

    // The target is a gap in the list as it was before the move. Moving {0} to 3 means in front of
    // item 3, so the item ends at index 2.
    void movingFollowsTheListDragRule_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QSet<qint64>>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("{0} to 3") << 4 << positions({0}) << qint64(3) << QList<int>{1, 2, 0, 3};
        QTest::newRow("{3} to 0") << 4 << positions({3}) << qint64(0) << QList<int>{3, 0, 1, 2};
        QTest::newRow("{1,2} to 4") << 4 << positions({1, 2}) << qint64(4) << QList<int>{0, 3, 1, 2};
        // Item 0 lies before the gap and leaves it, so the insertion point drops from 2 to 1 in
        // the remaining {1, 3}. The moved items come together there in their old order.
        QTest::newRow("{0,2} to 2") << 4 << positions({0, 2}) << qint64(2) << QList<int>{1, 0, 2, 3};
        // A target beyond the list counts as its end; in the next two rows a position that does
        // not exist, or none at all, leaves the list as it was.
        QTest::newRow("past the end") << 4 << positions({0}) << qint64(10) << QList<int>{1, 2, 3, 0};
        QTest::newRow("out of range") << 4 << positions({7}) << qint64(1) << QList<int>{0, 1, 2, 3};
        QTest::newRow("empty set") << 4 << positions({}) << qint64(2) << QList<int>{0, 1, 2, 3};
        QTest::newRow("five: {0} to 3") << 5 << positions({0}) << qint64(3) << QList<int>{1, 2, 0, 3, 4};
        QTest::newRow("five: {3,4} to 0") << 5 << positions({3, 4}) << qint64(0) << QList<int>{3, 4, 0, 1, 2};
    }
    void movingFollowsTheListDragRule()
    {
        QFETCH(int, count);
        QFETCH(QSet<qint64>, from);
        QFETCH(qint64, to);
        QFETCH(QList<int>, expected);
        QCOMPARE(order(PDFWorkspace::movingItems(items(count), from, to)), expected);
    }

    void filtersAndRotationKeepDocumentOrder()
    {
        const QList<PDFPageItem> list = items(4); // A B C D
        // The ids of C and A. A set has no order, so the results below can only take theirs from
        // the list.
        const QSet<QUuid> ca{list[2].id, list[0].id};
        QCOMPARE(order(PDFWorkspace::selectedItems(list, ca)), (QList<int>{0, 2}));
        QCOMPARE(order(PDFWorkspace::unselectedItems(list, ca)), (QList<int>{1, 3}));
        // Equality here covers the ids as well: with nothing selected the very same items come
        // back.
        QCOMPARE(PDFWorkspace::unselectedItems(list, {}), list);
        QVERIFY(PDFWorkspace::selectedItems(list, {}).isEmpty());

        // Returns a new list and leaves the given one alone. A quarter turn left from 0 is stored
        // as 270, since negative angles are not kept.
        QList<PDFPageItem> turned = PDFWorkspace::rotatingItems(list, ca, -90);
        QCOMPARE(turned[0].rotation, 270);
        QCOMPARE(turned[1].rotation, 0);
        QCOMPARE(turned[2].rotation, 270);
        // The ids survive the rotation, so a selection made before it still fits.
        QCOMPARE(turned[0].id, list[0].id);
        // Four quarter turns add up to 360, which must come back as 0.
        for (int i = 0; i < 4; ++i)
            turned = PDFWorkspace::rotatingItems(turned, {list[1].id}, 90);
        QCOMPARE(turned[1].rotation, 0);
    }

    // A page whose rotation comes from its parent node keeps it, with the
    // entry's turn added on a copy; the source stays as it was.
    void assemblyAddsTheEntryRotationToTheInheritedOne()
    {
        const QString path = fixture(QStringLiteral("inherited.pdf"), 1, {.inheritedRotation = 90, .userPassword = {}});
        auto source = PDFSourceDocument::open(path);
        QVERIFY(source);
        // The page has no rotation of its own, so this value shows that the parent node was
        // consulted.
        QCOMPARE((*source)->pageRotation(0), 90);
        const QUuid id = QUuid::createUuid();
        const PDFWorkspace::Sources sources{{id, *source}};
        // The item as made from a newly opened source. It carries only the turn added by the user,
        // not the inherited 90.
        const PDFPageItem base = PDFWorkspace::pageItems(**source, id).first();

        // Three usable entries for one source page, then one whose source is unknown and one with
        // index 5 in a one-page file.
        const QList<PDFPageItem> entries = {PDFPageItem{QUuid::createUuid(), id, 0, 270},
                                            PDFPageItem{QUuid::createUuid(), id, 0, 180}, base,
                                            PDFPageItem{QUuid::createUuid(), QUuid::createUuid(), 0, 0},
                                            PDFPageItem{QUuid::createUuid(), id, 5, 0}};
        auto document = PDFWorkspace::makeDocument(entries, sources);
        // The same source page twice stands twice; missing ones are left out.
        QCOMPARE(PDFWorkspace::pageCount(*document), 3);
        const QString out = m_home.file(QStringLiteral("inherited-out.pdf"));
        QVERIFY(PDFWorkspace::writeDocument(*document, out));
        // Inherited plus added: 90 + 270 is a full turn and gives 0, 90 + 180 gives 270, and the
        // untouched item keeps 90.
        QCOMPARE(pdfinfoRotations(out), (QList<int>{0, 270, 90}));
        // Two entries turned the same page differently, so the turning must have happened on
        // copies: both the open source and its file still say 90.
        QCOMPARE((*source)->pageRotation(0), 90);
        QCOMPARE(pdfinfoRotations(path), (QList<int>{90}));

        // When no entry can be used the result is a document with no pages, not a null one.
        auto empty = PDFWorkspace::makeDocument({PDFPageItem{QUuid::createUuid(), QUuid::createUuid(), 0, 0}}, sources);
        QCOMPARE(PDFWorkspace::pageCount(*empty), 0);
    }

    // A document made of pages keeps their files readable while it lives,
    // however its caller lets go of them.
    void anAssembledDocumentOutlivesItsSources()
    {
        const QString path = fixture(QStringLiteral("outlive.pdf"), 2);
        // The source and the map die when this lambda returns, leaving only the document. Writing
        // it afterwards still needs the page contents from the file.
        auto document = [&] {
            auto source = PDFSourceDocument::open(path);
            const QUuid id = QUuid::createUuid();
            return PDFWorkspace::makeDocument(PDFWorkspace::pageItems(**source, id), {{id, *source}});
        }();
        const QString out = m_home.file(QStringLiteral("outlive-out.pdf"));
        QVERIFY(PDFWorkspace::writeDocument(*document, out));
        QCOMPARE(pageLabels(out), pageLabels(path));
    }

    // The PDF libraries live in a module opened on first use; without it the
    // page says why in the loader's sentence, adds nothing and does not crash.
    void aMissingModuleIsToldInASentence()
    {
        const QString path = fixture(QStringLiteral("module/A.pdf"), 2);
        QTemporaryDir empty;
        // With an empty folder as the only place to look, the module cannot be found.
        os::ModuleLoader::setSearchFoldersForTesting({empty.path()});
        // A failed check leaves the function early, and the guard then still restores the folders
        // for the tests that follow.
        const auto restore = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
        const QString sentence = QString::fromUtf8("PDF editing isn’t available: its part of Corvane, "
                                                   "“libcorvane-pdf.so”, wasn’t found. Reinstalling Corvane puts it back.");

        const auto opened = PDFSourceDocument::open(path);
        QVERIFY(!opened);
        // The reason is its own kind of failure, so that a missing module is not taken for a
        // damaged file.
        QCOMPARE(opened.error(), PDFSourceDocument::OpenFailure::unavailable);
        QCOMPARE(PDFWorkspace::pageCount(*PDFWorkspace::makeDocument({}, {})), 0);

        PDFWorkspace workspace;
        // The callback still comes, with 0, so a caller waiting for it is not left hanging.
        QCOMPARE(add(workspace, {path}), 0);
        QVERIFY(workspace.pages().isEmpty());
        QCOMPARE(workspace.lastMessage().value_or(QString()), sentence);
        QVERIFY(!workspace.isBusy());

        // Found again where it was built, the same file opens.
        os::ModuleLoader::setSearchFoldersForTesting({});
        // The earlier failure is not remembered: the same workspace now adds the file, and the old
        // sentence goes away.
        QCOMPARE(add(workspace, {path}), 1);
        QCOMPARE(workspace.pages().size(), 2);
        QVERIFY(!workspace.lastMessage());
    }

    void addingOneFileEditsItAndMoreMakeAMerge()
    {
        const QString a = fixture(QStringLiteral("add/A.pdf"), 2);
        const QString b = fixture(QStringLiteral("add/B.pdf"), 3);
        PDFWorkspace workspace;
        // Counts the notifications, so that one add can be seen to announce its pages once and not
        // page by page.
        QSignalSpy pages(&workspace, &PDFWorkspace::pagesChanged);
        // The first lone file becomes the file being edited: it lends its address and name, and
        // the document starts out unedited.
        QCOMPARE(add(workspace, {a}), 1);
        QCOMPARE(workspace.pages().size(), 2);
        QCOMPARE(workspace.fileURL(), QUrl::fromLocalFile(a));
        QVERIFY(!workspace.isDirty());
        QCOMPARE(workspace.displayName(), QStringLiteral("A.pdf"));
        QCOMPARE(workspace.baseName(), QStringLiteral("A"));

        // The second file cuts the tie to the first, so that a later Save cannot write the merge
        // over it. The result exists nowhere on disk and is therefore edited at once.
        QCOMPARE(add(workspace, {b}), 1);
        QCOMPARE(workspace.pages().size(), 5);
        QVERIFY(workspace.fileURL().isEmpty());
        QVERIFY(workspace.needsSaveAs());
        QVERIFY(workspace.isDirty());
        QCOMPARE(workspace.displayName(), QStringLiteral("Untitled.pdf"));
        QCOMPARE(workspace.baseName(), QStringLiteral("Document"));
        QCOMPARE(pages.count(), 2);

        // Deleting every page keeps the files, so one more is still a merge.
        workspace.selectAll();
        workspace.deleteSelected();
        QVERIFY(workspace.pages().isEmpty());
        QCOMPARE(add(workspace, {a}), 1);
        QVERIFY(workspace.fileURL().isEmpty());

        // Unlike deleting every page, clearing forgets the files too, so the next one counts as
        // the first again.
        workspace.clear();
        QCOMPARE(workspace.sourceCount(), 0);
        QVERIFY(!workspace.isDirty());
        QCOMPARE(add(workspace, {b}), 1);
        QCOMPARE(workspace.fileURL(), QUrl::fromLocalFile(b));
    }

    // Not PDFs by name are skipped quietly; encrypted and damaged ones are
    // refused with a sentence and change nothing.
    void misfitsAreSkippedAndRefusalsExplained()
    {
        const QString text = m_home.write(QStringLiteral("misfit/notes.txt"), "hello");
        // Named like a PDF but with other content, so it gets past the name check and fails on
        // opening.
        const QString damaged = m_home.write(QStringLiteral("misfit/broken.pdf"), "this is not a PDF at all");
        const QString locked =
            fixture(QStringLiteral("misfit/locked.pdf"), 2, {.userPassword = QByteArray("secret")});
        // The upper-case ending must count as a PDF name too.
        const QString good = fixture(QStringLiteral("misfit/FILE.PDF"), 1);

        PDFWorkspace workspace;
        // One bad file does not stop the others. The message names the damaged PDF and says
        // nothing of the text file.
        QCOMPARE(add(workspace, {text, damaged, good}), 1);
        QCOMPARE(workspace.pages().size(), 1);
        QCOMPARE(workspace.lastMessage(),
                 QStringLiteral("\u201Cbroken.pdf\u201D is damaged and could not be opened, so it was not added."));

        const QList<PDFPageItem> before = workspace.pages();
        // Emptied so that the next message can only come from the next add.
        workspace.setLastMessage(std::nullopt);
        QCOMPARE(add(workspace, {locked}), 0);
        // A refused file must leave no trace. Had it counted as a second source, the document
        // would have become a merge and lost its address.
        QCOMPARE(workspace.pages(), before);
        QCOMPARE(workspace.sourceCount(), 1);
        QCOMPARE(workspace.fileURL(), QUrl::fromLocalFile(good));
        QCOMPARE(workspace.lastMessage(), QStringLiteral("\u201Clocked.pdf\u201D is encrypted, so it was not added."));

        QCOMPARE(add(workspace, {text}), 0);
        // A path that does not exist adds nothing either and leaves the pages alone.
        QCOMPARE(add(workspace, {m_home.file(QStringLiteral("misfit/missing.pdf"))}), 0);
        QCOMPARE(workspace.pages(), before);
    }

    void rotateDeleteAndMoveMarkTheDocumentEdited()
    {
        const QString path = fixture(QStringLiteral("edit/Five.pdf"), 5);
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, {path}), 1);

        workspace.deleteSelected(); // nothing selected: nothing happens
        QVERIFY(!workspace.isDirty());

        workspace.rotateSelected(90); // nothing selected: every page
        for (const PDFPageItem& page : workspace.pages())
            QCOMPARE(page.rotation, 90);
        QVERIFY(workspace.isDirty());
        // The turns cancel out, so the pages are back at 0 before the selection is tried.
        workspace.rotateSelected(-90);
        for (const PDFPageItem& page : workspace.pages())
            QCOMPARE(page.rotation, 0);

        workspace.toggleSelection(workspace.pages()[1].id);
        workspace.toggleSelection(workspace.pages()[3].id);
        // Only the two selected pages turn, from 0 to 270, and they stay selected for the next
        // action.
        workspace.rotateSelected(-90);
        QCOMPARE(workspace.pages()[1].rotation, 270);
        QCOMPARE(workspace.pages()[0].rotation, 0);
        QCOMPARE(workspace.selection().size(), 2);
        workspace.toggleSelection(workspace.pages()[3].id);
        QCOMPARE(workspace.selection().size(), 1);

        // The dragged pages keep their own order at the front.
        workspace.movePages({3, 4}, 0);
        QCOMPARE(order(workspace.pages()), (QList<int>{3, 4, 0, 1, 2}));
        // The one page still selected started at index 1 and now stands at 3. The selection goes
        // by id, so that page is the one removed, wherever it was moved.
        workspace.deleteSelected();
        QCOMPARE(order(workspace.pages()), (QList<int>{3, 4, 0, 2}));
        QVERIFY(workspace.selection().isEmpty());
    }

    // The save goes over the very file its pages are read from.
    void savingReorderedAndRotatedPagesOverTheOpenSource()
    {
        const QString path = fixture(QStringLiteral("save/X.pdf"), 3, {.label = QStringLiteral("X"), .userPassword = {}});
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, {path}), 1);
        // Puts the third page first: the order is now 3, 1, 2.
        workspace.movePages({2}, 0);
        workspace.toggleSelection(workspace.pages()[0].id);
        workspace.rotateSelected(90);
        workspace.rotateSelected(270); // 90 + 270 comes back to 0
        // Replaces the selection instead of adding to it, so only the page labelled "X 1" gets the
        // next turn.
        workspace.setSelection({workspace.pages()[1].id});
        workspace.rotateSelected(90);

        QCOMPARE(save(workspace, path), true);
        QCOMPARE(workspace.lastMessage(), QStringLiteral("Saved 3 pages to X.pdf"));
        QVERIFY(!workspace.isDirty());
        // An outside judge of the file's structure: status 0 means that it found neither errors
        // nor warnings.
        const Run check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        QVERIFY2(check.status == 0, qPrintable(check.output));
        QCOMPARE(pageLabels(path), (QStringList{QStringLiteral("X 3"), QStringLiteral("X 1"), QStringLiteral("X 2")}));
        QCOMPARE(pdfinfoRotations(path), (QList<int>{0, 90, 0}));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));
        // Hidden files count too, so a leftover under any name would show. The folder holds just
        // the saved file at this point, as the next fixture there is made further down.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);

        // The open file is still readable after being replaced: save again.
        workspace.movePages({0}, 3);
        QVERIFY(workspace.isDirty());
        QCOMPARE(save(workspace, path), true);
        // These pages had to be read again after their file had been replaced by the first save.
        QCOMPARE(pageLabels(path), (QStringList{QStringLiteral("X 1"), QStringLiteral("X 2"), QStringLiteral("X 3")}));

        PDFWorkspace single;
        QCOMPARE(add(single, {fixture(QStringLiteral("save/One.pdf"), 1)}), 1);
        QCOMPARE(save(single, m_home.file(QStringLiteral("save/Report.pdf"))), true);
        QCOMPARE(single.lastMessage(), QStringLiteral("Saved 1 page to Report.pdf"));
        QCOMPARE(single.fileURL().fileName(), QStringLiteral("One.pdf")); // the page sets it after Save As
    }

    void savingOverTheOneOpenedFileKeepsItsDocumentParts()
    {
        Options options;
        // A label of its own and every document-level part, so that what was kept can be told from
        // what was made anew.
        options.label = QStringLiteral("R");
        options.documentStructure = true;
        const QString path = fixture(QStringLiteral("keep/Report.pdf"), 3, options);
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, {path}), 1);
        // Moving a page and turning it makes this a real rewrite, in which references to pages
        // could easily go astray.
        workspace.movePages({2}, 0);
        workspace.setSelection({workspace.pages()[0].id});
        workspace.rotateSelected(90);
        QCOMPARE(save(workspace, path), true);
        const Run check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        QVERIFY2(check.status == 0, qPrintable(check.output));

        // Opened with qpdf itself, because the fixture readers look only at pages and not at the
        // parts around them.
        QPDF saved;
        saved.processFile(QFile::encodeName(path).constData());
        QCOMPARE(saved.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), std::string("Quarterly Report"));
        QPDFObjectHandle root = saved.getRoot();
        QVERIFY(root.getKey("/PageLabels").isDictionary());
        QVERIFY(root.getKey("/Names").getKey("/EmbeddedFiles").isDictionary());
        // The outline and the form field point at pages of the saved document.
        const auto pages = saved.getAllPages();
        QCOMPARE(pages.size(), size_t(3));
        QPDFObjectHandle entry = root.getKey("/Outlines").getKey("/First");
        QStringList titles;
        // The counter ends the walk if the chain of entries ever runs in a circle.
        for (int guard = 0; entry.isDictionary() && guard < 10; ++guard) {
            titles.append(QString::fromStdString(entry.getKey("/Title").getUTF8Value()));
            const auto target = entry.getKey("/Dest").getArrayItem(0).getObjGen();
            // Compares object numbers: the entry must lead to a page of this file's page list, not
            // to a copy outside it.
            QVERIFY(std::any_of(pages.begin(), pages.end(), [&](const QPDFObjectHandle& p) { return p.getObjGen() == target; }));
            entry = entry.getKey("/Next");
        }
        QCOMPARE(titles, (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2"), QStringLiteral("Chapter 3")}));
        QPDFObjectHandle field = root.getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
        QCOMPARE(field.getKey("/V").getUTF8Value(), std::string("Acme"));
        // The field belongs to the page it was made on, so after the move it refers to index 1.
        QCOMPARE(field.getKey("/P").getObjGen(), pages[1].getObjGen()); // the first page now stands second
        QCOMPARE(pageLabels(path), (QStringList{QStringLiteral("R 3"), QStringLiteral("R 1"), QStringLiteral("R 2")}));

        // A merge of two files is a new document: no single file's parts.
        PDFWorkspace merge;
        // The first file has an outline, so its absence from the result shows that the merge did
        // not take it over.
        QCOMPARE(add(merge, {path, fixture(QStringLiteral("keep/Other.pdf"), 1)}), 2);
        const QString merged = m_home.file(QStringLiteral("keep/Merged.pdf"));
        QCOMPARE(save(merge, merged), true);
        QPDF mergedPdf;
        mergedPdf.processFile(QFile::encodeName(merged).constData());
        // A key that is not there reads as a null object.
        QVERIFY(mergedPdf.getRoot().getKey("/Outlines").isNull());
    }

    void manyAddedFilesDoNotExhaustOpenFiles()
    {
        // Linux lists a process's open descriptors in this folder. The system filter is needed to
        // include those whose links lead to no ordinary file, such as pipes.
        const auto openFiles = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size(); };
        const QString one = fixture(QStringLiteral("many/one.pdf"), 1);
        QStringList paths;
        for (int n = 0; n < 600; ++n) {
            const QString copy = m_home.file(QStringLiteral("many/copy-%1.pdf").arg(n));
            // Copies of one file are enough, since it is the number of files that matters here,
            // not what is in them.
            QVERIFY(QFile::copy(one, copy));
            paths.append(copy);
        }
        // Taken before the workspace exists, so the difference covers everything it opens.
        const qsizetype before = openFiles();
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, paths), 600);
        QCOMPARE(workspace.pages().size(), 600);
        // Leaves room for a few files of the libraries' own, but not for one per PDF, which would
        // be 600.
        QVERIFY2(openFiles() < before + 16, qPrintable(QString::number(openFiles() - before)));
        const QString merged = m_home.file(QStringLiteral("many/All.pdf"));
        // The save needs the pages of all 600 sources, so this also shows that they can be read
        // without staying open.
        QCOMPARE(save(workspace, merged), true);
        QCOMPARE(pageLabels(merged).size(), 600);

        // Large files stay open, up to a bound that is said when reached.
        PDFSourceDocument::setInMemoryFileLimit(0);
        // Puts back 32 MiB (32 times 1,048,576 bytes) however the test ends.
        const auto restoreLimit = qScopeGuard([] { PDFSourceDocument::setInMemoryFileLimit(qint64(32) << 20); });
        PDFWorkspace large;
        // Two more than may stay open: files up to the bound are added, the last two are refused
        // and the message gives the reason.
        QCOMPARE(add(large, paths.mid(0, PDFSourceDocument::openFileLimit + 2)), PDFSourceDocument::openFileLimit);
        QVERIFY2(large.lastMessage().value_or(QString()).contains(
                     QStringLiteral("large PDFs are open already, the most this tool keeps at once")),
                 qPrintable(large.lastMessage().value_or(QString())));
        large.clear();
        // Closing may take a moment after the clear, so the count is awaited.
        QTRY_COMPARE(PDFSourceDocument::filesOpen(), 0);
    }

    void failedWritesSaySo()
    {
        const QString path = fixture(QStringLiteral("fail/Doc.pdf"), 2);
        // An ordinary file used as a folder in the paths below. Writing under it fails for any
        // user, which a folder without write permission would not ensure.
        const QString blocker = m_home.write(QStringLiteral("fail/plain-file"), "x");
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, {path}), 1);
        workspace.rotateSelected(90);

        QCOMPARE(save(workspace, blocker + QStringLiteral("/Out.pdf")), false);
        QCOMPARE(workspace.lastMessage(), QStringLiteral("Could not write Out.pdf: Not a directory."));
        // A failed save must not mark the document as saved, or the user could lose the edits
        // unwarned.
        QVERIFY(workspace.isDirty());

        // Extracting needs a selection; without one it would stop before it ever tried to write.
        workspace.selectAll();
        QCOMPARE(extract(workspace, blocker + QStringLiteral("/Pick.pdf")), false);
        QCOMPARE(workspace.lastMessage(), QStringLiteral("Could not write Pick.pdf: Not a directory."));

        PDFWorkspace empty;
        // Having no pages to save gives false but no sentence, and no empty file is left behind.
        QCOMPARE(save(empty, m_home.file(QStringLiteral("fail/Empty.pdf"))), false);
        QCOMPARE(empty.lastMessage(), std::nullopt);
        QVERIFY(!QFileInfo::exists(m_home.file(QStringLiteral("fail/Empty.pdf"))));
    }

    void savingOntoPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        using D = TestDrives::Kind;
        QTest::newRow("FAT") << D::fat << "Out.pdf" << "Saved 2 pages to Out.pdf";
        // Save refuses a name the drive cannot hold and does not change it, because the user chose
        // it. Splitting makes up its names itself and replaces such characters.
        QTest::newRow("FAT colon") << D::fat << "at 10:30.pdf"
                                   << "Could not write at 10:30.pdf: This drive can't hold names with ':'.";
        // Formatted for Windows: the same rule as FAT, though ntfs-3g would take ':'.
        QTest::newRow("NTFS colon") << D::ntfs << "at 10:30.pdf"
                                    << "Could not write at 10:30.pdf: This drive can't hold names with ':'.";
        // The filler file takes up the space first, so the write starts under a good name and
        // fails for lack of room.
        QTest::newRow("full") << D::full << "Out.pdf" << "Could not write Out.pdf: The drive is full.";
    }

    void savingOntoPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, name);
        QFETCH(QString, message);
        // Each table row gets a folder of its own, named after the row.
        TestDrives drives(m_home.file(QStringLiteral("drives-") + QTest::currentDataTag()));
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        if (drive == TestDrives::Kind::full)
            QVERIFY(drives.fill());
        PDFWorkspace workspace;
        // The source lies in the home and not on the drive, so only the write meets the drive's
        // rules.
        QCOMPARE(add(workspace, {fixture(QStringLiteral("drive/Doc.pdf"), 2)}), 1);
        // The expected outcome follows from the message, so the table needs no column for it.
        const bool lands = message.startsWith(QLatin1String("Saved"));
        QCOMPARE(save(workspace, folder + QLatin1Char('/') + name), lands);
        QCOMPARE(workspace.lastMessage(), message);
        QStringList expected;
        if (lands)
            expected << name;
        if (drive == TestDrives::Kind::full)
            expected << QStringLiteral(".filler");
        expected.sort();
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        // The exact listing shows that a failed write leaves nothing on the drive, hidden files
        // included; only the filler may remain.
        QCOMPARE(names, expected);
    }

    void extractWritesTheSelectionInDocumentOrder()
    {
        const QString path = fixture(QStringLiteral("extract/Six.pdf"), 6, {.label = QStringLiteral("S"), .userPassword = {}});
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, {path}), 1);
        const QString out = m_home.file(QStringLiteral("extract/Six-extract.pdf"));
        // Nothing is selected, so nothing is written and there is no message either.
        QCOMPARE(extract(workspace, out), false);
        QVERIFY(!workspace.lastMessage());

        // The fifth page is picked before the second, yet the file below has them as 2 and then 5:
        // the document's order counts, not the order of the clicks.
        workspace.toggleSelection(workspace.pages()[4].id);
        workspace.toggleSelection(workspace.pages()[1].id);
        QCOMPARE(extract(workspace, out), true);
        QCOMPARE(workspace.lastMessage(), QStringLiteral("Extracted 2 pages to Six-extract.pdf"));
        QCOMPARE(pageLabels(out), (QStringList{QStringLiteral("S 2"), QStringLiteral("S 5")}));
        // Extracting writes a copy, so the document stays unedited and the selection stays as it
        // was.
        QVERIFY(!workspace.isDirty());
        QCOMPARE(workspace.selection().size(), 2);
    }

    void splitWritesOneFilePerPageUnderFreeNames()
    {
        const QString a = fixture(QStringLiteral("split/A.pdf"), 2, {.label = QStringLiteral("A"), .userPassword = {}});
        const QString b = fixture(QStringLiteral("split/B.pdf"), 1, {.label = QStringLiteral("B"), .userPassword = {}});
        PDFWorkspace workspace;
        // With no pages the callback comes without a count, which differs from a split that wrote
        // 0 files.
        QCOMPARE(split(workspace, m_home.file(QStringLiteral("split"))), reported(std::nullopt));
        QCOMPARE(add(workspace, {a, b}), 2);

        const QString folder = m_home.file(QStringLiteral("split/out"));
        QVERIFY(QDir().mkpath(folder));
        // Takes the first name the split would use, with content that can be recognised
        // afterwards.
        const QString existing = m_home.write(QStringLiteral("split/out/Document-001.pdf"), "mine");
        QCOMPARE(split(workspace, folder), reported(3));
        QCOMPARE(workspace.lastMessage(), QStringLiteral("Split into 3 files in out"));
        // The file that was there first must be untouched: splitting looks for a free name and
        // does not overwrite.
        QFile kept(existing);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine"));
        // The new first page got "-2" after its number. It is listed first because "-" sorts
        // before ".".
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("Document-001-2.pdf"), QStringLiteral("Document-001.pdf"),
                              QStringLiteral("Document-002.pdf"), QStringLiteral("Document-003.pdf")}));
        QCOMPARE(pageLabels(folder + QStringLiteral("/Document-001-2.pdf")), QStringList{QStringLiteral("A 1")});
        // Numbers run through the whole document and do not start again with each file, so the
        // only page of B is number 3.
        QCOMPARE(pageLabels(folder + QStringLiteral("/Document-003.pdf")), QStringList{QStringLiteral("B 1")});

        // In an empty folder the names come out plain, without the extra number.
        const QString fresh = m_home.file(QStringLiteral("split/fresh"));
        QVERIFY(QDir().mkpath(fresh));
        QCOMPARE(split(workspace, fresh), reported(3));
        QCOMPARE(workspace.lastMessage(), QStringLiteral("Split into 3 files in fresh"));
        QCOMPARE(QDir(fresh).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("Document-001.pdf"), QStringLiteral("Document-002.pdf"),
                              QStringLiteral("Document-003.pdf")}));

        PDFWorkspace one;
        // A lone file lends its own name to the parts, where the merge above used the neutral
        // "Document".
        QCOMPARE(add(one, {b}), 1);
        const QString single = m_home.file(QStringLiteral("split/single"));
        QVERIFY(QDir().mkpath(single));
        QCOMPARE(split(one, single), reported(1));
        QCOMPARE(one.lastMessage(), QStringLiteral("Split into 1 file in single"));
        QVERIFY(QFileInfo::exists(single + QStringLiteral("/B-001.pdf")));
    }

    void splitOntoPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("landed"); // the folder afterwards
        using D = TestDrives::Kind;
        // The colon becomes an underscore so the split can go ahead on such a drive. The file in
        // lower case is put there by the test.
        QTest::newRow("FAT colon") << D::fat << "Q3: plan" << QStringList{"Q3_ plan-001.pdf", "Q3_ plan-002.pdf", "base-001.pdf"};
        // FAT ignores case, so "Base-001.pdf" meets the existing "base-001.pdf" and moves on to
        // "Base-001-2.pdf". The second page finds its name free.
        QTest::newRow("FAT case twin") << D::fat << "Base" << QStringList{"Base-001-2.pdf", "Base-002.pdf", "base-001.pdf"};
        QTest::newRow("NTFS colon") << D::ntfs << "Q3: plan" << QStringList{"Q3_ plan-001.pdf", "Q3_ plan-002.pdf", "base-001.pdf"};
        // Nothing may land on the full drive, not even an unfinished file.
        QTest::newRow("full") << D::full << "Base" << QStringList{".filler", "base-001.pdf"};
    }

    void splitOntoPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, base);
        QFETCH(QStringList, landed);
        // A home of its own, so each row starts with newly made drives.
        TempHome home;
        TestDrives drives(home.path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString path = fixture(QStringLiteral("drives/Source.pdf"), 2);
        auto source = PDFSourceDocument::open(path);
        QVERIFY(source);
        const QUuid id = QUuid::createUuid();
        const QString folder = drives.path(drive);
        QFile mine(folder + QStringLiteral("/base-001.pdf"));
        // Succeeds only if the file did not exist, which proves that the folder was clean before.
        QVERIFY(mine.open(QIODevice::NewOnly));
        QVERIFY(mine.write("mine") == 4);
        mine.close();
        // Filled after the small file is written, as there would be no room for it otherwise.
        if (drive == TestDrives::Kind::full)
            QVERIFY(drives.fill());
        QString failure;
        // Calls the static function directly, because the base name can then be chosen freely; the
        // workspace takes it from the file.
        const QStringList written =
            PDFWorkspace::splitFiles(PDFWorkspace::pageItems(**source, id), {{id, *source}}, folder, base, &failure);
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        QCOMPARE(names, landed);
        // Every written path is returned, two for the two pages, and the full drive gives none.
        QCOMPARE(written.size(), drive == TestDrives::Kind::full ? 0 : 2);
        // The page tells why nothing was written.
        QCOMPARE(failure, drive == TestDrives::Kind::full ? QStringLiteral("The drive is full.") : QString());
        if (drive == TestDrives::Kind::full) {
            // The same failure once more through the workspace, which must report a count of 0 and
            // carry the reason over into its message.
            PDFWorkspace workspace;
            QCOMPARE(add(workspace, {path}), 1);
            QCOMPARE(split(workspace, folder), reported(0));
            QCOMPARE(workspace.lastMessage(),
                     QStringLiteral("Split into 0 files in drive-full. The rest couldn't be written: The drive is full."));
        }
        // A name in the folder does not prove a good file, so each part is opened again.
        for (const QString& file : written)
            QVERIFY(PDFSourceDocument::open(file));
    }

    // A page whose file went missing is left out and its number skipped.
    void splitSkipsPagesWithoutASource()
    {
        const QString path = fixture(QStringLiteral("gap/Base.pdf"), 3);
        auto source = PDFSourceDocument::open(path);
        QVERIFY(source);
        const QUuid id = QUuid::createUuid();
        QList<PDFPageItem> list = PDFWorkspace::pageItems(**source, id);
        // The middle page now refers to a source that is not in the map.
        list[1].sourceID = QUuid::createUuid();
        const QString folder = m_home.file(QStringLiteral("gap/out"));
        QVERIFY(QDir().mkpath(folder));
        const QStringList written = PDFWorkspace::splitFiles(list, {{id, *source}}, folder, QStringLiteral("Base"));
        // The number comes from the page's place in the document, so the gap stays visible: 001 is
        // followed by 003.
        QCOMPARE(written, (QStringList{folder + QStringLiteral("/Base-001.pdf"), folder + QStringLiteral("/Base-003.pdf")}));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);

        // Through the workspace: the second file is emptied in place after it
        // was added, so its page can no longer be copied. (Files kept open,
        // as large ones are; a small file's copy in memory stays whole.)
        PDFSourceDocument::setInMemoryFileLimit(0);
        const auto restoreLimit = qScopeGuard([] { PDFSourceDocument::setInMemoryFileLimit(qint64(32) << 20); });
        const QString first = fixture(QStringLiteral("gap/First.pdf"), 1);
        const QString second = fixture(QStringLiteral("gap/Second.pdf"), 1);
        const QString third = fixture(QStringLiteral("gap/Third.pdf"), 1);
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, {first, second, third}), 3);
        {
            // Truncates the file in place and closes it at the end of the block, before the split
            // reads from it.
            QFile wreck(second);
            QVERIFY(wreck.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        const QString out = m_home.file(QStringLiteral("gap/ws"));
        QVERIFY(QDir().mkpath(out));
        // The split goes on past the page it cannot copy and counts only the files it wrote.
        QCOMPARE(split(workspace, out), reported(2));
        QCOMPARE(workspace.lastMessage(), QStringLiteral("Split into 2 files in ws"));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("Document-001.pdf"), QStringLiteral("Document-003.pdf")}));

        // Saving it would lose that page: the save fails and says so.
        const QString merged = m_home.file(QStringLiteral("gap/Merged.pdf"));
        // A save is all or nothing, unlike the split: one document with a page silently missing
        // would be worse than none.
        QCOMPARE(save(workspace, merged), false);
        QCOMPARE(workspace.lastMessage(), QStringLiteral("Could not write Merged.pdf"));
        QVERIFY(!QFileInfo::exists(merged));
    }

    void thumbnailsAreRenderedOncePerRotation()
    {
        const QString path = fixture(QStringLiteral("thumbs/T.pdf"), 2);
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, {path}), 1);
        // Emitted when a rendering is done, with the page's id as first argument.
        QSignalSpy ready(&workspace, &PDFWorkspace::thumbnailReady);
        const QSizeF size(56, 72);

        // The first request returns nothing and starts the rendering; the picture can be fetched
        // after the signal.
        QVERIFY(!workspace.thumbnail(workspace.pages()[0], size));
        QVERIFY(!workspace.thumbnail(workspace.pages()[0], size)); // asked again while drawing: no second render
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
        QCOMPARE(ready.first().first().value<QUuid>(), workspace.pages()[0].id);
        const auto upright = workspace.thumbnail(workspace.pages()[0], size);
        QVERIFY(upright);
        // The sample pages are 612 by 792 points, so upright ones are taller than wide.
        QVERIFY(upright->height() > upright->width());
        // Pixels are divided by the screen's ratio to compare with the requested size. Here the
        // height limits the scale: 72 / 792 of 612 is about 55.6, and the half point allows for
        // rounding.
        QVERIFY(upright->width() / upright->devicePixelRatio() <= 56.5);
        QCOMPARE(workspace.renderedThumbnailCount(), 1);

        // Turns both pages, as none is selected. The stored upright picture does not serve for the
        // new rotation, so the next request comes back empty again.
        workspace.rotateSelected(90);
        QVERIFY(!workspace.thumbnail(workspace.pages()[0], size));
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 30000);
        const auto turned = workspace.thumbnail(workspace.pages()[0], size);
        QVERIFY(turned);
        QVERIFY(turned->width() > turned->height());
        // Only the first page was asked for, once in each rotation.
        QCOMPARE(workspace.renderedThumbnailCount(), 2);

        // A page without its file has none, and is not tried again and again.
        const PDFPageItem orphan{QUuid::createUuid(), QUuid::createUuid(), 0, 0};
        QVERIFY(!workspace.thumbnail(orphan, size));
        // Gives a rendering that should not happen the time to show up in the count.
        QTest::qWait(200);
        QVERIFY(!workspace.thumbnail(orphan, size));
        QCOMPARE(workspace.renderedThumbnailCount(), 2);

        workspace.clear();
        // After a clear, asking for an unknown item must return nothing and do no harm.
        QVERIFY(!workspace.thumbnail(PDFPageItem{}, size));
    }

    // A long document's thumbnails arrive one by one while the event loop
    // keeps running.
    void thumbnailsOfALongDocumentArriveWhileTheLoopRuns()
    {
        const QString path = fixture(QStringLiteral("long/Long.pdf"), 300);
        PDFWorkspace workspace;
        QCOMPARE(add(workspace, {path}), 1);
        QCOMPARE(workspace.pages().size(), 300);
        QSignalSpy ready(&workspace, &PDFWorkspace::thumbnailReady);
        int ticks = 0;
        // Stays at -1 until the first thumbnail has arrived, and then keeps the number of turns at
        // that moment.
        int ticksAtFirst = -1;
        qint64 longestGap = 0; // reported, not judged: machines differ
        QElapsedTimer sinceTick;
        QElapsedTimer total;
        QTimer ticker;
        // A timer with interval 0 fires each time the loop has handled its waiting events, so its
        // count shows whether the loop is turning.
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            // The clock is not valid before the first tick, as there is no gap to measure yet.
            if (sinceTick.isValid())
                longestGap = std::max(longestGap, sinceTick.elapsed());
            sinceTick.restart();
            ++ticks;
        });
        total.start();
        // Notes the tick count at the first arrival only; later ones find it already set.
        connect(&workspace, &PDFWorkspace::thumbnailReady, this, [&] {
            if (ticksAtFirst < 0)
                ticksAtFirst = ticks;
        });
        ticker.start();
        // All 300 are requested in one go, and each request must return at once without a picture.
        for (const PDFPageItem& page : workspace.pages())
            QVERIFY(!workspace.thumbnail(page, {56, 72}));
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 300, 180000);
        QVERIFY(ticksAtFirst >= 0);
        // More ticks than at the first arrival means the loop went on turning after it and was not
        // held up until the last one.
        QVERIFY2(ticks > ticksAtFirst, "the loop turned while thumbnails were made");
        qInfo("300 thumbnails in %lld ms; the event loop turned %d times, longest pause %lld ms",
              qlonglong(total.elapsed()), ticks, qlonglong(longestGap));
    }

    void theStateStoreKeepsOneWorkspace()
    {
        CapabilityStateStore store;
        // The first lookup creates the workspace, and the second must return the same one, so
        // pages survive while the tool's view comes and goes.
        auto first = PDFWorkspaceLookup::pdfWorkspace(store);
        QCOMPARE(PDFWorkspaceLookup::pdfWorkspace(store), first);
        QVERIFY(store.contains(QStringLiteral("pdf-utilities.workspace")));
        // Asking for the same key with another type puts something else in its place, so the
        // lookup that follows has to make a new workspace.
        store.getOrCreate<QString>(QStringLiteral("pdf-utilities.workspace"));
        QVERIFY(PDFWorkspaceLookup::pdfWorkspace(store) != first);
    }
};

// Supplies main. The include after it brings in the meta-object code for the class declared in
// this source file.
QTEST_MAIN(PdfWorkspaceTests)
#include "PdfWorkspaceTests.moc"
