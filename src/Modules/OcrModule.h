#pragma once
#include "TextTools/TextRecognizer.h"

#include <atomic>

// The text-recognition module (libcorvane-ocr.so): the recognition engine and
// its language data are loaded when Grab Text first reads an image.
struct OcrModuleTable {
    static constexpr const char* moduleName = "ocr";
    static constexpr const char* entryName = "corvane_ocr_module";
    static constexpr const char* feature = "Text recognition";
    static constexpr int currentVersion = 1;

    int version = currentVersion;
    // The lines of an RGB888 image that is ready for the engine (upscaled, on
    // white); see TextRecognizer::recognizeLines.
    TextRecognizer::Result (*recognize)(const QImage& rgb, const std::atomic_bool* cancelled) = nullptr;
};
