#pragma once
#include <QByteArray>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

struct PulseTap;
struct PulseModuleTable;

// Listens to whatever this computer is playing: records the default output's
// monitor through the sound server (PulseAudio, or PipeWire's pulse server) as
// 16 kHz mono float samples, cuts them into overlapping chunks, reports silent
// chunks without writing them and writes every other chunk to a 16-bit WAV file
// in the private temporary folder. Playback is never muted.
//
// start() waits for the sound server (up to 3 s), so the owner calls it on a
// worker thread, never the GUI thread; start() and stop() never run at the same
// time. The chunk callbacks run on the sound server's reader thread; the owner
// moves to its own thread itself.
class AudioTapCapture {
public:
    struct CaptureError {
        enum class Kind {
            tapCreationFailed, // no sound server to connect to
            noOutputDevice,    // the server has no default output
            ioSetupFailed,     // the recording stream could not be made or started
            unavailable,       // the part of the program that records could not be opened
        };
        Kind kind;
        int status = 0; // the sound server's error code, where it gave one
        QString detail; // for `unavailable`: the sentence saying why
        QString message() const;
        bool operator==(const CaptureError&) const = default;
    };

    static constexpr int sampleRate = 16000;

    AudioTapCapture();
    ~AudioTapCapture(); // stops first
    AudioTapCapture(const AudioTapCapture&) = delete;
    AudioTapCapture& operator=(const AudioTapCapture&) = delete;

    double chunkSeconds = 5.0;
    double overlapSeconds = 0.6;
    // Called once per silent chunk; set before start().
    std::function<void()> onSilentChunk;
    // Called with every written chunk file; start() sets it.
    std::function<void(const QString& chunkPath)> onChunk;

    // Connects and starts recording. Blocking (up to the 3 s time limit): for
    // a worker thread. A second start while running changes nothing (and keeps
    // the first callback). Every failure leaves nothing allocated and the
    // capture stopped.
    std::expected<void, CaptureError> start(std::function<void(const QString& chunkPath)> onChunk);
    // Closes the stream and drops samples not yet cut into a chunk.
    void stop();
    bool isRunning() const { return m_running; }
    // Whether any connection, stream or reader thread is held (for checks after a failure).
    bool holdsAudioResources() const { return m_tap != nullptr; }

    int chunkSampleCount() const { return int(chunkSeconds * sampleRate); }
    int overlapSampleCount() const { return int(overlapSeconds * sampleRate); }

    // The chunker: takes converted samples in order; cuts, tests and writes
    // chunks, calling the callbacks. Thread-safe against stop().
    void emitChunks(const float* samples, std::size_t count);

    // Writes one chunk file ("qor-live-<UUID>.wav" in the temporary folder);
    // nothing when the write fails (which is logged).
    static std::optional<QString> writeChunk(const std::vector<float>& samples);
    // The whole file: a 44-byte header and 16-bit little-endian samples.
    static QByteArray wavBytes(const std::vector<float>& samples);
    // One sample as a signed 16-bit value: ±32767 at and beyond ±1 (and for NaN), else truncated.
    static std::int16_t pcm16(float sample);
    // The level below which a chunk counts as silent.
    static constexpr float silenceLevel = 0.001f;

private:
    void teardown();
    // Samples from the sound server's reader thread.
    static void samplesArrived(void* self, const float* samples, std::size_t count);

    // The connection, stream and reader thread, held by the system-audio module.
    const PulseModuleTable* m_module = nullptr; // modules stay open once opened
    PulseTap* m_tap = nullptr;

    QMutex m_lock; // guards m_pending and m_overlapTail
    std::vector<float> m_pending;
    std::vector<float> m_overlapTail;
    int m_tapBufferOffset = 0;
    bool m_running = false;
};
