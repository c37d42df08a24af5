/*
 * Exercises the archive service from its pure helpers up to real runs of tar, zip, unzip and gzip.
 * The helper checks cover names, command lines and listing parsers on fixed text. The others write
 * small inputs, create an archive, list or extract it, and compare the resulting tree, bytes and
 * the sentence shown to the user. Checks on FAT, NTFS or nearly full drives go through TestDrives
 * and are skipped where those can't be had. All share one temporary folder, so each check keeps to
 * subfolders of its own.
 */
#include "FileTools/ArchiveService.h"
#include "FileTools/ArchiveWorkspace.h"
#include "OS/Files.h"
#include "TestDrives.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
// Makes missing parent folders and replaces the content of a file already there. The file closes
// when the function returns, so a tool started afterwards reads all the bytes. A failed QVERIFY
// here marks the test as failed but returns from this helper alone; the caller goes on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that can't be opened gives a marker instead of empty bytes, so a missing file and an
// empty one don't look alike in a failed comparison.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Relative paths of files and folders at every depth, hidden ones included, so that stray working
// files show up. The sort makes the result independent of the order in which the file system hands
// out names. It compares by character code: capitals come before small letters.
QStringList tree(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names;
}

// Names that FAT or NTFS drives refuse or count as one, with their bytes.
QList<std::pair<QString, QByteArray>> hostileMembers()
{
    // The order is part of the contract. The drive table pairs its expected names with these by
    // index, and Readme.txt has to come before README.txt because the first of the two keeps its
    // name. The differing bytes show which twin ended up under which name.
    return {{"Photos/beach day.txt", QByteArray(100'000, 'b')},
            {"a:b.txt", "colon"},
            {"why?.txt", "question"},
            {"end.", "trailing dot"},
            {"Readme.txt", "lower"},
            {"README.txt", "UPPER"},
            {QStringLiteral("café.txt"), "accent"}};
}

// The stored names in the same order as the members, for the rows where nothing is renamed.
QStringList hostileNames()
{
    QStringList names;
    for (const auto& member : hostileMembers())
        names << member.first;
    return names;
}

// Keeps the order of the listing; callers sort the result where the tool's order should not
// matter.
QStringList paths(const QList<ArchiveEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out << e.path;
    return out;
}
} // namespace

class ArchiveServiceTests : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object and is deleted with it, so files of one check are still
    // there while the next runs. A new check needs a subfolder name not used elsewhere.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void formatsAndNames()
    {
        using F = ArchiveFormat;
        // The ending decides, whatever its case, and the longest ending wins: "A.TAR.GZ" also ends
        // in .gz but is a compressed tar, while "a.tar.gz.zip" is a zip. A trailing slash is
        // ignored, so a folder called folder.zip is detected too; the check goes by name and not
        // by what is on disk.
        const QList<std::pair<QString, std::optional<F>>> detections = {
            {"a.tgz", F::tarGZ}, {"A.TAR.GZ", F::tarGZ}, {"a.tar.gz", F::tarGZ}, {"a.gz", F::gzip},
            {"a.tar", F::tar},   {"a.zip", F::zip},      {"a.tar.gz.zip", F::zip}, {"a.targz", std::nullopt},
            {"a.7z", std::nullopt}, {"a", std::nullopt}, {"/x/folder.zip/", F::zip}};
        for (const auto& [name, expected] : detections)
            QVERIFY2(ArchiveFormats::detect(name) == expected, qPrintable(name));

        // The argument is the number of inputs. With none there is nothing to offer, and from two
        // on gzip drops out because it packs a single file.
        QCOMPARE(ArchiveFormats::available(0).size(), 0);
        QCOMPARE(ArchiveFormats::available(1), (QList<F>{F::zip, F::tar, F::tarGZ, F::gzip}));
        QCOMPARE(ArchiveFormats::available(2), (QList<F>{F::zip, F::tar, F::tarGZ}));

        // No input or several give the name "Archive". A single input lends its own name without
        // the last extension, except for gzip: there the ending is added to the full name, so
        // report.pdf becomes report.pdf.gz and unpacks to report.pdf again.
        QCOMPARE(ArchiveService::defaultArchiveName({}, F::zip), QStringLiteral("Archive.zip"));
        QCOMPARE(ArchiveService::defaultArchiveName({"/a", "/b"}, F::gzip), QStringLiteral("Archive.gz"));
        QCOMPARE(ArchiveService::defaultArchiveName({"/d/report.pdf"}, F::zip), QStringLiteral("report.zip"));
        QCOMPARE(ArchiveService::defaultArchiveName({"/d/report.pdf"}, F::tar), QStringLiteral("report.tar"));
        QCOMPARE(ArchiveService::defaultArchiveName({"/d/report.pdf"}, F::tarGZ), QStringLiteral("report.tar.gz"));
        QCOMPARE(ArchiveService::defaultArchiveName({"/d/report.pdf"}, F::gzip), QStringLiteral("report.pdf.gz"));
        QCOMPARE(ArchiveService::defaultArchiveName({"/d/Photos"}, F::tarGZ), QStringLiteral("Photos.tar.gz"));

        // The double ending .tar.gz goes as a whole, in any case, and otherwise just the last
        // extension goes: notes.txt.gz leaves notes.txt. A name without an extension stays as it
        // is.
        QCOMPARE(ArchiveService::gunzippedName("/x/Photos.TAR.GZ"), QStringLiteral("Photos"));
        QCOMPARE(ArchiveService::gunzippedName("/x/notes.txt.gz"), QStringLiteral("notes.txt"));
        QCOMPARE(ArchiveService::gunzippedName("/x/data.7z"), QStringLiteral("data"));
        QCOMPARE(ArchiveService::gunzippedName("/x/README"), QStringLiteral("README"));

        // A single path gives its parent. Several give the longest run of whole folder names they
        // share, which can be one of the inputs itself, as with /a/b and /a/b/c.txt. That input's
        // relative path is then empty, which is why creating drops inputs that lie inside another
        // before it works out names.
        QCOMPARE(ArchiveService::commonParentFolder({"/a/b/c.txt"}), QStringLiteral("/a/b"));
        QCOMPARE(ArchiveService::commonParentFolder({"/a/b", "/a/b/c.txt"}), QStringLiteral("/a/b"));
        QCOMPARE(ArchiveService::relativePath("/a/b", "/a/b"), QString());
        QCOMPARE(ArchiveService::relativePath("/a/b/c.txt", "/a/b"), QStringLiteral("c.txt"));
        QCOMPARE(ArchiveService::commonParentFolder({"/Users/a/Docs/x.txt", "/Users/a/Pictures/y.png"}),
                 QStringLiteral("/Users/a"));
        QCOMPARE(ArchiveService::commonParentFolder({"/mnt/x", "/media/y"}), QStringLiteral("/"));
        QCOMPARE(ArchiveService::commonParentFolder({}), QStringLiteral("/"));
    }

    void commandsPutNamesAfterDoubleDash()
    {
        // The shared folder /Users/a goes to -C and the inputs become Docs and Notes/n.md relative
        // to it, so no absolute path is stored. The archive path stays absolute because it must
        // not depend on that change of folder.
        const auto tgz = ArchiveCommand::create({"/Users/a/Docs", "/Users/a/Notes/n.md"}, ArchiveFormat::tarGZ,
                                                "/Users/a/Desktop/Archive.tar.gz");
        QCOMPARE(tgz.tool, ArchiveTool::tar);
        QCOMPARE(tgz.arguments, (QStringList{"-czvf", "/Users/a/Desktop/Archive.tar.gz", "-C", "/Users/a", "--", "Docs",
                                             "Notes/n.md"}));
        QVERIFY(!tgz.workingDirectory);
        // The zip command has no -C, so the shared folder travels as the working directory in
        // which the process has to be started. Without it the relative names after the double dash
        // would point nowhere.
        const auto zip = ArchiveCommand::create({"/w/--remove-files", "/w/b c.txt"}, ArchiveFormat::zip, "/o/A.zip");
        QCOMPARE(zip.arguments, (QStringList{"-r", "-X", "/o/A.zip", "--", "--remove-files", "b c.txt"}));
        QCOMPARE(zip.workingDirectory, std::optional<QString>("/w"));
        // An input inside another is dropped: nothing goes in under an empty name.
        const auto nested = ArchiveCommand::create({"/a/b", "/a/b/c.txt"}, ArchiveFormat::tar, "/o/x.tar");
        QCOMPARE(nested.arguments, (QStringList{"-cvf", "/o/x.tar", "-C", "/a", "--", "b"}));
        // The same pair the other way round must give the same command: which input is dropped
        // depends on nesting and not on position.
        const auto inner = ArchiveCommand::create({"/a/b/c.txt", "/a/b"}, ArchiveFormat::tar, "/o/x.tar");
        QCOMPARE(inner.arguments, nested.arguments);

        // gzip -dc writes to standard output, so the command names the file that output goes to.
        // The third argument is the folder, and the file inside takes the archive's name without
        // .gz, hence notes.txt twice in the path.
        const auto gz = ArchiveCommand::extract("/d/notes.txt.gz", ArchiveFormat::gzip, "/d/notes.txt");
        QCOMPARE(gz.arguments, (QStringList{"-dc", "/d/notes.txt.gz"}));
        QCOMPARE(gz.stdoutToFile, std::optional<QString>("/d/notes.txt/notes.txt"));
        QCOMPARE(ArchiveCommand::list("/x/a.tgz", ArchiveFormat::tarGZ).arguments, (QStringList{"-tzvf", "/x/a.tgz"}));
        // Without -o unzip stops to ask before it replaces a file.
        QCOMPARE(ArchiveCommand::extract("/x/a.zip", ArchiveFormat::zip, "/y").arguments,
                 (QStringList{"-o", "/x/a.zip", "-d", "/y"}));
    }

    void listingsInDebiansAndTheOtherForms()
    {
        // Eight lines give three entries: what lies outside the two dashed rules is header or
        // total. Either date form is accepted, and the name is all that follows the time, spaces
        // included. A trailing slash marks a folder. The 20-digit length fits no 64-bit number, so
        // that entry keeps its name and has no size.
        const QString zip = QStringLiteral("Archive:  t.zip\n"
                                           "  Length      Date    Time    Name\n"
                                           "---------  ---------- -----   ----\n"
                                           "        0  2026-12-16 10:45   d i r/\n"
                                           "        3  12-16-2026 10:45   d i r/a b.txt\n"
                                           "99999999999999999999  2026-12-16 10:45   huge\n"
                                           "---------                     -------\n"
                                           "        3                     2 files\n");
        const auto z = ArchiveService::parseZipListing(zip);
        QCOMPARE(z.size(), 3);
        QCOMPARE(z[0], (ArchiveEntry{"d i r/", 0, true}));
        QCOMPARE(z[1], (ArchiveEntry{"d i r/a b.txt", 3, false}));
        QCOMPARE(z[2], (ArchiveEntry{"huge", std::nullopt, false}));

        // The first three lines have five columns before the name, with owner and group joined and
        // a numeric date. The last two have eight, with a count, separate owner and group, and a
        // date with the month's name. The parser has to tell them apart, or it would cut names
        // such as "bsd name.txt" in the wrong place. The folder flag comes from the leading d, as
        // "d i r" carries no slash.
        const QString tar = QStringLiteral(
            "drwxr-xr-x root/root         0 2026-12-16 10:45 d i r\n"
            "-rw-r--r-- root/root         3 2026-12-16 10:45 d i r/a b.txt\n"
            "lrwxrwxrwx root/root         0 2026-12-16 10:45 link -> d i r/a b.txt\n"
            "-rw-r--r--  0 user   staff       7 Dec 16 10:45 bsd name.txt\n"
            "drwxr-xr-x  0 user   staff       0 Dec 16 10:45 bsd/\n");
        const auto t = ArchiveService::parseTarListing(tar);
        QCOMPARE(t.size(), 5);
        QCOMPARE(t[0], (ArchiveEntry{"d i r", 0, true}));
        QCOMPARE(t[1], (ArchiveEntry{"d i r/a b.txt", 3, false}));
        // The arrow and the target stay part of a link's path, so this text is not a plain member
        // name.
        QCOMPARE(t[2].path, QStringLiteral("link -> d i r/a b.txt"));
        QCOMPARE(t[3], (ArchiveEntry{"bsd name.txt", 7, false}));
        QCOMPARE(t[4], (ArchiveEntry{"bsd/", 0, true}));

        // The size is the uncompressed column, 3, and not the 31 before it. For such a tiny file
        // the compressed form is the larger one, hence the negative ratio.
        const auto g = ArchiveService::parseGzipListing(
            QStringLiteral("         compressed        uncompressed  ratio uncompressed_name\n"
                           "                 31                   3 -66.7% a\n"));
        QCOMPARE(g, (QList<ArchiveEntry>{{"a", 3, false}}));
        QVERIFY(ArchiveService::parseZipListing({}).isEmpty());
    }

    // Each write path of the archives onto the drives people plug in, with
    // member names those drives refuse or count as one. Names are tried on
    // the drive at hand: the FUSE FAT driver refuses "é", which NTFS takes.
    void archivesOnPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("writePath");
        QTest::addColumn<QStringList>("landed");   // the members' names there, in the order of hostileMembers()
        QTest::addColumn<QString>("outcome");      // the report, or the sentence shown
        QTest::addColumn<QString>("refusedName");  // what saving "Q3: plan" tells; empty when saved
        // The note spells out the first three renames and counts the rest. FAT changes five of the
        // seven names, which leaves 2 more; NTFS keeps "café.txt", changes four and leaves 1 more.
        const QString fatRenamed = QStringLiteral(
            "Extracted to “Hostile”. This drive can’t hold some names as they are, so it holds “a:b.txt” as "
            "“a_b.txt”, “why?.txt” as “why_.txt”, “end.” as “end” and 2 more.");
        // Refused characters become an underscore, the trailing dot is dropped, and README.txt
        // gets a number because Readme.txt is already there and the drive counts both as one name.
        const QStringList fat = {"Photos/beach day.txt", "a_b.txt", "why_.txt", "end", "Readme.txt", "README-2.txt",
                                 "caf_.txt"};
        // NTFS is formatted for Windows: Windows' rules hold, though ntfs-3g takes more.
        const QStringList ntfs = {"Photos/beach day.txt", "a_b.txt", "why_.txt", "end", "Readme.txt", "README-2.txt",
                                  "café.txt"};
        const QString extractedFull = QStringLiteral("Nothing was extracted. The drive is full. What had been written was removed.");
        for (const char* extract : {"extract zip", "extract tar.gz"}) {
            QTest::addRow("%s, FAT", extract) << TestDrives::Kind::fat << QString(extract) << fat << fatRenamed << QString();
            QTest::addRow("%s, NTFS", extract)
                << TestDrives::Kind::ntfs << QString(extract) << ntfs
                << QStringLiteral("Extracted to “Hostile”. This drive can’t hold some names as they are, so it holds "
                                  "“a:b.txt” as “a_b.txt”, “why?.txt” as “why_.txt”, “end.” as “end” and 1 more.")
                << QString();
            // The empty list of landed names tells the test body that nothing may be left on the
            // drive.
            QTest::addRow("%s, full", extract) << TestDrives::Kind::full << QString(extract) << QStringList()
                                               << extractedFull << QString();
        }
        // An archive written there holds the names as they were.
        const QStringList kept = hostileNames();
        for (const char* create : {"create zip", "create tar", "create tar.gz"}) {
            // Takes all that follows the first space, so "create tar.gz" gives "tar.gz".
            const QString extension = QString::fromLatin1(create).section(' ', 1);
            // Member names are fitted to the drive on extraction, but the name the user typed for
            // the archive is not: the colon in it leads to a refusal that names the character.
            QTest::addRow("%s, FAT", create)
                << TestDrives::Kind::fat << QString(create) << kept << QStringLiteral("Created Hostile.") + extension
                << QStringLiteral("Something went wrong: “Q3: plan.%1” couldn’t be saved: This drive can't hold names "
                                  "with ':'.")
                       .arg(extension);
            QTest::addRow("%s, NTFS", create)
                << TestDrives::Kind::ntfs << QString(create) << kept << QStringLiteral("Created Hostile.") + extension
                << QStringLiteral("Something went wrong: “Q3: plan.%1” couldn’t be saved: This drive can't hold names "
                                  "with ':'.")
                       .arg(extension);
            QTest::addRow("%s, full", create)
                << TestDrives::Kind::full << QString(create) << QStringList()
                << QStringLiteral("Something went wrong: “Hostile.%1” couldn’t be saved: The drive is full.").arg(extension)
                << QString();
        }
    }

    // Extract rows build the archive on the local disk and unpack it on the drive; create rows
    // write it to the drive and unpack it locally. Both end with the folder of unpacked members in
    // "written" and the user's sentence in "report", so the checks at the end serve both. After a
    // failure "written" stays empty.
    void archivesOnPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, writePath);
        QFETCH(QStringList, landed);
        QFETCH(QString, outcome);
        QFETCH(QString, refusedName);
        // Turns the row name into a folder name: "extract zip, FAT" becomes "extract_zip_FAT".
        // Rows share the temporary folder, and this keeps their sources and drives apart.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_').remove(',');
        TestDrives drives(path("drives-" + tag));
        SKIP_WITHOUT_DRIVES(drives);
        // The members in this order: the first of two case-only twins keeps its name.
        const QString src = path("drive-src/" + tag + "/Hostile");
        const auto members = hostileMembers();
        QStringList inputs;
        for (const auto& [name, bytes] : members) {
            write(src + '/' + name, bytes);
            // Only top-level names are inputs. "Photos/beach day.txt" comes in through its folder,
            // which is put in front afterwards so that the archive keeps the order of the members.
            if (!name.contains('/'))
                inputs << src + '/' + name;
        }
        inputs.prepend(src + "/Photos");
        write(src + "/notes.md", "notes"); // not archived: the input of the name checks
        const QString folder = drives.path(drive);
        const QString extension = writePath.section(' ', 1);
        // The name before the dot is made up, as detection looks at the ending. The optional can
        // be dereferenced because the rows use just zip, tar and tar.gz.
        const ArchiveFormat format = *ArchiveFormats::detect("x." + extension);
        QString report;
        QString written; // the folder holding the members as they landed
        if (writePath.startsWith("extract")) {
            const QString archive = path("drive-src/" + tag + "/Hostile." + extension);
            const auto made = ArchiveService::create(inputs, format, archive);
            // The condition is repeated inside the message because error() may be read only when
            // there is an error. The same guard stands wherever a message is built from a result.
            QVERIFY2(made, qPrintable(made ? QString() : ArchiveWorkspace::message(made.error())));
            // Filled after the archive is made and before it is unpacked, so it is the extraction
            // that runs out of room. In the create rows the drive is filled first for the same
            // reason.
            if (drive == TestDrives::Kind::full)
                QVERIFY(drives.fill());
            // Filled by the extraction with pairs of stored name and landed name; the note in the
            // report is built from it. It stays empty when each name fits.
            ArchiveService::Renames renamed;
            const auto unpacked = ArchiveService::extract(archive, folder, {}, nullptr, &renamed);
            report = unpacked ? QStringLiteral("Extracted to “%1”").arg(QFileInfo(*unpacked).fileName())
                                    + ArchiveWorkspace::renamedNote(renamed)
                              : ArchiveWorkspace::message(unpacked.error());
            if (unpacked)
                written = *unpacked;
        } else {
            if (drive == TestDrives::Kind::full)
                QVERIFY(drives.fill());
            const QString archive = folder + "/Hostile." + extension;
            const auto made = ArchiveService::create(inputs, format, archive);
            report = made ? "Created " + QFileInfo(archive).fileName() : ArchiveWorkspace::message(made.error());
            if (made) {
                // Read back on this computer's own disk, names and all.
                const auto back = ArchiveService::extract(archive, path("drive-back/" + tag));
                // An archive on a FAT drive can hold names the drive itself can't. Unpacking it
                // locally brings them back, so these rows expect the original names.
                QVERIFY2(back, qPrintable(back ? QString() : ArchiveWorkspace::message(back.error())));
                written = *back;
                // The typed name is kept: one the drive refuses is told, and
                // one it counts as the same as an archive there is taken.
                const auto named = ArchiveService::create({src + "/notes.md"}, format, folder + "/Q3: plan." + extension);
                QCOMPARE(named ? QString() : ArchiveWorkspace::message(named.error()), refusedName);
                // Differs from the Hostile archive made above in the case of one letter.
                const auto twin = ArchiveService::create({src + "/notes.md"}, format, folder + "/hostile." + extension);
                QVERIFY(!twin);
                QCOMPARE(twin.error().kind, ArchiveServiceError::Kind::outputExists);
                // A failure that is not for want of room is not told as a full
                // drive, also where the drive tells no size (FAT through FUSE).
                const auto gone = ArchiveService::create({src + "/gone.txt"}, format, folder + "/Gone." + extension);
                QVERIFY(!gone);
                QCOMPARE(ArchiveWorkspace::message(gone.error()),
                         QStringLiteral("The archive couldn’t be made. %1 Nothing was saved.")
                             .arg(format == ArchiveFormat::zip
                                      ? QStringLiteral("A file to archive may have been moved or become unreadable.")
                                      : QStringLiteral("A file it needs is no longer there.")));
            }
        }
        QCOMPARE(report, outcome);
        // Rows on the full drive end here. The one entry left is the file that fills the drive,
        // and there is no unpacked folder to compare.
        if (landed.isEmpty()) {
            // Nothing left behind: no working file, no half-made folder.
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{".filler"});
            return;
        }
        QCOMPARE(landed.size(), members.size());
        QStringList expectedTree;
        // Content is compared by index, so it is not enough that the names exist: Readme.txt must
        // hold "lower" and README-2.txt "UPPER". Swapped or overwritten twins fail here.
        for (qsizetype i = 0; i < members.size(); ++i) {
            QCOMPARE(read(written + '/' + landed.at(i)), members.at(i).second);
            expectedTree << landed.at(i);
        }
        // The member list names the file inside Photos but not the folder, while the tree lists
        // both.
        expectedTree << "Photos";
        expectedTree.sort();
        // Every member once, nothing else: no twin written over its twin.
        QCOMPARE(tree(written), expectedTree);
        // Looks at the whole drive and not just at the unpacked folder. The paths are relative to
        // the drive, so the second pattern matches at its top level alone, while the other two
        // match at any depth.
        const QStringList leftovers = tree(folder).filter(QRegularExpression(R"(\.partial$|^\.qor-|name-probe)"));
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join('|')));
    }

    // A renamed member listed twice (tar appends a changed file again): the
    // later copy replaces the earlier whole, and no working file is left.
    void aRenamedMemberListedTwiceKeepsTheLaterCopy()
    {
        TestDrives drives(path("drives-twice"));
        SKIP_WITHOUT_DRIVES(drives);
        const QString fat = drives.path(TestDrives::Kind::fat);
        const QString src = path("twice-src");
        write(src + "/a:b.txt", "first copy");
        QVERIFY(QDir().mkpath(path("twice")));
        QProcess tar;
        tar.start("/usr/bin/tar", {"-cf", path("twice/Twice.tar"), "-C", src, "a:b.txt"});
        QVERIFY(tar.waitForFinished(30000));
        QCOMPARE(tar.exitCode(), 0);
        // Shorter than the first copy on purpose. Written over "first copy" without cutting the
        // file first, it would leave "secondcopy".
        write(src + "/a:b.txt", "second");
        // With r instead of c tar appends, so the archive now holds two entries named a:b.txt, the
        // older one first.
        tar.start("/usr/bin/tar", {"-rf", path("twice/Twice.tar"), "-C", src, "a:b.txt"});
        QVERIFY(tar.waitForFinished(30000));
        QCOMPARE(tar.exitCode(), 0);
        ArchiveService::Renames renamed;
        const auto extracted = ArchiveService::extract(path("twice/Twice.tar"), fat, {}, nullptr, &renamed);
        QVERIFY2(extracted, qPrintable(extracted ? QString() : ArchiveWorkspace::message(extracted.error())));
        QCOMPARE(QDir(*extracted).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"a_b.txt"});
        QCOMPARE(read(*extracted + "/a_b.txt"), QByteArray("second"));
    }

    // On a FAT drive: tar's listing escapes a backslash, and the member is
    // still found and fitted like any refused name; unzip cannot be given
    // such a name exactly, so that zip is refused with nothing written; a
    // link, which FAT cannot hold, is told as such, not as damage.
    void backslashesAndLinksOnAFatDrive()
    {
        TestDrives drives(path("drives-links"));
        SKIP_WITHOUT_DRIVES(drives);
        const QString fat = drives.path(TestDrives::Kind::fat);
        const QString src = path("links-src");
        // The doubled backslash is C++ spelling; the file name holds one.
        write(src + "/back\\slash.txt", "bs");
        write(src + "/t.txt", "t");
        const QStringList inputs = {src + "/back\\slash.txt", src + "/t.txt"};
        QVERIFY(ArchiveService::create(inputs, ArchiveFormat::tar, path("links/Slash.tar")));
        ArchiveService::Renames renamed;
        const auto tar = ArchiveService::extract(path("links/Slash.tar"), fat, {}, nullptr, &renamed);
        QVERIFY2(tar, qPrintable(tar ? QString() : ArchiveWorkspace::message(tar.error())));
        QCOMPARE(tree(*tar), (QStringList{"back_slash.txt", "t.txt"}));
        QCOMPARE(read(*tar + "/back_slash.txt"), QByteArray("bs"));
        // The pair holds the real name with one backslash, not the escaped form from tar's
        // listing. t.txt is absent because it kept its name.
        QCOMPARE(renamed, (ArchiveService::Renames{{"back\\slash.txt", "back_slash.txt"}}));

        // Members stored as "./name", as a whole folder's "." gives them.
        write(path("links/dot/a:b.txt"), "colon");
        QProcess dotted;
        // Giving "." as the input makes tar store "./a:b.txt". The prefix must neither keep the
        // name from being fitted nor show up in the result.
        dotted.start("/usr/bin/tar", {"-czf", path("links/Dotted.tar.gz"), "-C", path("links/dot"), "."});
        QVERIFY(dotted.waitForFinished(30000));
        QCOMPARE(dotted.exitCode(), 0);
        const auto dot = ArchiveService::extract(path("links/Dotted.tar.gz"), fat);
        QVERIFY2(dot, qPrintable(dot ? QString() : ArchiveWorkspace::message(dot.error())));
        QCOMPARE(tree(*dot), QStringList{"a_b.txt"});
        QCOMPARE(read(*dot + "/a_b.txt"), QByteArray("colon"));

        // A gzip's folder and file are named after the archive: fitted alike.
        QVERIFY(ArchiveService::create({path("links/dot/a:b.txt")}, ArchiveFormat::gzip, path("links/a:b.txt.gz")));
        // The colon is in the archive's own name here, and both the folder and the file inside are
        // named after it, so both have to be fitted.
        const auto gz = ArchiveService::extract(path("links/a:b.txt.gz"), fat);
        QVERIFY2(gz, qPrintable(gz ? QString() : ArchiveWorkspace::message(gz.error())));
        QCOMPARE(QFileInfo(*gz).fileName(), QStringLiteral("a_b.txt"));
        QCOMPARE(read(*gz + "/a_b.txt"), QByteArray("colon"));

        QVERIFY(ArchiveService::create(inputs, ArchiveFormat::zip, path("links/Zipped.zip")));
        const auto zip = ArchiveService::extract(path("links/Zipped.zip"), fat);
        QVERIFY(!zip);
        QCOMPARE(ArchiveWorkspace::message(zip.error()),
                 QStringLiteral("Nothing was extracted: “back\\slash.txt” can’t be written to this drive. This drive "
                                "can't hold names with '\\'."));

        // A link is refused before anything is written: unzip would make it
        // a plain file holding the link's target, and call that a success.
        QVERIFY(QFile::link("t.txt", src + "/link"));
        QVERIFY(ArchiveService::create({src + "/t.txt", src + "/link"}, ArchiveFormat::tarGZ, path("links/Linked.tar.gz")));
        QProcess zipped; // a zip from elsewhere that stores the link as one
        zipped.setWorkingDirectory(src);
        // With -y zip stores the link itself; without it zip would pack the file the link leads
        // to, and there would be nothing to refuse.
        zipped.start("/usr/bin/zip", {"-q", "-y", path("links/Linked.zip"), "t.txt", "link"});
        QVERIFY(zipped.waitForFinished(30000));
        QCOMPARE(zipped.exitCode(), 0);
        // Hard links too: tar stores the second name of a file as one.
        write(path("links/hard/a.txt"), "a");
        QVERIFY(::link(QFile::encodeName(path("links/hard/a.txt")).constData(),
                       QFile::encodeName(path("links/hard/link")).constData()) == 0);
        QProcess hard;
        // The order of the two names matters: tar stores the first as a file and the second as a
        // hard link to it. Swapped, the refusal would name a.txt instead.
        hard.start("/usr/bin/tar", {"-cf", path("links/Hard.tar"), "-C", path("links/hard"), "a.txt", "link"});
        QVERIFY(hard.waitForFinished(30000));
        QCOMPARE(hard.exitCode(), 0);
        // A symbolic link in a tar, one in a zip and a hard link must all give the same sentence,
        // naming the member that is the link and not a file beside it.
        for (const char* name : {"links/Linked.tar.gz", "links/Linked.zip", "links/Hard.tar"}) {
            const auto linked = ArchiveService::extract(path(name), fat);
            QVERIFY2(!linked, name);
            QCOMPARE(ArchiveWorkspace::message(linked.error()),
                     QStringLiteral("Nothing was extracted: “link” can’t be written to this drive. This drive can't "
                                    "hold links."));
        }
        // These are the folders of the three extractions that worked. The refused archives added
        // nothing, not even an empty folder. The listing ignores case when it sorts, so a_b.txt
        // comes first.
        QCOMPARE(QDir(fat).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"a_b.txt", "Dotted", "Slash"}));
    }

    // The names carry what tends to get lost on the way through a command line and a listing:
    // spaces, letters outside ASCII and a leading dash. Each format has to bring them back through
    // creating, listing and extracting.
    void roundTripsInAllFourFormats()
    {
        const QString src = path("rt/src");
        write(src + "/My Folder/straße ü.txt", "umlaut");
        write(src + "/My Folder/-dash.txt", "dash");
        write(src + "/notes one.md", "notes");
        const QStringList inputs = {src + "/My Folder", src + "/notes one.md"};
        for (ArchiveFormat format : {ArchiveFormat::zip, ArchiveFormat::tar, ArchiveFormat::tarGZ}) {
            const QString archive = path("rt/out/Archive ü." + ArchiveFormats::fileExtension(format));
            QStringList lines;
            // The callback collects the lines reported while the archive is made; the check below
            // asks for at least one.
            const auto made = ArchiveService::create(inputs, format, archive, [&](const QString& l) { lines << l; });
            QVERIFY2(made, qPrintable(made ? QString() : ArchiveWorkspace::message(made.error())));
            QVERIFY(!lines.isEmpty());
            const auto listed = ArchiveService::listEntries(archive);
            QVERIFY(listed);
            const QStringList names = paths(*listed);
            QVERIFY2(names.contains("My Folder/straße ü.txt") && names.contains("My Folder/-dash.txt")
                         && names.contains("notes one.md"),
                     qPrintable(names.join('|')));
            // All three rounds unpack an archive with the same base name into the same place, so
            // the checks use the folder the call returns and don't put a path together themselves.
            const auto folder = ArchiveService::extract(archive, path("rt/x"));
            QVERIFY(folder);
            QCOMPARE(read(*folder + "/My Folder/straße ü.txt"), QByteArray("umlaut"));
            QCOMPARE(read(*folder + "/My Folder/-dash.txt"), QByteArray("dash"));
            QCOMPARE(read(*folder + "/notes one.md"), QByteArray("notes"));
        }
        // gzip: one file; listed and extracted under its own name.
        const QString one = src + "/-dash ü.txt";
        write(one, "single");
        const QString gz = path("rt/out/-dash ü.txt.gz");
        QVERIFY(ArchiveService::create({one}, ArchiveFormat::gzip, gz));
        const auto listed = ArchiveService::listEntries(gz);
        QVERIFY(listed);
        // The size is the number of bytes in "single", and the name is the archive's without .gz.
        QCOMPARE(*listed, (QList<ArchiveEntry>{{"-dash ü.txt", 6, false}}));
        const auto folder = ArchiveService::extract(gz, path("rt/x"));
        QVERIFY(folder);
        // The new folder takes the archive's name without .gz, and the file inside it has that
        // same name.
        QCOMPARE(QFileInfo(*folder).fileName(), QStringLiteral("-dash ü.txt"));
        QCOMPARE(read(*folder + "/-dash ü.txt"), QByteArray("single"));
        // Looks over the output folder after all four formats, so a working file left behind by
        // any of them is found here.
        QVERIFY(!tree(path("rt/out")).join('|').contains(".partial"));
    }

    // GNU tar has an option with just this name that deletes the inputs once they are archived.
    // Read as an option, the file would be missing from the archive and the sources gone. So the
    // source folder is compared after each run, and the listing must show three members.
    void anInputNamedLikeAnOptionStaysAFile()
    {
        const QString w = path("opt");
        write(w + "/--remove-files", "x");
        write(w + "/a.txt", "a");
        write(w + "/b.txt", "b");
        for (ArchiveFormat format : {ArchiveFormat::tar, ArchiveFormat::zip}) {
            const QString archive = path("opt-out/t." + ArchiveFormats::fileExtension(format));
            const auto made = ArchiveService::create({w + "/--remove-files", w + "/a.txt", w + "/b.txt"}, format, archive);
            QVERIFY2(made, qPrintable(made ? QString() : ArchiveWorkspace::message(made.error())));
            QCOMPARE(tree(w), (QStringList{"--remove-files", "a.txt", "b.txt"}));
            const auto listed = ArchiveService::listEntries(archive);
            QVERIFY(listed);
            QCOMPARE(paths(*listed).size(), 3);
        }
    }

    // The folder covers the file given beside it, so the file is dropped and the folder kept. The
    // other way round d.txt would be lost, and keeping both could list c.txt twice.
    void nestedInputsLeaveNothingOut()
    {
        write(path("nest/b/c.txt"), "c");
        write(path("nest/b/d.txt"), "d");
        const QString archive = path("nest-out/n.zip");
        QVERIFY(ArchiveService::create({path("nest/b"), path("nest/b/c.txt")}, ArchiveFormat::zip, archive));
        const auto listed = ArchiveService::listEntries(archive);
        QVERIFY(listed);
        QStringList names = paths(*listed);
        names.sort();
        QCOMPARE(names, (QStringList{"b/", "b/c.txt", "b/d.txt"}));
    }

    // An archive saved inside the folder being archived: the archive program
    // must not read the archive as it grows (zip filled the drive doing so),
    // and the archive holds the folder's files and nothing of its own.
    void anArchiveSavedInsideAnInputLeavesItselfOut()
    {
        TestDrives drives(path("drives-inside"));
        SKIP_WITHOUT_DRIVES(drives);
        // The small tmpfs: a runaway archive fills it within a second.
        const QString drive = drives.path(TestDrives::Kind::full);
        // 64 KiB that hardly compress, so a copy swallowed by the archive shows in its size
        // instead of shrinking away. Each round mixes the 32-bit state with shifts and keeps its
        // low byte. The start value is fixed, which gives the same bytes on each run, and must not
        // be 0, because the state would then stay 0.
        const QByteArray noise = [] {
            QByteArray bytes;
            quint32 x = 2463534242u;
            for (int i = 0; i < 64 * 1024; ++i) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                bytes.append(char(x));
            }
            return bytes;
        }();
        // Asks the drive anew at each call, so the difference between two calls is the room taken
        // in between.
        const auto available = [&] { return os::Files::volumeSpace(drive).value_or(os::Files::VolumeSpace{}).availableBytes; };
        struct Case {
            const char* tag;
            ArchiveFormat format;
            bool throughLink; // the folder given as a link to it, which zip follows
        };
        for (const Case& c : {Case{"zip", ArchiveFormat::zip, false}, Case{"tar.gz", ArchiveFormat::tarGZ, false},
                              Case{"tar", ArchiveFormat::tar, false}, Case{"zip-link", ArchiveFormat::zip, true}}) {
            const QString docs = drive + "/" + c.tag + "/Docs";
            write(docs + "/a.txt", noise);
            write(docs + "/sub/b.txt", "b");
            QString input = docs;
            // The input is now DocsLink while the archive goes to Docs. By their paths the archive
            // is not inside the input; it is only once the link is followed.
            if (c.throughLink) {
                input = drive + "/" + c.tag + "/DocsLink";
                QVERIFY(QFile::link(docs, input));
            }
            const QString archive = docs + "/Docs." + ArchiveFormats::fileExtension(c.format);
            const qint64 before = available();
            const auto made = ArchiveService::create({input}, c.format, archive);
            QVERIFY2(made, qPrintable(QString(c.tag) + ": " + (made ? QString() : ArchiveWorkspace::message(made.error()))));
            const qint64 used = before - available();
            const qint64 size = QFileInfo(archive).size();
            // The archive's size is rounded up to whole blocks of 4096 bytes, with one block to
            // spare. An archive of 70000 bytes takes 18 blocks, or 73728, so up to 77824 passes. A
            // leftover working copy holding the 64 KiB of noise would go well past that.
            QVERIFY2(used <= (size + 4095) / 4096 * 4096 + 4096,
                     qPrintable(QStringLiteral("%1: %2 bytes used for an archive of %3").arg(c.tag).arg(used).arg(size)));
            const auto listed = ArchiveService::listEntries(archive);
            QVERIFY(listed);
            QStringList names = paths(*listed);
            names.sort();
            // Members are stored under the name that was given, so the linked case expects
            // DocsLink and not the folder it leads to.
            const QString top = QFileInfo(input).fileName();
            QCOMPARE(names, (QStringList{top + "/", top + "/a.txt", top + "/sub/", top + "/sub/b.txt"}));
            // The archive is the one new entry in the folder, with no working file beside it. It
            // sorts first because of its capital letter.
            QCOMPARE(tree(docs), (QStringList{"Docs." + ArchiveFormats::fileExtension(c.format), "a.txt", "sub", "sub/b.txt"}));
        }
    }

    void anExistingArchiveIsNeverReplacedAndFailuresLeaveNothing()
    {
        write(path("ex/in.txt"), "in");
        // Not a real archive, just bytes that would show a change. The refusal may not depend on
        // what the existing file holds.
        write(path("ex/out/Archive.zip"), "precious");
        using K = ArchiveServiceError::Kind;
        const auto existing = ArchiveService::create({path("ex/in.txt")}, ArchiveFormat::zip, path("ex/out/Archive.zip"));
        QVERIFY(!existing);
        QCOMPARE(existing.error(), (ArchiveServiceError{K::outputExists, "Archive.zip"}));
        QCOMPARE(ArchiveWorkspace::message(existing.error()),
                 QStringLiteral("“Archive.zip” already exists. Choose another name — nothing was replaced."));
        QCOMPARE(read(path("ex/out/Archive.zip")), QByteArray("precious"));

        // The output exists here as well, yet the error is that it is also the input: that case
        // has to be told apart before the general one.
        const auto self = ArchiveService::create({path("ex/out/Archive.zip")}, ArchiveFormat::gzip, path("ex/out/Archive.zip"));
        QVERIFY(!self);
        QCOMPARE(self.error().kind, K::outputIsInput);
        QCOMPARE(read(path("ex/out/Archive.zip")), QByteArray("precious"));

        // A tool failure (an input that is gone) leaves no partial file.
        const auto failed = ArchiveService::create({path("ex/missing.txt")}, ArchiveFormat::tar, path("ex/out/m.tar"));
        QVERIFY(!failed);
        QCOMPARE(failed.error().kind, K::toolFailed);
        QCOMPARE(ArchiveWorkspace::message(failed.error()),
                 QStringLiteral("The archive couldn’t be made. A file it needs is no longer there. Nothing was saved."));
        QCOMPARE(tree(path("ex/out")), QStringList{"Archive.zip"});

        // These two are settled by the number of inputs alone. /a and /b need not exist, and the
        // second error is about the format and not about missing files.
        QCOMPARE(ArchiveService::create({}, ArchiveFormat::zip, path("ex/e.zip")).error().kind, K::emptyInputs);
        QCOMPARE(ArchiveService::create({"/a", "/b"}, ArchiveFormat::gzip, path("ex/e.gz")).error().kind,
                 K::unsupportedArchive);
    }

    void damagedAndHostileArchives()
    {
        // Starts like a zip entry but has no directory at the end, so neither the file name nor
        // the first bytes are enough to take it for an archive.
        write(path("bad/x.zip"), QByteArray("PK\x03\x04 not really a zip"));
        const auto listed = ArchiveService::listEntries(path("bad/x.zip"));
        QVERIFY(!listed);
        QCOMPARE(ArchiveWorkspace::message(listed.error()),
                 QStringLiteral("“x.zip” couldn’t be read: it is damaged, cut short or not really a ZIP archive. "
                                "Nothing was changed."));
        // Each format's program fails in its own words; the sentence names the file.
        for (const QString& name : {QStringLiteral("x.tar"), QStringLiteral("x.tar.gz"), QStringLiteral("x.gz")}) {
            write(path("bad/" + name), QByteArray(600, 'g'));
            const auto unreadable = ArchiveService::readListing(path("bad/" + name));
            QVERIFY2(!unreadable, qPrintable(name));
            // The detail is the bare file name without its folder, which is what the sentence
            // shows the user.
            QCOMPARE(unreadable.error(), (ArchiveServiceError{ArchiveServiceError::Kind::unreadableArchive, name}));
        }
        // An empty zip is no failure: it lists nothing.
        write(path("bad/empty.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        // The file is the 22-byte end record alone, with all its counts at zero, which is how the
        // zip format stores an archive without members.
        const auto empty = ArchiveService::readListing(path("bad/empty.zip"));
        QVERIFY(empty);
        QCOMPARE(empty->totalEntries, 0);

        // A zip with a "../escape" member, written by hand.
        const QString hostile = path("bad/hostile.zip");
        QByteArray name("../escape");
        QByteArray data("boom");
        // Zip stores numbers with the low byte first, so the name length 9 is written as 09 00.
        // The 32-bit form writes its low half first through the same helper.
        auto le16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
        auto le32 = [&](QByteArray& b, quint32 v) { le16(b, v & 0xffff); le16(b, v >> 16); };
        const quint32 crc = 0x3b1d5e4f; // not checked before the refusal
        // The member's own header, with its fields in the fixed order of the format. Method 0
        // means stored without compression, which is why both sizes are the same 4 bytes. The name
        // length must match the 9 bytes of name that follow, or a reader would take the data from
        // the wrong place.
        QByteArray local("PK\x03\x04", 4);
        le16(local, 10); le16(local, 0); le16(local, 0); le16(local, 0); le16(local, 0);
        le32(local, crc); le32(local, data.size()); le32(local, data.size()); le16(local, name.size()); le16(local, 0);
        local += name + data;
        // The same member again in the directory at the end of the file, from which zip readers
        // list. Its last number is where the member's header starts: 0, as that header opens the
        // file.
        QByteArray central("PK\x01\x02", 4);
        le16(central, 20); le16(central, 10); le16(central, 0); le16(central, 0); le16(central, 0); le16(central, 0);
        le32(central, crc); le32(central, data.size()); le32(central, data.size()); le16(central, name.size());
        le16(central, 0); le16(central, 0); le16(central, 0); le16(central, 0); le32(central, 0); le32(central, 0);
        central += name;
        // Says that there is one entry and where the directory lies: 55 bytes long, starting at
        // byte 43, right after the header, name and data. If the order of the parts in the file
        // changes, these numbers have to change with it.
        QByteArray end("PK\x05\x06", 4);
        le16(end, 0); le16(end, 0); le16(end, 1); le16(end, 1); le32(end, central.size()); le32(end, local.size());
        le16(end, 0);
        write(hostile, local + central + end);
        QDir().mkpath(path("bad/into"));
        const auto extracted = ArchiveService::extract(hostile, path("bad/into"));
        QVERIFY(!extracted);
        QCOMPARE(ArchiveWorkspace::message(extracted.error()),
                 QStringLiteral("Nothing was extracted: “../escape” would land outside the chosen folder."));
        QVERIFY(tree(path("bad/into")).isEmpty());
        // This is where "../escape" would land: one level above the chosen folder, so an empty
        // target folder alone would not prove the refusal.
        QVERIFY(!QFile::exists(path("bad/escape")));
        // What counts is where the path leads, name by name. An absolute path is outside at once.
        // In "a/../../b" the first step up cancels a and the second leaves the folder. "..b" is an
        // ordinary name that happens to begin with two dots.
        QVERIFY(ArchiveService::escapesFolder("/etc/passwd"));
        QVERIFY(ArchiveService::escapesFolder("a/../../b"));
        QVERIFY(!ArchiveService::escapesFolder("a/..b/c"));
    }

    void patternsLeadingSpacesAndCutListings()
    {
        // unzip reads its archive argument as a pattern: "arch[1].zip" must
        // never open "arch1.zip" beside it.
        write(path("pat/src/ lead.txt"), "leading space");
        write(path("pat/src/other.txt"), "other");
        QVERIFY(ArchiveService::create({path("pat/src/other.txt")}, ArchiveFormat::zip, path("pat/arch1.zip")));
        QVERIFY(ArchiveService::create({path("pat/src/ lead.txt")}, ArchiveFormat::zip, path("pat/arch[1].zip")));
        // The two archives hold different members, so the name in the listing tells which file was
        // opened. Read as a pattern, the brackets would match arch1.zip and give other.txt.
        const auto listed = ArchiveService::listEntries(path("pat/arch[1].zip"));
        QVERIFY(listed);
        QCOMPARE(paths(*listed), QStringList{" lead.txt"});
        const auto folder = ArchiveService::extract(path("pat/arch[1].zip"), path("pat/x"));
        QVERIFY(folder);
        QCOMPARE(tree(*folder), QStringList{" lead.txt"});
        // Each *, ? and [ is put in brackets of its own, which makes a pattern that matches just
        // that character. A closing bracket has no meaning without an opening one and stays as it
        // is.
        QCOMPARE(ArchiveService::unzipLiteral("/a/b*[c]?.zip"), QStringLiteral("/a/b[*][[]c][?].zip"));

        // A member whose name begins with a space keeps it in every listing.
        for (ArchiveFormat format : {ArchiveFormat::tar, ArchiveFormat::tarGZ, ArchiveFormat::gzip}) {
            const QString archive = path("pat/lead." + ArchiveFormats::fileExtension(format));
            QVERIFY(ArchiveService::create({path("pat/src/ lead.txt")}, format, archive));
            const auto entries = ArchiveService::listEntries(archive);
            QVERIFY(entries);
            // A gzip is listed under the archive's own name, here taken from lead.gz, so the
            // input's leading space can't be expected there.
            if (format != ArchiveFormat::gzip)
                QCOMPARE(paths(*entries), QStringList{" lead.txt"});
        }

        // A listing longer than its limit keeps the first entries and says
        // how many there are in all.
        for (int i = 0; i < 5; ++i)
            write(path("pat/many/%1.txt").arg(i), "x");
        QVERIFY(ArchiveService::create({path("pat/many")}, ArchiveFormat::tar, path("pat/many.tar")));
        // The limit is 2. The archive holds the folder and its five files, so two entries are kept
        // while the count runs on to 6, of which 5 are files.
        const auto cut = ArchiveService::readListing(path("pat/many.tar"), nullptr, 2);
        QVERIFY(cut);
        QCOMPARE(cut->entries.size(), 2);
        QCOMPARE(cut->entries.first().path, QStringLiteral("many/"));
        QCOMPARE(cut->totalEntries, 6);
        QCOMPARE(cut->totalFiles, 5);
        QVERIFY(cut->isCut());
    }

    // A link member, then a member below it: written through the link it
    // would land wherever the link points. Refused before anything is
    // written, in every archive kind, wherever the link points.
    void membersUnderALinkAreRefused_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("target");
        for (const char* kind : {"zip", "tar", "tar.gz"}) {
            // The word stands for the real path of the outside folder, which the test body puts in
            // its place.
            QTest::addRow("%s, absolute target", kind) << QStringLiteral("abs.") + kind << QStringLiteral("ABSOLUTE");
            // Extraction makes a folder of its own inside link/into, so two steps up from there
            // lead to link/outside, the folder checked for strays.
            QTest::addRow("%s, target above", kind) << QStringLiteral("up.") + kind << QStringLiteral("../../outside");
            QTest::addRow("%s, target inside", kind) << QStringLiteral("in.") + kind << QStringLiteral("sub");
        }
    }

    void membersUnderALinkAreRefused()
    {
        QFETCH(QString, archive);
        QFETCH(QString, target);
        QDir().mkpath(path("link/outside"));
        if (target == QStringLiteral("ABSOLUTE"))
            target = path("link/outside");
        // Each row gets a file of its own. The archive name stays at the end because both the
        // script and the format detection go by the ending.
        const QString file = path("link/" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + '-'
                                  + archive);
        // Made by Python's own archive modules: a link entry "evil", then "evil/x".
        QProcess python;
        // The output path and the link's target reach the script as its first and second argument.
        // In a zip a link is an ordinary entry whose content is the target: what marks it is the
        // Unix file mode in the upper 16 bits of the attributes, read that way when the creating
        // system is given as 3.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QStringLiteral(R"(
import io, stat, sys, tarfile, zipfile
out, target = sys.argv[1], sys.argv[2]
if out.endswith(".zip"):
    with zipfile.ZipFile(out, "w") as z:
        link = zipfile.ZipInfo("evil"); link.create_system = 3
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        z.writestr(link, target)
        z.writestr("evil/x", "x")
else:
    with tarfile.open(out, "w:gz" if out.endswith(".gz") else "w") as t:
        link = tarfile.TarInfo("evil"); link.type = tarfile.SYMTYPE; link.linkname = target
        t.addfile(link)
        member = tarfile.TarInfo("evil/x"); member.size = 1
        t.addfile(member, io.BytesIO(b"x"))
)"),
                      file, target});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);

        QDir().mkpath(path("link/into"));
        const auto extracted = ArchiveService::extract(file, path("link/into"));
        QVERIFY(!extracted);
        // The detail carries two names parted by a line break: first the refused member, then the
        // link above it. The sentence below is built from both.
        QCOMPARE(extracted.error(),
                 (ArchiveServiceError{ArchiveServiceError::Kind::entryUnderLink, QStringLiteral("evil/x\nevil")}));
        QCOMPARE(ArchiveWorkspace::message(extracted.error()),
                 QStringLiteral("Nothing was extracted: “evil/x” lies under the link “evil” in the archive, so it "
                                "could land outside the chosen folder."));
        QVERIFY(tree(path("link/into")).isEmpty());
        // The folder the links point to lies outside the target, so it is looked at as well; a
        // write through the link would show up here and not in the target.
        QVERIFY(tree(path("link/outside")).isEmpty());
        // The preview still lists both members.
        const auto listed = ArchiveService::readListing(file);
        QVERIFY(listed);
        QCOMPARE(listed->totalEntries, 2);
    }

    void aRefusedExtractionRemovesWhatItMade()
    {
        // A file, then a member below that file: tar writes the first and
        // refuses the second; what it wrote goes with the folder made for it.
        QDir().mkpath(path("ref/a"));
        QDir().mkpath(path("ref/b/plain"));
        // One folder can't hold a file and a folder of the same name, so the two members come from
        // separate source folders.
        write(path("ref/a/plain"), "plain");
        write(path("ref/b/plain/x"), "x");
        // True only if tar ended within 30 seconds and reported success.
        const auto runTar = [](const QStringList& arguments) {
            QProcess tar;
            tar.start(QStringLiteral("/usr/bin/tar"), arguments);
            return tar.waitForFinished(30000) && tar.exitCode() == 0;
        };
        QVERIFY(runTar({"cf", path("ref/odd.tar"), "-C", path("ref/a"), "plain"}));
        // Appends to the archive just made, so the file "plain" comes first and "plain/x" after
        // it. That order makes tar fail halfway, with something already written.
        QVERIFY(runTar({"rf", path("ref/odd.tar"), "-C", path("ref/b"), "plain/x"}));
        QDir().mkpath(path("ref/into"));
        const auto extracted = ArchiveService::extract(path("ref/odd.tar"), path("ref/into"));
        QVERIFY(!extracted);
        // Unlike a member under a link, this clash is not refused up front: the tool starts,
        // fails, and its output has to be cleared away.
        QCOMPARE(extracted.error().kind, ArchiveServiceError::Kind::extractionFailed);
        QCOMPARE(ArchiveWorkspace::message(extracted.error()),
                 QStringLiteral("Nothing was extracted. The archive is damaged or cut short. "
                                "What had been written was removed."));
        QVERIFY(tree(path("ref/into")).isEmpty());
        // Words known from the tool's output are turned into a sentence for the user.
        QCOMPARE(ArchiveService::failureCause("tar: a: Cannot write: No space left on device\n"),
                 QStringLiteral("The drive is full."));
        // The last line tar prints is just a closing summary, so the result is the line before it,
        // which names the file and the cause.
        QCOMPARE(ArchiveService::lastMessage("tar: a: Cannot open: Permission denied\n"
                                             "tar: Exiting with failure status due to previous errors\n"),
                 QStringLiteral("tar: a: Cannot open: Permission denied"));
    }

    void aMissingToolCannotLaunch()
    {
        // The content doesn't matter, as the program that would read it can't be started.
        write(path("tool/a.zip"), "x");
        // The override is set on the service as a whole and not for one call. It is taken back
        // before the first check, because a failed check leaves the function at once and would
        // keep unzip broken for whatever runs next.
        ArchiveService::setExecutableOverride(ArchiveTool::unzip, path("tool/no-such-unzip"));
        const auto listed = ArchiveService::listEntries(path("tool/a.zip"));
        ArchiveService::setExecutableOverride(ArchiveTool::unzip, std::nullopt);
        QVERIFY(!listed);
        // The sentence names the tool's usual path even while the override points elsewhere.
        QCOMPARE(ArchiveWorkspace::message(listed.error()), QStringLiteral("Couldn’t run /usr/bin/unzip."));
    }
};

// The include that follows has to stay: a class with Q_OBJECT declared in a .cpp file needs its
// generated code pulled in here.
QTEST_MAIN(ArchiveServiceTests)
#include "ArchiveServiceTests.moc"
