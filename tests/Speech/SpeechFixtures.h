#pragma once
#include "ScriptedWhisperModel.h"

#include "OS/ChildProcess.h"
#include "OS/ShellQuote.h"
#include "Speech/WhisperService.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ModelsFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <future>
#include <QtConcurrent/QtConcurrentRun>

namespace SpeechFixtures {

// Makes a media file with ffmpeg's test tone: `seconds` long, in the
// container the extension names.
inline bool makeTone(const QString& path, double seconds)
{
    os::ChildSpec spec;
    spec.program = QStringLiteral("ffmpeg");
    spec.arguments = {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), path};
    spec.deliverLines = false;
    // The blocking form belongs on a worker thread; a pool task could be
    // run inline by the waiting GUI thread, so a thread of its own.
    return std::async(std::launch::async, [spec] { return os::ChildProcess::run(spec); }).get().succeeded();
}

// whisper-cli's worker threads wait for one another by spinning. The tests
// run many programs at once (on CI on two cores), and there the four or more
// threads Corvane asks for take turns spinning: one run of a scripted model
// took 10 to 30 s instead of under one. This puts a launcher into Corvane's
// own tools folder, which is searched first, that runs the real whisper-cli
// with every argument Corvane passes and then "--threads 1", which the
// engine takes over the earlier count. Call it once the test's HOME is set;
// without whisper-cli it installs nothing.
inline void runWhisperOnOneThread()
{
    const auto engine = WhisperService::whisperExecutableURL();
    const QString launcher = ManagedToolPaths::appBinFolder() + QStringLiteral("/whisper-cli");
    if (!engine || *engine == launcher || !QDir().mkpath(ManagedToolPaths::appBinFolder()))
        return;
    QFile file(launcher);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.write("#!/bin/sh\nexec " + os::shellQuoted(*engine).toUtf8() + " \"$@\" --threads 1\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// Installs a scripted model under the catalogue's file name of `modelID`
// in the first search folder; returns its path.
inline QString installScriptedModel(const QString& fileName, const QList<ScriptedCue>& cues,
                                    const QString& language = QStringLiteral("en"))
{
    const QString folder = ModelsFolder::current() + QStringLiteral("/whisper");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + fileName;
    return writeScriptedWhisperModel(path, cues, language) ? path : QString();
}

inline QList<ScriptedCue> twoCues()
{
    return {{0.0, 2.0, {QStringLiteral(" Hello"), QStringLiteral(" there.")}},
            {2.0, 4.5, {QStringLiteral(" General"), QStringLiteral(" Kenobi!")}}};
}

inline QStringList qorFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("qor-*")}, QDir::Files | QDir::Hidden);
}

} // namespace SpeechFixtures
