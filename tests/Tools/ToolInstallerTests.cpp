/*
 * Runs the tool installer against a local test server and checks the rules it builds on: processor
 * words, download addresses, header checks and version dates. init() points the source settings at
 * the server, serveTool() packs a payload and publishes it with its checksums, and install() waits
 * in an event loop for the outcome; the test then inspects the disk. serveTool() has to come
 * before install(). The server and its routes last for the whole run, while the home and its
 * settings are new for each test. Failure cases also check that the earlier copy survives and no
 * working files remain.
 */
#include "TempHome.h"
#include "App/Format/QORFormat.h"
#include "ToolFixtures.h"
#include "TestHttpServer.h"

#include "OS/Paths.h"
#include "OS/UserDefaults.h"
#include "Tools/ManagedTool.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ModelsFolder.h"
#include "Tools/ToolInstaller.h"
#include "Tools/ToolSources.h"

#include <QCryptographicHash>
#include <QTimeZone>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ToolFixtures;

namespace {
using Kind = ToolInstaller::InstallError::Kind;

// A real program of this machine, padded to `size` bytes (trailing bytes do
// not stop it from running).
QByteArray elfProgram(qint64 size)
{
    QFile file(QStringLiteral("/bin/true"));
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    // Padding only adds: a program already larger than `size` comes back whole. Callers therefore
    // compare with the payload's own size, not with the size they asked for.
    if (bytes.size() < size)
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

QByteArray perlScript(qint64 size)
{
    // The padding is made of whole comment lines, so the script stays valid Perl. The result may
    // be longer than `size` by part of a line.
    QByteArray bytes = "#!/usr/bin/perl -w\nprint \"exiftool fixture\\n\";\n";
    while (bytes.size() < size)
        bytes.append("# padding line to reach the minimum size of the real script\n");
    return bytes;
}

// The catalogue record with a small minimum size, so fixtures stay small;
// the size rule itself has its own cases.
ManagedTool smallFixtureTool(const QString& id)
{
    // A copy, so the changed minimum doesn't reach the catalogue. The id must be a known one,
    // since the result is read without a check.
    ManagedTool tool = *ManagedTool::withID(id);
    tool.minBytes = 4096;
    return tool;
}

QByteArray sha256(const QByteArray& bytes)
{
    // Hex digits in lower case, the form used in the checksum lists served below.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Runs a packing program (zip, tar) in `folder` and returns the archive bytes.
QByteArray pack(const QString& folder, const QString& program, const QStringList& args, const QString& archive)
{
    QProcess process;
    // The names in `args` and `archive` are relative to this folder, so the archive holds no path
    // of the temporary home.
    process.setWorkingDirectory(folder);
    process.start(program, args);
    process.waitForFinished();
    QFile file(folder + QLatin1Char('/') + archive);
    file.open(QIODevice::ReadOnly);
    // If the packer didn't run or made no archive, this is empty, and the test fails later at the
    // install.
    return file.readAll();
}

QStringList temporaryItems()
{
    // Lists hidden entries and folders too, so any leftover whose name starts with "qor-" is seen.
    return QDir(os::Paths::temporary()).entryList({QStringLiteral("qor-*")}, QDir::AllEntries | QDir::Hidden);
}

QString failureText(const ToolInstaller::Result& result)
{
    // Reading error() from a result that holds a value is undefined, so success gives an empty
    // text here.
    return result ? QString() : result.error().message();
}

int modeOf(const QString& path)
{
    // Starts at zero, so a path that can't be read gives mode 0, which doesn't match an expected
    // mode such as 0755.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100755
    // becomes 0755.
    return int(info.st_mode & 07777);
}

} // namespace

class ToolInstallerTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // One server serves all tests. Routes set by one test are still there in the next, which
        // serveTool() has to allow for.
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->isListening());
    }
    void cleanupTestCase() { m_server.reset(); }

    void init()
    {
        m_home = std::make_unique<TempHome>();
        // An empty path gives the server's base address, which takes the place of each publisher's
        // host.
        const QString base = m_server->url(QString()).toString();
        auto& defaults = os::UserDefaults::standard();
        for (const char* key : {ToolSources::keyCodeHost, ToolSources::keyRcloneHost, ToolSources::keyFFmpegHost,
                                ToolSources::keyModelHost})
            defaults.set(QString::fromLatin1(key), base);
        m_work = m_home->path() + QStringLiteral("/fixtures");
        QDir().mkpath(m_work);
        // Tools are served for the processor the test runs on, since the header check refuses
        // programs of another one. value() needs a machine for which there is a processor word.
        m_arch = ToolInstaller::processorWord(ToolInstaller::machineName()).value();
    }
    void cleanup() { m_home.reset(); }

    void processorWord_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("word");
        QTest::newRow("x86_64") << "x86_64" << "amd64";
        QTest::newRow("aarch64") << "aarch64" << "arm64";
        QTest::newRow("arm64") << "arm64" << "arm64";
        // An empty word in the table stands for "no value": there are no downloads for this
        // machine.
        QTest::newRow("i686") << "i686" << QString();
        QTest::newRow("riscv64") << "riscv64" << QString();
    }
    void processorWord()
    {
        QFETCH(QString, machine);
        QFETCH(QString, word);
        QCOMPARE(ToolInstaller::processorWord(machine).value_or(QString()), word);
    }

    void downloadSources()
    {
        auto& defaults = os::UserDefaults::standard();
        // The host is given with a slash at its end, and the address below still has just one
        // slash before the file name.
        defaults.set(ToolSources::keyRcloneHost, QStringLiteral("https://downloads.example.org/"));
        QCOMPARE(ManagedTool::downloadURL("rclone", "amd64")->toString(),
                 QStringLiteral("https://downloads.example.org/rclone-current-linux-amd64.zip"));
        // No address can mean two things: the tool has no download source, or, as in the next
        // check, the processor word is unknown.
        QVERIFY(!ManagedTool::downloadURL("whisper-cli", "amd64"));
        QVERIFY(!ManagedTool::downloadURL("rclone", "i686"));
        // Programs are never fetched in the clear from another computer.
        defaults.set(ToolSources::keyRcloneHost, QStringLiteral("http://downloads.example.org"));
        QVERIFY(!ManagedTool::downloadURL("rclone", "amd64"));
        // The defaults are the publishers' own addresses.
        defaults.remove(ToolSources::keyCodeHost);
        defaults.remove(ToolSources::keyFFmpegHost);
        defaults.remove(ToolSources::keyModelHost);
        // This file name carries "aarch64" although the lookup is by "arm64", so the word can't be
        // put into every address as it is.
        QCOMPARE(ManagedTool::downloadURL("yt-dlp", "arm64")->toString(),
                 QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux_aarch64"));
        QCOMPARE(ManagedTool::downloadURL("ffprobe", "amd64")->toString(),
                 QStringLiteral("https://ffmpeg.martin-riedl.de/redirect/latest/linux/amd64/release/ffprobe.zip"));
        // A script runs on any processor, so its address doesn't name one.
        QCOMPARE(ManagedTool::downloadURL("exiftool", "amd64")->toString(),
                 QStringLiteral("https://github.com/exiftool/exiftool/archive/refs/heads/master.tar.gz"));
        QCOMPARE(ManagedTool::downloadURL("whisper-model", "amd64")->toString(),
                 QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin"));
    }

    void headerTest_data()
    {
        QTest::addColumn<int>("validation");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("minBytes");
        QTest::addColumn<bool>("accepted");
        // The enum goes through the table as an int, and headerTest() casts it back.
        const auto elf = int(ManagedTool::Validation::elf);
        const QByteArray program = elfProgram(4096);
        QByteArray otherMachine = program;
        // Bytes 18 and 19 of an ELF header name the machine, low byte first: 62 is x86-64 and 183
        // is AArch64. Taking the one that isn't the host's leaves a header that is wrong in this
        // field alone.
        otherMachine[18] = char(ManagedTool::hostElfMachine() == 62 ? 183 : 62);
        otherMachine[19] = 0;
        // The minimum is inclusive: a file of exactly that size passes, and the next row, which
        // asks for one byte more, fails.
        QTest::newRow("program of this machine") << elf << program << qint64(program.size()) << true;
        QTest::newRow("one byte short") << elf << program << qint64(program.size() + 1) << false;
        QTest::newRow("program of another machine") << elf << otherMachine << qint64(0) << false;
        // The zeros make the file long enough, so it is refused for its first bytes and not for
        // its length.
        QTest::newRow("mach-o program") << elf << QByteArray::fromHex("CFFAEDFE0C000001") + QByteArray(4096, 0)
                                        << qint64(0) << false;
        QTest::newRow("html page") << elf << QByteArray("<!DOCTYPE html><html><body>Not Found</body></html>")
                                   << qint64(0) << false;
        // Nineteen bytes end after byte 18, so the second half of the machine field at byte 19 is
        // missing.
        QTest::newRow("truncated elf header") << elf << program.left(19) << qint64(0) << false;
        const auto perl = int(ManagedTool::Validation::perlScript);
        QTest::newRow("env perl") << perl << QByteArray("#!/usr/bin/env perl\nuse strict;\n") << qint64(0) << true;
        // The first line has 10 bytes and the filler 60, so "perl" starts at byte 70, past the 64
        // bytes that are looked at.
        QTest::newRow("sh with perl after byte 64")
            << perl << QByteArray("#!/bin/sh\n") + QByteArray(60, '#') + "perl" << qint64(0) << false;
        // The 15 bytes of the first line and 48 spaces put the two-byte character at bytes 63 and
        // 64. A cut after 64 bytes splits it, and the script is refused although it names perl.
        QTest::newRow("character cut at byte 64")
            << perl << QByteArray("#!/usr/bin/perl") + QByteArray(48, ' ') + "\xC3\xA9" << qint64(0) << false;
        const auto ggml = int(ManagedTool::Validation::ggml);
        QTest::newRow("gguf model") << ggml << QByteArray("GGUF") + QByteArray(100, 0) << qint64(100) << true;
        // The magic number is stored low byte first, so the letters appear in reverse order in the
        // file.
        QTest::newRow("swapped ggml magic") << ggml << QByteArray("lmgg") + QByteArray(10, 0) << qint64(0) << true;
        QTest::newRow("html as model") << ggml << QByteArray("<html>") << qint64(0) << false;
    }
    void headerTest()
    {
        QFETCH(int, validation);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, minBytes);
        QFETCH(bool, accepted);
        QCOMPARE(ManagedTool::accepts(ManagedTool::Validation(validation), bytes, minBytes), accepted);
    }

    void releaseDate_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QDateTime>("date");
        // Dates are expected as midnight UTC, so the time zone of the machine has no effect.
        const auto utc = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), QTimeZone::utc()); };
        // The line break at the end, as a program prints it, must not spoil the last number.
        QTest::newRow("dated") << "2024.10.22\n" << utc(2024, 10, 22);
        QTest::newRow("build suffix ignored") << "2024.01.01.1" << utc(2024, 1, 1);
        // February 2023 has 28 days, so day 30 is two days past its end and becomes March 2.
        QTest::newRow("day past month end rolls over") << "2023.02.30" << utc(2023, 3, 2);
        // An invalid date stands for "no date". Qt treats invalid dates as equal, so the
        // comparison in releaseDate() works for these rows too.
        QTest::newRow("two pieces") << "2024.10" << QDateTime();
        QTest::newRow("year before 2000") << "1999.01.01" << QDateTime();
        // Unlike a day past the month's end, a month past 12 is refused and doesn't roll over.
        QTest::newRow("month 13") << "2024.13.01" << QDateTime();
        QTest::newRow("no dots") << "20241022" << QDateTime();
        QTest::newRow("not numbers") << "v1.68.2" << QDateTime();
    }
    void releaseDate()
    {
        QFETCH(QString, version);
        QFETCH(QDateTime, date);
        QCOMPARE(ToolInstaller::releaseDate(version).value_or(QDateTime()), date);
    }

    void installsEachPayloadKind_data()
    {
        QTest::addColumn<QString>("toolID");
        QTest::newRow("binary") << "yt-dlp";
        QTest::newRow("zip") << "ffmpeg";
        QTest::newRow("nested zip") << "rclone";
        QTest::newRow("exiftool tarball") << "exiftool";
    }
    void installsEachPayloadKind()
    {
        QFETCH(QString, toolID);
        const ManagedTool tool = smallFixtureTool(toolID);
        const QByteArray payload = toolID == "exiftool" ? perlScript(tool.minBytes) : elfProgram(tool.minBytes);
        serveTool(tool, payload);
        const QString bin = ManagedToolPaths::appBinFolder();
        // An older copy (and, for ExifTool, an older library) is replaced.
        writeFile(bin + "/" + toolID, "old copy");
        // Written for all tools, but only the ExifTool row expects it to be gone: that archive
        // brings a library of its own.
        writeFile(bin + "/lib/Old.pm", "old library");

        const auto result = install(tool);
        QVERIFY2(result.has_value(), qPrintable(failureText(result)));
        const QString installed = bin + "/" + toolID;
        // The whole content is compared, so the file must be the unpacked program and not the
        // archive around it.
        QCOMPARE(readFile(installed), payload);
        QCOMPARE(modeOf(installed), 0755);
        if (toolID == "exiftool") {
            QVERIFY(QFileInfo::exists(bin + "/lib/Image/ExifTool.pm"));
            QVERIFY(!QFileInfo::exists(bin + "/lib/Old.pm"));
        } else {
            // Running the program shows that it is whole and executable at its final place, which
            // equal bytes alone would not.
            QProcess run;
            run.start(installed, {});
            QVERIFY(run.waitForFinished());
            QCOMPARE(run.exitCode(), 0);
        }
        // Success must leave nothing behind either, neither in the temporary folder nor, as
        // checked next, beside the installed file.
        QCOMPARE(temporaryItems(), QStringList());
        QCOMPARE(QDir(bin).entryList({".qor-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    void failuresKeepThePreviousCopy_data()
    {
        QTest::addColumn<QString>("toolID");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        // One sentence covers a wrong kind of file, a file that is too small and a checksum that
        // doesn't match.
        const QString notReal = "The download doesn't look like the real tool — not installed.";
        QTest::newRow("404") << "yt-dlp" << "404" << "Download failed: HTTP 404";
        QTest::newRow("html page") << "ffmpeg" << "html" << notReal;
        QTest::newRow("too small") << "yt-dlp" << "small" << notReal;
        QTest::newRow("checksum mismatch") << "yt-dlp" << "checksum" << notReal;
        QTest::newRow("rclone checksum mismatch") << "rclone" << "checksum" << notReal;
        QTest::newRow("checksum list missing") << "yt-dlp" << "no-list"
                                               << "Download failed: couldn't get the published checksums (HTTP 404)";
        // The size in the message comes from the app's own formatter, so this row follows its
        // wording. The limit is 1 MiB, and the list served for this fault is larger than 2 MiB.
        QTest::newRow("checksum list too large")
            << "yt-dlp" << "huge-list"
            << "Download failed: couldn't get the published checksums (the list was larger than " + QORFormat::bytes(1 << 20)
                   + ")";
        QTest::newRow("zip without the tool") << "ffprobe" << "wrong-name" << "Couldn't unpack the download.";
        QTest::newRow("broken archive") << "ffmpeg" << "corrupt" << "Couldn't unpack the download.";
        QTest::newRow("tarball without lib") << "exiftool" << "no-lib" << "Couldn't unpack the download.";
    }
    void failuresKeepThePreviousCopy()
    {
        QFETCH(QString, toolID);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        ManagedTool tool = smallFixtureTool(toolID);
        QByteArray payload = toolID == "exiftool" ? perlScript(tool.minBytes) : elfProgram(tool.minBytes);
        // For a zip, the page is packed in place of the program. The archive and its checksum are
        // right, so only the check of the unpacked file can refuse it.
        if (fault == "html")
            payload = "<!DOCTYPE html><html><body>Rate limited</body></html>";
        else if (fault == "small")
            tool.minBytes = payload.size() + 1;
        // "html" and "small" mean nothing to serveTool(): these downloads are served as complete
        // ones, with matching checksums.
        serveTool(tool, payload, fault);

        const QString bin = ManagedToolPaths::appBinFolder();
        const QString previous = writeFile(bin + "/" + toolID, "working copy");
        // The library must outlast a failure too. It matters most for the ExifTool row, where a
        // success would have replaced it.
        writeFile(bin + "/lib/Keep.pm", "working library");
        const auto result = install(tool);
        // Has to come before error() is read, which is only defined for a failed result.
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().message(), message);
        QCOMPARE(readFile(previous), QByteArray("working copy"));
        QVERIFY(QFileInfo::exists(bin + "/lib/Keep.pm"));
        // A failed install has to clear up as a successful one does, at whichever step it stopped.
        QCOMPARE(temporaryItems(), QStringList());
        QCOMPARE(QDir(bin).entryList({".qor-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    void speechModelGoesToTheModelsFolder()
    {
        const ManagedTool tool = smallFixtureTool("whisper-model");
        // The 4 letters and the zeros add up to exactly the minimum size, the smallest model that
        // is accepted.
        const QByteArray payload = QByteArray("GGUF") + QByteArray(tool.minBytes - 4, '\0');
        serveTool(tool, payload);
        const QString chosen = m_home->path() + "/chosen-models";
        // Set before install(), which has to pick the destination from the setting in force.
        ModelsFolder::setCustom(chosen);
        const auto result = install(tool);
        QVERIFY2(result.has_value(), qPrintable(failureText(result)));
        const QString file = chosen + "/whisper/ggml-large-v3-turbo-q5_0.bin";
        QCOMPARE(QFileInfo(file).size(), tool.minBytes);
        // A model is data, so it doesn't get the executable mode that the programs get.
        QVERIFY(!QFileInfo(file).isExecutable());
    }

    // A large download, and what an archive unpacks to, go to private
    // working files beside their destination, never to the runtime folder,
    // which is memory-backed and small.
    void largeDownloadsGoToDiskBesideTheirDestination_data()
    {
        QTest::addColumn<QString>("toolID");
        QTest::newRow("speech model") << "whisper-model";
        QTest::newRow("zip") << "ffmpeg";
        QTest::newRow("nested zip") << "rclone";
        QTest::newRow("exiftool tarball") << "exiftool";
    }
    void largeDownloadsGoToDiskBesideTheirDestination()
    {
        QFETCH(QString, toolID);
        const QString small = m_home->path() + "/small-run";
        QVERIFY(QDir().mkpath(small));
        // Without root the mount isn't tried. Mode 0700 is what a runtime folder must have: access
        // for its owner only.
        if (::getuid() != 0 || QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", small}) != 0)
            QSKIP("needs to mount a small runtime folder (root)");
        auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", small}); });
        // From here on the runtime folder is the 1 MiB mount, so a working file of 3 MiB put there
        // would fail the install.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(small));

        ManagedTool tool = smallFixtureTool(toolID);
        tool.minBytes = 3 * 1024 * 1024; // three times what the runtime folder holds
        // Archives of padding are small; unpacked, they are not.
        const QByteArray payload = toolID == "whisper-model"  ? QByteArray("GGUF") + QByteArray(tool.minBytes - 4, '\0')
                                   : toolID == "exiftool" ? perlScript(tool.minBytes)
                                                          : elfProgram(tool.minBytes);
        serveTool(tool, payload);
        const auto result = install(tool);
        QVERIFY2(result.has_value(), qPrintable(failureText(result)));
        // The model goes to the models folder and the others to the app's program folder. The
        // working files are looked for in the same place, since they are made beside the
        // destination.
        const QString folder = toolID == "whisper-model" ? ModelsFolder::current() + "/whisper"
                                                         : ManagedToolPaths::appBinFolder();
        const QString installed = folder + "/" + tool.fileName();
        // Compared with the payload and not with the minimum, which the padded script can exceed
        // by part of a line.
        QCOMPARE(QFileInfo(installed).size(), qint64(payload.size()));
        QCOMPARE(QDir(folder).entryList({".qor-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // ExifTool's script and library change together or not at all: when the
    // old library can't be moved, the old script stays as well.
    void exiftoolScriptAndLibraryChangeTogether()
    {
        const ManagedTool tool = smallFixtureTool("exiftool");
        const QByteArray payload = perlScript(tool.minBytes);
        serveTool(tool, payload);
        const QString bin = ManagedToolPaths::appBinFolder();
        const QString script = writeFile(bin + "/exiftool", "working copy");
        const QString lib = bin + "/lib";
        QVERIFY(QDir().mkpath(lib));
        // A mount point can't be renamed, not even by root. This blocks the library's move, while
        // its parent folder stays writable for everything else.
        if (::getuid() != 0 || QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", lib}) != 0)
            QSKIP("needs to mount a folder that can't be renamed (root)");
        {
            // The inner block makes the unmount happen before the second half of the test, which
            // needs a library folder that can be moved.
            auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", lib}); });
            // Written after the mount, so the file is on the small file system and goes out of
            // sight with it.
            writeFile(lib + "/Keep.pm", "working library");
            const auto blocked = install(tool);
            QVERIFY(!blocked.has_value());
            QCOMPARE(readFile(script), QByteArray("working copy"));
            QVERIFY(QFileInfo::exists(lib + "/Keep.pm"));
            // A blocked install removes its staged copies too, not only its download.
            QCOMPARE(QDir(bin).entryList({".qor-*", ".exiftool-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        }
        // Checks again until the file is gone, which shows that the plain folder under the mount
        // is visible. Only then can the old library be written to it.
        QTRY_VERIFY(!QFileInfo::exists(lib + "/Keep.pm"));
        writeFile(lib + "/Old.pm", "old library");

        // Unblocked, the pair is replaced; a second install switches again
        // and leaves one staged copy.
        for (int round = 0; round < 2; ++round) {
            const auto result = install(tool);
            QVERIFY2(result.has_value(), qPrintable(failureText(result)));
            QCOMPARE(readFile(script), payload);
            QVERIFY(QFileInfo::exists(lib + "/Image/ExifTool.pm"));
            QVERIFY(!QFileInfo::exists(lib + "/Old.pm"));
            QCOMPARE(QDir(bin).entryList({".exiftool-*"}, QDir::AllEntries | QDir::Hidden).size(), 2); // current + one copy
            QCOMPARE(QDir(bin).entryList({".qor-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        }
    }

    void noSourceIsMisconfigured()
    {
        // The catalogue knows this tool but has no address for it, as downloadSources() shows. The
        // failure must still reach the callback, or install() would report a timeout of another
        // kind.
        const auto result = install(*ManagedTool::withID("whisper-cli"));
        QCOMPARE(result.error().kind, Kind::badURL);
        QCOMPARE(result.error().message(), QStringLiteral("The download source is misconfigured."));
    }

    void progressRisesToOne()
    {
        ManagedTool tool = *ManagedTool::withID("ffmpeg");
        tool.minBytes = 2000000; // large enough for several progress reports
        serveTool(tool, elfProgram(tool.minBytes));
        QList<double> reports;
        const auto result = install(tool, &reports);
        QVERIFY(result.has_value());
        QVERIFY(!reports.isEmpty());
        // The last report must be exactly 1, not merely close to it.
        QCOMPARE(reports.last(), 1.0);
        // Equal neighbours are allowed; only a step back fails.
        QVERIFY(std::is_sorted(reports.begin(), reports.end()));
    }

private:
    ToolInstaller::Result install(const ManagedTool& tool, QList<double>* reports = nullptr)
    {
        // Stays empty until the callback has run, which tells a timeout from a real outcome.
        std::optional<ToolInstaller::Result> outcome;
        QObject context;
        QEventLoop loop;
        // Ends the wait after 30 seconds if no outcome arrives. The timer call is tied to the
        // loop, so it can't fire into a loop that is gone.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        // `reports` may be null, when a test has no interest in progress; the values are then
        // dropped.
        ToolInstaller::install(
            tool, &context, [reports](double f) { if (reports) reports->append(f); },
            [&](const ToolInstaller::Result& r) {
                outcome = r;
                loop.quit();
            });
        // A quit() before this call has no effect. If the callback ran during the call above, the
        // loop would wait for the timer, and the outcome would still be returned.
        loop.exec();
        return outcome.value_or(std::unexpected(ToolInstaller::InstallError{Kind::platform, "timed out"}));
    }

    // Serves `payload` packed the way the publisher packs `tool`, with the
    // publisher's checksum list where there is one. `fault` spoils one part.
    void serveTool(const ManagedTool& tool, const QByteArray& payload, const QString& fault = {})
    {
        // The path comes from the same function that the address checks use, so the route follows
        // any change to the catalogue. The tool must have a source, since value() is read without
        // a check.
        const QUrl url = ManagedTool::downloadURL(tool.id, m_arch).value();
        const QString dir = m_work + "/" + tool.id;
        QDir().mkpath(dir);
        QByteArray body = payload;
        using P = ManagedTool::Payload;
        if (tool.payload == P::zip) {
            writeFile(dir + "/" + (fault == "wrong-name" ? "other" : tool.id), payload);
            // For "wrong-name" the archive is sound but holds the program under another name, so
            // unpacking works and the tool isn't found in it.
            body = pack(dir, "zip", {"-q", "out.zip", fault == "wrong-name" ? "other" : tool.id}, "out.zip");
            if (fault == "corrupt")
                body = body.left(body.size() / 2);
        } else if (tool.payload == P::nestedZip) {
            // The program is one folder down, and the folder name carries the version and
            // processor. The installer has to find it there, past the text file beside it.
            writeFile(dir + "/rclone-v1.68.2-linux-" + m_arch + "/rclone", payload);
            writeFile(dir + "/rclone-v1.68.2-linux-" + m_arch + "/README.txt", "read me");
            body = pack(dir, "zip", {"-q", "-r", "out.zip", "rclone-v1.68.2-linux-" + m_arch}, "out.zip");
        } else if (tool.payload == P::exiftoolTarball) {
            // The script and its library share one top folder. For "no-lib" the archive holds the
            // script alone, which must not count as a whole tool.
            writeFile(dir + "/exiftool-master/exiftool", payload);
            if (fault != "no-lib")
                writeFile(dir + "/exiftool-master/lib/Image/ExifTool.pm", "package Image::ExifTool;\n1;\n");
            body = pack(dir, "tar", {"-czf", "out.tar.gz", "exiftool-master"}, "out.tar.gz");
        }
        if (fault == "404") {
            // The checksum routes aren't set for this fault; the test expects the download's own
            // error.
            m_server->route(url.path(), TestHttpServer::Response::withStatus(404, "Not Found"));
            return;
        }
        m_server->route(url.path(), TestHttpServer::Response::ok(body));
        // The digest is of the bytes sent, so of the archive and not of the program in it. A
        // "corrupt" archive was cut before this, so its checksum matches and the failure must come
        // from unpacking.
        const QByteArray digest = fault == "checksum" ? sha256("something else") : sha256(body);
        // The list is beside the program: dropping the last piece of the path leaves its folder,
        // and the list's name is added to that.
        const QString list = url.path().section('/', 0, -2) + "/SHA2-256SUMS";
        // An earlier test may have left a list on this path, as the server outlives the tests. Not
        // setting a new one wouldn't be enough.
        if (tool.id == "yt-dlp" && fault == "no-list")
            m_server->removeRoute(list);
        if (tool.id == "yt-dlp" && fault == "huge-list") {
            // A list padded past any real one; the tool's line is at its end.
            m_server->route(list, TestHttpServer::Response::ok(QByteArray(2 << 20, '#') + "\n" + digest + "  "
                                                                   + url.fileName().toUtf8() + "\n",
                                                               "text/plain"));
        } else if (tool.id == "yt-dlp" && fault != "no-list") {
            // The first line is for another file and has another digest. An installer that took
            // the first digest, and not the one beside its own file name, would fail.
            m_server->route(list, TestHttpServer::Response::ok(
                                      sha256("other") + "  yt-dlp_macos\n" + digest + "  " + url.fileName().toUtf8() + "\n",
                                      "text/plain"));
        }
        if (tool.id == "rclone") {
            // The download's address says only "current", so the version has to be asked for
            // first; it names the folder of the checksum list.
            m_server->route("/version.txt", TestHttpServer::Response::ok("rclone v1.68.2\n", "text/plain"));
            // The list names the archive by its version, not as "current". It also starts with the
            // lines of a signed message, which must be passed over to reach the digest.
            m_server->route("/v1.68.2/SHA256SUMS",
                            TestHttpServer::Response::ok("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n\n" + digest +
                                                             "  rclone-v1.68.2-linux-" + m_arch.toUtf8() + ".zip\n",
                                                         "text/plain"));
        }
    }

    std::unique_ptr<TempHome> m_home;
    // Made once for the run and not in init(), unlike the home above, so the base address stays
    // the same for all tests.
    std::unique_ptr<TestHttpServer> m_server;
    // The folder for packing fixtures. It is inside the temporary home and goes away with it.
    QString m_work;
    // The processor word, used both for download addresses and for names inside the archives, so
    // the two always agree.
    QString m_arch;
};

QTEST_GUILESS_MAIN(ToolInstallerTests)
#include "ToolInstallerTests.moc"
