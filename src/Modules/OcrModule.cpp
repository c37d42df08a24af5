// The text-recognition module: everything that touches the engine. Built
// apart from the program and opened on first use (see os::ModuleLoader); it
// may use Qt and the engine only, nothing of the program's own libraries.
#include "Modules/OcrModule.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>

namespace {

constexpr double ocrMinimumTextHeight = 0.008;

TextRecognizer::Result recognizeWithEngine(const QImage& image, const std::atomic_bool* cancelled)
{
    using TextRecognizer::RecognitionError;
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
        if (!line.text.isEmpty() && line.height >= ocrMinimumTextHeight)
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

const OcrModuleTable ocrTable{OcrModuleTable::currentVersion, &recognizeWithEngine};

} // namespace

extern "C" Q_DECL_EXPORT const void* corvane_ocr_module()
{
    return &ocrTable;
}
