#pragma once
#include <QString>

// The audio-tag module (libcorvane-tag.so): the tag library is loaded when
// File Titles first writes the title of an MP3, FLAC or WAV file. See
// MetadataWriter.
struct TagModuleTable {
    static constexpr const char* moduleName = "tag";
    static constexpr const char* entryName = "corvane_tag_module";
    static constexpr const char* feature = "Writing titles of audio files";
    static constexpr int currentVersion = 1;

    int version = currentVersion;
    // Sets the title tag of the audio file at `path` (which the file's
    // extension names the kind of) and saves it; false when the file cannot
    // be read as audio or not saved.
    bool (*writeTitle)(const QString& path, const QString& title) = nullptr;
};
