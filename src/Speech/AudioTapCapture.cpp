/*
 * Turns the system's sound output into short WAV files for live captions. The sound module
 * delivers blocks of samples to samplesArrived, and emitChunks gathers them under a lock until a
 * chunk is full, adds the end of the chunk before, and drops silence. Chunks that remain are
 * written to the temporary folder and their paths passed to onChunk. Both callbacks run on
 * whichever thread delivered the samples. start opens the tap, and stop closes it and empties the
 * buffers.
 */
#include "Speech/AudioTapCapture.h"

#include "Modules/PulseModule.h"
#include "OS/ModuleLoader.h"
#include "OS/Paths.h"
#include "Speech/SubtitleSegment.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcAudioTap, "AudioTap")

QString AudioTapCapture::CaptureError::message() const
{
    if (kind == Kind::unavailable)
        return detail;
    // A timeout gets its own sentence whatever step it struck, so it is tested before the kinds.
    if (status == PulseModuleTable::timeoutStatus)
        return QStringLiteral("The sound server didn't answer within 3 seconds, so live captions couldn't "
                              "start. Check that PulseAudio or PipeWire is working, then try again.");
    switch (kind) {
    case Kind::tapCreationFailed:
        return QStringLiteral("Couldn't start listening to system audio (%1). Make sure the sound server "
                              "(PulseAudio or PipeWire) is running, then try again.")
            .arg(status);
    case Kind::noOutputDevice:
        return QStringLiteral("No audio output device is active.");
    case Kind::ioSetupFailed:
        return QStringLiteral("Couldn't start the audio stream (%1).").arg(status);
    // Already answered above; listed so that the switch names each kind.
    case Kind::unavailable:
        break;
    }
    return {};
}

AudioTapCapture::AudioTapCapture() = default;

AudioTapCapture::~AudioTapCapture()
{
    stop();
    // Does nothing after a stop that closed the tap. The tap holds a pointer to this object, so
    // none may stay open past this point.
    teardown();
}

std::expected<void, AudioTapCapture::CaptureError>
AudioTapCapture::start(std::function<void(const QString&)> chunkCallback)
{
    // A second start succeeds without effect: the running capture keeps its first callback and the
    // new one is dropped.
    if (m_running)
        return {};
    // Set before the tap opens, because samples can arrive as soon as it does.
    onChunk = std::move(chunkCallback);

    auto module = os::ModuleLoader::table<PulseModuleTable>();
    if (!module)
        return std::unexpected(CaptureError{CaptureError::Kind::unavailable, 0, module.error()});
    PulseTapFailure failure;
    m_module = *module;
    m_tap = m_module->open(sampleRate, &AudioTapCapture::samplesArrived, this, &failure);
    if (!m_tap) {
        switch (failure.kind) {
        case PulseTapFailure::Kind::connection:
            return std::unexpected(CaptureError{CaptureError::Kind::tapCreationFailed, failure.status, {}});
        case PulseTapFailure::Kind::noOutputDevice:
            return std::unexpected(CaptureError{CaptureError::Kind::noOutputDevice, failure.status, {}});
        case PulseTapFailure::Kind::stream:
            break;
        }
        // Reached for a stream failure, the one kind that leaves the switch by break.
        return std::unexpected(CaptureError{CaptureError::Kind::ioSetupFailed, failure.status, {}});
    }
    // The monitor is a source of its own: no device input comes before it.
    m_tapBufferOffset = 0;
    m_running = true;

    qCInfo(lcAudioTap, "Audio tap started — output device has %ld input buffer(s), reading tap from index %ld",
           long(m_tapBufferOffset), long(m_tapBufferOffset));
    return {};
}

void AudioTapCapture::stop()
{
    if (!m_running)
        return;
    m_running = false;
    // Closing comes before the clearing; a block arriving in between would otherwise leave old
    // sound for the next start.
    teardown();
    {
        QMutexLocker locker(&m_lock);
        m_pending.clear();
        m_overlapTail.clear();
    }
    qCInfo(lcAudioTap, "Audio tap stopped");
}

void AudioTapCapture::teardown()
{
    if (!m_tap)
        return;
    m_module->close(m_tap);
    m_tap = nullptr;
}

void AudioTapCapture::samplesArrived(void* self, const float* samples, std::size_t count)
{
    static_cast<AudioTapCapture*>(self)->emitChunks(samples, count);
}

