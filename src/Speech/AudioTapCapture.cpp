#include "Speech/AudioTapCapture.h"

#include "OS/Paths.h"
#include "Speech/SubtitleSegment.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QUuid>
#include <QtEndian>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcAudioTap, "AudioTap")

namespace {

// Replies of the sound server, filled on its thread while start() waits.
struct ServerReply {
    pa_threaded_mainloop* mainloop = nullptr;
    QByteArray defaultSink;
    bool sinkFound = false;
};

void serverInfoArrived(pa_context*, const pa_server_info* info, void* data)
{
    auto* reply = static_cast<ServerReply*>(data);
    if (info && info->default_sink_name)
        reply->defaultSink = QByteArray(info->default_sink_name);
    pa_threaded_mainloop_signal(reply->mainloop, 0);
}

void sinkInfoArrived(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* reply = static_cast<ServerReply*>(data);
    if (info && eol == 0)
        reply->sinkFound = true;
    if (eol != 0)
        pa_threaded_mainloop_signal(reply->mainloop, 0);
}

// The time start() gives the sound server to answer: a server that accepts
// the connection and then says nothing must not hold the window.
constexpr pa_usec_t tapStartLimitUsec = 3 * PA_USEC_PER_SEC;

struct TapStartDeadline {
    pa_threaded_mainloop* mainloop = nullptr;
    bool passed = false;
};

void tapStartDeadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* deadline = static_cast<TapStartDeadline*>(data);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->mainloop, 0);
}

// Waits, with the loop locked, until the operation has finished or the
// deadline has passed (the operation is then cancelled).
void await(pa_threaded_mainloop* mainloop, pa_operation* op, const TapStartDeadline& deadline)
{
    if (!op)
        return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !deadline.passed)
        pa_threaded_mainloop_wait(mainloop);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op);
    pa_operation_unref(op);
}

} // namespace

QString AudioTapCapture::CaptureError::message() const
{
    if (status == PA_ERR_TIMEOUT)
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
    }
    return {};
}

AudioTapCapture::AudioTapCapture() = default;

AudioTapCapture::~AudioTapCapture()
{
    stop();
    teardown();
}

std::expected<void, AudioTapCapture::CaptureError>
AudioTapCapture::start(std::function<void(const QString&)> chunkCallback)
{
    if (m_running)
        return {};
    onChunk = std::move(chunkCallback);

    TapStartDeadline deadline;
    pa_time_event* deadlineEvent = nullptr;
    // Called with the loop locked.
    const auto clearDeadline = [this, &deadlineEvent] {
        if (deadlineEvent && m_mainloop)
            pa_threaded_mainloop_get_api(m_mainloop)->time_free(deadlineEvent);
        deadlineEvent = nullptr;
    };
    auto fail = [this, &deadline, &clearDeadline](CaptureError::Kind kind, int status) {
        if (deadline.passed)
            status = PA_ERR_TIMEOUT;
        clearDeadline();
        if (m_mainloop)
            pa_threaded_mainloop_unlock(m_mainloop);
        teardown();
        return std::unexpected(CaptureError{kind, status});
    };

    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop) {
        teardown();
        return std::unexpected(CaptureError{CaptureError::Kind::tapCreationFailed, 0});
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Corvane");
    if (!m_context) {
        teardown();
        return std::unexpected(CaptureError{CaptureError::Kind::tapCreationFailed, 0});
    }
    pa_context_set_state_callback(m_context, &AudioTapCapture::contextStateChanged, this);
    deadline.mainloop = m_mainloop;
    deadlineEvent = pa_context_rttime_new(m_context, pa_rtclock_now() + tapStartLimitUsec, &tapStartDeadlinePassed,
                                          &deadline);
    // Never start a sound server of our own: no server is an answer in itself.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int status = pa_context_errno(m_context);
        teardown();
        return std::unexpected(CaptureError{CaptureError::Kind::tapCreationFailed, status});
    }
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        teardown();
        return std::unexpected(CaptureError{CaptureError::Kind::tapCreationFailed, 0});
    }

    pa_threaded_mainloop_lock(m_mainloop);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || deadline.passed)
            return fail(CaptureError::Kind::tapCreationFailed, pa_context_errno(m_context));
        pa_threaded_mainloop_wait(m_mainloop);
    }

    // The default output, and that it really exists.
    ServerReply reply;
    reply.mainloop = m_mainloop;
    await(m_mainloop, pa_context_get_server_info(m_context, &serverInfoArrived, &reply), deadline);
    if (deadline.passed)
        return fail(CaptureError::Kind::tapCreationFailed, PA_ERR_TIMEOUT);
    if (reply.defaultSink.isEmpty())
        return fail(CaptureError::Kind::noOutputDevice, 0);
    await(m_mainloop, pa_context_get_sink_info_by_name(m_context, reply.defaultSink.constData(),
                                                       &sinkInfoArrived, &reply),
          deadline);
    if (deadline.passed)
        return fail(CaptureError::Kind::tapCreationFailed, PA_ERR_TIMEOUT);
    if (!reply.sinkFound)
        return fail(CaptureError::Kind::noOutputDevice, 0);

    // The server converts the output's mix to what we ask for.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), 1};
    m_stream = pa_stream_new(m_context, "QOR Subtitles", &spec, nullptr);
    if (!m_stream)
        return fail(CaptureError::Kind::ioSetupFailed, pa_context_errno(m_context));
    pa_stream_set_state_callback(m_stream, &AudioTapCapture::streamStateChanged, this);
    pa_stream_set_read_callback(m_stream, &AudioTapCapture::streamReadable, this);
    // Reads of about 100 ms keep wake-ups rare while idle.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(-1);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(sampleRate / 10 * sizeof(float));
    if (pa_stream_connect_record(m_stream, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        return fail(CaptureError::Kind::ioSetupFailed, pa_context_errno(m_context));
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state) || deadline.passed)
            return fail(CaptureError::Kind::ioSetupFailed, pa_context_errno(m_context));
        pa_threaded_mainloop_wait(m_mainloop);
    }
    // The monitor is a source of its own: no device input comes before it.
    m_tapBufferOffset = 0;
    m_running = true;
    clearDeadline();
    pa_threaded_mainloop_unlock(m_mainloop);

    qCInfo(lcAudioTap, "Audio tap started — output device has %ld input buffer(s), reading tap from index %ld",
           long(m_tapBufferOffset), long(m_tapBufferOffset));
    return {};
}

