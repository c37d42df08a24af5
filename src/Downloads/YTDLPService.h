#pragma once
#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPProgressParser.h"

#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
class LineBuffer;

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

    // The caller's token for cancelling a run; stays valid after the end.
    struct RunningHandle {
        std::shared_ptr<QProcess> process;
        bool operator==(const RunningHandle&) const = default;
    };

    using LineCallback = std::function<void(const QString&)>;
    using ProgressCallback = std::function<void(const YTDLPProgress&)>;
    using ExitCallback = std::function<void(int)>;

    explicit YTDLPService(QObject* parent = nullptr);
    ~YTDLPService() override;

    // Callbacks arrive on the calling (main) thread; onExit comes once, after
    // every line, including the flushed last one.
    std::expected<RunningHandle, RunError> run(const DownloadRequest& request, LineCallback onLine,
                                               ProgressCallback onProgress, ExitCallback onExit);
    // Terminate the process group now, interrupt it after a second and kill
    // it when it still runs after that.
    void cancel(const RunningHandle& handle);

    bool isRunning() const;

    // The path of a tool through the tool locator, or its not-found message.
    static std::expected<QString, QString> locateTool(const QString& name);

    static constexpr int interruptDelayMs = 1000;
    static constexpr int killDelayMs = 3000;

private:
    YTDLPArgumentBuilder m_argumentBuilder;
    YTDLPProgressParser m_progressParser;
    std::shared_ptr<QProcess> m_currentProcess;
};
