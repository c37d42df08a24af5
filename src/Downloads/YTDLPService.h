#pragma once
#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPProgressParser.h"

#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace os {
class ChildProcess;
}

// Runs yt-dlp for one download at a time, in its own process group, and
// reports its output lines, progress readings and exit status.
class YTDLPService : public QObject {
    Q_OBJECT
public:
    enum class ServiceError { invalidURL, alreadyRunning };
    static QString description(ServiceError error);

    // Why a run did not start: one of our own errors, the locator's
    // missing-tool message, or the system's launch error.
    struct RunError {
        std::optional<ServiceError> service;
        QString message;
    };

    // The caller's token for one run: cancelling it never reaches a later
    // run, and its id tells a late exit of an earlier run from the current one.
    struct RunningHandle {
        quint64 runID = 0;
        qint64 processID = 0; // also its process group
        bool operator==(const RunningHandle&) const = default;
    };

    using LineCallback = std::function<void(const QString&)>;
    using ProgressCallback = std::function<void(const YTDLPProgress&)>;
    // The exit status (the signal's number when a signal ended it), or -1
    // with the system's sentence when yt-dlp could not be started.
    using ExitCallback = std::function<void(int status, const QString& startError)>;

    explicit YTDLPService(QObject* parent = nullptr);
    ~YTDLPService() override;

    // Callbacks arrive on the calling (main) thread; onExit comes once, after
    // every line, including the flushed last one.
    std::expected<RunningHandle, RunError> run(const DownloadRequest& request, LineCallback onLine,
                                               ProgressCallback onProgress, ExitCallback onExit);
    // Terminate the process group now, interrupt it after a second and kill
    // it when it still runs after that; whatever is left in the group goes
    // when yt-dlp has ended. A handle of an ended run does nothing.
    void cancel(const RunningHandle& handle);

    bool isRunning() const;

    static constexpr int interruptDelayMs = 1000;
    static constexpr int killDelayMs = 3000;

private:
    YTDLPArgumentBuilder m_argumentBuilder;
    YTDLPProgressParser m_progressParser;
    os::ChildProcess* m_child = nullptr;
};
