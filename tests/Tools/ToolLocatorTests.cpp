/*
 * Checks where a tool's program is looked for, what the error says when nothing is found, and
 * which PATH and locale a started tool gets. Before each test, the bundled folder, the fixed
 * folders and PATH are pointed into a temporary home, so the lookups find the copies a test puts
 * there and not those of the machine. These settings belong to the whole process, so they are
 * taken back after each test. The PATH and environment tests at the end hand their inputs over as
 * arguments.
 */
#include "Tools/ManagedTool.h"
#include "ToolFixtures.h"

#include "Tools/ManagedToolPaths.h"
#include "Tools/ToolInstaller.h"
#include "Tools/YTDLPToolLocator.h"

#include <QTest>

using ToolFixtures::copyProgram;

class ToolLocatorTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this before each test function and each data row, so no copied program carries
    // over from one case to the next.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_savedPath = qgetenv("PATH");
        // `which` must not find the machine's own copies.
        qputenv("PATH", QFile::encodeName(m_home->file(QStringLiteral("empty-path"))));
        m_bundled = m_home->path() + QStringLiteral("/prefix/lib/corvane/bin");
        ManagedToolPaths::setBundledBinFolderOverride(m_bundled);
        m_system = m_home->path() + QStringLiteral("/usr-bin");
        // Order matters here: the message test expects the folders to be listed in this sequence,
        // with m_system last.
        YTDLPToolLocator::setFixedFoldersOverride(QStringList{m_home->file(QStringLiteral("bin")),
                                                              m_home->file(QStringLiteral(".local/bin")), m_system});
    }
    // Runs even after a failed check, which returns early from the test function. That is why the
    // process-wide settings are restored here and not at the end of each test.
    void cleanup()
    {
        YTDLPToolLocator::setFixedFoldersOverride(std::nullopt);
        ManagedToolPaths::setBundledBinFolderOverride(std::nullopt);
        qputenv("PATH", m_savedPath);
        m_home.reset();
    }

    void defaultFoldersFollowHome()
    {
        // Drops the override from init so that the built-in list is compared. The two home entries
        // must come from the temporary home, not from the account running the test.
        YTDLPToolLocator::setFixedFoldersOverride(std::nullopt);
        const QString h = m_home->home();
        QCOMPARE(YTDLPToolLocator::fixedFolders(),
                 QStringList({h + "/bin", h + "/.local/bin", "/usr/local/bin", "/usr/bin"}));
        QCOMPARE(ManagedToolPaths::appBinFolder(), h + "/.local/share/Corvane/bin");
    }

    // Starts with copies in two places and removes the winner step by step, so each check shows
    // which folder comes next: the app's own, then the bundled one, then the fixed folders.
    void searchOrder()
    {
        const QString own = ManagedToolPaths::appBinFolder() + "/yt-dlp";
        const QString bundled = m_bundled + "/yt-dlp";
        const QString local = m_home->file(".local/bin/yt-dlp");
        copyProgram(local);
        copyProgram(bundled);
        QCOMPARE(YTDLPToolLocator::locate("yt-dlp").value(), bundled);
        // An own copy without execute permission is passed over.
        copyProgram(own, false);
        QCOMPARE(YTDLPToolLocator::locate("yt-dlp").value(), bundled);
        // Same file, now executable: the permission alone moves the answer from the bundled copy
        // to the own one.
        QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(YTDLPToolLocator::locate("yt-dlp").value(), own);
        QFile::remove(own);
        QFile::remove(bundled);
        QCOMPARE(YTDLPToolLocator::locate("yt-dlp").value(), local);
        // A folder of the tool's name is not a program.
        QFile::remove(local);
        // With the other copies gone, this folder is the sole entry called yt-dlp in the searched
        // places, so a lookup that tested mere existence would wrongly succeed.
        QDir().mkpath(m_system + "/yt-dlp");
        QVERIFY(!YTDLPToolLocator::locate("yt-dlp").has_value());
    }

    void whichIsTheLastResort()
    {
        // The folder empty-path is in PATH but not among the fixed folders, so this copy can be
        // found through `which` alone.
        const QString elsewhere = copyProgram(m_home->file("empty-path/rclone"));
        QCOMPARE(YTDLPToolLocator::locate("rclone").value(), elsewhere);
    }

    void notFoundListsEverySearchedPlace()
    {
        const auto result = YTDLPToolLocator::locate("ffprobe");
        QVERIFY(!result.has_value());
        const QString h = m_home->home();
        // %1 is the home and %2 the system folder; both are filled in by one arg call, so a
        // percent sign in the first path cannot be taken for a placeholder. The package advised
        // for ffprobe is ffmpeg, which contains it.
        const QString expected = QStringLiteral(
            "Missing dependency: ffprobe.\n\nSearched:\n"
            "• %1/bin/ffprobe\n• %1/.local/bin/ffprobe\n• %2/ffprobe\n• /usr/bin/which ffprobe\n\n"
            "Fix: Install via the package manager (sudo apt install ffmpeg) and restart the app. "
            "If running a sandboxed build, ensure the tool is in a standard location like /usr/bin.")
                                     .arg(h, m_system);
        QCOMPARE(result.error().message(), expected);
    }

    // The advice names only packages that exist; whisper-cli has none, so it
    // points to the app's own tool setup. Each tool's package and version
    // arguments come from the catalogue.
    void fixAdviceFollowsTheCatalogue()
    {
        const auto whisper = YTDLPToolLocator::locate("whisper-cli");
        QVERIFY(!whisper.has_value());
        const QString message = whisper.error().message();
        QVERIFY2(message.endsWith(QString::fromUtf8("Fix: Open Set Up Tools in Corvane to see how to get whisper-cli "
                                                    "(build whisper.cpp), then restart the app.")),
                 qPrintable(message));
        QVERIFY(!message.contains("apt install"));
        QCOMPARE(YTDLPToolLocator::packageName("exiftool"), std::optional<QString>("libimage-exiftool-perl"));
        QCOMPARE(YTDLPToolLocator::packageName("ffprobe"), std::optional<QString>("ffmpeg"));
        QCOMPARE(YTDLPToolLocator::packageName("whisper-cli"), std::nullopt);
        QCOMPARE(YTDLPToolLocator::packageName("curl"), std::optional<QString>("curl"));
        QCOMPARE(ManagedTool::withID("exiftool")->versionArguments, std::optional<QStringList>(QStringList{"-ver"}));
        QCOMPARE(ManagedTool::withID("whisper-model")->versionArguments, std::nullopt);
        QCOMPARE(ManagedTool::withID("yt-dlp")->checksum, ManagedTool::Checksum::listBeside);
        QCOMPARE(ManagedTool::withID("rclone")->checksum, ManagedTool::Checksum::rcloneRelease);
    }

    void mergedPath_data()
    {
        // The column type must match the one QFETCH asks for, so the rows spell out the optional.
        // An empty optional means that no PATH was inherited, unlike an empty string.
        QTest::addColumn<std::optional<QString>>("inherited");
        QTest::addColumn<QStringList>("front");
        QTest::addColumn<QString>("expected");
        // /T and /L are new and go in front; /usr/local/bin is already inherited, so it stays
        // second in the old part and is not added again.
        QTest::newRow("existing folder keeps its place")
            << std::optional<QString>("/usr/bin:/usr/local/bin") << QStringList{"/T", "/L", "/usr/local/bin"}
            << "/T:/L:/usr/bin:/usr/local/bin";
        QTest::newRow("no inherited path") << std::optional<QString>() << QStringList{"/T", "/L", "/usr/local/bin"}
                                           << "/T:/L:/usr/local/bin";
        // "a::b:a" splits into a, an empty part, b and a. Just the empty part goes, since a shell
        // would read it as the current folder.
        QTest::newRow("empty parts dropped, duplicates kept")
            << std::optional<QString>("a::b:a") << QStringList{"/T"} << "/T:a:b:a";
        // The standard folders step in when both inputs are empty; the row without an inherited
        // path shows that they are not added once front has entries.
        QTest::newRow("nothing at all") << std::optional<QString>() << QStringList{}
                                        << "/usr/bin:/bin:/usr/sbin:/sbin";
    }
    void mergedPath()
    {
        QFETCH(std::optional<QString>, inherited);
        QFETCH(QStringList, front);
        QFETCH(QString, expected);
        QCOMPARE(ToolInstaller::mergedPATH(inherited, front), expected);
    }

    void environmentLeadsWithToolFolders()
    {
        // Built by hand, so the variables of the machine running the test do not reach the result.
        QProcessEnvironment base;
        base.insert("PATH", "/usr/bin:/usr/local/bin");
        base.insert("LANG", "de_DE.UTF-8");
        base.insert("LC_ALL", "de_DE.UTF-8");
        base.insert("KEEP", "me");
        const QProcessEnvironment env = ToolInstaller::environment("/T", base);
        QCOMPARE(env.value("PATH"), "/T:" + m_home->file(".local/bin") + ":/usr/bin:/usr/local/bin");
        // Both variables are replaced because LC_ALL overrides LANG; with C, tools print
        // untranslated output. KEEP shows that unrelated variables pass through.
        QCOMPARE(env.value("LANG"), QString("C"));
        QCOMPARE(env.value("LC_ALL"), QString("C"));
        QCOMPARE(env.value("KEEP"), QString("me"));
    }

private:
    std::unique_ptr<TempHome> m_home;
    // Kept as raw bytes, so PATH goes back without a text conversion.
    QByteArray m_savedPath;
    QString m_bundled;
    QString m_system;
};

QTEST_GUILESS_MAIN(ToolLocatorTests)
#include "ToolLocatorTests.moc"
