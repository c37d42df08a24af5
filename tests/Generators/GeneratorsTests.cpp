// Colour formulas and palette, digests, password generation and QR codes.
#include "Generators/ColorMath.h"
#include "Generators/ColorToolsState.h"
#include "Generators/HashAlgorithm.h"
#include "Generators/PasswordGenerationOptions.h"
#include "Generators/QRCodeState.h"
#include "ImageTools/LoadedImage.h"
#include "OS/ModuleLoader.h"
#include "TempHome.h"
#include "TestDrives.h"

#include <QBuffer>
#include <QDir>
#include <QtEndian>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the logic behind the generator pages without any widgets: colour conversion and palettes,
// digests, password drawing, and QR codes written and read. Expected values come from fixed
// tables, from arithmetic, or from independent programs run as child processes. The helpers here
// run such a program, write one-colour images and compute the checksum needed to alter a PNG
// header. Palette loading and PNG saving run in the background, so tests start them and then poll
// isLoading or isSaving before comparing. Functions ending in _data fill the rows for the test of
// the same name, which runs once per row.
QString runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    // A program that can't be started gives an empty string, which the digest test takes as a
    // failure naming the tool.
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    // Closing the channel is what tells the tool its input has ended; without it md5sum and the
    // like would go on waiting for more.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Returns the path it was given, so a call can stand right where a path is needed. ARGB32 keeps
// the alpha value, which the half-transparent case depends on, and the format is PNG whatever the
// name ends in.
QString solidImage(const QString& path, const QColor& color, int w = 200, int h = 120)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    image.save(path, "PNG");
    return path;
}

// The PNG chunk checksum (ISO 3309 CRC-32).
quint32 crc32(QByteArrayView bytes)
{
    // Starts with all bits set and is inverted at the end, as this checksum requires; with a start
    // of 0, leading zero bytes would leave no trace.
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // Works from the lowest bit up, with the polynomial bit-reversed to match. 0 - (crc & 1)
        // is a mask without a branch: all ones when the low bit is 1, so the polynomial is
        // applied, and 0 otherwise.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

} // namespace

class GeneratorsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new temporary home for every test, and for every row of a table, so the file names can be
    // used again.
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

    void colorFormats_data();
    void colorFormats();
    void oklchValues_data();
    void oklchValues();
    void paletteBuckets();
    void paletteFromImages();
    void paletteFailuresAreSaid_data();
    void paletteFailuresAreSaid();
    void colorHistory();

    void digestsMatchCoreutils_data();
    void digestsMatchCoreutils();

    void passwordOptions();
    void passwordLengthAndSets();
    void passwordDrawsHaveNoBias();
    void uniformDrawRejectsBiasedValues();

    void qrRoundTripsThroughReaders();
    void qrLimitsAndMessages();
    void qrSavedOntoPluggedInDrives();
    void qrWithoutItsModuleSaysWhy();
    void webLinks_data();
    void webLinks();

private:
    std::unique_ptr<TempHome> m_home;
};

void GeneratorsTests::colorFormats_data()
{
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("g");
    QTest::addColumn<double>("b");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("rgb");
    QTest::newRow("initial") << 0.298 << 0.553 << 1.0 << "#4C8DFF" << "rgb(76, 141, 255)";
    // 0.5 × 255 is 127.5, which has to become 128 (80 in hex); cutting off the fraction would give
    // 127 and 7F.
    QTest::newRow("half rounds up") << 0.5 << 0.0 << 1.0 << "#8000FF" << "rgb(128, 0, 255)";
    QTest::newRow("black") << 0.0 << 0.0 << 0.0 << "#000000" << "rgb(0, 0, 0)";
}

void GeneratorsTests::colorFormats()
{
    QFETCH(double, r);
    QFETCH(double, g);
    QFETCH(double, b);
    QFETCH(QString, hex);
    QFETCH(QString, rgb);
    QCOMPARE(ColorMath::hex({r, g, b}), hex);
    QCOMPARE(ColorMath::rgbString({r, g, b}), rgb);
}

