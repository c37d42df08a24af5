#pragma once
#include <cstddef>

// The system-audio module (libcorvane-pulse.so): the sound server's client
// library and its codecs are loaded when live captions first listen. See
// AudioTapCapture.

// A recording of the default output's monitor: the connection, its stream and
// the reader thread that runs them. Opaque outside the module.
struct PulseTap;

struct PulseTapFailure {
    enum class Kind {
        connection,     // no sound server, or it did not answer in time
        noOutputDevice, // the server has no default output
        stream,         // the recording stream could not be made or started
    };
    Kind kind = Kind::connection;
    int status = 0; // the sound server's error code, where it gave one
};

struct PulseModuleTable {
    static constexpr const char* moduleName = "pulse";
    static constexpr const char* entryName = "corvane_pulse_module";
    static constexpr const char* feature = "Listening to system audio";
    static constexpr int currentVersion = 1;
    // The status a failure carries when the server did not answer within the
    // time limit (the client library's own code for a timeout).
    static constexpr int timeoutStatus = 8;
    // How long open() waits for the server, in seconds.
    static constexpr int startLimitSeconds = 3;

    // Called on the reader thread with each block of 32-bit float mono
    // samples as they arrive; holes are never passed on.
    using Deliver = void (*)(void* owner, const float* samples, std::size_t count);

    int version = currentVersion;
    // Connects (never starting a server of its own), checks that the default
    // output exists and starts recording its monitor at `sampleRate` Hz.
    // Blocking, up to the time limit. Nothing when it fails: `failure` then
    // says why, and nothing is left allocated and no thread running.
    PulseTap* (*open)(int sampleRate, Deliver deliver, void* owner, PulseTapFailure* failure) = nullptr;
    // Stops the reader thread (after which `deliver` is never called again)
    // and frees everything. Never from the reader thread itself.
    void (*close)(PulseTap* tap) = nullptr;
};
