#include "YTDLPPlaylistService.h"

#include "Downloads/BrowserSignIn.h"
#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPService.h"

#include "OS/ChildProcess.h"
#include "Tools/YTDLPToolLocator.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>
#include <memory>
#include <string>
#include <vector>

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

// A flat listing takes about 1 KB an entry: this is room for some 60,000
// entries, beyond any playlist a person would pick from.
constexpr qsizetype kListingBound = qsizetype(listingLimitMB) * 1000 * 1000;
// A listing this long or longer is parsed off the calling thread.
constexpr qsizetype kParseHereBelow = 256 * 1024;

// Reads a listing as it streams past and keeps only what a playlist item
// needs, so a long listing never becomes a document tree in memory.
class ListingReader {
public:
    using json = nlohmann::json;

    struct Entry {
        std::optional<json::number_integer_t> index;
        std::optional<std::string> title;
        std::optional<std::string> id;
    };

    bool rootIsObject = false;
    bool hasPlaylistKey = false;
    std::optional<std::string> type;
    std::optional<std::string> title;
    std::optional<std::string> playlistTitle;
    std::vector<Entry> entries; // valid while entriesValid
    bool entriesValid = false;
    std::string error;

    bool null() { return value(nullptr, nullptr); }
    bool boolean(bool) { return value(nullptr, nullptr); }
    bool number_integer(json::number_integer_t v) { return value(nullptr, &v); }
    bool number_unsigned(json::number_unsigned_t v)
    {
        if (v > json::number_unsigned_t(std::numeric_limits<json::number_integer_t>::max()))
            return value(nullptr, nullptr);
        const auto signedValue = json::number_integer_t(v);
        return value(nullptr, &signedValue);
    }
    bool number_float(json::number_float_t, const std::string&) { return value(nullptr, nullptr); }
    bool string(std::string& v) { return value(&v, nullptr); }
    bool binary(json::binary_t&) { return value(nullptr, nullptr); }

