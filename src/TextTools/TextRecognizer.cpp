/*
 * Turns an image into recognised text fragments, and fragments into one text. On the recognition
 * path the image is enlarged if small, flattened onto white and passed to the OCR module, and each
 * failure comes back as an error value. The layout functions need no module and work on any list
 * of fragments. The positioned layout estimates a column count and a row tolerance from the
 * fragments, groups them into rows, pads each row with spaces and finally strips the shared
 * indent. No state is kept between calls.
 */
#include "TextTools/TextRecognizer.h"

#include "Modules/OcrModule.h"
#include "OS/ModuleLoader.h"
#include "TextTools/TextUnicode.h"

#include <QPainter>


#include <algorithm>
#include <cmath>

namespace {

constexpr double rowToleranceFloor = 0.012;

// Rounds halves away from zero.
long roundHalfAway(double value)
{
    return std::lround(value);
}

} // namespace

QString TextRecognizer::RecognitionError::message() const
{
    if (kind == Case::unreadableImage)
        return QStringLiteral("Couldn't read that image. PNG, JPEG, HEIC and TIFF work.");
    if (kind == Case::unavailable)
        return detail;
    // The detail completes the sentence, as in "Text recognition failed: the image is empty."
    return QStringLiteral("Text recognition failed: ") + detail;
}

QImage TextRecognizer::upscaledForRecognition(const QImage& image)
{
    // The longer side alone decides: 1599 x 400 becomes 3198 x 800, while 1600 x 10 stays as it
    // is.
    const int longer = std::max(image.width(), image.height());
    if (longer < 1 || longer >= 1600)
        return image;
    QImage doubled(image.width() * 2, image.height() * 2, QImage::Format_ARGB32_Premultiplied);
    // A failed allocation shows as a null image; recognition then goes on with the original size.
    if (doubled.isNull())
        return image;
    // A new QImage holds uninitialised pixels, and the drawing blends over them, so they must be
    // cleared first for transparency to survive.
    doubled.fill(Qt::transparent);
    QPainter painter(&doubled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(doubled.rect(), image);
    painter.end();
    return doubled;
}

TextRecognizer::Result TextRecognizer::recognizeLines(const QImage& source, const std::atomic_bool* cancelled)
{
    if (source.isNull())
        return std::unexpected(RecognitionError::failed(QStringLiteral("the image is empty.")));
    // The module is fetched before the pixel work, so a failed load costs no scaling.
    auto module = os::ModuleLoader::table<OcrModuleTable>();
    if (!module)
        return std::unexpected(RecognitionError::unavailable(module.error()));
    // Transparent pixels read as white paper, not black.
    const QImage scaled = upscaledForRecognition(source);
    QImage image(scaled.size(), QImage::Format_RGB888);
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the module gets the image.
        QPainter painter(&image);
        painter.drawImage(0, 0, scaled);
    }

    return (*module)->recognize(image, cancelled);
}

// Takes the list by value, so sorting leaves the caller's order alone. An even count averages the
// two middle values: 1, 2, 4, 10 gives 3.
std::optional<double> TextRecognizer::median(QList<double> values)
{
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    if (n % 2)
        return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Characters per unit of width tell how many would fit across the whole image: 20 characters from
// 0.25 to 0.75 give 20 / 0.5 = 40 columns. The median keeps a few unusually large or small
// fragments from setting the scale. Without a usable fragment the answer is 80, otherwise it lies
// within 40 to 100.
int TextRecognizer::estimatedColumns(const QList<RecognizedLine>& lines)
{
    QList<double> densities;
    for (const RecognizedLine& line : lines) {
        const double width = line.maxX - line.minX;
        if (width > 0 && !line.text.isEmpty())
            densities.append(double(TextUnicode::graphemeCount(line.text)) / width);
    }
    const std::optional<double> middle = median(densities);
    if (!middle)
        return 80;
    const long rounded = roundHalfAway(*middle);
    return int(std::clamp<long>(rounded, 40, 100));
}

QList<QList<RecognizedLine>> TextRecognizer::groupIntoRows(const QList<RecognizedLine>& lines, double tolerance)
{
    QList<RecognizedLine> sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RecognizedLine& a, const RecognizedLine& b) { return a.midY > b.midY; });
    QList<QList<RecognizedLine>> rows;
    double reference = 0;
    for (const RecognizedLine& line : sorted) {
        // The gap is measured from the fragment that opened the row, not from the previous one, so
        // small steps can't chain into one tall row. With tolerance 0.015, midY 0.90 and 0.89
        // share a row, but 0.88 opens the next.
        const double gap = std::abs(line.midY - reference);
        if (!rows.isEmpty() && gap <= tolerance) { // a NaN gap opens a row
            rows.last().append(line);
            continue;
        }
        rows.append({line});
        reference = line.midY;
    }
    for (auto& row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [](const RecognizedLine& a, const RecognizedLine& b) { return a.minX < b.minX; });
    return rows;
}