void GeneratorsTests::oklchValues_data()
{
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("g");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("L");
    QTest::addColumn<double>("C");
    QTest::addColumn<double>("h");
    QTest::newRow("initial") << 0.298 << 0.553 << 1.0 << 0.6579 << 0.1822 << 260.73;
    QTest::newRow("red") << 1.0 << 0.0 << 0.0 << 0.628 << 0.258 << 29.23;
    // White, black and grey have no chroma, so their hue has no meaning. It is expected as exactly
    // 0, not as whatever angle rounding noise would give.
    QTest::newRow("white") << 1.0 << 1.0 << 1.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("black") << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("grey") << 0.5 << 0.5 << 0.5 << 0.5981 << 0.0 << 0.0;
}

void GeneratorsTests::oklchValues()
{
    QFETCH(double, r);
    QFETCH(double, g);
    QFETCH(double, b);
    QFETCH(double, L);
    QFETCH(double, C);
    QFETCH(double, h);
    const auto o = ColorMath::oklch({r, g, b});
    // The table holds rounded figures, so each part is compared within a margin. The hue is in
    // degrees and runs to 360, hence its wider one.
    QVERIFY2(std::abs(o.l - L) < 0.001, qPrintable(QString::number(o.l)));
    QVERIFY2(std::abs(o.c - C) < 0.001, qPrintable(QString::number(o.c)));
    QVERIFY2(std::abs(o.h - h) < 0.01, qPrintable(QString::number(o.h)));
    // A blue-violet whose angle comes out negative is reported in 0…360.
    QVERIFY(ColorMath::oklch({0.3, 0.2, 1.0}).h > 180);
}

void GeneratorsTests::paletteBuckets()
{
    // No pixels, or no colours asked for, give an empty palette rather than an error.
    QVERIFY(ColorMath::palette({}, 5).isEmpty());
    QVERIFY(ColorMath::palette({{0.1, 0.2, 0.3}}, 0).isEmpty());
    // Averaging thousands of equal pixels has to give that colour back, and asking for five
    // colours must not invent the other four.
    const QList<RGBValue> one(4096, RGBValue{0.2, 0.4, 0.6});
    const auto single = ColorMath::palette(one, 5);
    QCOMPARE(single.size(), 1);
    QVERIFY(std::abs(single.first().r - 0.2) < 1e-9 && std::abs(single.first().b - 0.6) < 1e-9);
    // Bytes 254 and 255 fall apart; 238 and 254 together (averaged).
    QCOMPARE(ColorMath::palette({{254 / 255.0, 0, 0}, {1.0, 0, 0}}, 5).size(), 2);
    const auto merged = ColorMath::palette({{238 / 255.0, 0, 0}, {254 / 255.0, 0, 0}}, 5);
    QCOMPARE(merged.size(), 1);
    // The merged colour is the mean of its pixels, (238 + 254) / 2 = 246, not the middle of the
    // bucket.
    QVERIFY(std::abs(merged.first().r - 246 / 255.0) < 1e-9);
    // Most frequent first.
    QList<RGBValue> mixed(10, RGBValue{0, 0, 1});
    // Red is added after blue but three times as often, so it can come first only by count and not
    // by order of appearance.
    mixed.append(QList<RGBValue>(30, RGBValue{1, 0, 0}));
    QCOMPARE(ColorMath::palette(mixed, 5).first(), (RGBValue{1, 0, 0}));
}

void GeneratorsTests::paletteFromImages()
{
    ColorToolsState state;
    // A failed check inside a lambda leaves just the lambda. isLoading has to be true as soon as
    // loadPalette returns, or the wait after it could end before the work had begun.
    const auto load = [&state](const QString& path) {
        state.loadPalette(path);
        QVERIFY(state.isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), 10000);
    };
    const QString blue = solidImage(m_home->file(QStringLiteral("blue.png")), QColor(0x33, 0x66, 0x99));
    load(blue);
    QCOMPARE(state.palette().size(), 1);
    QCOMPARE(ColorMath::hex(state.palette().first()), QStringLiteral("#336699"));
    QCOMPARE(state.paletteSource(), std::optional<QString>(QStringLiteral("blue.png")));
    // Loading also selects the first palette colour, and by that puts it into the history.
    QCOMPARE(state.selected(), state.palette().first());
    QCOMPARE(state.history(), QList<RGBValue>{state.palette().first()});

    // Half-transparent red counts premultiplied, so darker.
    const QString faint = solidImage(m_home->file(QStringLiteral("faint.png")), QColor(255, 0, 0, 128));
    load(faint);
    // Red 255 at alpha 128 is 255 × 128 / 255 = 128 once multiplied, which is 80 in hex.
    QCOMPARE(ColorMath::hex(state.palette().first()), QStringLiteral("#800000"));
    QCOMPARE(state.paletteError(), std::nullopt);
}

