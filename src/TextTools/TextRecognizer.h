#pragma once
#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <expected>
#include <optional>

// One recognised fragment (a text line) with its box in normalised image
// coordinates: 0…1 across width and height, origin at the lower-left corner,
// y growing upwards (a larger midY is higher on the image).
struct RecognizedLine {
    QString text;
    double midY = 0;
    double minX = 0;
    double maxX = 0;   // never less than minX
    double height = 0; // never negative

    bool operator==(const RecognizedLine&) const = default;
};

// Text recognition for Grab Text, on this machine only, and the two layouts
// that turn fragments into one text. The layouts are pure; recognizeLines()
// blocks and belongs on a worker thread.
namespace TextRecognizer {

struct RecognitionError {
    enum class Case { failed, unreadableImage, unavailable };
    Case kind = Case::failed;
    QString detail; // for failed; the whole sentence for unavailable

    QString message() const;
    bool operator==(const RecognitionError&) const = default;
    static RecognitionError failed(const QString& detail) { return {Case::failed, detail}; }
    static RecognitionError unreadableImage() { return {Case::unreadableImage, {}}; }
    // The recognition module could not be opened; `sentence` says why.
    static RecognitionError unavailable(const QString& sentence) { return {Case::unavailable, sentence}; }
};

using Result = std::expected<QList<RecognizedLine>, RecognitionError>;

// Recognises the lines of `image` (English, LSTM engine), in reading order as
// the engine reports them. Stops early and fails once `cancelled` is set.
// An image without text gives an empty list.
Result recognizeLines(const QImage& image, const std::atomic_bool* cancelled = nullptr);

// Images whose longer side is under 1600 px, drawn at twice their size.
QImage upscaledForRecognition(const QImage& image);

// Lines keep roughly where they sit: rows, columns and gaps survive as spaces
// and blank lines.
QString positionedText(const QList<RecognizedLine>& lines);
// One fragment per line, top to bottom, then left to right.
QString plainText(const QList<RecognizedLine>& lines);

std::optional<double> median(QList<double> values);
int estimatedColumns(const QList<RecognizedLine>& lines);
QList<QList<RecognizedLine>> groupIntoRows(const QList<RecognizedLine>& lines, double tolerance);
QStringList removingCommonIndent(const QStringList& lines);

} // namespace TextRecognizer
