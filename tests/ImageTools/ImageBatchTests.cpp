#include "App/CapabilityStateStore.h"
#include "ImageFixtures.h"
#include "ImageTools/ImageBatch.h"
#include "OS/ModuleLoader.h"
#include "TestDrives.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ImageFixtures;

namespace {
constexpr int kWait = 60000;

// Adds and waits until the batch has taken the files.
int addAndWait(ImageBatch& batch, const QStringList& paths)
{
    QSignalSpy spy(&batch, &ImageBatch::added);
    batch.add(paths);
    if (!spy.wait(kWait))
        return -1;
    return spy.first().first().toInt();
}

ImageExportReport exportAndWait(ImageBatch& batch, const QString& folder)
{
    QSignalSpy spy(&batch, &ImageBatch::reportChanged);
    batch.exportTo(folder);
    if (!spy.wait(kWait))
        qWarning("export did not finish");
    return batch.lastReport().value_or(ImageExportReport{});
}
} // namespace

class ImageBatchTests : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString png(const QString& name, int w = 40, int h = 30) { return save(gradient(w, h), path(name)); }

private Q_SLOTS:
    void theStoreKeepsOneBatch()
    {
        CapabilityStateStore store;
        auto a = ImageBatch::lookup(store);
        auto b = ImageBatch::lookup(store);
        QCOMPARE(a.get(), b.get());
        QVERIFY(store.contains(QStringLiteral("image-utilities.batch")));
    }

    void addingKeepsOneItemPerFileAndSkipsWhatIsNotAnImage()
    {
        ImageBatch batch;
        const QString a = png(QStringLiteral("add/a.png"));
        const QString b = png(QStringLiteral("add/b.png"));
        const QString folder = path(QStringLiteral("add"));
        QCOMPARE(addAndWait(batch, {a, a, b}), 2);
        QCOMPARE(batch.items().size(), 2);
        QCOMPARE(batch.selectedID(), std::optional<QUuid>(batch.items().first().id));
        QCOMPARE(batch.items().first().loaded.path, a);

        QCOMPARE(addAndWait(batch, {a, folder + QStringLiteral("/../add/./b.png")}), 0);
        QFile text(path(QStringLiteral("add/notes.txt")));
        text.open(QIODevice::WriteOnly);
        text.write("words");
        text.close();
        QCOMPARE(addAndWait(batch, {text.fileName(), folder}), 0);
        QCOMPARE(batch.items().size(), 2);
        // Files not added are named, each with its reason.
        const QByteArray photo = readAll(save(gradient(120, 90), path(QStringLiteral("add/whole.jpg")), "JPEG"));
        QFile cut(path(QStringLiteral("add/cut.jpg")));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(photo.left(photo.size() / 2));
        cut.close();
        QCOMPARE(addAndWait(batch, {cut.fileName(), text.fileName()}), 0);
        QCOMPARE(batch.notice().value_or(QString()),
                 QStringLiteral("\u201ccut.jpg\u201d is incomplete: the file ends before its picture does, so it was "
                                "not added. \u201cnotes.txt\u201d isn\u2019t an image this tool can read, so it was "
                                "not added."));
        QCOMPARE(batch.items().size(), 2);
        QCOMPARE(addAndWait(batch, {path(QStringLiteral("add/whole.jpg"))}), 1);
        QVERIFY(!batch.notice());
        batch.remove(batch.items().last().id);

        // A later add keeps the selection.
        batch.setSelectedID(batch.items().last().id);
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("add/c.png"))}), 1);
        QCOMPARE(batch.selectedID(), std::optional<QUuid>(batch.items()[1].id));
        QCOMPARE(batch.firstFileName(), QStringLiteral("a.png"));
    }

    void removingMovesTheSelectionAndClearsTheEstimateOnlyAtTheEnd()
    {
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("rm/a.png")), png(QStringLiteral("rm/b.png"))}), 2);
        QTRY_VERIFY_WITH_TIMEOUT(batch.estimatedBytes().has_value(), kWait);
        const auto first = batch.items()[0].id;
        const auto second = batch.items()[1].id;
        QVERIFY(!batch.previewImage(batch.items()[0], ImageBatch::previewBound).isNull());
        batch.remove(first);
        QCOMPARE(batch.selectedID(), std::optional<QUuid>(second));
        QVERIFY(batch.estimatedBytes().has_value());
        batch.remove(second);
        QVERIFY(!batch.selectedID());
        QVERIFY(!batch.estimatedBytes());
        QVERIFY(!batch.selectedItem());
        QCOMPARE(batch.firstFileName(), QStringLiteral("Untitled"));
    }

    void oneEstimatePerBurstOfOptionChanges()
    {
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("est/a.png"), 300, 200)}), 1);
        QTRY_COMPARE_WITH_TIMEOUT(batch.estimatesStarted(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(batch.estimatedBytes().has_value(), kWait);

        QSignalSpy estimates(&batch, &ImageBatch::estimateChanged);
        ImageTransformOptions options = batch.options();
        for (int w = 100; w <= 140; w += 10) {
            options.resize = ResizeMode::exactWidth(w);
            batch.setOptions(options);
        }
        options.format = OutputFormat::jpeg;
        batch.setOptions(options);
        QVERIFY(estimates.wait(kWait));
        QCOMPARE(batch.estimatesStarted(), 2);
        // The estimate is the size of what Export would write.
        auto bytes = batch.items().first().loaded.encoded(batch.options());
        QCOMPARE(batch.estimatedBytes(), std::optional<qint64>(bytes->size()));
    }

    void previewsAreDrawnOncePerTurn()
    {
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("pv/a.png"), 2000, 1000)}), 1);
        const auto item = *batch.selectedItem();
        QCOMPARE(batch.displayBase(item, ImageBatch::previewBound).size(), QSize(1400, 700));
        auto options = batch.options();
        options.rotation = 90;
        batch.setOptions(options);
        QCOMPARE(batch.previewImage(item, ImageBatch::previewBound).size(), QSize(700, 1400));
        options.resize = ResizeMode::percentage(10);
        options.format = OutputFormat::png;
        batch.setOptions(options);
        QCOMPARE(batch.previewImage(item, ImageBatch::previewBound).size(), QSize(700, 1400));
        QCOMPARE(batch.previewDrawCount(), 1);
    }

    void previewRows()
    {
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("rows/photo.PNG"), 4000, 3000)}), 1);
        auto rows = batch.previewRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].name, QStringLiteral("photo.PNG"));
        QCOMPARE(rows[0].outputName, QStringLiteral("photo.png"));
        QVERIFY(!rows[0].willChange);
        auto options = batch.options();
        options.resize = ResizeMode::fitWithin(8000, 8000); // changes nothing, still counts as a change
        batch.setOptions(options);
        rows = batch.previewRows();
        QVERIFY(rows[0].willChange);
        QCOMPARE(rows[0].targetDimensions, (ImageDimensions{4000, 3000}));
    }

    void exportFitsLandscapeAndRotatedPhotos()
    {
        ImageBatch batch;
        QImage big(4000, 3000, QImage::Format_RGB32);
        big.fill(QColor(30, 90, 160));
        const QString source = save(big, path(QStringLiteral("fit/big.jpg")), "JPEG", 80);
        QCOMPARE(addAndWait(batch, {source}), 1);
        auto options = batch.options();
        options.resize = ResizeMode::fitWithin(1920, 1080);
        batch.setOptions(options);
        QVERIFY(QDir().mkpath(path(QStringLiteral("fit/out1"))));
        auto report = exportAndWait(batch, path(QStringLiteral("fit/out1")));
        QCOMPARE(report.exported.size(), 1);
        QCOMPARE(QImage(path(QStringLiteral("fit/out1/big.jpg"))).size(), QSize(1440, 1080));

        options.rotation = 90;
        batch.setOptions(options);
        QVERIFY(QDir().mkpath(path(QStringLiteral("fit/out2"))));
        report = exportAndWait(batch, path(QStringLiteral("fit/out2")));
        QCOMPARE(report.exported.size(), 1);
        QCOMPARE(QImage(path(QStringLiteral("fit/out2/big.jpg"))).size(), QSize(810, 1080));
    }

    void theBatchStaysWithinItsMemory()
    {
        ImageBatch batch;
        const QStringList files = {png(QStringLiteral("mem/a.png")), png(QStringLiteral("mem/b.png")),
                                   png(QStringLiteral("mem/c.png"))};
        const qint64 one = 40 * 30 * 4; // each decodes to 40 × 30 four-byte pixels
        batch.setBudgetForTesting(ImageBatch::maximumDecodedBytes - 2 * one - 10);
        QCOMPARE(addAndWait(batch, files), 2);
        QCOMPARE(batch.items().size(), 2);
        QVERIFY2(batch.notice().value_or(QString()).startsWith(QStringLiteral("1 image was not added: the batch holds up to ")),
                 qPrintable(batch.notice().value_or(QString())));

        // Room made by removing one: the file left out comes in, and the notice goes.
        QString missing;
        for (const QString& file : files) {
            if (std::none_of(batch.items().begin(), batch.items().end(),
                             [&](const ImageBatchItem& item) { return item.loaded.path == file; }))
                missing = file;
        }
        batch.remove(batch.items().first().id);
        QCOMPARE(addAndWait(batch, {missing}), 1);
        QVERIFY(!batch.notice());
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("mem/d.png"))}), 0);
        QVERIFY(batch.notice().has_value());
        batch.clear();
        QVERIFY(!batch.notice());
        QCOMPARE(addAndWait(batch, files), 3);
    }

    void exportedFilesFollowTheUmask()
    {
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("mask/photo.png"))}), 1);
        const QString out = path(QStringLiteral("mask/out"));
        QDir().mkpath(out);
        auto options = batch.options();
        options.format = OutputFormat::jpeg;
        batch.setOptions(options);
        const mode_t previous = ::umask(027);
        const auto report = exportAndWait(batch, out);
        ::umask(previous);
        QCOMPARE(report.exported.size(), 1);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(out + QStringLiteral("/photo.jpg")).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0640));
    }

    void exportNeverReplacesAFile()
    {
        ImageBatch batch;
        const QString a = png(QStringLiteral("ex/src1/photo.jpg"));
        const QString b = png(QStringLiteral("ex/src2/photo.png"));
        const QString c = png(QStringLiteral("ex/src1/taken.png"));
        QCOMPARE(addAndWait(batch, {a, b, c}), 3);
        const QString out = path(QStringLiteral("ex/out"));
        QDir().mkpath(out);
        const QByteArray existing = "not an image, and it must stay exactly so";
        QFile taken(out + QStringLiteral("/taken.png"));
        taken.open(QIODevice::WriteOnly);
        taken.write(existing);
        taken.close();

        auto options = batch.options();
        options.format = OutputFormat::png;
        batch.setOptions(options);
        const auto report = exportAndWait(batch, out);
        QCOMPARE(report.exported.size(), 1);
        QCOMPARE(report.exported[0].from, a);
        QCOMPARE(report.exported[0].to, out + QStringLiteral("/photo.png"));
        QCOMPARE(report.skipped.size(), 2);
        QCOMPARE(report.skipped[0].url, b);
        QCOMPARE(report.skipped[0].reason, QStringLiteral("“photo.png” is already there."));
        QCOMPARE(report.skipped[1].reason, QStringLiteral("“taken.png” is already there."));
        QCOMPARE(report.skipped[1].url, c);
        QCOMPARE(readAll(out + QStringLiteral("/taken.png")), existing);
        QVERIFY(report.failed.isEmpty());
        QCOMPARE(batch.lastReport(), std::optional<ImageExportReport>(report));
        // No temporary files are left behind.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void keepIntoTheSourceFolder()
    {
        ImageBatch batch;
        const QString named = png(QStringLiteral("same/shot.png"));
        QFile::copy(png(QStringLiteral("same-src/bare.png")), path(QStringLiteral("same/bare")));
        QCOMPARE(addAndWait(batch, {named, path(QStringLiteral("same/bare"))}), 2);
        const auto report = exportAndWait(batch, path(QStringLiteral("same")));
        QCOMPARE(report.skipped.size(), 1);
        QCOMPARE(report.exported.size(), 1);
        QCOMPARE(report.exported[0].to, path(QStringLiteral("same/bare.png")));
        QVERIFY(readAll(path(QStringLiteral("same/bare.png"))).startsWith("\x89PNG"));
    }

    void exportOntoPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("outcome"); // the name written, or why not
        using D = TestDrives::Kind;
        QTest::newRow("FAT colon") << D::fat << "at 10:30.png" << "at 10_30.png";
        // The file already there is named, with why its name counts as the same.
        const QString twin = QStringLiteral("“shot.png” is already there, and this drive counts names that differ "
                                            "only in letter case as the same name.");
        QTest::newRow("FAT case twin") << D::fat << "Shot.png" << twin;
        // NTFS is formatted for Windows: Windows' rules, though ntfs-3g would take more.
        QTest::newRow("NTFS colon") << D::ntfs << "at 10:30.png" << "at 10_30.png";
        QTest::newRow("NTFS case twin") << D::ntfs << "Shot.png" << twin;
        QTest::newRow("NTFS device name") << D::ntfs << "con.png" << "con_.png";
        QTest::newRow("full") << D::full << "at 10:30.png" << "The drive is full.";
    }

    void exportOntoPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, source);
        QFETCH(QString, outcome);
        TestDrives drives(m_dir.path() + QStringLiteral("/drives-") + QTest::currentDataTag());
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        QFile mine(folder + QStringLiteral("/shot.png"));
        QVERIFY(mine.open(QIODevice::NewOnly));
        QVERIFY(mine.write("mine") == 4);
        mine.close();
        if (drive == TestDrives::Kind::full)
            QVERIFY(drives.fill());
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("drive-src/") + source)}), 1);
        const auto report = exportAndWait(batch, folder);
        QStringList expected{QStringLiteral("shot.png")};
        if (outcome.endsWith(QLatin1String(".png"))) {
            QCOMPARE(report.exported.size(), 1);
            QCOMPARE(report.exported[0].to, folder + QLatin1Char('/') + outcome);
            QVERIFY(readAll(report.exported[0].to).startsWith("\x89PNG"));
            expected << outcome;
        } else {
            QCOMPARE(report.skipped.size() + report.failed.size(), 1);
            QCOMPARE(report.skipped.isEmpty() ? report.failed[0].reason : report.skipped[0].reason, outcome);
        }
        if (drive == TestDrives::Kind::full)
            expected << QStringLiteral(".filler");
        expected.sort();
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        QCOMPARE(names, expected);
        QCOMPARE(readAll(folder + QStringLiteral("/shot.png")), QByteArray("mine"));
    }

    void exportIntoAFolderThatCannotTakeFilesFails()
    {
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("ro/a.png")), png(QStringLiteral("ro/b.png"))}), 2);
        auto options = batch.options();
        options.format = OutputFormat::jpeg;
        batch.setOptions(options);
        auto report = exportAndWait(batch, path(QStringLiteral("ro/missing")));
        QCOMPARE(report.failed.size(), 2);
        QCOMPARE(report.failed[0].reason, QStringLiteral("encodeFailed"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("ro/missing"))));

        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        const QString locked = path(QStringLiteral("ro/locked"));
        QDir().mkpath(locked);
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        report = exportAndWait(batch, locked);
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(report.failed.size(), 2);
        QCOMPARE(report.failed[1].reason, QStringLiteral("encodeFailed"));
    }

    void singleImageWrites()
    {
        ImageBatch batch;
        const QString jpg = save(gradient(30, 20), path(QStringLiteral("one/photo.jpg")), "JPEG");
        const QString other = png(QStringLiteral("one/other.png"));
        QCOMPARE(addAndWait(batch, {jpg, other}), 2);
        QVERIFY(!batch.saveAs(path(QStringLiteral("one/copy.png"))));
        QVERIFY(!batch.overwriteInPlace());
        QVERIFY(!batch.lastReport());
        batch.remove(batch.items()[1].id);

        auto options = batch.options();
        options.format = OutputFormat::png;
        batch.setOptions(options);
        QSignalSpy spy(&batch, &ImageBatch::reportChanged);
        QVERIFY(batch.overwriteInPlace());
        QVERIFY(spy.wait(kWait));
        QCOMPARE(batch.lastReport()->exported.size(), 1);
        QVERIFY(readAll(jpg).startsWith("\x89PNG"));

        QVERIFY(batch.saveAs(path(QStringLiteral("one/nested/copy.tiff"))));
        QVERIFY(spy.wait(kWait));
        QCOMPARE(batch.lastReport()->exported.value(0).to, path(QStringLiteral("one/nested/copy.tiff")));
    }

    void singleImageSaveOntoPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal"); // empty when the save lands under `name`
        using D = TestDrives::Kind;
        QTest::newRow("FAT") << D::fat << "copy.png" << "";
        QTest::newRow("FAT colon") << D::fat << "at 10:30.png" << "This drive can't hold names with ':'.";
        QTest::newRow("NTFS colon") << D::ntfs << "at 10:30.png" << "This drive can't hold names with ':'.";
        QTest::newRow("full") << D::full << "copy.png" << "The drive is full.";
    }

    void singleImageSaveOntoPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        TestDrives drives(m_dir.path() + QStringLiteral("/single-drives-") + QTest::currentDataTag());
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        if (drive == TestDrives::Kind::full)
            QVERIFY(drives.fill());
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {png(QStringLiteral("single-drive-src/shot.png"))}), 1);
        QSignalSpy spy(&batch, &ImageBatch::reportChanged);
        QVERIFY(batch.saveAs(folder + QLatin1Char('/') + name));
        QVERIFY(spy.wait(kWait));
        const auto report = *batch.lastReport();
        QStringList expected;
        if (refusal.isEmpty()) {
            QCOMPARE(report.exported.size(), 1);
            QVERIFY(readAll(folder + QLatin1Char('/') + name).startsWith("\x89PNG"));
            expected << name;
        } else {
            QCOMPARE(report.failed.size(), 1);
            QCOMPARE(report.failed[0].reason, refusal);
        }
        if (drive == TestDrives::Kind::full)
            expected << QStringLiteral(".filler");
        expected.sort();
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        QCOMPARE(names, expected);
    }

    void clearingEmptiesEverything()
    {
        ImageBatch batch;
        const QString a = png(QStringLiteral("clr/a.png"));
        QCOMPARE(addAndWait(batch, {a}), 1);
        QDir().mkpath(path(QStringLiteral("clr/out")));
        exportAndWait(batch, path(QStringLiteral("clr/out")));
        QVERIFY(batch.lastReport());
        batch.clear();
        QVERIFY(batch.items().isEmpty());
        QVERIFY(!batch.lastReport());
        QVERIFY(!batch.selectedID());
        QVERIFY(QFileInfo::exists(a));
    }

    void keptExifWithoutItsModuleFailsWithTheReason()
    {
        // EXIF that could not be read is never written half-checked: keeping
        // it fails the file with the loader's sentence; stripping goes on.
        QTemporaryDir empty;
        os::ModuleLoader::setSearchFoldersForTesting({empty.path()});
        const auto restore = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
        const QString photo = save(gradient(60, 40), path(QStringLiteral("nomodule/camera.jpg")), "JPEG", 95);
        tagAsCameraPhoto(photo);
        ImageBatch batch;
        QCOMPARE(addAndWait(batch, {photo}), 1);
        const QString sentence = QString::fromUtf8("Photo details (EXIF) isn’t available: its part of Corvane, "
                                                   "“libcorvane-exif.so”, wasn’t found. Reinstalling Corvane puts it back.");
        QCOMPARE(batch.items()[0].loaded.metadata.unavailableReason(), std::optional<QString>(sentence));

        const QString out = path(QStringLiteral("nomodule/out"));
        QDir().mkpath(out);
        const auto kept = exportAndWait(batch, out);
        QCOMPARE(kept.failed, (QList<ImageExportReport::Failed>{{photo, sentence}}));
        QVERIFY(QDir(out).isEmpty());

        auto options = batch.options();
        options.stripMetadata = true;
        batch.setOptions(options);
        const auto stripped = exportAndWait(batch, out);
        QCOMPARE(stripped.exported.size(), 1);
        QVERIFY(stripped.failed.isEmpty());

        // Found again, the same file's EXIF is read and kept.
        os::ModuleLoader::setSearchFoldersForTesting({});
        ImageBatch found;
        QCOMPARE(addAndWait(found, {photo}), 1);
        QVERIFY(!found.items()[0].loaded.metadata.unavailableReason());
        QCOMPARE(found.items()[0].loaded.metadata.orientation(), 6);
    }
};

QTEST_GUILESS_MAIN(ImageBatchTests)
#include "ImageBatchTests.moc"
