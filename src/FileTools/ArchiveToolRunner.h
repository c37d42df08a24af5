#pragma once
#include "FileTools/ArchiveService.h"
#include "OS/ChildProcess.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

// Runs one archive program (zip, unzip, tar, gzip) as a child process and
// waits for it on the calling worker thread: its lines are handed on as they
// arrive, its output is kept up to a bound, and a cancel token stops it.
namespace ArchiveToolRunner {
using ChannelLineHandler = std::function<void(const QString& line, os::ChildProcess::Channel channel)>;
// Takes the child's standard output as it arrives; false stops the child.
using ByteSink = std::function<bool(const QByteArray& bytes)>;

// The member names in UTF-8 and the tools' listing layout, whatever the
// user's locale. Standard output goes to the sink when there is one (and
// is then no lines), else it is kept, as standard error always is, up to
// `outputBound` bytes.
std::expected<ArchiveService::RunResult, ArchiveServiceError> run(const ArchiveCommand& command,
                                                                  const ChannelLineHandler& onLine,
                                                                  ArchiveCancelToken* cancel,
                                                                  qsizetype outputBound,
                                                                  const ByteSink& sink = {});

// The executable actually started for a tool; tests point it elsewhere.
QString executable(ArchiveTool tool);
void setExecutableOverride(ArchiveTool tool, std::optional<QString> path);
} // namespace ArchiveToolRunner
