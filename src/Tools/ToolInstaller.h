#pragma once
#include <QDateTime>
#include "OS/ChildProcess.h"
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

class QObject;
struct ManagedTool;

// Downloads, unpacks, checks and installs the managed tools, and gives child
// processes an environment in which the tools they start are found in the
// same folders first.
class ToolInstaller {
public:
    struct InstallError {
        // `platform` carries a file-system failure's own sentence unchanged.
        enum class Kind { downloadFailed, installFailed, badURL, extractionFailed, validationFailed, platform };
        Kind kind = Kind::badURL;
        QString detail;

        QString message() const;
        bool operator==(const InstallError&) const = default;
    };
    using Result = std::expected<void, InstallError>;
    using Progress = std::function<void(double)>;
    using Completion = std::function<void(const Result&)>;

    // Downloads `tool` from its source, checks it (published SHA-256 where
    // the publisher offers one, then the header test), and installs it into
    // the tools folder or the speech-models folder, replacing an older copy
    // only once the new one is complete. `progress` and `done` run on the
    // thread of `context` and never after it is destroyed. Working files
    // (".qor-tool-", ".qor-archive-", ".qor-extract-"), all in the destination
    // folder, are removed on every way out.
    static void install(const ManagedTool& tool, QObject* context, Progress progress, Completion done);

    // Unpacks `archive` with `program` into a new ".qor-extract-" folder
    // inside `besides` (on disk, beside the destination); the folder, or an
    // error (the folder is removed then). Blocks: run it off the GUI thread.
    static std::expected<QString, InstallError> extract(const QString& archive, const QString& program,
                                                        const std::function<QStringList(const QString&)>& args,
                                                        const QString& besides);

    // 2024.10.22 (optionally followed by more pieces) as a UTC date.
    static std::optional<QDateTime> releaseDate(const QString& version);

    // The download word for a machine name: "x86_64" → "amd64",
    // "aarch64"/"arm64" → "arm64"; nothing for any other machine.
    static std::optional<QString> processorWord(const QString& machine);
    // The machine name `uname` reports.
    static QString machineName();

    // `inherited` split at ":" (empty parts dropped), with each folder of
    // `prepending` that is not already on it put in front, in order.
    static QString mergedPATH(const std::optional<QString>& inherited, const QStringList& prepending);

    // `base` with PATH led by the tools folder and the usual user and local
    // folders, and LC_ALL and LANG set to C.
    static os::ProcessEnvironment environment(const QString& binFolder, const os::ProcessEnvironment& base);
};
