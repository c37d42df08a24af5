/*
 * Asks the installed rclone once for its storage backends and answers from the kept result.
 * ensureLoaded runs query on a worker thread, query hands the output to parse, and the watcher
 * brings the set back to this object before changed is emitted. An unknown result stays distinct
 * from a set of names, and supports lets everything through while it lasts.
 */
#include "Backup/Runs/RcloneBackends.h"

#include "OS/ChildProcess.h"
#include "Tools/YTDLPToolLocator.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

// Created on first use and not deleted, so no destructor runs during the program's exit.
RcloneBackends& RcloneBackends::shared()
{
    static auto* backends = new RcloneBackends();
    return *backends;
}

void RcloneBackends::ensureLoaded()
{
    // The watcher doubles as the mark that the question was asked. It stays set after a failed
    // look-up too, so that isn't repeated.
    if (m_watcher)
        return;
    m_watcher = new QFutureWatcher<std::optional<QSet<QString>>>(this);
    // Connected before setFuture, so a quick finish can't be missed. The worker touches no member;
    // m_backends is written here, in this object's thread.
    connect(m_watcher, &QFutureWatcher<std::optional<QSet<QString>>>::finished, this, [this] {
        m_backends = m_watcher->result();
        Q_EMIT changed();
    });
    m_watcher->setFuture(QtConcurrent::run([]() -> std::optional<QSet<QString>> {
        const auto rclone = YTDLPToolLocator::locate(QStringLiteral("rclone"));
        if (!rclone)
            return std::nullopt;
        return query(*rclone);
    }));
}

// The heading isn't indented and so doesn't match; a name also needs some description after it.
QSet<QString> RcloneBackends::parse(const QByteArray& output)
{
    // "  drive        Google Drive": a name indented under the heading.
    static const QRegularExpression line(QStringLiteral("^\\s+([a-z0-9]+)\\s+\\S"));
    QSet<QString> names;
    for (const QByteArray& raw : output.split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            names.insert(match.captured(1));
    }
    return names;
}

std::optional<QSet<QString>> RcloneBackends::query(const QString& rclone)
{
    os::ChildSpec spec;
    spec.program = rclone;
    spec.arguments = {QStringLiteral("help"), QStringLiteral("backends")};
    spec.timeLimitMs = 20000;
    spec.outputBound = 256 * 1024;
    spec.deliverLines = false;
    const os::ChildResult result = os::ChildProcess::run(spec);
    if (!result.succeeded())
        return std::nullopt;
    QSet<QString> names = parse(result.standardOutput);
    // An empty set would make supports refuse each provider, so output without names counts as
    // unknown.
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

bool RcloneBackends::supports(const BackupProvider& provider, const std::optional<QSet<QString>>& backends)
{
    return !backends || backends->contains(provider.backend);
}

// One name gives "A isn't offered: ... for it."; three give "A, B and C aren't offered: ... for
// them."
QString RcloneBackends::unavailableSentence(const QStringList& providerNames)
{
    if (providerNames.isEmpty())
        return {};
    QString names;
    for (qsizetype i = 0; i < providerNames.size(); ++i) {
        if (i > 0)
            names += i + 1 == providerNames.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        names += providerNames.at(i);
    }
    return names + (providerNames.size() == 1 ? QStringLiteral(" isn't") : QStringLiteral(" aren't"))
           + QStringLiteral(" offered: the installed rclone has no backend for ")
           + (providerNames.size() == 1 ? QStringLiteral("it.") : QStringLiteral("them."));
}
