/*
 * Checks reading, transforming and writing image files end to end. A fixture is saved into a
 * temporary directory, LoadedImage::load reads it, encoded turns it into new bytes, and
 * writeOutput puts those on disk for a second load or for ExifTool to inspect. ExifTool runs as a
 * separate process, so the metadata checks do not lean on the code being tested. The tests share
 * one directory, so names have to differ wherever an older file would disturb a later one. Slots
 * ending in _data fill the table that the slot of the same name reads once per row.
 */
#include "ImageFixtures.h"
#include "ImageTools/ImageMetadataBlocks.h"
#include "ImageTools/LoadedImage.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

using namespace ImageFixtures;

// Makes the types known to Qt's meta-type system, through which QTest stores table columns and
// QFETCH gets them back.
Q_DECLARE_METATYPE(OutputFormat)
Q_DECLARE_METATYPE(std::optional<ImageFileError>)

class ImageFileTests : public QObject {
    Q_OBJECT
private:
    // One directory for the whole run, shared by the tests and their data rows; it is deleted with
    // its contents when the test object goes.
    QTemporaryDir m_dir;

    // Only joins the names and creates nothing, which lets failures ask for a file that does not
    // exist.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // WriteOnly truncates, so a second write under the same name replaces the first. The QFile
    // closes as it leaves scope, which puts the bytes on disk before the caller loads the returned
    // path.
    QString writeOutput(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

    // A camera-like JPEG: 60 × 40 stored pixels, orientation 6, GPS and the pixel keys.
    QString cameraPhoto(const QString& name)
    {
        const QString p = save(gradient(60, 40), path(name), "JPEG", 95);
        // ExifTool edits an existing file, so saving comes first. The pixel keys it writes say
        // 4000 × 3000, unlike the 60 × 40 stored, so an output that carried them over would
        // describe the wrong picture.
        tagAsCameraPhoto(p, 6);
        return p;
    }

private Q_SLOTS:
    void roundTrips_data()
    {
        QTest::addColumn<OutputFormat>("format");
        QTest::addColumn<QString>("type");
        // Largest difference allowed in any channel, out of 255: 0 demands identical pixels, 24
        // and 32 leave room for lossy coding.
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<bool>("alpha");
        QTest::newRow("png") << OutputFormat::png << "png" << 0 << true;
        // Qt stores TIFF alpha premultiplied: a colour may come back one step off.
        QTest::newRow("tiff") << OutputFormat::tiff << "tiff" << 1 << true;
        // JPEG has no alpha channel, so only an opaque source can come back unchanged.
        QTest::newRow("jpeg") << OutputFormat::jpeg << "jpeg" << 24 << false;
        QTest::newRow("heic") << OutputFormat::heic << "heic" << 32 << false;
        QTest::newRow("heic with alpha") << OutputFormat::heic << "heic" << 32 << true;
    }
    void roundTrips()
    {
        QFETCH(OutputFormat, format);
        QFETCH(QString, type);
        QFETCH(int, tolerance);
        QFETCH(bool, alpha);
        const QImage original = gradient(64, 48, alpha);
        // The two heic rows differ only in alpha, so the flag in the name keeps their files apart.
        const QString source = save(original, path(QStringLiteral("rt-%1-%2.png").arg(type).arg(alpha)));
        auto loaded = LoadedImage::load(source);
        QVERIFY(loaded);
        QCOMPARE(loaded->sourceType, std::optional<QByteArray>("png"));

        ImageTransformOptions options;
        options.format = format;
        options.quality = 0.95;
        auto bytes = loaded->encoded(options);
        QVERIFY(bytes);
        // In the png row this is the source's own name, so the source is overwritten. That does no
        // harm: the bytes are already encoded, and the comparison below uses the original in
        // memory.
        const QString out = writeOutput(outputFileName(source, format), *bytes);
        auto back = LoadedImage::load(out);
        QVERIFY(back);
        // The type is the format's name and not the suffix: the jpeg row is written as .jpg and
        // must still report jpeg.
        QCOMPARE(back->sourceType, std::optional<QByteArray>(type.toLatin1()));
        QCOMPARE(back->dimensions, (ImageDimensions{64, 48}));
        // Works both ways: alpha has to survive where there was some, and an opaque source must
        // not gain a channel.
        QCOMPARE(back->image.hasAlphaChannel(), alpha && format != OutputFormat::jpeg);
        // maxDifference returns 256 for images of different sizes, which is above every tolerance
        // in the table.
        QVERIFY2(maxDifference(back->image, original) <= tolerance,
                 qPrintable(QString::number(maxDifference(back->image, original))));

        // And once more through keep: the same type comes back.
        ImageTransformOptions keep;
        auto again = back->encoded(keep);
        QVERIFY(again);
        QByteArray againType;
        // Decoded from the bytes alone, so the reported type cannot come from a file name.
        QVERIFY(decodeImage(*again, &againType));
        QCOMPARE(againType, type.toLatin1());
    }

    // Orientation 6 asks a viewer for a quarter turn, which would make the picture 40 × 60.
    // Loading has to report the stored 60 × 40 and leave the tag in the metadata, so that a later
    // write can still pass it on.
    void anOrientationTagIsNotApplied()
    {
        auto loaded = LoadedImage::load(cameraPhoto(QStringLiteral("turned.jpg")));
        QVERIFY(loaded);
        QCOMPARE(loaded->dimensions, (ImageDimensions{60, 40}));
        QCOMPARE(loaded->metadata.orientation(), 6);
        QVERIFY(loaded->metadata.hasGps());
        QVERIFY(loaded->byteSize > 0);
    }

    void stripRemovesGpsAndKeepPreservesItWithoutThePixelKeys()
    {
        auto loaded = LoadedImage::load(cameraPhoto(QStringLiteral("camera.jpg")));
        QVERIFY(loaded);
        // Shows that the source really has GPS; without this, its absence after stripping would
        // prove nothing.
        QVERIFY(tags(loaded->path).contains(QStringLiteral("GPSLatitude")));

        ImageTransformOptions strip;
        strip.stripMetadata = true;
        const QString stripped = writeOutput(QStringLiteral("stripped.jpg"), *loaded->encoded(strip));
        const QJsonObject s = tags(stripped);
        QVERIFY(!s.contains(QStringLiteral("GPSLatitude")));
        QVERIFY(!s.contains(QStringLiteral("Make")));
        QVERIFY(!s.contains(QStringLiteral("Orientation")));
        QVERIFY(!s.contains(QStringLiteral("Keywords")));

        // Encoded from the same loaded image after the strip, so stripping must not have changed
        // the metadata that image holds.
        ImageTransformOptions keep;
        const QString kept = writeOutput(QStringLiteral("kept.jpg"), *loaded->encoded(keep));
        const QJsonObject k = tags(kept);
        // tags asks ExifTool for plain numbers, so the latitude arrives as 48.8584 and not as text
        // in degrees and minutes.
        QCOMPARE(k.value(QStringLiteral("GPSLatitude")).toDouble(), 48.8584);
        QCOMPARE(k.value(QStringLiteral("Make")).toString(), QStringLiteral("Fixture Camera"));
        QCOMPARE(k.value(QStringLiteral("Keywords")).toString(), QStringLiteral("fixture"));
        QCOMPARE(k.value(QStringLiteral("Orientation")).toInt(), 6); // pixels untouched: the tag still applies
        // The source's keys say 4000 × 3000; they are dropped even under keep, since they do not
        // match the 60 × 40 pixels written.
        QVERIFY(!k.contains(QStringLiteral("ExifImageWidth")));
        QVERIFY(!k.contains(QStringLiteral("ExifImageHeight")));

        // Kept into other containers too.
        for (OutputFormat format : {OutputFormat::png, OutputFormat::tiff, OutputFormat::heic}) {
            ImageTransformOptions other;
            other.format = format;
            // camera.jpg becomes kept-camera.png, kept-camera.tiff and kept-camera.heic; the path
            // doubles as the failure message, so it tells which container lost its tags.
            const QString out = writeOutput(QStringLiteral("kept-") + outputFileName(loaded->path, format),
                                            *loaded->encoded(other));
            const QJsonObject t = tags(out);
            QVERIFY2(t.contains(QStringLiteral("GPSLatitude")), qPrintable(out));
            QVERIFY2(!t.contains(QStringLiteral("ExifImageWidth")), qPrintable(out));
        }
    }

    void stripLeavesNothingBesideThePixels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpeg") << QStringLiteral("xmp.jpg") << QByteArray("JPEG");
        QTest::newRow("png") << QStringLiteral("xmp.png") << QByteArray("PNG");
    }
    // XMP and a plain comment are stored apart from the EXIF block, so a strip that took out EXIF
    // alone would fail here.
    void stripLeavesNothingBesideThePixels()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        const QString source = save(gradient(40, 30), path(name), format.constData());
        exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-XMP:GPSLatitude=48.8584"),
                  QStringLiteral("-XMP:GPSLongitude=2.2945"), QStringLiteral("-XMP:Creator=Someone"),
                  QStringLiteral("-Comment=private note"), source});
        const QJsonObject before = tags(source);
        // tags gives names without their group, so this GPSLatitude is the XMP one: no EXIF
        // position was written. Checking it first makes its later absence meaningful.
        QVERIFY(before.contains(QStringLiteral("GPSLatitude")) && before.contains(QStringLiteral("Comment")));
        auto loaded = LoadedImage::load(source);
        QVERIFY(loaded);

        ImageTransformOptions strip;
        strip.stripMetadata = true;
        const QJsonObject s = tags(writeOutput(QStringLiteral("stripped-") + name, *loaded->encoded(strip)));
        // XMPToolkit is an attribute of the XMP packet itself, so its absence shows that the
        // packet is gone and not merely emptied of these fields.
        for (const char* key : {"GPSLatitude", "GPSLongitude", "Creator", "Comment", "XMPToolkit"})
            QVERIFY2(!s.contains(QLatin1String(key)), key);

        // Kept, the XMP (with its GPS) and the comment stay.
        const QJsonObject k = tags(writeOutput(QStringLiteral("kept-") + name, *loaded->encoded(ImageTransformOptions{})));
        QCOMPARE(k.value(QStringLiteral("GPSLatitude")).toDouble(), 48.8584);
        QCOMPARE(k.value(QStringLiteral("Creator")).toString(), QStringLiteral("Someone"));
    }

    void webpOfMetadataAloneTakesNoMetadata()
    {
        // A RIFF WebP of nothing but an EXIF and an XMP chunk: with those
        // taken out no image chunk is left to put them beside.
        const auto chunk = [](const QByteArray& fourcc, const QByteArray& data) {
            // RIFF sizes take four bytes, lowest first: 14 becomes 0E 00 00 00. Data of odd length
            // would need a padding byte after it, but the lengths used here, 14 and 12, are even.
            const quint32 n = quint32(data.size());
            const char size[] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
            return fourcc + QByteArray(size, 4) + data;
        };
        // The length is given because the data holds zero bytes, at which a plain C string would
        // end.
        const QByteArray exif("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
        // The outer size counts what follows it: 4 bytes for WEBP, 8 + 14 for the EXIF chunk and 8
        // + 12 for the XMP chunk, 46 together.
        QByteArray webp = chunk("RIFF", "WEBP" + chunk("EXIF", exif) + chunk("XMP ", "<x:xmpmeta/>"));
        QByteArray readExif, readXmp;
        imagemeta::readWebp(webp, readExif, readXmp);
        QCOMPARE(readExif, exif);
        QCOMPARE(readXmp, QByteArray("<x:xmpmeta/>"));
        const QByteArray before = webp;
        // Refusing is half of the rule; the bytes must also stay as they were, hence the copy
        // taken just before.
        QVERIFY(!imagemeta::writeWebp(webp, readExif, readXmp));
        QCOMPARE(webp, before);
    }

    void keptMetadataCrossesContainers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("tiff") << QStringLiteral("camera.tiff") << QByteArray("TIFF");
        QTest::newRow("webp") << QStringLiteral("camera.webp") << QByteArray("WEBP");
        QTest::newRow("png") << QStringLiteral("camera.png") << QByteArray("PNG");
    }
    void keptMetadataCrossesContainers()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        const QString source = save(gradient(60, 40), path(name), format.constData());
        // The source says 3, so an output whose tag was reset to 1 would be caught below.
        tagAsCameraPhoto(source, 3);
        auto loaded = LoadedImage::load(source);
        QVERIFY(loaded);
        QCOMPARE(loaded->metadata.orientation(), 3);
        QVERIFY(loaded->metadata.hasGps());
        for (OutputFormat out : {OutputFormat::keep, OutputFormat::jpeg, OutputFormat::tiff}) {
            ImageTransformOptions options;
            options.format = out;
            // The number keeps apart outputs that could share a name: for camera.tiff, keep and
            // tiff may both end in camera.tiff.
            const QString written =
                writeOutput(QStringLiteral("kept-%1-").arg(int(out)) + outputFileName(source, out), *loaded->encoded(options));
            const QJsonObject t = tags(written);
            // ExifTool reports a file it cannot parse under the key Error. Checking that first
            // gives its reason, where the lines below would only show absent tags.
            QVERIFY2(t.value(QStringLiteral("Error")).isUndefined(), qPrintable(t.value(QStringLiteral("Error")).toString()));
            QCOMPARE(t.value(QStringLiteral("GPSLatitude")).toDouble(), 48.8584);
            QCOMPARE(t.value(QStringLiteral("Make")).toString(), QStringLiteral("Fixture Camera"));
            QVERIFY2(t.value(QStringLiteral("Orientation")).toInt() == 3, qPrintable(written + QStringLiteral(" orientation ") + t.value(QStringLiteral("Orientation")).toVariant().toString()));
            QVERIFY2(!t.contains(QStringLiteral("ExifImageWidth")), qPrintable(written));
            // This is the width of the written picture itself, so it has to be 60 and not the 4000
            // of the dropped key.
            QCOMPARE(t.value(QStringLiteral("ImageWidth")).toInt(), 60);
            auto back = LoadedImage::load(written);
            QVERIFY(back);
            // Compared with the loaded pixels and not with a new gradient, because the source file
            // may already be lossy; 24 is the same allowance as for JPEG in roundTrips.
            QVERIFY2(maxDifference(back->image, loaded->image) <= 24, qPrintable(written));
        }
    }

    void flattenedJpegKeepsItsColours()
    {
        // A wide-gamut PNG with transparency, as design tools export it.
        // The transparent part is one whole JPEG block (16 px with chroma
        // subsampling), so the encoder's blending of neighbours stays out of it.
        QImage wide(32, 32, QImage::Format_ARGB32);
        wide.fill(qRgba(202, 118, 78, 255));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                wide.setPixel(x, y, qRgba(0, 0, 0, 0));
        // Setting the colour space leaves the numbers alone and changes their meaning: 202, 118,
        // 78 in ProPhoto RGB is another colour than the same numbers in sRGB. Writing them out
        // without conversion or profile would shift the colour.
        wide.setColorSpace(QColorSpace(QColorSpace::ProPhotoRgb));
        const QString source = save(wide, path(QStringLiteral("wide.png")));
        auto loaded = LoadedImage::load(source);
        QVERIFY(loaded);
        QVERIFY(loaded->image.colorSpace().isValid());
        ImageTransformOptions options;
        options.format = OutputFormat::jpeg;
        options.quality = 1.0;
        QImage back = QImage::fromData(*loaded->encoded(options));
        QVERIFY(!back.isNull());
        // The JPEG may carry a profile or not. With one it is converted, without one its numbers
        // are taken as sRGB, so both ways of keeping the colour pass.
        if (back.colorSpace().isValid())
            back.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
        // Pixel 24, 24 lies in the middle of the opaque block from 16 to 31, away from the
        // transparent corner's edge.
        const QRgb expected = wide.convertedToColorSpace(QColorSpace(QColorSpace::SRgb)).pixel(24, 24);
        const QRgb got = back.pixel(24, 24);
        const int worst = std::max({std::abs(qRed(got) - qRed(expected)), std::abs(qGreen(got) - qGreen(expected)),
                                    std::abs(qBlue(got) - qBlue(expected))});
        QVERIFY2(worst <= 6, qPrintable(QStringLiteral("got %1 for %2").arg(got, 0, 16).arg(expected, 0, 16)));
        // The transparent corner is white, seen in sRGB too.
        const QRgb corner = back.pixel(4, 4);
        // The transparent pixels are stored as black, so dropping alpha without blending would
        // give 0 here, far below 240.
        QVERIFY2(qRed(corner) > 240 && qGreen(corner) > 240 && qBlue(corner) > 240,
                 qPrintable(QString::number(corner, 16)));
    }

    // The quarter turn makes 60 × 40 into 40 × 60. Were the tag still 6, a viewer would turn the
    // picture once more, so it becomes 1 while the other metadata stays.
    void turnedPixelsResetTheOrientationTag()
    {
        auto loaded = LoadedImage::load(cameraPhoto(QStringLiteral("camera-turn.jpg")));
        QVERIFY(loaded);
        ImageTransformOptions turn;
        turn.rotation = 90;
        const QString out = writeOutput(QStringLiteral("turned-out.jpg"), *loaded->encoded(turn));
        const QJsonObject t = tags(out);
        QCOMPARE(t.value(QStringLiteral("Orientation")).toInt(), 1);
        QCOMPARE(t.value(QStringLiteral("ImageWidth")).toInt(), 40);
        QCOMPARE(t.value(QStringLiteral("ImageHeight")).toInt(), 60);
        QVERIFY(t.contains(QStringLiteral("GPSLatitude")));
    }

    void qualityOnlyForLossyOutput()
    {
        auto loaded = LoadedImage::load(save(gradient(40, 30), path(QStringLiteral("q.png"))));
        QVERIFY(loaded);
        auto encode = [&](OutputFormat format, double quality) {
            ImageTransformOptions o;
            o.format = format;
            o.quality = quality;
            return *loaded->encoded(o);
        };
        // Byte equality is a usable test because encoding the same pixels with the same settings
        // must repeat exactly.
        QCOMPARE(encode(OutputFormat::png, 0.1), encode(OutputFormat::png, 0.9));
        QCOMPARE(encode(OutputFormat::tiff, 0.1), encode(OutputFormat::tiff, 0.9));
        QVERIFY(encode(OutputFormat::jpeg, 0.1) != encode(OutputFormat::jpeg, 0.9));
        // Quality is held to the range 0 to 1: 1.7 acts as 1 and -0.2 as 0. NaN compares false
        // with everything and can slip through a plain range check, so it has its own case and
        // counts as 0.
        QCOMPARE(encode(OutputFormat::jpeg, 1.7), encode(OutputFormat::jpeg, 1.0));
        QCOMPARE(encode(OutputFormat::jpeg, -0.2), encode(OutputFormat::jpeg, 0.0));
        QCOMPARE(encode(OutputFormat::jpeg, std::nan("")), encode(OutputFormat::jpeg, 0.0));
    }

    // A file cut short (half of it, or all but its last bytes) never loads
    // as a finished picture: some readers fill the missing rows and succeed.
    void cutShortFilesFail_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("keep"); // bytes kept; 0 for the whole file
        // An empty value means that the file must load.
        QTest::addColumn<std::optional<ImageFileError>>("expected");
        const auto encoded = [](const char* format, bool progressive = false) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, format);
            writer.setProgressiveScanWrite(progressive);
            writer.write(gradient(120, 90));
            return bytes;
        };
        const QByteArray jpeg = encoded("jpeg");
        const QByteArray progressive = encoded("jpeg", true);
        const QByteArray bmp = encoded("bmp");
        const QByteArray png = encoded("png");
        // Qt reads GIF but does not write it, so encoded cannot make this fixture.
        static const char gifBytes[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
                                       "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";
        // The array ends with a zero added by the compiler that is not part of the file, so one
        // byte is taken off; the zeros inside rule out measuring it as a string.
        const QByteArray gif(gifBytes, sizeof gifBytes - 1);
        const std::optional<ImageFileError> fine;
        const auto incomplete = std::optional(ImageFileError::incomplete);
        QTest::newRow("whole jpeg") << jpeg << "jpg" << 0 << fine;
        QTest::newRow("jpeg with bytes after its end") << jpeg + QByteArray(100, 'x') << "jpg" << 0 << fine;
        QTest::newRow("half a jpeg") << jpeg << "jpg" << int(jpeg.size() / 2) << incomplete;
        QTest::newRow("jpeg without its end marker") << jpeg << "jpg" << int(jpeg.size() - 2) << incomplete;
        // A progressive file stores the whole picture coarsely first, so half of it can already
        // look complete to a reader.
        QTest::newRow("half a progressive jpeg") << progressive << "jpg" << int(progressive.size() / 2) << incomplete;
        QTest::newRow("whole bmp") << bmp << "bmp" << 0 << fine;
        QTest::newRow("half a bmp") << bmp << "bmp" << int(bmp.size() / 2) << incomplete;
        QTest::newRow("whole gif") << gif << "gif" << 0 << fine;
        QTest::newRow("gif cut in its pixel data") << gif << "gif" << int(gif.size() - 3) << incomplete;
        // libpng refuses it itself; the reason is still that it is cut short.
        QTest::newRow("half a png") << png << "png" << int(png.size() / 2) << incomplete;
        // The end chunk is 12 bytes: length, name and checksum of 4 each, with no data. The pixels
        // are all there, yet the file counts as cut short.
        QTest::newRow("png without its end chunk") << png << "png" << int(png.size() - 12) << incomplete;

        // Whole files whose structure is broken are damaged, not cut short.
        const auto damaged = std::optional(ImageFileError::damaged);
        // Replaces as many bytes as it removes, so the file keeps its length. The bytes are taken
        // by value, which leaves the shared jpeg and png intact for the other rows.
        const auto overwritten = [](QByteArray bytes, qsizetype at, const QByteArray& with) {
            return bytes.replace(at, with.size(), with);
        };
        // FF C0 marks a baseline frame header and the next two bytes give its length. FF F0 makes
        // that 65520, a length that does not fit the header.
        const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
        QTest::newRow("jpeg with a garbled frame header")
            << overwritten(jpeg, frame + 2, QByteArray("\xFF\xF0", 2)) << "jpg" << 0 << damaged;
        QTest::newRow("jpeg with zeroed tables") << overwritten(jpeg, 20, QByteArray(200, '\0')) << "jpg" << 0
                                                 << damaged;
        // A PNG signature takes 8 bytes, so offset 8 is the length of the first chunk; the new
        // value is close to 2 GB.
        QTest::newRow("png with a garbled header chunk")
            << overwritten(png, 8, QByteArray("\x7F\xFF\xFF\xF0", 4)) << "png" << 0 << damaged;
    }

    void cutShortFilesFail()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, suffix);
        QFETCH(int, keep);
        QFETCH(std::optional<ImageFileError>, expected);
        const QByteArray kept = keep > 0 ? bytes.left(keep) : bytes;
        const QString file = writeOutput(QStringLiteral("cut-%1.%2").arg(QTest::currentDataTag()).arg(suffix), kept);
        const auto loaded = LoadedImage::load(file);
        // Success becomes an empty value and failure its error, so one comparison covers both
        // kinds of row.
        QCOMPARE(loaded ? std::nullopt : std::optional(loaded.error()), expected);
        // The bytes alone must get the same verdict as the file.
        QCOMPARE(decodeImage(kept).has_value(), !expected.has_value());
        if (expected == ImageFileError::damaged)
            QCOMPARE(readImageFileExplained(file).error(),
                     QString::fromUtf8("“%1” is damaged: the file is whole, but its picture can’t be read from it.")
                         .arg(QFileInfo(file).fileName()));
    }

    void failures()
    {
        QCOMPARE(LoadedImage::load(path(QStringLiteral("missing.png"))).error(), ImageFileError::unreadable);
        QCOMPARE(LoadedImage::load(m_dir.path()).error(), ImageFileError::unreadable);
        // The .png suffix does not matter: content that is no image counts as unreadable, not as
        // damaged or incomplete.
        const QString text = writeOutput(QStringLiteral("notes.png"), "just some words\n");
        QCOMPARE(LoadedImage::load(text).error(), ImageFileError::unreadable);

        // GIF reads but cannot be written back under keep.
        static const char gifBytes[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
                                       "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";
        auto gif = LoadedImage::load(writeOutput(QStringLiteral("dot.gif"), QByteArray(gifBytes, sizeof gifBytes - 1)));
        QVERIFY(gif);
        QCOMPARE(gif->sourceType, std::optional<QByteArray>("gif"));
        // Default options keep the source type, which is gif here, so encoding has to report the
        // format and not quietly choose another.
        QCOMPARE(gif->encoded(ImageTransformOptions{}).error(), ImageFileError::unsupportedFormat);
        // A drawing too large to allocate fails to encode.
        auto small = LoadedImage::load(save(gradient(10, 10), path(QStringLiteral("small.png"))));
        ImageTransformOptions huge;
        // A million percent is a factor of 10,000: 10 × 10 becomes 100,000 × 100,000, about 40 GB
        // at 4 bytes a pixel.
        huge.resize = ResizeMode::percentage(1'000'000);
        QCOMPARE(small->encoded(huge).error(), ImageFileError::encodeFailed);
        QCOMPARE(os::rawValue(ImageFileError::encodeFailed), QStringLiteral("encodeFailed"));
    }
};

QTEST_GUILESS_MAIN(ImageFileTests)
#include "ImageFileTests.moc"
