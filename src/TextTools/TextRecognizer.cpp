#include "TextTools/TextRecognizer.h"

#include "TextTools/TextUnicode.h"

#include <QPainter>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double rowToleranceFloor = 0.012;
constexpr double minimumTextHeight = 0.008;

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
    return QStringLiteral("Text recognition failed: ") + detail;
}

QImage TextRecognizer::upscaledForRecognition(const QImage& image)
{
    const int longer = std::max(image.width(), image.height());
    if (longer < 1 || longer >= 1600)
        return image;
    QImage doubled(image.width() * 2, image.height() * 2, QImage::Format_ARGB32_Premultiplied);
    if (doubled.isNull())
        return image;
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
    // Transparent pixels read as white paper, not black.
    const QImage scaled = upscaledForRecognition(source);
    QImage image(scaled.size(), QImage::Format_RGB888);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.drawImage(0, 0, scaled);
    }

    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        return std::unexpected(RecognitionError::failed(
            QStringLiteral("the English recognition data could not be loaded (install tesseract-ocr-eng).")));
    api->SetPageSegMode(tesseract::PSM_AUTO);
    // Screen images carry no resolution; this keeps the engine from guessing.
    api->SetVariable("user_defined_dpi", "300");
    api->SetImage(image.constBits(), image.width(), image.height(), 3, int(image.bytesPerLine()));

    tesseract::ETEXT_DESC monitor;
    monitor.cancel_this = const_cast<std::atomic_bool*>(cancelled);
    monitor.cancel = [](void* flag, int) -> bool {
        return flag && static_cast<std::atomic_bool*>(flag)->load();
    };
    const int status = api->Recognize(&monitor);
    if (cancelled && cancelled->load())
        return std::unexpected(RecognitionError::failed(QStringLiteral("cancelled.")));
    if (status != 0)
        return std::unexpected(RecognitionError::failed(QStringLiteral("the engine could not read this image.")));

    QList<RecognizedLine> lines;
    const double width = image.width();
    const double height = image.height();
    // The engine joins words that share a baseline into one line even across
    // a wide gap (two columns of a screenshot); such a line is split at gaps
    // wider than twice its height, so each column keeps its own position.
    const auto emit = [&](const QStringList& words, int left, int top, int right, int bottom) {
        RecognizedLine line;
        line.text = words.join(u' ');
        // The engine counts from the top-left corner; flip to lower-left.
        line.minX = left / width;
        line.maxX = std::max(line.minX, right / width);
        line.height = std::max(0.0, (bottom - top) / height);
        line.midY = 1.0 - (top + bottom) / 2.0 / height;
        if (!line.text.isEmpty() && line.height >= minimumTextHeight)
            lines.append(line);
    };
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        bool more = true;
        while (more) {
            int lineLeft = 0, lineTop = 0, lineRight = 0, lineBottom = 0;
            it->BoundingBox(tesseract::RIL_TEXTLINE, &lineLeft, &lineTop, &lineRight, &lineBottom);
            const int maxGap = 2 * std::max(1, lineBottom - lineTop);
            QStringList words;
            int left = 0, top = 0, right = 0, bottom = 0;
            while (true) {
                std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
                int l = 0, t = 0, r = 0, b = 0;
                const QString word = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
                if (!word.isEmpty() && it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) {
                    if (!words.isEmpty() && l - right > maxGap) {
                        emit(words, left, top, right, bottom);
                        words.clear();
                    }
                    if (words.isEmpty()) {
                        left = l, top = t, right = r, bottom = b;
                    } else {
                        right = std::max(right, r);
                        top = std::min(top, t);
                        bottom = std::max(bottom, b);
                    }
                    words << word;
                }
                const bool lastInLine = it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD);
                more = it->Next(tesseract::RIL_WORD);
                if (lastInLine || !more)
                    break;
            }
            if (!words.isEmpty())
                emit(words, left, top, right, bottom);
        }
    }
    api->End();
    return lines;
}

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
        qsizetype spaces = 0;
        while (spaces < line.size() && line.at(spaces) == u' ')
            ++spaces;
        smallest = smallest ? std::min(*smallest, spaces) : spaces;
    }
    if (!smallest || *smallest == 0)
        return lines;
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
    const double h = median(heights).value_or(0);
    const double tolerance = h > 0 ? std::max(0.5 * h, rowToleranceFloor) : rowToleranceFloor;

    QStringList out;
    std::optional<double> previousCentre;
    for (const auto& row : groupIntoRows(lines, tolerance)) {
        double sum = 0;
        for (const RecognizedLine& line : row)
            sum += line.midY;
        const double centre = sum / double(row.size());
        if (previousCentre && h > 0 && *previousCentre - centre > 1.8 * h)
            out << QString();
        QString text;
        qsizetype length = 0; // in characters
        for (const RecognizedLine& line : row) {
            qsizetype target = roundHalfAway(line.minX * columns);
            if (length > 0 && target < length + 1)
                target = length + 1;
            if (target > length) {
                text += QString(target - length, u' ');
                length = target;
            }
            text += line.text;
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
