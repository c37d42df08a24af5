/*
 * Checks where speech models are kept, how they are moved between folders, how installed ones are
 * found, and in which order helper programs are looked up. init() gives each test a new temporary
 * home, so the tests can count on default settings and on folders that hold only what they write
 * themselves. Most cases write small files, call one static function and then look at the disk.
 * Cases that need a second volume, a mount or root rights skip themselves where these can't be
 * had.
 */
#include "ToolFixtures.h"
#include "TestDrives.h"

#include "FileTools/MetadataWriter.h"
#include "OS/UserDefaults.h"
#include "Speech/WhisperModel.h"
#include "Speech/WhisperService.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ModelsFolder.h"
#include "Tools/YTDLPToolLocator.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ToolFixtures;

namespace {
// Sorting makes a comparison independent of the order in which the files were listed.
QStringList names(const QStringList& paths)
{
    QStringList out;
    for (const QString& path : paths)
        out << QFileInfo(path).fileName();
    out.sort();
    return out;
}

} // namespace

class ModelsFolderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function, and again before each data row, so no row sees the files of
    // the one before.
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup()
    {
        // The overrides are set through static calls and would outlive the test that set them. Qt
        // runs cleanup() after a failed check too, so they end here even when a test returned
        // early.
        YTDLPToolLocator::setFixedFoldersOverride(std::nullopt);
        ManagedToolPaths::setBundledBinFolderOverride(std::nullopt);
        m_home.reset();
    }

    void currentFolder()
    {
        const QString def = m_home->home() + "/.local/share/Corvane/models";
        QCOMPARE(ModelsFolder::defaultURL(), def);
        QCOMPARE(ModelsFolder::current(), def);
        QVERIFY(!ModelsFolder::isCustom());
        // An empty stored string counts as no choice at all, so the default folder stays in force.
        os::UserDefaults::standard().set(ModelsFolder::keyRootDirectory, QString());
        QCOMPARE(ModelsFolder::current(), def);
        // The default path with a slash at its end is still the default: isCustom() doesn't
        // compare the raw strings.
        os::UserDefaults::standard().set(ModelsFolder::keyRootDirectory, def + "/");
        QVERIFY(!ModelsFolder::isCustom());
        // The path is stored in its cleaned form: "/a/../b/" becomes "/b", without the parent step
        // and the last slash.
        ModelsFolder::setCustom(m_home->path() + "/a/../b/");
        QCOMPARE(os::UserDefaults::standard().string(ModelsFolder::keyRootDirectory).value(), m_home->path() + "/b");
        QVERIFY(ModelsFolder::isCustom());
        // Going back to the default removes the key instead of storing an empty string.
        ModelsFolder::setCustom(std::nullopt);
        QVERIFY(!os::UserDefaults::standard().contains(ModelsFolder::keyRootDirectory));
    }

    void validation()
    {
        const QString file = writeFile(m_home->path() + "/file", "x");
        // validate() answers with the sentence to show, or with nothing when the folder can be
        // used.
        QCOMPARE(ModelsFolder::validate(m_home->path() + "/nowhere").value(), QString("That folder doesn't exist."));
        QCOMPARE(ModelsFolder::validate(file).value(), QString("That's a file, not a folder."));
        // Whether /proc/sys can be written depends on the user and the system, so access() decides
        // which answer is expected. value_or() turns "no complaint" into a word that can be
        // compared.
        QCOMPARE(ModelsFolder::validate(QStringLiteral("/proc/sys")).value_or("writable"),
                 ::access("/proc/sys", W_OK) == 0 ? QString("writable") : QString("That folder is read-only."));
        QVERIFY(!ModelsFolder::validate(m_home->path()));
        // A folder that is still to be made counts as writable. The next check shows the climb to
        // a folder that exists: from "/not/yet" it goes up two levels to the home's own path.
        QVERIFY(ModelsFolder::canWrite(m_home->path() + "/not/yet/made"));
        QCOMPARE(ModelsFolder::nearestExistingAncestor(m_home->path() + "/not/yet").value(), m_home->path());
        // The climb ends at "/" at the latest.
        QCOMPARE(ModelsFolder::nearestExistingAncestor("/definitely-not-here/x").value(), QString("/"));
        // The first path doesn't exist, yet it has a volume. /proc is a file system of its own, so
        // it differs from the home's.
        QVERIFY(ModelsFolder::isSameVolume(m_home->path() + "/x", m_home->home()));
        QVERIFY(!ModelsFolder::isSameVolume(m_home->path(), "/proc"));
    }

    void modelFilesAndMoves()
    {
        const QString from = m_home->path() + "/from";
        const QString to = m_home->path() + "/to";
        writeFile(from + "/a.bin", "model a");
        writeFile(from + "/b.BIN", "not a model name");
        writeFile(from + "/c.gguf", "other");
        writeFile(from + "/same.bin", "same size");
        writeFile(to + "/same.bin", "SAME SIZE");
        writeFile(from + "/cut.bin", "complete model");
        writeFile(to + "/cut.bin", "compl"); // what an interrupted copy leaves
        // The ending is matched by case: "b.BIN" is left out, and so is "c.gguf".
        QCOMPARE(names(ModelsFolder::modelFiles(from)), QStringList({"a.bin", "cut.bin", "same.bin"}));
        // "model a" has 7 bytes, "complete model" 14 and "same size" 9, so 30 in total.
        QCOMPARE(ModelsFolder::totalSize(ModelsFolder::modelFiles(from)), qint64(7 + 14 + 9));

        // Size tells a complete target from a cut one. "cut.bin" has 5 bytes in the target and 14
        // in the source, so it is replaced; "same.bin" has 9 in both and is left alone. With
        // "a.bin", that makes two moved files.
        QCOMPARE(ModelsFolder::moveModels(from, to).value(), 2);
        QCOMPARE(readFile(to + "/a.bin"), QByteArray("model a"));
        QCOMPARE(readFile(to + "/cut.bin"), QByteArray("complete model"));
        // A complete file of the same name stays, and so does the source copy.
        QCOMPARE(readFile(to + "/same.bin"), QByteArray("SAME SIZE"));
        QCOMPARE(names(ModelsFolder::modelFiles(from)), QStringList({"same.bin"}));
        QVERIFY(QFileInfo::exists(from + "/b.BIN"));

        // Nothing to move: no target folder is made.
        QCOMPARE(ModelsFolder::moveModels(m_home->path() + "/empty", m_home->path() + "/never").value(), 0);
        QVERIFY(!QFileInfo::exists(m_home->path() + "/never"));
    }

    void moveAcrossVolumesLeavesNoPartialModel()
    {
        const QString other = QStringLiteral("/dev/shm");
        // A rename can't cross file systems, so this case is only worth running when the two
        // folders are on different ones.
        if (!QFileInfo(other).isWritable() || ModelsFolder::isSameVolume(other, m_home->path()))
            QSKIP("no second writable volume here");
        QTemporaryDir target(other + "/corvane-models-XXXXXX");
        const QString from = m_home->path() + "/from";
        writeFile(from + "/ggml-base.bin", QByteArray(1 << 20, 'g'));
        // The "whisper" folder doesn't exist yet; the move has to make it.
        QCOMPARE(ModelsFolder::moveModels(from, target.path() + "/whisper").value(), 1);
        QCOMPARE(QFileInfo(target.path() + "/whisper/ggml-base.bin").size(), qint64(1 << 20));
        QVERIFY(!QFileInfo::exists(from + "/ggml-base.bin"));
        // Hidden files are listed too, so a working file left under a dotted name would fail this
        // check.
        QCOMPARE(QDir(target.path() + "/whisper").entryList(QDir::Files | QDir::Hidden), QStringList({"ggml-base.bin"}));
    }

    // A copy whose original can't be removed was not moved: the move stops
    // with a sentence instead of counting it.
    void aSourceThatCannotBeRemovedIsNotCountedAsMoved()
    {
        const QString source = m_home->path() + "/readonly";
        QVERIFY(QDir().mkpath(source));
        // The user is tested first, so mount isn't even started without root rights.
        if (::getuid() != 0 || QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", source}) != 0)
            QSKIP("needs to mount a small read-only file system (root)");
        // Made only after the mount worked, and run on every way out, including a failed check. It
        // has to come before cleanup(), which drops the home that holds the mount point.
        auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", source}); });
        writeFile(source + "/ggml-base.bin", QByteArray(1 << 16, 'g'));
        // The model must be written before this step. Root isn't stopped by permission bits, but a
        // read-only file system refuses removal even to root, while reading for the copy still
        // works.
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", source}), 0);

        const auto moved = ModelsFolder::moveModels(source, m_home->path() + "/to");
        QVERIFY(!moved);
        QVERIFY2(moved.error().contains(QString::fromUtf8("couldn't remove it from the old one")), qPrintable(moved.error()));
        QVERIFY(QFileInfo::exists(source + "/ggml-base.bin"));
    }

    // A drive that fills up midway: the reason is named, the model stays
    // whole where it was and no partial copy is left.
    void aFullDriveNamesTheReason()
    {
        const QString small = m_home->path() + "/small";
        QVERIFY(QDir().mkpath(small));
        if (::getuid() != 0 || QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", small}) != 0)
            QSKIP("needs to mount a small file system (root)");
        auto unmount = qScopeGuard([&] { QProcess::execute("umount", {"-l", small}); });
        const QString from = m_home->path() + "/from";
        // Three MiB go to a drive of one MiB, so the copy has to break off partway.
        writeFile(from + "/ggml-base.bin", QByteArray(3 << 20, 'g'));
        const auto moved = ModelsFolder::moveModels(from, small + "/whisper");
        QVERIFY(!moved);
        QCOMPARE(moved.error(),
                 QString::fromUtf8("Couldn't copy “ggml-base.bin” to the new folder: The drive is full"));
        QCOMPARE(QFileInfo(from + "/ggml-base.bin").size(), qint64(3 << 20));
        // The list is empty whether the new folder was made or not; what counts is that no file,
        // hidden or not, is in it.
        QCOMPARE(QDir(small + "/whisper").entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void movesOntoPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::newRow("FAT") << TestDrives::Kind::fat;
        QTest::newRow("NTFS") << TestDrives::Kind::ntfs;
    }

    void movesOntoPluggedInDrives()
    {
        // No hard links, modes or exclusive renames there: the models still
        // arrive whole, and nothing else is left in the folder.
        QFETCH(TestDrives::Kind, drive);
        TestDrives drives(m_home->path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString from = m_home->path() + "/from";
        writeFile(from + "/ggml-base.bin", QByteArray(1 << 20, 'g'));
        writeFile(from + "/ggml-tiny.en.bin", QByteArray(1 << 16, 't'));
        const QString to = drives.path(drive) + "/whisper";
        // A failed move shows up as -1, which can't be a count, and the comparison then reports
        // it.
        QCOMPARE(ModelsFolder::moveModels(from, to).value_or(-1), 2);
        QCOMPARE(QFileInfo(to + "/ggml-base.bin").size(), qint64(1 << 20));
        QCOMPARE(QFileInfo(to + "/ggml-tiny.en.bin").size(), qint64(1 << 16));
        QStringList names = QDir(to).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        // The extra parentheses keep the macro from taking the comma inside the braces as the
        // start of another argument.
        QCOMPARE(names, (QStringList{"ggml-base.bin", "ggml-tiny.en.bin"}));
    }

    void installedModels()
    {
        QVERIFY(WhisperModel::installed().isEmpty());
        const QStringList folders = WhisperModel::searchFolders();
        QCOMPARE(folders.size(), 7);
        // The order of this list matters: the "whisper" folder comes before the models folder
        // itself.
        QCOMPARE(folders[0], ModelsFolder::defaultURL() + "/whisper");
        QCOMPARE(folders[1], ModelsFolder::defaultURL());
        const QString early = writeFile(folders[0] + "/ggml-small.bin", "GGUF");
        // The same model name in a later folder, which must not give a second entry.
        writeFile(folders[3] + "/ggml-small.bin", "GGUF");
        const QString base = writeFile(folders[2] + "/ggml-base.bin", "GGUF");
        const auto found = WhisperModel::installed();
        QCOMPARE(found.size(), 2);
        // "base" comes first although its folder is searched after the one with "small", so the
        // result isn't in folder order.
        QCOMPARE(found[0].first.id, QString("base"));
        QCOMPARE(found[0].second, base);
        QCOMPARE(found[1].second, early); // the earlier folder wins
    }

    void migration()
    {
        // Models left directly in the default folder go to its "whisper" folder.
        QString leftOver = writeFile(ModelsFolder::defaultURL() + "/ggml-base.bin", "GGUF");
        QVERIFY(WhisperModel::migrateModelsFolderIfNeeded(ModelsFolder::current()));
        QVERIFY(!QFileInfo::exists(leftOver));
        QVERIFY(QFileInfo::exists(ModelsFolder::defaultURL() + "/whisper/ggml-base.bin"));
        leftOver = writeFile(ModelsFolder::defaultURL() + "/ggml-base.bin", "GGUF");
        // The same leftover is now expected in the chosen folder's "whisper" folder, not in the
        // default one.
        ModelsFolder::setCustom(m_home->path() + "/chosen");
        QVERIFY(WhisperModel::migrateModelsFolderIfNeeded(ModelsFolder::current()));
        QVERIFY(!QFileInfo::exists(leftOver));
        QVERIFY(QFileInfo::exists(m_home->path() + "/chosen/whisper/ggml-base.bin"));
        // Another volume: the file stays and is still found.
        if (!QFileInfo("/dev/shm").isWritable() || ModelsFolder::isSameVolume("/dev/shm", m_home->path()))
            return;
        // Declared before the setting that points to it, and removed with its contents when the
        // test ends.
        QTemporaryDir elsewhere("/dev/shm/corvane-models-XXXXXX");
        ModelsFolder::setCustom(elsewhere.path());
        const QString stays = writeFile(ModelsFolder::defaultURL() + "/ggml-small.bin", "GGUF");
        // The answer is true here as well, although the file isn't moved.
        QVERIFY(WhisperModel::migrateModelsFolderIfNeeded(ModelsFolder::current()));
        QVERIFY(QFileInfo::exists(stays));
        QCOMPARE(WhisperModel::installed().last().second, stays);
    }

    void programLookups()
    {
        const QString sys = m_home->path() + "/sys";
        // Fixing the folders keeps the machine's own copies from being found in the usual places.
        // Their order matters for the checks below.
        YTDLPToolLocator::setFixedFoldersOverride(QStringList{m_home->file(".local/bin"), sys});
        ManagedToolPaths::setBundledBinFolderOverride(m_home->path() + "/no-bundle");
        QVERIFY(!WhisperService::whisperExecutableURL());
        QVERIFY(!MetadataWriter::locateExiftool());
        // Under this name the program is found only as long as no "whisper-cli" is there.
        const QString oldName = copyProgram(m_home->file(".local/bin/whisper-cpp"));
        QCOMPARE(WhisperService::whisperExecutableURL().value(), oldName);
        // The name counts before the folder: "whisper-cli" wins although it is in the second
        // folder and "whisper-cpp" in the first.
        const QString cli = copyProgram(sys + "/whisper-cli");
        QCOMPARE(WhisperService::whisperExecutableURL().value(), cli);
        const QString exif = copyProgram(sys + "/exiftool");
        QCOMPARE(MetadataWriter::locateExiftool().value(), exif);
        // A copy in the app's own folder goes before one in the fixed folders.
        const QString own = copyProgram(ManagedToolPaths::appBinFolder() + "/exiftool");
        QCOMPARE(MetadataWriter::locateExiftool().value(), own);
        // whisper-cli elsewhere on the search path is not looked for.
        YTDLPToolLocator::setFixedFoldersOverride(QStringList{m_home->path() + "/none"});
        QVERIFY(!WhisperService::whisperExecutableURL());
    }

private:
    // Held by pointer so that it can be destroyed and made anew around each test.
    std::unique_ptr<TempHome> m_home;
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(ModelsFolderTests)
#include "ModelsFolderTests.moc"