void GeneratorsTests::paletteFailuresAreSaid_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sentence");
    // The first column is both the file's name and the key by which the test decides what to put
    // there, so a row renamed here needs its branch renamed too.
    QTest::newRow("not an image") << "notes.png" << "“notes.png” isn’t an image this tool can read.";
    QTest::newRow("empty file") << "empty.jpg" << "“empty.jpg” isn’t an image this tool can read.";
    QTest::newRow("cut-off JPEG") << "cut.jpg" << "“cut.jpg” is incomplete: the file ends before its picture does.";
    QTest::newRow("cut-off PNG") << "cut.png" << "“cut.png” is incomplete: the file ends before its picture does.";
    QTest::newRow("folder") << "Pictures.png" << "“Pictures.png” is a folder, not an image.";
    QTest::newRow("named pipe") << "pipe.png" << "“pipe.png” isn’t a regular file, so it can’t be read as an image.";
    QTest::newRow("gone") << "gone.png" << "Couldn’t open “gone.png”: No such file or directory.";
    QTest::newRow("no permission") << "locked.png" << "Couldn’t open “locked.png”: Permission denied.";
    QTest::newRow("picture too large")
        << "huge.png" << "“huge.png” is too large to read: its picture would take more than 4.29 GB of memory.";
    QTest::newRow("file too large") << "huge.tiff"
                                    << "“huge.tiff” is too large to read as an image: it holds more than 4.29 GB.";
}

