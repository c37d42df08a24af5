/*
 * Checks how titles derived from file names are planned, written into pictures, films, songs and
 * PDFs, and read back with exiftool and pdfinfo. Most tests build a list with plan, pass it to the
 * write helper, compare the report's counts and then inspect the files on disk. The last two tests
 * drive FileMetadataState instead; its reading and writing end on the event loop, so they poll
 * with a time limit. Tool folders and module folders are overridden through static calls that
 * outlast a test, so whoever sets them has to put them back.
 */
#include "FileTools/FileMetadataState.h"
#include "OS/ChildProcess.h"
#include "OS/ModuleLoader.h"
#include "TempHome.h"
#include "TestDrives.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <future>

namespace {
using S = MetadataPlanItem::Status;

// Child processes are waited for on workers only, as in the application
// (a thread of its own: a pool may run a task it is waited for right here).
template <class F>
auto onWorker(F work)
{
    // The launch policy is named because the default one may defer the work and run it inside
    // get(), on the calling thread. get() blocks until the work is over, so a test looks at its
    // files only after the write has ended.
    return std::async(std::launch::async, work).get();
}

// Blocks until the whole batch is done. In the reports compared below, the three numbers are
// written, skipped and failed, in that order, and the fourth field is the notice.
MetadataWriter::Report write(const QList<MetadataPlanItem>& items)
{
    return onWorker([items] { return MetadataWriter::write(items); });
}

os::ChildResult run(const QString& program, const QStringList& arguments)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    // Callers read the collected output from the result, so nothing has to be delivered line by
    // line. The limit below is two minutes, which keeps a hanging tool from stalling the test run
    // for good.
    spec.deliverLines = false;
    spec.timeLimitMs = 120000;
    return onWorker([spec] { return os::ChildProcess::run(spec); });
}

// What exiftool reads back as the file's Title.
QString titleOf(const QString& path)
{
    // -s3 prints the bare value without a tag name, so trimming the line end leaves just the
    // title. A file without a title gives an empty string. The double dash keeps the path from
    // being read as an option.
    const os::ChildResult result = run(QStringLiteral("/usr/bin/exiftool"), {"-s3", "-Title", "--", path});
    return QString::fromUtf8(result.standardOutput).trimmed();
}

QString makePDF(const QString& path)
{
    // The document starts with a title and a creator of its own, so a test can tell a replaced
    // title from one that was never written, and see that the creator is left alone.
    QPdfWriter writer(path);
    writer.setCreator(QStringLiteral("Corvane tests"));
    writer.setTitle(QStringLiteral("Old title"));
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("page"));
    // Ending the painter completes the document on disk; only then may another program read the
    // path.
    painter.end();
    return path;
}

QString pdfInfo(const QString& path)
{
    return QString::fromUtf8(run(QStringLiteral("/usr/bin/pdfinfo"), {path}).standardOutput);
}

// One entry of pdfinfo's "Key:   value" lines.
QString pdfInfo(const QString& path, const QString& key)
{
    for (const QString& line : pdfInfo(path).split(QLatin1Char('\n'))) {
        // The colon is part of the match, so a key does not hit a longer one that begins alike.
        // For "Title:   tax return" and the key "Title", mid(6) drops the key and colon, and
        // trimming leaves "tax return".
        if (line.startsWith(key + QLatin1Char(':')))
            return line.mid(key.size() + 1).trimmed();
    }
    // Tells a missing entry apart from one that is there but empty.
    return QStringLiteral("<none>");
}

// A file that can't be opened reads as empty, the same as a file of no bytes.
QByteArray bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList leftovers(const QString& folder)
{
    // The names start with a dot, and QDir leaves such entries out unless Hidden is asked for.
    // Without that flag the list would be empty even with copies lying around.
    return QDir(folder).entryList({QStringLiteral(".qor-*")}, QDir::Files | QDir::Hidden);
}
} // namespace

