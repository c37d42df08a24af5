/*
 * Builds a complete ggml model file whose output is fixed in advance and does not depend on the
 * sound. The two public functions turn cues or plain words into a list of token ids, and
 * writeModel turns that list into two embedding tables and writes them with the header, vocabulary
 * and zero weights. Writer puts out each value in sequence, so the order of the calls is the file
 * format itself. Names, shapes and order must match what the engine loads.
 */
#include "ScriptedWhisperModel.h"

#include <QFile>
#include <QHash>
#include <QVector>
#include <QtEndian>
#include <QtNumeric>
#include <qfloat16.h>

#include <cmath>
#include <vector>

namespace {

// The tensor shapes below are built from these sizes, and the header announces the same ones.
// nTextCtx must not exceed nState, because each text position uses one state dimension for itself.
constexpr int nVocab = 51865; // multilingual
constexpr int nAudioCtx = 1500;
constexpr int nState = 128;
constexpr int nHead = 2;
constexpr int nLayer = 1;
constexpr int nTextCtx = 128;
constexpr int nMels = 80;
constexpr int nFft = 201;
constexpr int ftypeF16 = 1;

constexpr int tokenEot = 50257;
constexpr int tokenSot = 50258;
constexpr int tokenBeg = 50364;
constexpr int firstWordToken = 1000;

// The place in this list is the language's offset from the first language token, so the order
// matters: "en" is 0 and "hi" is 17.
const QStringList languageOrder = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl",
                                   "ar", "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",
                                   "da", "hu", "ta"};

// Writes values in the file's binary form and remembers any failure, so a caller can write
// everything and ask ok() once at the end.
class Writer {
public:
    explicit Writer(QFile& file) : m_file(file) {}
    void i32(qint32 v)
    {
        const qint32 le = qToLittleEndian(v);
        // The flag is combined with &=, so a good write after a failed one cannot hide the
        // failure.
        m_ok &= m_file.write(reinterpret_cast<const char*>(&le), 4) == 4;
    }
    void bytes(const QByteArray& b) { m_ok &= m_file.write(b) == b.size(); }
    // Writes one tensor record: number of dimensions, name length, type, the dimensions, the name,
    // then the values. The first dimension varies fastest, so {s, n} means n rows of s values.
    void tensor(const QByteArray& name, const QList<int>& ne, bool f16, const std::vector<float>& data)
    {
        i32(ne.size());
        i32(name.size());
        i32(f16 ? 1 : 0);
        for (int n : ne)
            i32(n);
        bytes(name);
        QByteArray raw;
        if (f16) {
            raw.resize(qsizetype(data.size()) * 2);
            auto* out = reinterpret_cast<quint16*>(raw.data());
            for (size_t i = 0; i < data.size(); ++i) {
                const qfloat16 h(data[i]);
                quint16 bits;
                // Copying the bits gives the half float's pattern as an integer, which can then be
                // put in little-endian order.
                memcpy(&bits, &h, 2);
                out[i] = qToLittleEndian(bits);
            }
        } else {
            raw.resize(qsizetype(data.size()) * 4);
            auto* out = reinterpret_cast<float*>(raw.data());
            for (size_t i = 0; i < data.size(); ++i)
                out[i] = data[i];
        }
        bytes(raw);
    }
    void zeros(const QByteArray& name, const QList<int>& ne, bool f16)
    {
        // The element count is the product of the dimensions, so {3, 80, 128} gives 30720 zeros.
        size_t count = 1;
        for (int n : ne)
            count *= size_t(n);
        tensor(name, ne, f16, std::vector<float>(count, 0.0f));
    }
    bool ok() const { return m_ok; }

private:
    QFile& m_file;
    bool m_ok = true;
};

} // namespace

namespace {
bool writeModel(const QString& path, const QVector<int>& script, int firstPosition, const QStringList& words,
                const QString& language);
}

bool writeScriptedWhisperModelWithoutTimestamps(const QString& path, const QStringList& tokens,
                                                const QString& language)
{
    QStringList words;
    QVector<int> script;
    for (const QString& token : tokens) {
        if (!words.contains(token))
            words << token;
        // A repeated word keeps its first id: " a", " b", " a" becomes 1000, 1001, 1000, and then
        // the end token.
        script << firstWordToken + int(words.indexOf(token));
    }
    script << tokenEot;
    // The prompt is sot, language, task, notimestamps.
    return writeModel(path, script, 3, words, language);
}

bool writeScriptedWhisperModel(const QString& path, const QList<ScriptedCue>& cues, const QString& language)
{
    // The script of tokens the decoder should produce, and the words' ids.
    QHash<QString, int> wordIDs;
    QStringList words;
    QVector<int> script;
    // Timestamp tokens step by 0.02 s, so 2.0 s is 50364 + 100 = 50464. Rounding keeps a quotient
    // just under a whole number from losing a step.
    const auto timestamp = [](double seconds) { return tokenBeg + int(std::lround(seconds / 0.02)); };
    for (const ScriptedCue& cue : cues) {
        script << timestamp(cue.start);
        for (const QString& token : cue.tokens) {
            if (!wordIDs.contains(token)) {
                wordIDs.insert(token, firstWordToken + int(words.size()));
                words << token;
            }
            script << wordIDs.value(token);
        }
        script << timestamp(cue.end);
    }
    script << tokenEot;
    // The prompt is sot, language, task, so position 2 + i predicts script[i].
    return writeModel(path, script, 2, words, language);
}