void GeneratorsTests::paletteFailuresAreSaid()
{
    QFETCH(QString, name);
    QFETCH(QString, sentence);
    LoadedImage::applyDecodingLimit(); // as the application runs
    // A path is all this gives. No branch below handles "gone.png", so for that row nothing is
    // ever created at it.
    const QString path = m_home->file(name);
    QImage picture(200, 120, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg, png;
    {
        // Both pictures are encoded in memory, and the buffers are closed at the end of this block
        // before the bytes are cut or changed.
        QBuffer jb(&jpeg), pb(&png);
        QVERIFY(jb.open(QIODevice::WriteOnly) && picture.save(&jb, "JPEG"));
        QVERIFY(pb.open(QIODevice::WriteOnly) && picture.save(&pb, "PNG"));
    }
    if (name == QLatin1String("notes.png"))
        m_home->write(name, "just text");
    else if (name == QLatin1String("empty.jpg"))
        m_home->write(name, {});
    else if (name == QLatin1String("cut.jpg"))
        m_home->write(name, jpeg.left(jpeg.size() / 2));
    else if (name == QLatin1String("cut.png"))
        m_home->write(name, png.left(png.size() / 2));
    else if (name == QLatin1String("Pictures.png"))
        QVERIFY(QDir().mkpath(path));
    else if (name == QLatin1String("pipe.png"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); // no writer: a blocking read would hang
    else if (name == QLatin1String("locked.png")) {
        // Taking the permissions away doesn't stop root, so the expected refusal would never come.
        if (::geteuid() == 0)
            QSKIP("root reads a file whatever its permissions");
        m_home->write(name, png);
        // The permissions go after the content is written; the other way round the write itself
        // would be refused.
        QVERIFY(QFile::setPermissions(path, {}));
    } else if (name == QLatin1String("huge.png")) {
        // A real PNG whose header is changed to 40,000 × 40,000 pixels.
        QByteArray huge = png;
        // A PNG begins with 8 bytes of signature, 4 of chunk length and 4 of chunk type, so the
        // width is at 16 and the height at 20, both big-endian. At 4 bytes a pixel, 40,000 ×
        // 40,000 takes 6.4 GB, over the 4.29 GB in the sentence.
        qToBigEndian<quint32>(40000, huge.data() + 16);
        qToBigEndian<quint32>(40000, huge.data() + 20);
        // The checksum covers the chunk's type and its 13 bytes of data, 17 bytes from offset 12,
        // and is stored right after them at 29. Left as it was, the file would count as damaged
        // instead of too large.
        qToBigEndian<quint32>(crc32(QByteArrayView(huge).sliced(12, 17)), huge.data() + 29);
        m_home->write(name, huge);
    } else if (name == QLatin1String("huge.tiff")) {
        // Sparse: beyond the limit without taking the space.
        QFile file(path);
        // A shift by 20 turns megabytes into bytes, and the 1 added makes the smallest size over
        // the limit. The cast comes before the shift because an int would overflow from 2048
        // megabytes on.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize((qint64(LoadedImage::decodingLimitMegabytes) << 20) + 1));
    }

    // A palette from an earlier image stays while the page says why this one gave none.
    ColorToolsState state;
    state.loadPalette(solidImage(m_home->file(QStringLiteral("before.png")), QColor(0x33, 0x66, 0x99)));
    // Started without waiting for the load before it. isLoading stays true until both are done,
    // and their results have to arrive in the order they were asked for.
    state.loadPalette(path);
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), 30000);
    // value_or turns a missing error into an empty string, so a failure prints both texts side by
    // side.
    QCOMPARE(state.paletteError().value_or(QString()), sentence);
    QCOMPARE(state.palette().size(), 1);
    QCOMPARE(ColorMath::hex(state.palette().first()), QStringLiteral("#336699"));
    QCOMPARE(state.paletteSource(), std::optional<QString>(QStringLiteral("before.png")));
    // The one entry is from the first image: a load that fails selects nothing and adds nothing.
    QCOMPARE(state.history().size(), 1);
    // The next good image clears the sentence.
    state.loadPalette(solidImage(m_home->file(QStringLiteral("after.png")), QColor(0x99, 0x66, 0x33)));
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), 10000);
    QCOMPARE(state.paletteError(), std::nullopt);
    QCOMPARE(state.paletteSource(), std::optional<QString>(QStringLiteral("after.png")));
}

void GeneratorsTests::colorHistory()
{
    ColorToolsState state;
    QCOMPARE(state.selected(), (RGBValue{0.298, 0.553, 1.0}));
    const RGBValue a{0.1, 0, 0};
    const RGBValue b{0.2, 0, 0};
    state.select(a);
    state.select(b);
    // Choosing a colour again moves it to the front instead of adding it twice, so a, b, a leaves
    // a and b.
    state.select(a);
    QCOMPARE(state.history(), (QList<RGBValue>{a, b}));
    state.select(a);
    QCOMPARE(state.history(), (QList<RGBValue>{a, b}));
    for (int i = 0; i < 9; ++i)
        state.select({0, 0, i / 10.0});
    // Nine blues, 0.0 to 0.8, join a and b, which makes eleven different colours. The newest eight
    // stay, 0.8 down to 0.1, and 0.0, b and a drop off the end.
    QCOMPARE(state.history().size(), 8);
    QCOMPARE(state.history().first(), (RGBValue{0, 0, 0.8}));
    QCOMPARE(state.history().last(), (RGBValue{0, 0, 0.1}));
}

void GeneratorsTests::digestsMatchCoreutils_data()
{
    // The rows are texts whose bytes are easily changed on the way: é is two bytes in UTF-8, and
    // carriage returns or a final line feed would be lost if line ends were tidied.
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("e acute") << QStringLiteral("\u00e9");
    QTest::newRow("carriage returns") << QStringLiteral("line one\r\nline two\r");
    QTest::newRow("final line feed") << QStringLiteral("text\n");
}