QStringList TextRecognizer::removingCommonIndent(const QStringList& lines)
{
    std::optional<qsizetype> smallest;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        // Only plain spaces count as indent; a tab ends the run.
        qsizetype spaces = 0;
        while (spaces < line.size() && line.at(spaces) == u' ')
            ++spaces;
        smallest = smallest ? std::min(*smallest, spaces) : spaces;
    }
    if (!smallest || *smallest == 0)
        return lines;
    // Non-empty lines have at least this many leading spaces, so the cut removes nothing else:
    // indents of 4 and 6 become 0 and 2.
    QStringList out;
    for (const QString& line : lines)
        out << (line.isEmpty() ? line : line.mid(*smallest));
    return out;
}

QString TextRecognizer::positionedText(const QList<RecognizedLine>& lines)
{
    if (lines.isEmpty())
        return {};
    const int columns = estimatedColumns(lines);
    QList<double> heights;
    for (const RecognizedLine& line : lines) {
        if (line.height > 0)
            heights.append(line.height);
    }
    // Zero means that no fragment has a usable height; the tolerance is then the floor and no
    // blank lines are inserted.
    const double h = median(heights).value_or(0);
    const double tolerance = h > 0 ? std::max(0.5 * h, rowToleranceFloor) : rowToleranceFloor;

    QStringList out;
    std::optional<double> previousCentre;
    for (const auto& row : groupIntoRows(lines, tolerance)) {
        double sum = 0;
        for (const RecognizedLine& line : row)
            sum += line.midY;
        const double centre = sum / double(row.size());
        // Rows come top to bottom with falling centres, so the difference is positive. With h =
        // 0.04 a step above 0.072 adds a blank line, and a larger gap still adds just one.
        if (previousCentre && h > 0 && *previousCentre - centre > 1.8 * h)
            out << QString();
        QString text;
        qsizetype length = 0; // in characters
        for (const RecognizedLine& line : row) {
            // The left edge becomes a column: minX 0.25 at 80 columns is column 20.
            qsizetype target = roundHalfAway(line.minX * columns);
            // When earlier text already reaches the target, one space still separates the
            // fragments: at length 25, target 20 becomes 26.
            if (length > 0 && target < length + 1)
                target = length + 1;
            if (target > length) {
                text += QString(target - length, u' ');
                length = target;
            }
            text += line.text;
            // Counting graphemes instead of UTF-16 units keeps combining marks and surrogate pairs
            // from shifting later columns.
            length += TextUnicode::graphemeCount(line.text);
        }
        out << text;
        previousCentre = centre;
    }
    return removingCommonIndent(out).join(u'\n');
}

QString TextRecognizer::plainText(const QList<RecognizedLine>& lines)
{
    QList<RecognizedLine> sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(), [](const RecognizedLine& a, const RecognizedLine& b) {
        if (std::abs(a.midY - b.midY) > rowToleranceFloor)
            return a.midY > b.midY;
        return a.minX < b.minX;
    });
    QStringList texts;
    for (const RecognizedLine& line : sorted)
        texts << line.text;
    return texts.join(u'\n');
}
