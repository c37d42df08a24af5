/*
 * Runs one ffmpeg conversion per Handle and turns what ffmpeg prints into progress fractions and a
 * final Outcome. The caller builds the argument list with arguments() and passes it to
 * Handle::start(), which launches the child. While it runs, stderr lines go through
 * progressFromLine(); once it ends, the collected result goes through outcome() and is emitted as
 * ended. probeDuration() stands apart: it runs ffprobe and blocks the calling thread until that
 * exits or times out.
 */
#include "Media/MediaConvertService.h"

#include "Media/MediaConvertModel.h"
#include "OS/ChildProcess.h"
#include "OS/Files.h"
#include "OS/LineBuffer.h"
#include "Tools/FFmpegOutput.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>

namespace MediaConvertService {

// The detail is used for ServiceError::failed alone; the other errors have fixed sentences and
// ignore it.
QString errorText(ServiceError error, const QString& detail)
{
    switch (error) {
    case ServiceError::failed:
        return detail.isEmpty() ? QStringLiteral("Conversion failed.") : detail;
    case ServiceError::ffmpegMissing:
        return QStringLiteral("ffmpeg isn't installed. Install it with the package manager: sudo apt install ffmpeg");
    case ServiceError::outputExists:
        break;
    }
    return QStringLiteral("A file with that name appeared while converting. Nothing was changed \u2014 try again.");
}

// Order matters to ffmpeg: options apply to the next file named. With -ss and -to after the input,
// both are positions on the source's timeline, so 10 and 20 give ten seconds of output. No
// overwrite flag is added here, and outcome() looks for the refusal ffmpeg prints when the output
// already exists.
QStringList arguments(const QString& input, const QString& output, MediaTarget target,
                      const std::optional<TrimRange>& trim)
{
    QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), input};
    if (trim && trim->applies())
        args << QStringLiteral("-ss") << timestamp(trim->startSeconds) << QStringLiteral("-to")
             << timestamp(trim->endSeconds);
    args << MediaTargets::arguments(target) << output;
    return args;
}