void GeneratorsTests::digestsMatchCoreutils()
{
    QFETCH(QString, text);
    const QList<std::pair<HashAlgorithm, QString>> tools = {{HashAlgorithm::md5, QStringLiteral("md5sum")},
                                                            {HashAlgorithm::sha1, QStringLiteral("sha1sum")},
                                                            {HashAlgorithm::sha256, QStringLiteral("sha256sum")},
                                                            {HashAlgorithm::sha512, QStringLiteral("sha512sum")}};
    for (const auto& [algorithm, tool] : tools) {
        // The tools print the digest, spaces and then a file name, so the part before the first
        // space is the digest.
        const QString expected = runTool(tool, {}, text.toUtf8()).section(QLatin1Char(' '), 0, 0);
        // Tells a tool that gave no output apart from a wrong digest.
        QVERIFY2(!expected.isEmpty(), qPrintable(tool));
        QCOMPARE(HashAlgorithms::digest(algorithm, text), expected);
    }
    QCOMPARE(HashAlgorithms::digest(HashAlgorithm::sha512, text).size(), 128);
    QVERIFY(HashAlgorithms::showsWarning(HashAlgorithm::md5) && HashAlgorithms::showsWarning(HashAlgorithm::sha1));
    QVERIFY(!HashAlgorithms::showsWarning(HashAlgorithm::sha256) && !HashAlgorithms::showsWarning(HashAlgorithm::sha512));
}

void GeneratorsTests::passwordOptions()
{
    PasswordGenerationOptions options;
    QCOMPARE(options.characterSets().size(), 4);
    // All four sets together are 85 characters, and 20 × log2(85) = 128.19.
    QCOMPARE(QString::asprintf("%.2f", options.entropyBits()), QStringLiteral("128.19"));
    options.excludeAmbiguous = true;
    // Lower case, upper case and digits each lose two look-alikes, leaving 85 - 6 = 79 characters:
    // 20 × log2(79) = 126.08.
    QCOMPARE(QString::asprintf("%.2f", options.entropyBits()), QStringLiteral("126.08"));
    options = {};
    options.includeUppercase = options.includeDigits = options.includeSymbols = false;
    // Lower case alone: 20 × log2(26) = 94.01.
    QCOMPARE(QString::asprintf("%.2f", options.entropyBits()), QStringLiteral("94.01"));

    PasswordGenerationOptions digits;
    digits.includeLowercase = digits.includeUppercase = digits.includeSymbols = false;
    digits.excludeAmbiguous = true;
    digits.length = 8;
    QCOMPARE(digits.characterSets(), QList<QString>{QStringLiteral("23456789")});
    // Without 0 and 1 eight digits remain, worth exactly 3 bits each, so 8 × 3 = 24 can be
    // compared without rounding.
    QCOMPARE(digits.entropyBits(), 24.0);

    PasswordGenerationOptions symbols;
    symbols.includeLowercase = symbols.includeUppercase = symbols.includeDigits = false;
    const auto plain = symbols.characterSets();
    symbols.excludeAmbiguous = true;
    // None of the symbols counts as ambiguous, so the switch leaves that set as it was.
    QCOMPARE(symbols.characterSets(), plain);
    QCOMPARE(plain.first().size(), 23);

    // Copied from options where symbols are the last set left; switching them off leaves none, and
    // the result is zero bits and an empty password.
    PasswordGenerationOptions none = symbols;
    none.includeSymbols = false;
    QCOMPARE(none.entropyBits(), 0.0);
    QCOMPARE(none.generatePassword(), QString());
}

void GeneratorsTests::passwordLengthAndSets()
{
    PasswordGenerationOptions options;
    options.length = 5;
    // Lengths are held to 8…128: 5 becomes 8 and 500 becomes 128. The entropy is worked out from
    // the corrected length, not from the one asked for.
    QCOMPARE(options.generatePassword().size(), 8);
    QCOMPARE(options.entropyBits(), std::log2(85.0) * 8);
    options.length = 500;
    QCOMPARE(options.generatePassword().size(), 128);

    const auto sets = PasswordGenerationOptions{}.characterSets();
    options = {};
    // At the shortest length the four guaranteed characters fill half of the password, so a
    // missing set or a fixed place shows most easily.
    options.length = 8;
    options.excludeAmbiguous = true;
    QSet<int> digitPositions;
    for (int i = 0; i < 2000; ++i) {
        const QString password = options.generatePassword();
        for (const QString& set : sets) {
            bool found = false;
            for (QChar c : password)
                found = found || set.contains(c);
            // Drawing freely from the joined sets would miss one of them now and then; in 2000
            // passwords that would come to light.
            QVERIFY2(found, qPrintable(password));
        }
        for (QChar c : QStringLiteral("0O1lIo|"))
            QVERIFY2(!password.contains(c), qPrintable(password));
        for (int p = 0; p < password.size(); ++p) {
            if (password.at(p).isDigit())
                digitPositions.insert(p);
        }
    }
    // The guaranteed characters are shuffled through every position.
    QCOMPARE(digitPositions.size(), 8);
}

