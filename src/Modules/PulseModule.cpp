// The system-audio module: everything that touches the sound server's client
// library. Built apart from the program and opened on first use (see
// os::ModuleLoader); it may use Qt and the library only, nothing of the
// program's own libraries.
#include "Modules/PulseModule.h"

#include <QByteArray>

#include <pulse/pulseaudio.h>

#include <cstdint>

static_assert(PulseModuleTable::timeoutStatus == PA_ERR_TIMEOUT);

struct PulseTap {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    PulseModuleTable::Deliver deliver = nullptr;
    void* owner = nullptr;
};

namespace {

// Replies of the sound server, filled on its thread while open() waits.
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

// A server that accepts the connection and then says nothing must not hold
// the caller longer than this.
constexpr pa_usec_t tapStartLimitUsec = PulseModuleTable::startLimitSeconds * PA_USEC_PER_SEC;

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
void awaitOperation(pa_threaded_mainloop* mainloop, pa_operation* op, const TapStartDeadline& deadline)
{
    if (!op)
        return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !deadline.passed)
        pa_threaded_mainloop_wait(mainloop);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op);
    pa_operation_unref(op);
}

void contextStateChanged(pa_context*, void* data)
{
    pa_threaded_mainloop_signal(static_cast<PulseTap*>(data)->mainloop, 0);
}

void streamStateChanged(pa_stream*, void* data)
{
    pa_threaded_mainloop_signal(static_cast<PulseTap*>(data)->mainloop, 0);
}

// Runs on the reader thread with the loop locked.
void streamReadable(pa_stream*, std::size_t, void* data)
{
    auto* tap = static_cast<PulseTap*>(data);
    while (tap->stream && pa_stream_readable_size(tap->stream) > 0) {
        const void* samples = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(tap->stream, &samples, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) is dropped: the caller only ever sees real samples.
        if (samples)
            tap->deliver(tap->owner, static_cast<const float*>(samples), bytes / sizeof(float));
        pa_stream_drop(tap->stream);
    }
}

// Frees whatever the tap holds; the loop is not locked by the caller.
void releaseTap(PulseTap* tap)
{
    if (!tap)
        return;
    if (tap->mainloop) {
        pa_threaded_mainloop_lock(tap->mainloop);
        if (tap->stream) {
            pa_stream_set_read_callback(tap->stream, nullptr, nullptr);
            pa_stream_set_state_callback(tap->stream, nullptr, nullptr);
            if (pa_stream_get_state(tap->stream) != PA_STREAM_UNCONNECTED)
                pa_stream_disconnect(tap->stream);
            pa_stream_unref(tap->stream);
            tap->stream = nullptr;
        }
        if (tap->context) {
            pa_context_set_state_callback(tap->context, nullptr, nullptr);
            pa_context_disconnect(tap->context);
            pa_context_unref(tap->context);
            tap->context = nullptr;
        }
        pa_threaded_mainloop_unlock(tap->mainloop);
        pa_threaded_mainloop_stop(tap->mainloop);
        pa_threaded_mainloop_free(tap->mainloop);
    }
    delete tap;
}

PulseTap* openTap(int sampleRate, PulseModuleTable::Deliver deliver, void* owner, PulseTapFailure* failure)
{
    using Kind = PulseTapFailure::Kind;
    auto* tap = new PulseTap;
    tap->deliver = deliver;
    tap->owner = owner;
    const auto failBeforeStart = [tap, failure](Kind kind, int status) -> PulseTap* {
        releaseTap(tap);
        if (failure)
            *failure = {kind, status};
        return nullptr;
    };

    tap->mainloop = pa_threaded_mainloop_new();
    if (!tap->mainloop)
        return failBeforeStart(Kind::connection, 0);
    tap->context = pa_context_new(pa_threaded_mainloop_get_api(tap->mainloop), "Corvane");
    if (!tap->context)
        return failBeforeStart(Kind::connection, 0);
    pa_context_set_state_callback(tap->context, &contextStateChanged, tap);

    TapStartDeadline deadline;
    deadline.mainloop = tap->mainloop;
    pa_time_event* deadlineEvent =
        pa_context_rttime_new(tap->context, pa_rtclock_now() + tapStartLimitUsec, &tapStartDeadlinePassed, &deadline);
    // Called with the loop locked.
    const auto clearDeadline = [tap, &deadlineEvent] {
        if (deadlineEvent)
            pa_threaded_mainloop_get_api(tap->mainloop)->time_free(deadlineEvent);
        deadlineEvent = nullptr;
    };
    // Called with the loop locked and running.
    const auto fail = [tap, failure, &deadline, &clearDeadline](Kind kind, int status) -> PulseTap* {
        if (deadline.passed)
            status = PA_ERR_TIMEOUT;
        clearDeadline();
        pa_threaded_mainloop_unlock(tap->mainloop);
        releaseTap(tap);
        if (failure)
            *failure = {kind, status};
        return nullptr;
    };

    // Never start a sound server of our own: no server is an answer in itself.
    if (pa_context_connect(tap->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return failBeforeStart(Kind::connection, pa_context_errno(tap->context));
    if (pa_threaded_mainloop_start(tap->mainloop) < 0)
        return failBeforeStart(Kind::connection, 0);

    pa_threaded_mainloop_lock(tap->mainloop);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(tap->context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || deadline.passed)
            return fail(Kind::connection, pa_context_errno(tap->context));
        pa_threaded_mainloop_wait(tap->mainloop);
    }

    // The default output, and that it really exists.
    ServerReply reply;
    reply.mainloop = tap->mainloop;
    awaitOperation(tap->mainloop, pa_context_get_server_info(tap->context, &serverInfoArrived, &reply), deadline);
    if (deadline.passed)
        return fail(Kind::connection, PA_ERR_TIMEOUT);
    if (reply.defaultSink.isEmpty())
        return fail(Kind::noOutputDevice, 0);
    awaitOperation(tap->mainloop,
                   pa_context_get_sink_info_by_name(tap->context, reply.defaultSink.constData(), &sinkInfoArrived,
                                                    &reply),
                   deadline);
    if (deadline.passed)
        return fail(Kind::connection, PA_ERR_TIMEOUT);
    if (!reply.sinkFound)
        return fail(Kind::noOutputDevice, 0);

    // The server converts the output's mix to what we ask for.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), 1};
    tap->stream = pa_stream_new(tap->context, "QOR Subtitles", &spec, nullptr);
    if (!tap->stream)
        return fail(Kind::stream, pa_context_errno(tap->context));
    pa_stream_set_state_callback(tap->stream, &streamStateChanged, tap);
    pa_stream_set_read_callback(tap->stream, &streamReadable, tap);
    // Reads of about 100 ms keep wake-ups rare while idle.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(-1);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(sampleRate / 10 * int(sizeof(float)));
    if (pa_stream_connect_record(tap->stream, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        return fail(Kind::stream, pa_context_errno(tap->context));
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(tap->stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state) || deadline.passed)
            return fail(Kind::stream, pa_context_errno(tap->context));
        pa_threaded_mainloop_wait(tap->mainloop);
    }
    clearDeadline();
    pa_threaded_mainloop_unlock(tap->mainloop);
    return tap;
}

const PulseModuleTable pulseTable{PulseModuleTable::currentVersion, &openTap, &releaseTap};

} // namespace

extern "C" Q_DECL_EXPORT const void* corvane_pulse_module()
{
    return &pulseTable;
}