// Only new samples count towards a full chunk; the overlap comes on top. With a chunk of 5 and an
// overlap of 2, samples 1 to 5 go out first, then 4 to 10, so later chunks hold 7.
void AudioTapCapture::emitChunks(const float* samples, std::size_t count)
{
    std::vector<float> chunk;
    {
        QMutexLocker locker(&m_lock);
        m_pending.insert(m_pending.end(), samples, samples + count);
        if (m_pending.size() < std::size_t(chunkSampleCount()))
            return;
        chunk.reserve(m_overlapTail.size() + m_pending.size());
        chunk.insert(chunk.end(), m_overlapTail.begin(), m_overlapTail.end());
        chunk.insert(chunk.end(), m_pending.begin(), m_pending.end());
        // Limits the overlap to between nothing and all of the new samples, so the iterator below
        // stays inside m_pending.
        const std::size_t keep = std::min(std::size_t(std::max(overlapSampleCount(), 0)), m_pending.size());
        m_overlapTail.assign(m_pending.end() - std::ptrdiff_t(keep), m_pending.end());
        m_pending.clear(); // keeps its capacity
    }
    // The lock is released by now, so stop need not wait for the disk or the callbacks. The tail
    // was saved before this test, so a chunk after silence still starts with the sound just before
    // it.
    if (chunk.empty() || rmsLevel(chunk.data(), chunk.size()) < silenceLevel) {
        if (onSilentChunk)
            onSilentChunk();
        return;
    }
    // A failed write loses this chunk only; capture goes on with the next.
    const std::optional<QString> path = writeChunk(chunk);
    if (path && onChunk)
        onChunk(*path);
}

std::int16_t AudioTapCapture::pcm16(float sample)
{
    // Written as a negated comparison because a NaN fails each ordinary one and would otherwise
    // reach the cast.
    if (!(sample < 1.0f)) // also a NaN
        return 32767;
    if (sample <= -1.0f)
        return -32767;
    // Cuts off the fraction: 0.5 gives 16383.5 and is stored as 16383.
    return std::int16_t(sample * 32767.0f);
}

QByteArray AudioTapCapture::wavBytes(const std::vector<float>& samples)
{
    const auto dataBytes = std::uint32_t(samples.size() * 2);
    // The buffer starts unfilled, so the writes below must cover it exactly: 44 bytes of header
    // and 2 for each sample.
    QByteArray bytes(44 + qsizetype(dataBytes), Qt::Uninitialized);
    char* p = bytes.data();
    auto tag = [&p](const char* four) {
        std::copy(four, four + 4, p);
        p += 4;
    };
    auto u32 = [&p](std::uint32_t v) {
        qToLittleEndian(v, p);
        p += 4;
    };
    auto u16 = [&p](std::uint16_t v) {
        qToLittleEndian(v, p);
        p += 2;
    };
    tag("RIFF");
    // The RIFF size leaves out its own 8 leading bytes. Three samples make 6 data bytes, a file of
    // 50 and a value of 42 here.
    u32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    // Format 1 is plain PCM, and the next value is the single channel. At 2 bytes a sample, the
    // byte rate below is twice the sample rate.
    u16(1);
    u16(1);
    u32(std::uint32_t(sampleRate));
    u32(std::uint32_t(sampleRate * 2));
    u16(2);
    u16(16);
    tag("data");
    u32(dataBytes);
    for (float s : samples) {
        qToLittleEndian(pcm16(s), p);
        p += 2;
    }
    return bytes;
}

std::optional<QString> AudioTapCapture::writeChunk(const std::vector<float>& samples)
{
    const QString folder = os::Paths::temporary();
    const QString path = folder + QStringLiteral("/qor-live-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
    const QByteArray bytes = wavBytes(samples);
    QFile file(path);
    QString failure;
    // The folder is tested first, since an empty one would put the file at the root of the file
    // system. NewOnly refuses a name already in use, and the flush brings out a write error before
    // the path is handed on.
    if (folder.isEmpty())
        failure = QStringLiteral("no private temporary folder");
    else if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        failure = file.errorString();
    else if (file.write(bytes) != bytes.size() || !file.flush())
        failure = file.errorString();
    if (failure.isEmpty()) {
        file.close();
        return path;
    }
    // Open here means that this call created the file and the write failed, so the partial file is
    // removed. After a failed open there is nothing of ours to delete.
    if (file.isOpen()) {
        file.close();
        file.remove();
    }
    qCCritical(lcAudioTap, "WAV write failed: %s", qUtf8Printable(failure));
    return std::nullopt;
}