void GeneratorsTests::passwordDrawsHaveNoBias()
{
    PasswordGenerationOptions options;
    // With one set left, all letters should be equally likely; the guarantee of one character per
    // set would tilt the counts if several were on.
    options.includeUppercase = options.includeDigits = options.includeSymbols = false;
    options.length = 100;
    QHash<QChar, int> counts;
    for (int i = 0; i < 1000; ++i) {
        for (QChar c : options.generatePassword())
            ++counts[c];
    }
    QCOMPARE(counts.size(), 26);
    // 1000 passwords of 100 characters are 100,000 draws over 26 letters, about 3846 for each.
    const double expected = 100000.0 / 26;
    double chiSquare = 0;
    for (int count : std::as_const(counts))
        chiSquare += (count - expected) * (count - expected) / expected;
    // 25 degrees of freedom: above 60 happens by chance far less than once in ten thousand runs.
    QVERIFY2(chiSquare < 60, qPrintable(QString::number(chiSquare)));
}

void GeneratorsTests::uniformDrawRejectsBiasedValues()
{
    // For n = 3, a product whose low half is below 2^64 mod 3 = 1 is drawn again.
    QList<std::uint64_t> values = {0, 5};
    int calls = 0;
    const auto source = [&] { return values.at(calls++); };
    // The draw multiplies by n and keeps the high half of the 128-bit product. 0 × 3 has a low
    // half of 0, below 1, so it is thrown away; 5 × 3 = 15 passes, and its high half is 0.
    QCOMPARE(PasswordGenerationOptions::uniform(3, source), 0u);
    QCOMPARE(calls, 2);
    values = {~std::uint64_t(0)};
    calls = 0;
    // The largest value: (2^64 - 1) × 3 = 2 × 2^64 + (2^64 - 3). The high half is 2, the greatest
    // result allowed, and the low half is far above 1, so one draw is enough.
    QCOMPARE(PasswordGenerationOptions::uniform(3, source), 2u);
    QCOMPARE(calls, 1);
}