namespace {

bool writeModel(const QString& path, const QVector<int>& script, int firstPosition, const QStringList& words,
                const QString& language)
{
    // At most 60 script tokens fit, the end token included. This also keeps firstPosition + i
    // inside the 128 entries of target.
    if (script.size() + 4 > nTextCtx / 2)
        return false;
    // Position 0 (after <|startoftranscript|>) predicts the language.
    QVector<int> target(nTextCtx, -1);
    // "hi" gives 50258 + 1 + 17 = 50276. An unlisted language has index -1, which is raised to 0
    // and so becomes English.
    target[0] = tokenSot + 1 + std::max<int>(0, int(languageOrder.indexOf(language)));
    for (int i = 0; i < script.size(); ++i)
        target[firstPosition + i] = script[i];

    constexpr float positionScale = 1000.0f;
    constexpr float tokenScale = 4.0f;
    std::vector<float> tokenEmbedding(size_t(nVocab) * nState, 0.0f);
    std::vector<float> positionEmbedding(size_t(nTextCtx) * nState, 0.0f);
    for (int k = 0; k < nTextCtx; ++k) {
        // Position k puts 1000 into dimension k, and the token due there has 4 in the same
        // dimension. After layer normalisation that dimension is about 11.3 and the rest about
        // -0.1, so the due token scores about 45 and tokens outside the script 0. The token just
        // read adds only 4 beside the 1000, too little to matter.
        positionEmbedding[size_t(k) * nState + k] = positionScale;
        if (target[k] >= 0)
            tokenEmbedding[size_t(target[k]) * nState + k] = tokenScale;
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Writer w(file);
    w.i32(0x67676d6c); // "ggml"
    for (int v : {nVocab, nAudioCtx, nState, nHead, nLayer, nTextCtx, nState, nHead, nLayer, nMels, ftypeF16})
        w.i32(v);
    w.i32(nMels);
    w.i32(nFft);
    w.bytes(QByteArray(nMels * nFft * 4, '\0'));

    // The text tokens: " " at 220 (the engine looks it up), the script's
    // words from 1000 on, empty names elsewhere.
    w.i32(tokenEot);
    for (int id = 0; id < tokenEot; ++id) {
        QByteArray word;
        if (id == 220)
            word = " ";
        else if (id >= firstWordToken && id - firstWordToken < words.size())
            word = words[id - firstWordToken].toUtf8();
        w.i32(word.size());
        w.bytes(word);
    }

    const int s = nState;
    w.zeros("encoder.positional_embedding", {s, nAudioCtx}, false);
    w.zeros("encoder.conv1.weight", {3, nMels, s}, true);
    w.zeros("encoder.conv1.bias", {1, s}, false);
    w.zeros("encoder.conv2.weight", {3, s, s}, true);
    w.zeros("encoder.conv2.bias", {1, s}, false);
    w.zeros("encoder.ln_post.weight", {s}, false);
    w.zeros("encoder.ln_post.bias", {s}, false);
    // Writes the weights of one transformer block. Decoder blocks also have cross-attention. The
    // key projection has no bias tensor, unlike query, value and out.
    const auto block = [&](const QByteArray& prefix, bool cross) {
        const QList<QByteArray> attentions = cross ? QList<QByteArray>{"attn", "cross_attn"} : QList<QByteArray>{"attn"};
        w.zeros(prefix + "mlp_ln.weight", {s}, false);
        w.zeros(prefix + "mlp_ln.bias", {s}, false);
        w.zeros(prefix + "mlp.0.weight", {s, 4 * s}, true);
        w.zeros(prefix + "mlp.0.bias", {4 * s}, false);
        w.zeros(prefix + "mlp.2.weight", {4 * s, s}, true);
        w.zeros(prefix + "mlp.2.bias", {s}, false);
        for (const QByteArray& a : attentions) {
            w.zeros(prefix + a + "_ln.weight", {s}, false);
            w.zeros(prefix + a + "_ln.bias", {s}, false);
            w.zeros(prefix + a + ".query.weight", {s, s}, true);
            w.zeros(prefix + a + ".query.bias", {s}, false);
            w.zeros(prefix + a + ".key.weight", {s, s}, true);
            w.zeros(prefix + a + ".value.weight", {s, s}, true);
            w.zeros(prefix + a + ".value.bias", {s}, false);
            w.zeros(prefix + a + ".out.weight", {s, s}, true);
            w.zeros(prefix + a + ".out.bias", {s}, false);
        }
    };
    for (int i = 0; i < nLayer; ++i)
        block("encoder.blocks." + QByteArray::number(i) + ".", false);
    w.tensor("decoder.positional_embedding", {s, nTextCtx}, false, positionEmbedding);
    w.tensor("decoder.token_embedding.weight", {s, nVocab}, true, tokenEmbedding);
    // The final normalisation has weight 1, since a zero here would wipe out the scores that the
    // two tables produce.
    w.tensor("decoder.ln.weight", {s}, false, std::vector<float>(size_t(s), 1.0f));
    w.zeros("decoder.ln.bias", {s}, false);
    for (int i = 0; i < nLayer; ++i)
        block("decoder.blocks." + QByteArray::number(i) + ".", true);
    // Flushing matters for the result: a full drive may show only when the buffered bytes are
    // written out.
    return w.ok() && file.flush();
}

} // namespace
