#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// Writes a tiny ggml speech model that makes the real whisper-cli print
// chosen cues. Every encoder, attention and MLP weight is zero, so the
// decoder's state at a position is just token embedding + positional
// embedding; the two tables are set so that position k predicts the k-th
// token of the script "<|t0|> words… <|t1|> … <|endoftext|>" (after the
// three prompt tokens), and position 0 predicts the language token, which
// is what language detection reads.
struct ScriptedCue {
    double start = 0;
    double end = 0;
    QStringList tokens; // each printed as written, e.g. " Hello", " there."
};

// `language` is an engine language code such as "en" or "hi". The last
// cue's end should lie within a second of the audio's end, so the engine
// does not start a second window.
bool writeScriptedWhisperModel(const QString& path, const QList<ScriptedCue>& cues,
                               const QString& language = QStringLiteral("en"));
// For runs with --no-timestamps: the prompt then ends with <|notimestamps|>
// and timestamp tokens are never chosen, so the script is the cues' words
// alone, "words… <|endoftext|>", predicted from position 3 on.
bool writeScriptedWhisperModelWithoutTimestamps(const QString& path, const QStringList& tokens,
                                                const QString& language = QStringLiteral("en"));