void GeneratorsTests::qrRoundTripsThroughReaders()
{
    // The dash and the é are outside ASCII, so the text survives only if writer and reader agree
    // on its encoding.
    const QString payload = QStringLiteral("https://example.com/a?b=c — café");
    QRCodeState state;
    state.setPayload(payload);
    const auto preview = QRCodeState::makeImage(payload, 220);
    QVERIFY(preview);
    QCOMPARE(preview->size(), QSize(220, 220));
    // Comparing the whole list also shows that the one code isn't reported twice.
    QCOMPARE(QRCodeState::decodeAll(*preview), QStringList{payload});

    const QString path = m_home->file(QStringLiteral("qr-code.png"));
    state.savePNG(path);
    QVERIFY(state.isSaving());
    QTRY_VERIFY(!state.isSaving());
    QCOMPARE(state.saveMessage(), std::optional<QString>(QStringLiteral("Saved qr-code.png")));
    QVERIFY(!state.saveFailed());
    // QImageReader gets the size from the file itself, so this checks what was written rather than
    // an image in memory.
    QCOMPARE(QImageReader(path).size(), QSize(1024, 1024));
    // Another text, even one too long to encode, is not what was saved.
    state.setPayload(payload + QStringLiteral(" and more"));
    // The message belongs to the text that was saved, so changing the payload takes it away.
    QCOMPARE(state.saveMessage(), std::nullopt);
    state.setPayload(payload);
    // QSKIP leaves the function, so what follows runs where zbarimg is installed.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        QSKIP("zbarimg is not installed (scripts/install-deps installs zbar-tools).");
    // --raw prints the text without the kind of code before it and -q leaves out the summary, so
    // just the final line feed has to be trimmed.
    const QString zbar = runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    QCOMPARE(zbar.trimmed(), payload);

    // A photo-like image: the code small and off-centre on grey, read from the file.
    QImage photo(900, 700, QImage::Format_RGB32);
    photo.fill(QColor(120, 130, 140));
    {
        // The painter has to be finished before the picture is saved, which the inner block sees
        // to.
        QPainter painter(&photo);
        // The white square reaches 10 pixels beyond the code on each side, so the grey doesn't
        // touch its edge. JPEG then adds the slight noise of a photo.
        painter.fillRect(QRect(390, 190, 300, 300), Qt::white);
        painter.drawImage(QRect(400, 200, 280, 280), *QRCodeState::makeImage(QStringLiteral("SECOND"), 280));
    }
    const QString photoPath = m_home->file(QStringLiteral("photo.jpg"));
    QVERIFY(photo.save(photoPath, "JPG", 90));
    // Unlike saving, readCode is done when it returns, so the result is compared without waiting.
    state.readCode(photoPath);
    QCOMPARE(state.decoded(), std::optional<QString>(QStringLiteral("SECOND")));
    QCOMPARE(state.decodeError(), std::nullopt);

    state.readCode(m_home->write(QStringLiteral("not-an-image.png"), "text"));
    // A failed read also clears the text decoded before, so an old result can't stand beside a new
    // error.
    QCOMPARE(state.decoded(), std::nullopt);
    QCOMPARE(state.decodeError(), std::optional<QString>(QStringLiteral("Couldn't read that image.")));
    state.readCode(solidImage(m_home->file(QStringLiteral("blank.png")), Qt::white));
    QCOMPARE(state.decodeError(), std::optional<QString>(QStringLiteral("No QR code found in that image.")));
}

void GeneratorsTests::qrLimitsAndMessages()
{
    QVERIFY(!QRCodeState::makeImage(QString(), 220));
    QVERIFY(QRCodeState::makeImage(QStringLiteral(" "), 220)); // one space is text
    // 1273 one-byte characters are the most that fit; the next line shows that one more is too
    // many.
    QVERIFY(!QRCodeState::isTooLong(QString(1273, QLatin1Char('x'))));
    QVERIFY(QRCodeState::isTooLong(QString(1274, QLatin1Char('x'))));
    QVERIFY(!QRCodeState::makeImage(QString(3000, QLatin1Char('x')), 220));

    QRCodeState state;
    state.setPayload(QString(3000, QLatin1Char('x')));
    // With no image to write, this fails before any background work starts, so the message is
    // there at once.
    state.savePNG(m_home->file(QStringLiteral("never.png")));
    QCOMPARE(state.saveMessage(), std::optional<QString>(QStringLiteral("Couldn't render that QR code as an image.")));
    QVERIFY(state.saveFailed());

    state.setPayload(QStringLiteral("ok"));
    const QString blocked = m_home->write(QStringLiteral("file"), "x");
    // The path leads through a plain file as if it were a folder, so the write must fail, whoever
    // runs the test.
    state.savePNG(blocked + QStringLiteral("/qr-code.png"));
    QTRY_VERIFY(!state.isSaving());
    QVERIFY(state.saveFailed());
    QVERIFY(state.saveMessage()->startsWith(QStringLiteral("Couldn't save: ")));
    // The reason is the system's own wording and may differ, so it is only checked that one
    // follows the prefix.
    QVERIFY(state.saveMessage()->size() > QStringLiteral("Couldn't save: ").size());
}