    bool start_object(std::size_t)
    {
        if (m_stack.empty())
            rootIsObject = true;
        else if (inEntriesArray())
            m_entry = Entry{}; // an entry begins
        else
            value(nullptr, nullptr);
        m_stack.push_back('{');
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        if (m_entry && m_stack.size() == 2) {
            entries.push_back(std::move(*m_entry));
            m_entry.reset();
        }
        return true;
    }
    bool start_array(std::size_t)
    {
        if (m_stack.size() == 1 && m_rootKey == "entries") {
            entries.clear();
            entriesValid = true;
            m_entriesOpen = true;
        } else if (!m_stack.empty()) {
            value(nullptr, nullptr);
        }
        m_stack.push_back('[');
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        if (m_stack.size() == 1)
            m_entriesOpen = false;
        return true;
    }
    bool key(std::string& k)
    {
        if (m_stack.size() == 1) {
            m_rootKey = k;
            hasPlaylistKey = hasPlaylistKey || k == "entries" || k == "playlist_count" || k == "playlist"
                || k == "playlist_id" || k == "playlist_title";
        } else if (m_entry && m_stack.size() == 3) {
            m_entryKey = k;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& e)
    {
        error = e.what();
        return false;
    }

private:
    bool inEntriesArray() const { return m_entriesOpen && m_stack.size() == 2; }

    // A scalar, or a container that is not looked into, at the current place.
    bool value(std::string* text, const json::number_integer_t* integer)
    {
        if (m_stack.size() == 1) {
            if (m_rootKey == "entries") {
                entries.clear(); // not a list: no entries
                entriesValid = false;
            } else if (m_rootKey == "_type") {
                type = text ? std::optional(*text) : std::nullopt;
            } else if (m_rootKey == "title") {
                title = text ? std::optional(*text) : std::nullopt;
            } else if (m_rootKey == "playlist_title") {
                playlistTitle = text ? std::optional(*text) : std::nullopt;
            }
        } else if (inEntriesArray()) {
            entriesValid = false; // one entry that is not an object voids the list
        } else if (m_entry && m_stack.size() == 3) {
            if (m_entryKey == "title")
                m_entry->title = text ? std::optional(*text) : std::nullopt;
            else if (m_entryKey == "id")
                m_entry->id = text ? std::optional(*text) : std::nullopt;
            else if (m_entryKey == "playlist_index")
                m_entry->index = integer ? std::optional(*integer) : std::nullopt;
        }
        return true;
    }

    std::vector<char> m_stack; // '{' or '[' for every open container
    std::string m_rootKey;
    std::string m_entryKey;
    bool m_entriesOpen = false;
    std::optional<Entry> m_entry;
};

QString listingText(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

Result parse(const QByteArray& json)
{
    ListingReader reader;
    const bool parsed = nlohmann::json::sax_parse(json.constData(), json.constData() + json.size(), &reader);
    if (!parsed)
        return std::unexpected(PlaylistError{PlaylistError::Kind::invalidJSON, QString::fromStdString(reader.error)});
    if (!reader.rootIsObject)
        return std::unexpected(invalidResponse(QStringLiteral("Invalid playlist data")));

    bool isPlaylist = false;
    if (reader.type) {
        const QString lower = listingText(*reader.type).toLower();
        isPlaylist = lower == QLatin1String("playlist") || lower == QLatin1String("multi_video")
            || lower == QLatin1String("url_transparent");
    }
    isPlaylist = isPlaylist || reader.hasPlaylistKey;

    Loaded loaded;
    if (reader.title)
        loaded.title = listingText(*reader.title);
    else if (reader.playlistTitle)
        loaded.title = listingText(*reader.playlistTitle);
    loaded.isPlaylist = isPlaylist;
    if (!isPlaylist || !reader.entriesValid)
        return loaded;

    loaded.items.reserve(qsizetype(reader.entries.size()));
    int position = 0;
    for (const auto& entry : reader.entries) {
        ++position;
        PlaylistItem item;
        item.id = QUuid::createUuid();
        const bool indexFits = entry.index && *entry.index >= std::numeric_limits<int>::min()
            && *entry.index <= std::numeric_limits<int>::max();
        item.playlistIndex = indexFits ? int(*entry.index) : position;
        if (entry.title)
            item.title = listingText(*entry.title);
        else if (entry.id)
            item.title = listingText(*entry.id);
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

} // namespace

QString tooLongToList()
{
    return QStringLiteral("This playlist is too long to list here: its listing passed %1 MB. "
                          "You can still download all of it.").arg(listingLimitMB);
}

Result readRun(const os::ChildResult& run)
{
    if (!run.started)
        return std::unexpected(PlaylistError{PlaylistError::Kind::launchFailed, run.startError});
    if (run.timedOut)
        return std::unexpected(invalidResponse(QStringLiteral("Playlist load timed out")));
    if (!run.succeeded()) {
        // yt-dlp's request for a bug report is no help to the user reading this.
        const QString text =
            BrowserSignIn::withoutReportBoilerplate(QString::fromUtf8(run.standardError).trimmed());
        return std::unexpected(invalidResponse(text.isEmpty() ? QStringLiteral("Failed to load playlist") : text));
    }
    if (run.standardOutputTruncated)
        return std::unexpected(invalidResponse(tooLongToList()));
    return parse(run.standardOutput);
}

Result loadNow(const QUrl& url, double timeoutSeconds)
{
    const auto spec = listingSpec(url, timeoutSeconds);
    if (!spec)
        return std::unexpected(spec.error());
    return readRun(os::ChildProcess::run(*spec));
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
                completion(readRun(run));
            return;
        }
        // A long listing is read on a worker thread.
        auto* watcher = new QFutureWatcher<Result>(QCoreApplication::instance());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, completion, cancelled] {
            watcher->deleteLater();
            if (!*cancelled && completion)
                completion(watcher->result());
        });
        watcher->setFuture(QtConcurrent::run([run] { return readRun(run); }));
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
