#pragma once
#include <QString>

#include <optional>

// Runs whisper-cli for the speech features.
class WhisperService {
public:
    // The whisper-cli program: the application's own copy, else the first
    // executable "whisper-cli" (then "whisper-cpp") in the user's and the
    // system's program folders; nothing when there is none. The search path
    // is not consulted.
    static std::optional<QString> whisperExecutableURL();
};