// The write runs on a worker and ends in the drive's own sentence.
void GeneratorsTests::qrSavedOntoPluggedInDrives()
{
    TestDrives drives(m_home->file(QStringLiteral("drives")));
    SKIP_WITHOUT_DRIVES(drives);
    QRCodeState state;
    state.setPayload(QStringLiteral("https://example.com/"));
    for (const TestDrives::Kind kind : TestDrives::all()) {
        // Filled just before its turn, so the save meets a drive that has no room left.
        if (kind == TestDrives::Kind::full)
            QVERIFY(drives.fill());
        const QString path = drives.path(kind) + QStringLiteral("/qr-code.png");
        state.savePNG(path);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSaving(), 30000);
        if (kind == TestDrives::Kind::full) {
            QCOMPARE(state.saveMessage(), std::optional<QString>(QStringLiteral("Couldn't save: The drive is full.")));
            // A save that fails must not leave a partial file under the chosen name.
            QVERIFY(!QFileInfo::exists(path));
        } else {
            QCOMPARE(state.saveMessage(), std::optional<QString>(QStringLiteral("Saved qr-code.png")));
            QCOMPARE(QImageReader(path).size(), QSize(1024, 1024));
        }
    }
}

void GeneratorsTests::qrWithoutItsModuleSaysWhy()
{
    // Codes are made and read by a module opened on first use; without it
    // the page says why rather than calling every text too long.
    QTemporaryDir empty;
    // An empty folder as the only place to search makes the module impossible to find, without
    // touching the real one.
    os::ModuleLoader::setSearchFoldersForTesting({empty.path()});
    // A failed check returns from the function early; the guard still puts the search folders
    // back, so later tests find the module.
    const auto restore = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
    const QString sentence = QString::fromUtf8("QR code support isn’t available: its part of Corvane, “libcorvane-qr.so”, "
                                               "wasn’t found. Reinstalling Corvane puts it back.");
    QCOMPARE(QRCodeState::unavailableReason(), std::optional(sentence));
    // Without the module the length can't be judged, and the answer is then "not too long", which
    // keeps the page from giving the wrong reason.
    QVERIFY(!QRCodeState::isTooLong(QStringLiteral("ok")));
    QVERIFY(!QRCodeState::makeImage(QStringLiteral("ok"), 220));
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString path = m_home->file(QStringLiteral("blank.png"));
    QVERIFY(image.save(path));
    // The file is a sound image, so the one thing that can go wrong is the missing module.
    const auto read = QRCodeState::decodeFile(path);
    QCOMPARE(read.error, std::optional(sentence));
    QVERIFY(!read.decoded);
    // A file cut off half-way is told as such, in the image tools' sentence.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "JPEG"));
    }
    const QString cut = m_home->write(QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() / 2));
    // The file's own fault is named before the missing module, as reading the image comes first.
    QCOMPARE(QRCodeState::decodeFile(cut).error,
             std::optional<QString>("That image file is incomplete: the file ends before its picture does."));

    // Done by hand here, ahead of the guard, to show that a failed search isn't remembered: once
    // the folder is back the module is found and codes are made again.
    os::ModuleLoader::setSearchFoldersForTesting({});
    QCOMPARE(QRCodeState::unavailableReason(), std::nullopt);
    QVERIFY(QRCodeState::makeImage(QStringLiteral("ok"), 220));
}

void GeneratorsTests::webLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isLink");
    QTest::newRow("https") << "https://example.com/x" << true;
    // Schemes are compared without regard to case, as addresses allow.
    QTest::newRow("capitals") << "HTTP://EXAMPLE.COM" << true;
    QTest::newRow("httpfoo scheme") << "httpfoo://example.com" << false;
    // The right scheme alone isn't enough: without a host there is nowhere to go.
    QTest::newRow("https without host") << "https:/path/only" << false;
    QTest::newRow("plain words") << "hello there" << false;
    // Begins with the letters "http" but has no scheme, so a test on the first letters would take
    // it for a link.
    QTest::newRow("http words") << "httpx is a tool" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
}

void GeneratorsTests::webLinks()
{
    QFETCH(QString, text);
    QFETCH(bool, isLink);
    QCOMPARE(QRCodeState::isWebLink(text), isLink);
}

// Images need no widgets, so a QGuiApplication is enough, and it must exist before the tests run.
// qExec returns the number of failures, which becomes the exit code: 0 when all pass.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    GeneratorsTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "GeneratorsTests.moc"
