#include "YTDLPPlaylistService.h"

#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPService.h"

#include <QProcess>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace YTDLPPlaylistService {

QString PlaylistError::message() const
{
    if (kind == Kind::toolNotFound)
        return QStringLiteral("yt-dlp not found");
    return text;
}

namespace {
PlaylistError invalidResponse(const QString& text) { return {PlaylistError::Kind::invalidResponse, text}; }

std::optional<QString> stringField(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

void stopGroup(QProcess& process)
{
    const qint64 pgid = process.processId();
    if (pgid > 0)
        ::kill(pid_t(-pgid), SIGTERM);
    if (!process.waitForFinished(1000) && pgid > 0) {
        ::kill(pid_t(-pgid), SIGKILL);
        process.waitForFinished(1000);
    }
}
} // namespace

Result parse(const QByteArray& json)
{
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json.constData(), json.constData() + json.size());
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(PlaylistError{PlaylistError::Kind::invalidJSON, QString::fromUtf8(error.what())});
    }
    if (!root.is_object())
        return std::unexpected(invalidResponse(QStringLiteral("Invalid playlist data")));

    bool isPlaylist = false;
    if (const auto type = stringField(root, "_type")) {
        const QString lower = type->toLower();
        isPlaylist = lower == QLatin1String("playlist") || lower == QLatin1String("multi_video")
            || lower == QLatin1String("url_transparent");
    }
    if (!isPlaylist) {
        for (const char* key : {"entries", "playlist_count", "playlist", "playlist_id", "playlist_title"})
            isPlaylist = isPlaylist || root.contains(key);
    }

    Loaded loaded;
    loaded.title = stringField(root, "title");
    if (!loaded.title)
        loaded.title = stringField(root, "playlist_title");
    loaded.isPlaylist = isPlaylist;
    if (!isPlaylist)
        return loaded;

    const auto entries = root.find("entries");
    if (entries == root.end() || !entries->is_array())
        return loaded;
    for (const auto& entry : *entries) {
        if (!entry.is_object())
            return loaded; // one entry that is not an object voids the list
    }
    int position = 0;
    for (const auto& entry : *entries) {
        ++position;
        PlaylistItem item;
        item.id = QUuid::createUuid();
        const auto index = entry.find("playlist_index");
        item.playlistIndex = (index != entry.end() && index->is_number_integer()) ? index->get<int>() : position;
        if (const auto title = stringField(entry, "title"))
            item.title = *title;
        else if (const auto id = stringField(entry, "id"))
            item.title = *id;
        else
            item.title = QStringLiteral("Item ") + QString::number(item.playlistIndex);
        item.selected = true;
        loaded.items.append(item);
    }
    return loaded;
}

Result loadNow(const QUrl& url, double timeoutSeconds)
{
    // Only web links are listed; anything else could be read as an option.
    if (!YTDLPArgumentBuilder::isAcceptableLink(url))
        return std::unexpected(invalidResponse(YTDLPService::description(YTDLPService::ServiceError::invalidURL)));
    const auto program = YTDLPService::locateTool(QStringLiteral("yt-dlp"));
    if (!program)
        return std::unexpected(PlaylistError{PlaylistError::Kind::toolMissing, program.error()});

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(*program,
                  {QStringLiteral("--flat-playlist"), QStringLiteral("--dump-single-json"),
                   QStringLiteral("--no-warnings"), QStringLiteral("--no-progress"), QStringLiteral("--"),
                   url.toString(QUrl::FullyEncoded)},
                  QIODevice::ReadOnly);
    if (!process.waitForStarted(10000))
        return std::unexpected(PlaylistError{PlaylistError::Kind::launchFailed, process.errorString()});

    if (!process.waitForFinished(int(timeoutSeconds * 1000))) {
        stopGroup(process);
        return std::unexpected(invalidResponse(QStringLiteral("Playlist load timed out")));
    }
    const QByteArray output = process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString text = QString::fromUtf8(errors).trimmed();
        return std::unexpected(invalidResponse(text.isEmpty() ? QStringLiteral("Failed to load playlist") : text));
    }
    return parse(output);
}

void load(const QUrl& url, double timeoutSeconds, std::function<void(Result)> completion)
{
    QThreadPool::globalInstance()->start([url, timeoutSeconds, completion = std::move(completion)] {
        Result result = loadNow(url, timeoutSeconds);
        if (completion)
            completion(std::move(result));
    });
}

} // namespace YTDLPPlaylistService