QString timestamp(double seconds)
{
    // Round to the millisecond first and carry from there, so 59.9996 reads
    // 00:01:00.000 and never 00:00:60.000, which ffmpeg rejects.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > MediaConvertModel::maximumSeconds)
        seconds = 0;
    // For example, 3725.5 becomes 3725500 ms and reads 01:02:05.500. Two digits is a minimum for
    // the hours: the largest accepted value, 1e7 seconds, reads 2777:46:40.000.
    const qint64 ms = std::llround(seconds * 1000.0);
    const qint64 hours = ms / 3600000;
    const qint64 minutes = ms / 60000 % 60;
    const qint64 wholeSeconds = ms / 1000 % 60;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(wholeSeconds, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// A managed ffprobe wins; otherwise the one in the same folder as the located ffmpeg is taken, if
// it is executable.
std::optional<QString> ffprobePath()
{
    if (auto managed = ManagedToolPaths::managedToolURL(QStringLiteral("ffprobe")))
        return managed;
    const auto ffmpeg = YTDLPToolLocator::locate(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        return std::nullopt;
    const QString beside = QFileInfo(*ffmpeg).absolutePath() + QStringLiteral("/ffprobe");
    if (!ManagedToolPaths::isExecutableFile(beside))
        return std::nullopt;
    return beside;
}

std::optional<double> probeDuration(const QString& path)
{
    const auto ffprobe = ffprobePath();
    if (!ffprobe)
        return std::nullopt;
    os::ChildSpec spec;
    spec.program = *ffprobe;
    // csv=p=0 leaves the bare number without a section name, so the output parses directly. The
    // "--" keeps a path that begins with a dash from being read as an option.
    spec.arguments = {QStringLiteral("-v"),  QStringLiteral("error"),   QStringLiteral("-show_entries"),
                      QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                      QStringLiteral("--"), path};
    // Both streams are drained (the error text is dropped), so a chatty
    // ffprobe never blocks on a full pipe; a stuck one is stopped.
    spec.timeLimitMs = 30000;
    spec.outputBound = 64 * 1024;
    spec.deliverLines = false;
    const os::ChildResult result = os::ChildProcess::run(spec);
    if (!result.started || result.timedOut)
        return std::nullopt;
    const QString text = QString::fromUtf8(result.standardOutput).trimmed();
    bool ok = false;
    // A file without a known duration prints N/A, which fails here and gives nothing. Zero and
    // negative numbers pass; progressFromLine() turns those away as totals.
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// With a total of 120, "time=00:00:30.00" gives 0.25. ffmpeg counts time in the output, so for a
// trimmed job the total has to be the trimmed length. The clamp covers times that run past the
// total.
std::optional<double> progressFromLine(const QString& line, std::optional<double> totalSeconds)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative totals.
    if (!totalSeconds || !(*totalSeconds > 0))
        return std::nullopt;
    const qsizetype at = line.indexOf(QLatin1String("time="));
    if (at < 0)
        return std::nullopt;
    qsizetype end = at + 5;
    while (end < line.size() && !line.at(end).isSpace())
        ++end;
    const auto seconds = MediaConvertModel::parseTimecode(line.mid(at + 5, end - at - 5));
    if (!seconds)
        return std::nullopt;
    return std::clamp(*seconds / *totalSeconds, 0.0, 1.0);
}

// The order of the checks decides the answer: several can hold at once, and the first match wins.
Outcome outcome(const os::ChildResult& result, const QString& workingPath, const QString& sourcePath)
{
    if (!result.started)
        return {Outcome::Kind::failed, result.startError};
    // The kept tail decoded as one stream, so no character is split across reads.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(result.standardError);
    // A clean exit is not enough: ffmpeg may have failed to finish the file.
    const auto writeError = FFmpegOutput::writeError(text, workingPath);
    // Tested before cancelled, so a cancel that arrives after ffmpeg has completed its file still
    // counts as success. A write error of 0 also rules out success, but skips the drive's wording
    // below.
    if (!result.crashed && result.exitCode == 0 && !result.timedOut && !writeError)
        return {Outcome::Kind::succeeded, {}};
    if (result.cancelled)
        return {Outcome::Kind::cancelled, {}};
    // The drive's own limit, told as such rather than in ffmpeg's words.
    if (writeError && *writeError != 0)
        return {Outcome::Kind::failed, os::Files::writeFailure(*writeError, workingPath)};
    // Only ffmpeg refusing our own working path counts: any other file
    // "already exists" message must not make us treat a stranger's file as ours.
    if (text.contains(QStringLiteral("File '%1' already exists").arg(workingPath)))
        return {Outcome::Kind::outputExists, errorText(ServiceError::outputExists)};
    // A source ffmpeg cannot read is told by its own name, never in
    // ffmpeg's words about our working file.
    if (const auto problem = FFmpegOutput::inputProblem(text, sourcePath))
        return {Outcome::Kind::failed, FFmpegOutput::inputProblemSentence(*problem, sourcePath)};
    QStringList lines;
    QString current;
    for (QChar c : text) {
        if (os::LineBuffer::isLineBreak(c)) {
            if (!current.trimmed().isEmpty())
                lines << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    // The last line may end without a break, so it is still in current.
    if (!current.trimmed().isEmpty())
        lines << current.trimmed();
    // The last three non-blank lines are kept: of ten, the eighth to the tenth. With no text at
    // all the detail is empty and errorText() supplies its general sentence.
    return {Outcome::Kind::failed, errorText(ServiceError::failed, lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QLatin1Char('\n')))};
}

Handle::Handle(QObject* parent)
    : QObject(parent)
{
}

Handle::~Handle()
{
    delete m_child.data(); // kills a group still running
}

void Handle::start(const QString& ffmpeg, const QStringList& args, const QString& sourcePath,
                   const QString& workingPath, std::optional<double> totalSeconds)
{
    // Stored before the child exists, because the handlers below read them through this.
    m_sourcePath = sourcePath;
    m_workingPath = workingPath;
    m_total = totalSeconds;
    if (m_cancelled) {
        // Queued, so ended arrives after start() has returned and not in the middle of the
        // caller's own setup.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT ended({Outcome::Kind::cancelled, {}}); }, Qt::QueuedConnection);
        return;
    }
    os::ChildSpec spec;
    spec.program = ffmpeg;
    spec.arguments = args;
    spec.stopSequence = os::ChildSpec::terminateThenKill(3000);
    spec.background = true;
    spec.outputBound = 64 * 1024;
    m_child = new os::ChildProcess(this);
    connect(m_child, &os::ChildProcess::lineReceived, this,
            [this](const QString& line, os::ChildProcess::Channel channel) {
                if (channel != os::ChildProcess::Channel::standardError)
                    return;
                if (const auto fraction = progressFromLine(line, m_total))
                    Q_EMIT progress(*fraction);
            });
    connect(m_child, &os::ChildProcess::finished, this, [this](const os::ChildResult& result) {
        // A result that belongs to another run must not end this one.
        if (result.runID != m_runID)
            return;
        const Outcome end = outcome(result, m_workingPath, m_sourcePath);
        if (end.kind == Outcome::Kind::succeeded)
            m_finished = true;
        // The child is the sender of the signal being handled, so it is deleted later, not here.
        // Clearing m_child before ended goes out lets a slot see isRunning() false and processID()
        // 0.
        if (m_child)
            m_child->deleteLater();
        m_child = nullptr;
        Q_EMIT ended(end);
    });
    // Started last, once both connections are in place, so no early line is lost.
    m_runID = m_child->start(spec);
}

// Emits nothing itself: a running child reports through finished as usual. The flag also covers a
// cancel before start(), which then launches no process.
void Handle::cancel()
{
    m_cancelled = true;
    if (m_child && m_child->isRunning())
        m_child->cancel();
}

void Handle::kill()
{
    // Destroys the child at once instead of going through its stop sequence, and leaves
    // m_cancelled as it was.
    delete m_child.data();
}

bool Handle::isRunning() const
{
    return m_child && m_child->isRunning();
}

qint64 Handle::processID() const
{
    return m_child ? m_child->processID() : 0;
}

} // namespace MediaConvertService