void AudioTapCapture::stop()
{
    if (!m_running)
        return;
    m_running = false;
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
    if (!m_mainloop)
        return;
    pa_threaded_mainloop_lock(m_mainloop);
    if (m_stream) {
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        if (pa_stream_get_state(m_stream) != PA_STREAM_UNCONNECTED)
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_mainloop);
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
}

void AudioTapCapture::contextStateChanged(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<AudioTapCapture*>(self)->m_mainloop, 0);
}

void AudioTapCapture::streamStateChanged(pa_stream*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<AudioTapCapture*>(self)->m_mainloop, 0);
}

void AudioTapCapture::streamReadable(pa_stream*, std::size_t, void* self)
{
    static_cast<AudioTapCapture*>(self)->handleInput();
}

void AudioTapCapture::handleInput()
{
    // Runs on the sound server's thread with its loop locked.
    while (m_stream && pa_stream_readable_size(m_stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) is dropped; the chunker only ever sees real samples.
        if (data)
            emitChunks(static_cast<const float*>(data), bytes / sizeof(float));
        pa_stream_drop(m_stream);
    }
}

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
        const std::size_t keep = std::min(std::size_t(std::max(overlapSampleCount(), 0)), m_pending.size());
        m_overlapTail.assign(m_pending.end() - std::ptrdiff_t(keep), m_pending.end());
        m_pending.clear(); // keeps its capacity
    }
    if (chunk.empty() || rmsLevel(chunk.data(), chunk.size()) < silenceLevel) {
        if (onSilentChunk)
            onSilentChunk();
        return;
    }
    const std::optional<QString> path = writeChunk(chunk);
    if (path && onChunk)
        onChunk(*path);
}

std::int16_t AudioTapCapture::pcm16(float sample)
{
    if (!(sample < 1.0f)) // also a NaN
        return 32767;
    if (sample <= -1.0f)
        return -32767;
    return std::int16_t(sample * 32767.0f);
}

QByteArray AudioTapCapture::wavBytes(const std::vector<float>& samples)
{
    const auto dataBytes = std::uint32_t(samples.size() * 2);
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
    u32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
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
    if (file.isOpen()) {
        file.close();
        file.remove();
    }
    qCCritical(lcAudioTap, "WAV write failed: %s", qUtf8Printable(failure));
    return std::nullopt;
}
