#pragma once
#include <QString>

#include <optional>

// Writes file titles into files.
class MetadataWriter {
public:
    // The exiftool program: the application's own copy, else the first
    // executable one in the user's and the system's program folders; nothing
    // when there is none. Looks afresh at every call.
    static std::optional<QString> locateExiftool();
};
