/*
 * Runs whisper and ffmpeg as child processes and turns what they print into segments, progress,
 * text or errors. run() handles lines while the child works, while runCapturing() hands over one
 * output stream at the end; both report through callbacks tied to a context object. prepareAudio()
 * makes the kind of WAV file that audioDuration() can measure, and detectLanguage() relies on that
 * measure to place its excerpts. The parsers keep no state and answer malformed input with an
 * empty result. Temporary files share one folder: whoever receives a path removes the file, and a
 * sweep by age collects what was left behind.
 */
#include "Speech/WhisperService.h"

#include "OS/ChildProcess.h"
#include "OS/Files.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"
#include "Speech/LanguageVote.h"
#include "Tools/FFmpegOutput.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <memory>

namespace {

// Counted in QString characters, not bytes.
constexpr qsizetype stderrTailLimit = 4000;

// Gives the text only if all of it is valid UTF-8. The stateless flag makes a sequence cut off at
// the end count as an error too. An empty result can therefore mean either no output or
// undecodable output.
QString decodeStrictly(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// Blank lines are dropped before counting, so they don't use up places: from "a\n\nb\nc\n" the
// last two lines are "b\nc".
QString lastLines(const QString& tail, int count)
{
    QStringList lines = tail.split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    return lines.join(u'\n');
}

// Line breaks are excluded, so trimWhiteSpace() stops at a newline where QString::trimmed() would
// remove it.
bool isWhiteSpace(QChar c)
{
    return c.isSpace() && c != u'\n' && c != u'\r';
}

QString trimWhiteSpace(const QString& text)
{
    // The range is half open. For text that is all white space the first loop runs to the end,
    // both indices meet and the result is empty.
    qsizetype from = 0, to = text.size();
    while (from < to && isWhiteSpace(text.at(from)))
        ++from;
    while (to > from && isWhiteSpace(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// A whole decimal number such as "12", "-3" or "2.500"; nothing else.
std::optional<double> decimalNumber(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

quint32 le32(const uchar* p)
{
    // Each byte is widened before shifting, since a top byte of 128 or more would not fit a signed
    // int. The bytes 80 3E 00 00 give 0x3E80, which is 16000.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const uchar* p)
{
    return quint16(p[0] | p[1] << 8);
}

// One language-detection run: cuts each excerpt, asks the engine for its
// ballot and removes the excerpt again, strictly one after the other.
class LanguageDetection : public QObject {
public:
    // The parent is the caller's context, and the child processes get this object as theirs, so
    // deleting the context ends the whole detection without calling done.
    LanguageDetection(QString whisper, QString ffmpeg, QString audio, QString model, int threads,
                      QList<double> starts, std::function<void(std::optional<QString>)> done, QObject* parent)
        : QObject(parent), m_whisper(std::move(whisper)), m_ffmpeg(std::move(ffmpeg)), m_audio(std::move(audio)),
          m_model(std::move(model)), m_threads(threads), m_starts(std::move(starts)), m_done(std::move(done))
    {
    }

    // Takes one excerpt per call and is called again from that excerpt's callbacks, so the steps
    // form a chain instead of a loop. Once the starts are used up it reports the vote and disposes
    // of the object.
    void next()
    {
        if (m_starts.isEmpty()) {
            // The callback and the result are taken into locals first, because done may delete the
            // context and this object with it. Nothing of the object is touched after that call.
            const auto done = std::move(m_done);
            const auto result = LanguageVote::winner(m_ballots);
            deleteLater();
            done(result);
            return;
        }
        const double start = m_starts.takeFirst();
        const QString excerpt = WhisperService::temporaryFile(QStringLiteral("qor-sub-detect-"), QStringLiteral(".wav"));
        WhisperService::run(
            m_ffmpeg, WhisperService::excerptArguments(start, m_audio, excerpt), this, [](double) {}, nullptr,
            [this, excerpt](std::optional<WhisperService::ServiceError> error) {
                // An excerpt that can't be cut only costs its ballot; the vote goes on with the
                // others. The file is removed even so, as ffmpeg may have written part of it.
                if (error) {
                    WhisperService::removeTemporaryFile(excerpt);
                    next();
                    return;
                }
                WhisperService::runCapturingStderr(
                    m_whisper, WhisperService::detectLanguageArguments(m_model, excerpt, m_threads), this,
                    [this, excerpt](std::expected<QString, WhisperService::ServiceError> text) {
                        // A run that didn't start, or text without a readable ballot, adds nothing
                        // and isn't reported.
                        if (text) {
                            if (const auto b = LanguageVote::ballot(*text))
                                m_ballots.append(*b);
                        }
                        // Removed before the next step, so one detection has at most one excerpt
                        // on disk at a time.
                        WhisperService::removeTemporaryFile(excerpt);
                        next();
                    });
            });
    }

private:
    QString m_whisper, m_ffmpeg, m_audio, m_model;
    int m_threads;
    // Start times in seconds still to be heard, consumed from the front.
    QList<double> m_starts;
    // Holds one entry for each excerpt that gave a readable ballot, so it may be shorter than the
    // list of starts or empty.
    QList<LanguageVote::Ballot> m_ballots;
    std::function<void(std::optional<QString>)> m_done;
};

// Hands over the chosen stream once the child has finished. Only a failure to start is an error:
// the exit status isn't looked at, so callers must judge the text themselves.
void runCapturing(const QString& program, const QStringList& arguments, QObject* context, bool standardError,
                  WhisperService::TextCompletion done)
{
    auto* child = new os::ChildProcess(context);
    QObject::connect(child, &os::ChildProcess::finished, context,
                     [child, standardError, done = std::move(done)](const os::ChildResult& result) {
                         // The child is still emitting the signal being handled, so it can only be
                         // deleted later.
                         child->deleteLater();
                         if (!result.started) {
                             done(std::unexpected(WhisperService::ServiceError::failed(result.startError)));
                             return;
                         }
                         done(decodeStrictly(standardError ? result.standardError : result.standardOutput));
                     });
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    // The text is read from the finished result, so no line signals are needed and the bound is
    // much larger than the one in run().
    spec.deliverLines = false;
    spec.outputBound = 4 * 1024 * 1024;
    child->start(spec);
}

} // namespace

QString WhisperService::ServiceError::description() const
{
    switch (kind) {
    case Kind::failed:
        // The kind failed carries its own text, often the tool's last lines; the general sentence
        // stands in when the tool said nothing.
        return text.isEmpty() ? QStringLiteral("Transcription failed.") : text;
    case Kind::whisperMissing:
        return QStringLiteral("whisper isn't installed yet. Open Settings › Tools to set it up (or build "
                              "whisper.cpp).");
    case Kind::modelMissing:
        return QStringLiteral("No speech model installed yet. Pick one in Settings › Tools — Large v3 handles both "
                              "English subtitles and original-language transcripts.");
    case Kind::cannotTranslate:
        return QStringLiteral("The installed model can't translate to English — Large v3 Turbo only produces "
                              "transcripts in the original language. Either switch the output to \"Source "
                              "transcript\", or install Large v3 in Settings › Tools.");
    case Kind::noSpeech:
        return QStringLiteral("No speech was found in that audio.");
    }
    return {};
}

std::optional<QString> WhisperService::whisperExecutableURL()
{
    // A copy managed by the application wins over those found in the fixed folders.
    if (const auto managed = ManagedToolPaths::managedToolURL(QStringLiteral("whisper-cli")))
        return managed;
    // The name is the outer loop, so "whisper-cli" in the last folder is still preferred to
    // "whisper-cpp" in the first.
    for (const QString& name : {QStringLiteral("whisper-cli"), QStringLiteral("whisper-cpp")}) {
        for (const QString& folder : YTDLPToolLocator::fixedFolders()) {
            const QString candidate = folder + QLatin1Char('/') + name;
            if (ManagedToolPaths::isExecutableFile(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

// Standard error feeds the progress handler and the error tail, and standard output feeds the
// segment handler. Both handlers may be null. done gets no value on success and an error
// otherwise, after the child has finished.
void WhisperService::run(const QString& program, const QStringList& arguments, QObject* context,
                         ProgressHandler progress, SegmentHandler onSegment, Completion done)
{
    auto* child = new os::ChildProcess(context);
    // Shared by the two connections below: the first fills it while the child runs, the second
    // reads it for the error message.
    auto tail = std::make_shared<QString>();
    QObject::connect(child, &os::ChildProcess::lineReceived, context,
                     [tail, progress, onSegment](const QString& line, os::ChildProcess::Channel channel) {
                         if (channel == os::ChildProcess::Channel::standardError) {
                             tail->append(line);
                             tail->append(u'\n');
                             // The oldest characters go first, because the cause of a failure
                             // tends to be printed last. A tail of 4050 characters loses its first
                             // 50.
                             if (tail->size() > stderrTailLimit)
                                 tail->remove(0, tail->size() - stderrTailLimit);
                             if (const auto fraction = parseProgress(line); fraction && progress)
                                 progress(*fraction);
                         } else if (onSegment) {
                             if (const auto segment = parseSegmentLine(line))
                                 onSegment(std::get<0>(*segment), std::get<1>(*segment), std::get<2>(*segment));
                         }
                     });
    QObject::connect(child, &os::ChildProcess::finished, context,
                     [child, tail, progress, done = std::move(done)](const os::ChildResult& result) {
                         child->deleteLater();
                         if (!result.started) {
                             done(ServiceError::failed(result.startError));
                             return;
                         }
                         // ffmpeg exits with status 0 when only finishing its
                         // file failed: that file is cut short.
                         const auto writeError = FFmpegOutput::writeError(*tail, {});
                         // A nonzero code can be put into words of its own. A code of 0 falls
                         // through to the next test.
                         if (writeError && *writeError != 0) {
                             done(ServiceError::failed(os::Files::writeFailure(*writeError)));
                             return;
                         }
                         // A write error without a usable code still counts as a failure, even
                         // when the child exited with status 0. The message is then the last three
                         // lines it printed.
                         if (!result.succeeded() || writeError) {
                             done(ServiceError::failed(lastLines(*tail, 3)));
                             return;
                         }
                         // The last progress line may have been below 100 percent, so a successful
                         // run is brought to 1.0 before done is called.
                         if (progress)
                             progress(1.0);
                         done(std::nullopt);
                     });
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    // Lines are handled as they arrive; the result keeps only a short tail.
    spec.outputBound = 64 * 1024;
    // Started only after both connections are made, so no line and no early failure to start can
    // be missed.
    child->start(spec);
}

void WhisperService::runCapturingStdout(const QString& program, const QStringList& arguments, QObject* context,
                                        TextCompletion done)
{
    runCapturing(program, arguments, context, false, std::move(done));
}

void WhisperService::runCapturingStderr(const QString& program, const QStringList& arguments, QObject* context,
                                        TextCompletion done)
{
    runCapturing(program, arguments, context, true, std::move(done));
}

QStringList WhisperService::prepareAudioArguments(const QString& input, const QString& output)
{
    // One channel of 16-bit samples at 16000 a second takes 32000 bytes a second, about 115 MB an
    // hour. -nostdin keeps ffmpeg from waiting for keys, and the "error" level keeps ordinary
    // chatter out of the text that prepareAudio() searches.
    return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"),    QStringLiteral("-i"),           input,
            QStringLiteral("-vn"),      QStringLiteral("-ac"),          QStringLiteral("1"),
            QStringLiteral("-ar"),      QStringLiteral("16000"),        QStringLiteral("-c:a"),
            QStringLiteral("pcm_s16le"), output};
}

// On success done receives the path of a new WAV file, which the caller must remove. On failure
// the file is already gone. Without ffmpeg, done is called before this method returns.
void WhisperService::prepareAudio(const QString& input, QObject* context, TextCompletion done)
{
    const auto ffmpeg = YTDLPToolLocator::locate(QStringLiteral("ffmpeg"));
    if (!ffmpeg) {
        done(std::unexpected(ServiceError::failed(
            QStringLiteral("ffmpeg is needed to read that file. Open Settings › Tools to set it up."))));
        return;
    }
    const QString output = temporaryFile(QStringLiteral("qor-sub-input-"), QStringLiteral(".wav"));
    // An absolute path, so a file name can never read as an ffmpeg protocol.
    const QString source = QFileInfo(input).absoluteFilePath();
    run(*ffmpeg, prepareAudioArguments(source, output), context, nullptr, nullptr,
        [output, source, done = std::move(done)](std::optional<ServiceError> error) {
            if (error) {
                // A failed conversion may leave a partial file behind.
                removeTemporaryFile(output);
                // A file ffmpeg cannot read is named, not quoted in ffmpeg's words.
                if (FFmpegOutput::inputProblem(error->text, source) == FFmpegOutput::InputProblem::unreadable) {
                    done(std::unexpected(ServiceError::failed(
                        FFmpegOutput::inputProblemSentence(FFmpegOutput::InputProblem::unreadable, source))));
                    return;
                }
                // ffmpeg looks at the streams before it converts anything: a
                // file without sound ends here, with ffmpeg's words for it.
                if (error->text.contains(QLatin1String("does not contain any stream")) ||
                    error->text.contains(QLatin1String("matches no streams"))) {
                    done(std::unexpected(ServiceError::failed(
                        QStringLiteral("That file has no audio track, so there is nothing to transcribe."))));
                    return;
                }
                // Any other failure is passed on with the words run() collected.
                done(std::unexpected(*error));
                return;
            }
            // A successful exit isn't taken as proof of a file, so callers are never given a path
            // that didn't exist at this point.
            if (!QFileInfo::exists(output)) {
                done(std::unexpected(ServiceError::failed(QStringLiteral("Couldn't read audio from that file."))));
                return;
            }
            done(output);
        });
}

QStringList WhisperService::detectLanguageArguments(const QString& model, const QString& audio, int threads)
{
    // At least one thread is asked for, so a count of zero or less can't reach the engine.
    return {QStringLiteral("--model"),    model,
            QStringLiteral("--file"),     audio,
            QStringLiteral("--language"), QStringLiteral("auto"),
            QStringLiteral("--detect-language"), QStringLiteral("--threads"),
            QString::number(std::max(threads, 1))};
}

QStringList WhisperService::excerptArguments(double start, const QString& audio, const QString& excerpt)
{
    // -ss and -t stand before -i and so apply to the input: ffmpeg seeks to the start instead of
    // decoding up to it. A start of 90 covers seconds 90 to 120, or less when the audio ends
    // sooner.
    return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"),    QStringLiteral("-y"),           QStringLiteral("-ss"),
            secondsText(start),         QStringLiteral("-t"),           QStringLiteral("30"),
            QStringLiteral("-i"),       audio,                          QStringLiteral("-vn"),
            QStringLiteral("-ac"),      QStringLiteral("1"),            QStringLiteral("-ar"),
            QStringLiteral("16000"),    QStringLiteral("-c:a"),         QStringLiteral("pcm_s16le"),
            excerpt};
}

// Detection is only a help, so each obstacle gives no language rather than an error. The audio
// must be a WAV file, because its length is read from the header. done may be called before this
// method returns.
void WhisperService::detectLanguage(const QString& audio, const QString& model, int threads, QObject* context,
                                    std::function<void(std::optional<QString>)> done)
{
    const auto whisper = whisperExecutableURL();
    const auto ffmpeg = YTDLPToolLocator::locate(QStringLiteral("ffmpeg"));
    const auto duration = audioDuration(audio);
    const QList<double> starts = duration ? LanguageVote::excerptStarts(*duration) : QList<double>();
    if (!whisper || !ffmpeg || starts.isEmpty()) {
        done(std::nullopt);
        return;
    }
    // Not deleted here: the object belongs to the context and disposes of itself after its last
    // excerpt.
    auto* run = new LanguageDetection(*whisper, *ffmpeg, audio, model, threads, starts, std::move(done), context);
    run->next();
}

// Reads the length in seconds from the WAV header without decoding. The "fmt " chunk must come
// before "data", since its rate and frame size are needed to turn bytes into time.
std::optional<double> WhisperService::audioDuration(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    uchar header[12];
    if (file.read(reinterpret_cast<char*>(header), 12) != 12 || memcmp(header, "RIFF", 4) != 0 ||
        memcmp(header + 8, "WAVE", 4) != 0)
        return std::nullopt;
    quint32 sampleRate = 0;
    quint16 blockAlign = 0;
    qint64 offset = 12;
    // Walk the chunks: ffmpeg puts a LIST chunk between "fmt " and "data".
    while (offset + 8 <= size) {
        uchar chunk[8];
        if (!file.seek(offset) || file.read(reinterpret_cast<char*>(chunk), 8) != 8)
            return std::nullopt;
        // The length covers the chunk's body only, not the eight bytes of name and length just
        // read.
        const quint32 length = le32(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            uchar fmt[16];
            // The file position is already at the body. Only the first 16 bytes are needed, so
            // longer forms of the chunk work too.
            if (length < 16 || file.read(reinterpret_cast<char*>(fmt), 16) != 16)
                return std::nullopt;
            sampleRate = le32(fmt + 4);
            blockAlign = le16(fmt + 12);
        } else if (memcmp(chunk, "data", 4) == 0) {
            // Guards both divisions below, whether "fmt " was absent or held zeros.
            if (sampleRate == 0 || blockAlign == 0)
                return std::nullopt;
            // A writer that never came back to fill in the size leaves it
            // too large: count what the file holds.
            const qint64 bytes = std::min<qint64>(length, size - offset - 8);
            // The whole-number division drops an incomplete last frame. With 2-byte frames at
            // 16000 a second, 960000 bytes are 480000 frames, or 30 seconds.
            return double(bytes / blockAlign) / double(sampleRate);
        }
        // Chunks are padded to an even length that the size field leaves out: a body of 5 bytes
        // moves on by 8 + 5 + 1 = 14. The step is at least 8, so the walk always ends.
        offset += 8 + qint64(length) + (length & 1);
    }
    return std::nullopt;
}

std::optional<double> WhisperService::parseProgress(const QString& line)
{
    const qsizetype at = line.indexOf(QStringLiteral("progress ="));
    if (at < 0)
        return std::nullopt;
    // The marker is 10 characters long. From "progress =  35%" the rest is "35%", whose leading
    // digits give 0.35.
    const QString rest = trimWhiteSpace(line.mid(at + 10));
    qsizetype n = 0;
    while (n < rest.size() && rest.at(n).isDigit())
        ++n;
    if (n == 0)
        return std::nullopt;
    // isDigit() accepts digits of other scripts as well, so the conversion can still fail.
    bool ok = false;
    const double value = rest.left(n).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return std::clamp(value / 100.0, 0.0, 1.0);
}

// Takes hours, minutes and seconds with either decimal mark: "00:01:02,500" gives 62.5. A text
// with only minutes and seconds is refused rather than guessed at.
std::optional<double> WhisperService::parseTimestamp(const QString& text)
{
    QString s = text;
    s.replace(u',', u'.');
    const QStringList pieces = s.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    double parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto number = decimalNumber(pieces[i]);
        if (!number)
            return std::nullopt;
        parts[i] = *number;
    }
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// Reads lines such as "[00:00:01.000 --> 00:00:04.500]  Hello", which gives 1.0, 4.5 and "Hello".
// Other lines give nothing, so run() can pass in all of standard output. The text may be empty.
std::optional<std::tuple<double, double, QString>> WhisperService::parseSegmentLine(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    const QString inner = t.mid(1, close - 1);
    const qsizetype arrow = inner.indexOf(QStringLiteral(" --> "));
    if (arrow < 0)
        return std::nullopt;
    const auto start = parseTimestamp(inner.left(arrow));
    // The arrow with its two spaces is 5 characters long.
    const auto end = parseTimestamp(inner.mid(arrow + 5));
    if (!start || !end)
        return std::nullopt;
    // An end before the start is raised to it, so a segment can have no length but never a
    // negative one.
    return std::tuple{*start, std::max(*start, *end), trimWhiteSpace(t.mid(close + 1))};
}

// An item without text, or with only white space, gives no segment. Missing times don't reject it:
// they count as 0.
std::optional<SubtitleSegment> WhisperService::segmentFromJSON(const QJsonObject& item)
{
    const QJsonValue textValue = item.value(QStringLiteral("text"));
    if (!textValue.isString())
        return std::nullopt;
    const QString text = textValue.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    double start = 0, end = 0;
    const QJsonValue offsets = item.value(QStringLiteral("offsets"));
    const QJsonValue stamps = item.value(QStringLiteral("timestamps"));
    // Offsets are preferred as plain milliseconds, so 2500 becomes 2.5 seconds. The written
    // timestamps are parsed only when there is no offsets object.
    if (offsets.isObject()) {
        const QJsonObject o = offsets.toObject();
        start = o.value(QStringLiteral("from")).toDouble(0) / 1000.0;
        end = o.value(QStringLiteral("to")).toDouble(0) / 1000.0;
    } else if (stamps.isObject()) {
        const QJsonObject o = stamps.toObject();
        start = parseTimestamp(o.value(QStringLiteral("from")).toString()).value_or(0);
        end = parseTimestamp(o.value(QStringLiteral("to")).toString()).value_or(0);
    }
    SubtitleSegment segment;
    segment.start = start;
    segment.end = std::max(start, end);
    segment.text = text;
    return segment;
}

// An empty list can mean unreadable JSON or a transcript without any text; the caller can't tell
// them apart from the result.
QList<SubtitleSegment> WhisperService::parseSegments(const QByteArray& jsonData)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(jsonData, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue items = document.object().value(QStringLiteral("transcription"));
    if (!items.isArray())
        return {};
    const QJsonArray array = items.toArray();
    // Checked before anything is converted, so one entry of the wrong type rejects the whole
    // document instead of giving a transcript with gaps. An object without usable text is merely
    // skipped below.
    for (const QJsonValue& item : array) {
        if (!item.isObject())
            return {};
    }
    QList<SubtitleSegment> segments;
    for (const QJsonValue& item : array) {
        if (const auto segment = segmentFromJSON(item.toObject()))
            segments.append(*segment);
    }
    return segments;
}

// Leaves out the engine's own log lines by their prefixes, along with those isNonSpeechText()
// matches, and joins the rest with spaces. The result is empty when only log lines were printed.
QString WhisperService::meaningfulStderr(const QString& text)
{
    QStringList kept;
    for (const QString& piece : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = trimWhiteSpace(piece);
        if (line.isEmpty() || line.startsWith(QStringLiteral("whisper_")) || line.startsWith(QStringLiteral("ggml_")) ||
            line.startsWith(QStringLiteral("main:")) || line.startsWith(QStringLiteral("system_info")) ||
            isNonSpeechText(line))
            continue;
        kept.append(line);
    }
    return kept.join(u' ');
}

// Maps one pass onto the whole job, where base is the share done before the first pass and passes
// count from 0. Halfway through pass 1 of 2 with a base of 0.1 gives 0.1 + 0.9 × 1.5 / 2 = 0.775.
// A pass count below 1 is treated as 1.
double WhisperService::overallProgress(int pass, int passCount, double fraction, double base)
{
    const double f = std::clamp(fraction, 0.0, 1.0);
    return std::min(1.0, base + (1 - base) * (pass + f) / std::max(passCount, 1));
}

void WhisperService::removeTemporaryFile(const QString& path)
{
    // The result is ignored on purpose: after a failed run the file may never have been made.
    QFile::remove(path);
}

// Writes seconds for the ffmpeg command line: 90.0 becomes "90" and 12.5 stays "12.5". The decimal
// mark is a point whatever the user's locale.
QString WhisperService::secondsText(double seconds)
{
    const double rounded = std::round(seconds);
    if (rounded == seconds)
        return QString::number(qint64(rounded));
    return QString::number(seconds, 'g', QLocale::FloatingPointShortest);
}

SubtitleSpeed WhisperService::storedSpeed(const os::UserDefaults& defaults)
{
    // A missing setting and a stored value that matches no speed both end in the default, faster.
    const auto raw = defaults.string(QString::fromLatin1(SubtitleOptions::keyFileSpeed));
    const auto speed = raw ? os::fromRawValue<SubtitleSpeed>(*raw) : std::nullopt;
    return speed.value_or(SubtitleSpeed::faster);
}

QString WhisperService::temporaryFolder()
{
    const QString folder = os::Paths::caches() + QStringLiteral("/Corvane/speech-temp");
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFileInfo(folder).isDir()) {
        // Only the parents are made here, since mkpath() would give the folder itself ordinary
        // permissions.
        QDir().mkpath(QFileInfo(folder).path());
        // Made private from the start, so no file in it is ever readable by others.
        QDir().mkdir(folder, ownerOnly);
    }
    // Repeated on every call, so a folder that already existed with wider permissions is narrowed
    // as well.
    QFile::setPermissions(folder, ownerOnly);
    return folder;
}

int WhisperService::sweepLeftovers(const QDateTime& cutoff)
{
    // The path is built here instead of calling temporaryFolder(), so a sweep doesn't create the
    // folder. It must stay the same as the path there. When the folder doesn't exist the listing
    // is empty and the count is 0.
    const QString folder = os::Paths::caches() + QStringLiteral("/Corvane/speech-temp");
    const QDir dir(folder);
    int removed = 0;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        // Only files strictly older than the cutoff go, and only those really removed are counted.
        if (entry.lastModified() < cutoff && QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

void WhisperService::sweepLeftoversInBackground()
{
    // Files made from now on are newer than the cutoff, so a run that starts
    // meanwhile keeps its own.
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-1);
    (void)QtConcurrent::run([cutoff] { return sweepLeftovers(cutoff); });
}

QString WhisperService::temporaryFile(const QString& prefix, const QString& suffix)
{
    // Makes the folder when needed but only names the file; the tool creates it. The random part
    // keeps runs at the same time from writing to one another's files.
    return temporaryFolder() + QLatin1Char('/') + prefix +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
}