// A slot ending in _data fills the table for the slot named before it, which Qt Test then runs
// once per row. Tests that touch the disk each make a TempHome of their own, so they don't meet
// each other's files.
class FileTitlesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only the last extension is cut off; underscores, dashes and dots then become spaces, and a
    // run of them becomes one. So "my__file--name.m4a" gives "my file name", and "archive.tar.gz"
    // loses ".gz" and gives "archive tar". The two status columns hold the verdict with exiftool
    // present and absent.
    void plansTitlesAndStatuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("withExiftool");
        QTest::addColumn<int>("withoutExiftool");
        // The extension is matched without regard to case, while the title keeps the capitals of
        // the name.
        QTest::newRow("pdf") << "REPORT.PDF" << "REPORT" << int(S::readyPDF) << int(S::readyPDF);
        QTest::newRow("jpeg") << "Photo.JPG" << "Photo" << int(S::readyExiftool) << int(S::needsExiftool);
        QTest::newRow("movie") << "summer_trip-2024.final.mov" << "summer trip 2024 final" << int(S::readyExiftool)
                               << int(S::needsExiftool);
        QTest::newRow("m4a") << "my__file--name.m4a" << "my file name" << int(S::readyExiftool) << int(S::needsExiftool);
        // Audio tags are written without exiftool, so both columns agree, as they do for PDFs.
        QTest::newRow("mp3") << "a-song.mp3" << "a song" << int(S::readyAudio) << int(S::readyAudio);
        QTest::newRow("flac") << "b.FLAC" << "b" << int(S::readyAudio) << int(S::readyAudio);
        QTest::newRow("text") << "notes.txt" << "notes" << int(S::unsupported) << int(S::unsupported);
        QTest::newRow("gz") << "archive.tar.gz" << "archive tar" << int(S::unsupported) << int(S::unsupported);
        QTest::newRow("none") << "README" << "README" << int(S::unsupported) << int(S::unsupported);
        // A name made only of separators leaves an empty title, yet the file still counts as
        // ready.
        QTest::newRow("dashes") << "---.pdf" << "" << int(S::readyPDF) << int(S::readyPDF);
    }

    void plansTitlesAndStatuses()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(int, withExiftool);
        QFETCH(int, withoutExiftool);
        // The test creates nothing at this path, so the verdict has to come from the name and the
        // exiftool flag.
        const QString path = "/d/" + name;
        QCOMPARE(MetadataPlanItem::plan({path}, true), (QList<MetadataPlanItem>{{path, title, S(withExiftool)}}));
        QCOMPARE(MetadataPlanItem::plan({path}, false).first().status, S(withoutExiftool));
    }

    void writesRealTitlesAndReadsThemBack()
    {
        TempHome home;
        const QString d = home.file("media");
        QVERIFY(QDir().mkpath(d));
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(d + "/beach_day-01.jpg"));
        QVERIFY(image.save(d + "/screen.shot.png"));
        // The lavfi input makes ffmpeg generate the picture or the sound itself, so the tests need
        // no sample media beside them.
        QVERIFY(run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=0.2", "-pix_fmt",
                                        "yuv420p", d + "/summer_trip-2024.final.mp4"}).succeeded());
        QVERIFY(run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.3", d + "/field-recording.mp3"})
                    .succeeded());
        // Mode 0600 is narrower than what a new file normally gets, so a replacement written with
        // default permissions would show up below. The comparison also names the User flags
        // because Qt reports the rights of the current user, here the owner, separately.
        QFile::setPermissions(d + "/beach_day-01.jpg", QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        const QStringList files = {d + "/beach_day-01.jpg", d + "/screen.shot.png", d + "/summer_trip-2024.final.mp4",
                                   d + "/field-recording.mp3"};
        const auto items = MetadataPlanItem::plan(files, MetadataWriter::locateExiftool().has_value());
        // The song must take the audio route even though exiftool is at hand; the other three go
        // through exiftool in the same batch.
        QCOMPARE(items[3].status, S::readyAudio);
        QCOMPARE(write(items), (MetadataWriter::Report{4, 0, 0, {}}));
        QCOMPARE(titleOf(files[0]), QStringLiteral("beach day 01"));
        QCOMPARE(titleOf(files[1]), QStringLiteral("screen shot"));
        QCOMPARE(titleOf(files[2]), QStringLiteral("summer trip 2024 final"));
        QCOMPARE(titleOf(files[3]), QStringLiteral("field recording"));
        // The file keeps its permissions, and no private copy is left behind.
        QCOMPARE(QFile::permissions(files[0]), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                                   | QFileDevice::WriteUser);
        QCOMPARE(leftovers(d), QStringList());
        // The picture must still decode at its old size: a title write may touch the metadata, not
        // the image.
        QVERIFY(QImage(files[0]).size() == QSize(24, 16));
    }

    void titleWritesKeepTheFileItself()
    {
        // A title write changes the file, not which file it is: its inode,
        // hard links, extended attributes and group stay.
        TempHome home;
        const QString d = home.file("keep");
        QVERIFY(QDir().mkpath(d));
        const QString pdf = makePDF(d + "/annual_report.pdf");
        QVERIFY(run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.3", d + "/voice_memo.mp3"})
                    .succeeded());
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(d + "/holiday_photo.jpg"));
        const QStringList files = {pdf, d + "/voice_memo.mp3", d + "/holiday_photo.jpg"};
        // Kept in the order of files, since the check after the write pairs the two lists by
        // index.
        QList<ino_t> inodes;
        bool xattrs = true;
        for (const QString& file : files) {
            const QByteArray name = QFile::encodeName(file);
            // The second name raises the link count to 2. A write that renamed a new file into
            // place would leave this name on the old content.
            QVERIFY(::link(name.constData(), (name + ".link").constData()) == 0);
            // Some file systems refuse user attributes. One refusal turns the flag off for the
            // rest of the test, and the attribute check below is skipped rather than failed.
            xattrs = xattrs && ::setxattr(name.constData(), "user.corvane.tag", "keep", 4, 0) == 0;
            // Only root may hand a file to an arbitrary group, so the group is set and checked
            // just for root. The uid of -1 leaves the owner unchanged.
            if (::getuid() == 0)
                QVERIFY(::chown(name.constData(), uid_t(-1), gid_t(4242)) == 0);
            struct stat info {};
            QVERIFY(::stat(name.constData(), &info) == 0);
            inodes << info.st_ino;
        }
        const auto items = MetadataPlanItem::plan(files, MetadataWriter::locateExiftool().has_value());
        QCOMPARE(write(items), (MetadataWriter::Report{3, 0, 0, {}}));
        // The titles are read through the second names: they show up there only if the content was
        // changed in place.
        QCOMPARE(pdfInfo(pdf + ".link", "Title"), QStringLiteral("annual report"));
        QCOMPARE(titleOf(d + "/voice_memo.mp3.link"), QStringLiteral("voice memo"));
        QCOMPARE(titleOf(d + "/holiday_photo.jpg.link"), QStringLiteral("holiday photo"));
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QByteArray name = QFile::encodeName(files[i]);
            struct stat info {};
            QVERIFY(::stat(name.constData(), &info) == 0);
            QCOMPARE(info.st_ino, inodes[i]);
            QCOMPARE(int(info.st_nlink), 2);
            if (::getuid() == 0)
                QCOMPARE(int(info.st_gid), 4242);
            if (xattrs) {
                // setxattr stored four bytes without a closing zero. The zeroed buffer of eight
                // supplies one, so the value can be turned into a QByteArray as a C string.
                char value[8] = {};
                QCOMPARE(int(::getxattr(name.constData(), "user.corvane.tag", value, sizeof value)), 4);
                QCOMPARE(QByteArray(value), QByteArray("keep"));
            }
        }
        QCOMPARE(leftovers(d), QStringList());
    }

    void titleWriteOfALoneFileKeepsItsAttributes()
    {
        // A file with one link gets a new file written beside it and renamed
        // over it: the old bytes stay whole until then, and the new file has
        // the old one's mode, group and extended attributes.
        TempHome home;
        QVERIFY(QDir().mkpath(home.file("lone")));
        const QString pdf = makePDF(home.file("lone/tax_return.pdf"));
        const QByteArray name = QFile::encodeName(pdf);
        // 0640 grants the group reading but not others, so losing the mode or falling back to a
        // usual default is noticed.
        QVERIFY(::chmod(name.constData(), 0640) == 0);
        const bool xattrs = ::setxattr(name.constData(), "user.corvane.tag", "keep", 4, 0) == 0;
        if (::getuid() == 0)
            QVERIFY(::chown(name.constData(), uid_t(-1), gid_t(4242)) == 0);
        // Passing false for exiftool is enough here, because a PDF is ready either way.
        QCOMPARE(write(MetadataPlanItem::plan({pdf}, false)), (MetadataWriter::Report{1, 0, 0, {}}));
        QCOMPARE(pdfInfo(pdf, "Title"), QStringLiteral("tax return"));
        struct stat info {};
        QVERIFY(::stat(name.constData(), &info) == 0);
        // The mask drops the file type bits and keeps the permission and set-id bits. The inode is
        // not compared, since a file renamed over the old one brings its own.
        QCOMPARE(int(info.st_mode & 07777), 0640);
        if (::getuid() == 0)
            QCOMPARE(int(info.st_gid), 4242);
        if (xattrs) {
            char value[8] = {};
            QCOMPARE(int(::getxattr(name.constData(), "user.corvane.tag", value, sizeof value)), 4);
        }
        QCOMPARE(leftovers(home.file("lone")), QStringList());
    }

    void titlesOnPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("file");
        for (const TestDrives::Kind drive : TestDrives::all()) {
            // One file for each way of writing: the PDF route, exiftool and the audio route. Every
            // kind of drive gets all three.
            for (const char* file : {"field_notes.pdf", "beach_day.jpg", "road_song.mp3"})
                QTest::addRow("%s %s", qPrintable(TestDrives::name(drive)), file) << drive << QString::fromUtf8(file);
        }
    }

    void titlesOnPluggedInDrives()
    {
        // FAT refuses modes, owners, links and space reservations; NTFS
        // through FUSE takes no reservation from a write-only file; on a full
        // drive the write fails and the file stays whole.
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, file);
        TempHome home;
        TestDrives drives(home.path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        const QString path = folder + QLatin1Char('/') + file;
        if (file.endsWith(QLatin1String(".pdf"))) {
            makePDF(path);
        } else if (file.endsWith(QLatin1String(".jpg"))) {
            QImage image(24, 16, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QVERIFY(image.save(path));
        } else {
            QVERIFY(run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.3", path}).succeeded());
        }
        const bool full = drive == TestDrives::Kind::full;
        // The drive is filled only now, because making the file needs room as well. The bytes to
        // compare with are taken after that, right before the write.
        if (full)
            QVERIFY(drives.fill());
        const QByteArray before = bytes(path);
        const auto items = MetadataPlanItem::plan({path}, MetadataWriter::locateExiftool().has_value());
        const MetadataWriter::Report report = write(items);
        // A full drive must count as one failure with a notice and no change to the file. Every
        // other drive must give one written title and an empty notice.
        QCOMPARE(report.written, full ? 0 : 1);
        QCOMPARE(report.failed, full ? 1 : 0);
        QCOMPARE(report.notice, full ? QStringLiteral("The drive is full.") : QString());
        if (full) {
            QCOMPARE(bytes(path), before);
        } else if (file.endsWith(QLatin1String(".pdf"))) {
            QCOMPARE(pdfInfo(path, "Title"), MetadataPlanItem::deriveTitle(path));
        } else {
            QCOMPARE(titleOf(path), MetadataPlanItem::deriveTitle(path));
        }
        QCOMPARE(leftovers(folder), QStringList());
    }

    void pdfTitleKeepsTheOtherInfoEntries()
    {
        TempHome home;
        QVERIFY(QDir().mkpath(home.file("docs")));
        const QString pdf = makePDF(home.file("docs/quarterly_report-v2.pdf"));
        QCOMPARE(pdfInfo(pdf, "Title"), QStringLiteral("Old title"));
        // Through a link: the link stays a link and the file behind it changes.
        QVERIFY(QFile::link(pdf, home.file("docs/link.pdf")));
        // The plan sees only the link's name, so the title "link" goes into the PDF behind it for
        // the moment.
        QCOMPARE(write(MetadataPlanItem::plan({home.file("docs/link.pdf")}, false)),
                 (MetadataWriter::Report{1, 0, 0, {}}));
        QVERIFY(QFileInfo(home.file("docs/link.pdf")).isSymLink());
        // Curly quotes and the long dash lie outside ASCII, so the title has to survive being
        // encoded into the PDF and printed again as UTF-8.
        QVERIFY(onWorker([pdf] { return MetadataWriter::writePDFTitle(pdf, QStringLiteral("Quarterly “report” — v2")); }));
        QCOMPARE(pdfInfo(pdf, "Title"), QStringLiteral("Quarterly “report” — v2"));
        QCOMPARE(pdfInfo(pdf, "Creator"), QStringLiteral("Corvane tests"));
        // QPdfWriter put this entry in when the file was made; it must come through both title
        // writes unchanged.
        QCOMPARE(pdfInfo(pdf, "Producer"), QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
        QCOMPARE(pdfInfo(pdf, "Pages"), QStringLiteral("1"));
        QCOMPARE(leftovers(home.file("docs")), QStringList());
    }

    void mixedListCountsOneOfEach()
    {
        TempHome home;
        QVERIFY(QDir().mkpath(home.file("mix")));
        const QString pdf = makePDF(home.file("mix/a.pdf"));
        const QString text = home.write("mix/notes.txt", "plain");
        const QString broken = home.write("mix/broken.jpg", "not a picture at all");
        // The picture is planned as writable because planning goes by its extension. Its content
        // is found out only at write time, so it ends up as failed, while the text file is
        // skipped.
        const auto items = MetadataPlanItem::plan({pdf, text, broken}, true);
        QCOMPARE(write(items), (MetadataWriter::Report{1, 1, 1, {}}));
        QCOMPARE(bytes(broken), QByteArray("not a picture at all")); // a failed write leaves the file as it was
        QCOMPARE(leftovers(home.file("mix")), QStringList());
        QCOMPARE(write({}), MetadataWriter::Report{});

        // The plan's verdict stands: exiftool is looked up at write time only
        // for the items it can write.
        QCOMPARE(write(MetadataPlanItem::plan({broken}, false)), (MetadataWriter::Report{0, 1, 0, {}}));
        // Both places to search now point at folders that were never made, so the lookup comes
        // back empty, as the check below confirms.
        YTDLPToolLocator::setFixedFoldersOverride(QStringList{home.file("nothing")});
        ManagedToolPaths::setBundledBinFolderOverride(home.file("no-bundle"));
        QVERIFY(!MetadataWriter::locateExiftool());
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(home.file("mix/ok.png")));
        // Planned as writable but without a tool at write time, the item counts as failed, not as
        // skipped.
        QCOMPARE(write(MetadataPlanItem::plan({home.file("mix/ok.png")}, true)),
                 (MetadataWriter::Report{0, 0, 1, {}}));
        // Without this, later tests in the same process would go on finding no exiftool.
        YTDLPToolLocator::setFixedFoldersOverride(std::nullopt);
        ManagedToolPaths::setBundledBinFolderOverride(std::nullopt);
    }

    void titlesWithoutTheirModulesSayWhy()
    {
        // The tag and PDF libraries live in modules: without them the files
        // fail, stay as they were, and the report carries each loader sentence once.
        TempHome home;
        QVERIFY(QDir().mkpath(home.file("a")));
        const QString song = home.file("a/road_song.mp3");
        QVERIFY(run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.3", song}).succeeded());
        const QByteArray before = bytes(song);
        const QString pdf = makePDF(home.file("a/b.pdf"));
        const QString pdf2 = makePDF(home.file("a/c.pdf"));
        const QByteArray pdfBefore = bytes(pdf);
        QTemporaryDir empty;
        os::ModuleLoader::setSearchFoldersForTesting({empty.path()});
        // A failing QCOMPARE returns from the test at once, so the restoring is left to a guard
        // that runs on every way out.
        const auto restore = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
        const auto items = MetadataPlanItem::plan({song, pdf, pdf2}, false);
        const MetadataWriter::Report report = write(items);
        QCOMPARE(report.written, 0);
        QCOMPARE(report.failed, 3);
        // Three files fail but only two sentences appear: the two PDFs share one. The sentences
        // follow the order of the files, song first.
        QCOMPARE(report.notice,
                 QString::fromUtf8("Writing titles of audio files isn’t available: its part of Corvane, "
                                   "“libcorvane-tag.so”, wasn’t found. Reinstalling Corvane puts it back. "
                                   "PDF editing isn’t available: its part of Corvane, "
                                   "“libcorvane-pdf.so”, wasn’t found. Reinstalling Corvane puts it back."));
        QCOMPARE(bytes(song), before);
        QCOMPARE(bytes(pdf), pdfBefore);
        QCOMPARE(leftovers(home.file("a")), QStringList());

        // An empty list brings back the usual folders. The same items must now be written, so an
        // earlier failure to load a module must not stick.
        os::ModuleLoader::setSearchFoldersForTesting({});
        QCOMPARE(write(items), (MetadataWriter::Report{3, 0, 0, {}}));
        QCOMPARE(titleOf(song), QStringLiteral("road song"));
    }

    void stateStagesFoldersOnceAndWritesOffTheGuiThread()
    {
        TempHome home;
        const QString f = home.file("f");
        // The comma runs mkpath first, so the folder exists by the time makePDF writes into it.
        const QString pdf = (QDir().mkpath(f), makePDF(f + "/a.pdf"));
        home.write("f/b.jpg", "x");
        home.write("f/.hidden.pdf", "h");
        home.write("f/sub/c.pdf", "c");
        FileMetadataState state;
        state.add({f}, true);
        QVERIFY(state.isAdding()); // the folder is read on a worker
        QTRY_VERIFY_WITH_TIMEOUT(!state.isAdding(), 30000);
        QStringList paths;
        for (const MetadataPlanItem& item : state.items())
            paths << item.path;
        // Adding a folder takes the visible files directly inside it: .hidden.pdf and sub/c.pdf
        // are not listed.
        QCOMPARE(paths, QStringList({f + "/a.pdf", f + "/b.jpg"}));
        state.add({f + "/a.pdf", home.file("ghost.png")}, false);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isAdding(), 30000);
        // a.pdf is already listed and is not added again, so two rows plus ghost.png make three.
        // ghost.png does not exist, but it is listed by its name and judged with the flag of this
        // second call.
        QCOMPARE(state.items().size(), 3);
        QCOMPARE(state.items().last().status, S::needsExiftool);
        QCOMPARE(state.writableCount(), 2);

        QSignalSpy writing(&state, &FileMetadataState::writingChanged);
        state.writeTitles(state.items());
        QVERIFY(state.isWriting());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isWriting(), 60000);
        // a.pdf written, b.jpg (not a real picture) failed, ghost.png skipped.
        QCOMPARE(state.report(), std::optional(MetadataWriter::Report{1, 1, 1, {}}));
        QCOMPARE(pdfInfo(pdf, "Title"), QStringLiteral("a"));
        QCOMPARE(state.items().size(), 3);
        // Even an add without any files drops the report of the last write.
        state.add({}, true);
        QVERIFY(!state.report());
        state.clear();
        QVERIFY(state.items().isEmpty());
    }

    void clearStopsAFolderStillBeingRead()
    {
        TempHome home;
        for (int i = 0; i < 50; ++i)
            home.write(QStringLiteral("many/%1.pdf").arg(i), "x");
        FileMetadataState state;
        state.add({home.file("many")}, true);
        QVERIFY(state.isAdding());
        state.clear();
        QVERIFY(!state.isAdding());
        // Waits until the pool is idle and then delivers what it posted, so a result that arrived
        // after clear() would have reached the list by now.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(state.items().isEmpty());
    }
};

// The class lives in a .cpp file, so its meta-object code is included after it.
QTEST_MAIN(FileTitlesTests)
#include "FileTitlesTests.moc"
