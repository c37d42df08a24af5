#include "YTDLPPlaylistService.h"

#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPService.h"

#include "OS/ChildProcess.h"
#include "Tools/YTDLPToolLocator.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

#include <nlohmann/json.hpp>


namespace YTDLPPlaylistService {

QString PlaylistError::message() const
{
    if (kind == Kind::toolNotFound)
        return QStringLiteral("yt-dlp not found");
    return text;
}

namespace {
PlaylistError invalidResponse(const QString& text) { return {PlaylistError::Kind::invalidResponse, text}; }

// More listing than any real playlist writes.
constexpr qsizetype kListingBound = 256 * 1024 * 1024;
// A listing this long or longer is parsed off the calling thread.
constexpr qsizetype kParseHereBelow = 256 * 1024;

std::optional<QString> stringField(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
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

namespace {
// The listing's child process, or why there is none.
std::expected<os::ChildSpec, PlaylistError> listingSpec(const QUrl& url, double timeoutSeconds)
{
    // Only web links are listed; anything else could be read as an option.
    if (!YTDLPArgumentBuilder::isAcceptableLink(url))
        return std::unexpected(invalidResponse(YTDLPService::description(YTDLPService::ServiceError::invalidURL)));
    const auto program = YTDLPToolLocator::locate(QStringLiteral("yt-dlp"));
    if (!program)
        return std::unexpected(PlaylistError{PlaylistError::Kind::toolMissing, program.error().message()});

    os::ChildSpec spec;
    spec.program = *program;
    spec.arguments = {QStringLiteral("--flat-playlist"), QStringLiteral("--dump-single-json"),
                      QStringLiteral("--no-warnings"), QStringLiteral("--no-progress"), QStringLiteral("--"),
                      url.toString(QUrl::FullyEncoded)};
    os::ProcessEnvironment environment = os::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    spec.environment = environment;
    spec.timeLimitMs = int(timeoutSeconds * 1000);
    spec.stopSequence = os::ChildSpec::terminateThenKill(1000);
    spec.deliverLines = false;
    spec.outputBound = kListingBound;
    return spec;
}

Result resultOf(const os::ChildResult& run)
{
    if (!run.started)
        return std::unexpected(PlaylistError{PlaylistError::Kind::launchFailed, run.startError});
    if (run.timedOut)
        return std::unexpected(invalidResponse(QStringLiteral("Playlist load timed out")));
    if (!run.succeeded()) {
        const QString text = QString::fromUtf8(run.standardError).trimmed();
        return std::unexpected(invalidResponse(text.isEmpty() ? QStringLiteral("Failed to load playlist") : text));
    }
    if (run.standardOutputTruncated)
        return std::unexpected(invalidResponse(QStringLiteral("The playlist is too large to list.")));
    return parse(run.standardOutput);
}
} // namespace

Result loadNow(const QUrl& url, double timeoutSeconds)
{
    const auto spec = listingSpec(url, timeoutSeconds);
    if (!spec)
        return std::unexpected(spec.error());
    return resultOf(os::ChildProcess::run(*spec));
}

Cancel load(const QUrl& url, double timeoutSeconds, std::function<void(Result)> completion)
{
    const auto spec = listingSpec(url, timeoutSeconds);
    if (!spec) {
        // Still asynchronous, like every other answer.
        QTimer::singleShot(0, QCoreApplication::instance(), [completion, error = spec.error()] {
            if (completion)
                completion(std::unexpected(error));
        });
        return [] {};
    }
    auto* child = new os::ChildProcess;
    QPointer<os::ChildProcess> guard(child);
    // Set by the cancel: a listing being read is then dropped.
    auto cancelled = std::make_shared<bool>(false);
    QObject::connect(child, &os::ChildProcess::finished, child,
                     [child, completion, cancelled](const os::ChildResult& run) {
        child->deleteLater();
        if (run.standardOutput.size() < kParseHereBelow) {
            if (completion)
                completion(resultOf(run));
            return;
        }
        // A long listing is read on a worker thread.
        auto* watcher = new QFutureWatcher<Result>(QCoreApplication::instance());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, completion, cancelled] {
            watcher->deleteLater();
            if (!*cancelled && completion)
                completion(watcher->result());
        });
        watcher->setFuture(QtConcurrent::run([run] { return resultOf(run); }));
    });
    child->start(*spec);
    return [guard, cancelled] {
        *cancelled = true;
        if (!guard)
            return;
        guard->disconnect();
        guard->deleteLater(); // kills the group when it goes
        guard->cancel();
    };
}

} // namespace YTDLPPlaylistService
