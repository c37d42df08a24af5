#pragma once
#include "OS/RawEnum.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstddef>
#include <optional>

// One timed piece of subtitle text.
struct SubtitleSegment {
    QUuid id = QUuid::createUuid();
    double start = 0;
    double end = 0;
    QString text;
    std::optional<QString> sourceText;

    bool operator==(const SubtitleSegment&) const = default;

    static QList<SubtitleSegment> droppingNonSpeech(const QList<SubtitleSegment>& segments);
    // Neighbouring segments saying the same line become one.
    static QList<SubtitleSegment> collapsingRepeats(const QList<SubtitleSegment>& segments);
    static QList<SubtitleSegment> shifted(const QList<SubtitleSegment>& segments, double offset);
    static QString srtTimestamp(double seconds, const QString& separator);
    static QString srtDocument(const QList<SubtitleSegment>& segments);
    static QString plainTranscript(const QList<SubtitleSegment>& segments);
};

// The last few caption lines of the live overlay, oldest first.
struct CaptionRoll {
    int maxLines = 2;
    QStringList lines;

    bool operator==(const CaptionRoll&) const = default;
    // False when the text was dropped (empty, non-speech or a repeat of the last line).
    bool append(const QString& text);
};

// The root-mean-square level, summed in double precision; 0 for no samples.
float rmsLevel(const float* samples, std::size_t count);
float rmsLevel(const QList<float>& samples);
// Music notes, bracketed tags and the like that the engine prints for non-speech.
bool isNonSpeechText(const QString& text);

namespace SpeechText {
// Lower-cased, trimmed of white space and line breaks, then stripped of . , ! ? … - at both ends.
QString normalisedForRepeats(const QString& text);
} // namespace SpeechText

enum class SubtitleSpeed { bestQuality, faster };
enum class SubtitleTask { translateToEnglish, transcribeSource, both };
enum class SubtitleLanguage { autoDetect, tamil, hindi, telugu, malayalam, kannada, bengali, marathi, urdu, english };

template <>
struct os::RawEnum<SubtitleSpeed> {
    static constexpr std::pair<SubtitleSpeed, std::string_view> table[] = {{SubtitleSpeed::bestQuality, "bestQuality"},
                                                                           {SubtitleSpeed::faster, "faster"}};
};

// The raw value is the engine's language code.
template <>
struct os::RawEnum<SubtitleLanguage> {
    static constexpr std::pair<SubtitleLanguage, std::string_view> table[] = {
        {SubtitleLanguage::autoDetect, "auto"}, {SubtitleLanguage::tamil, "ta"},   {SubtitleLanguage::hindi, "hi"},
        {SubtitleLanguage::telugu, "te"},       {SubtitleLanguage::malayalam, "ml"}, {SubtitleLanguage::kannada, "kn"},
        {SubtitleLanguage::bengali, "bn"},      {SubtitleLanguage::marathi, "mr"}, {SubtitleLanguage::urdu, "ur"},
        {SubtitleLanguage::english, "en"}};
};

namespace SubtitleOptions {
inline constexpr const char* keyFileSpeed = "subtitles.fileSpeed";

QList<SubtitleSpeed> allSpeeds();
QList<SubtitleLanguage> allLanguages();
QString displayName(SubtitleLanguage language);
} // namespace SubtitleOptions
