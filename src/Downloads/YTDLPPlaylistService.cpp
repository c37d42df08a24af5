#include "YTDLPPlaylistService.h"

#include "Downloads/BrowserSignIn.h"
#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPService.h"

#include "OS/ChildProcess.h"
#include "OS/FutureCall.h"
#include "Tools/YTDLPToolLocator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <condition_variable>
#include <deque>
#include <istream>
#include <limits>
#include <memory>
#include <mutex>
#include <streambuf>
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

    // Called with each entry as soon as it has been read, with its place from 1.
    std::function<void(const PlaylistItem&)> onItem;

    bool rootIsObject = false;
    bool hasPlaylistKey = false;
    std::optional<std::string> type;
    std::optional<std::string> title;
    std::optional<std::string> playlistTitle;
    QList<PlaylistItem> items; // valid while entriesValid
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
            items.append(itemFor(*m_entry, int(items.size()) + 1));
            m_entry.reset();
            if (onItem && entriesValid)
                onItem(items.constLast());
        }
        return true;
    }
    bool start_array(std::size_t)
    {
        if (m_stack.size() == 1 && m_rootKey == "entries") {
            items.clear();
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
    static PlaylistItem itemFor(const Entry& entry, int position)
    {
        PlaylistItem item;
        item.id = QUuid::createUuid();
        const bool indexFits = entry.index && *entry.index >= std::numeric_limits<int>::min()
            && *entry.index <= std::numeric_limits<int>::max();
        item.playlistIndex = indexFits ? int(*entry.index) : position;
        if (entry.title)
            item.title = QString::fromUtf8(entry.title->data(), qsizetype(entry.title->size()));
        else if (entry.id)
            item.title = QString::fromUtf8(entry.id->data(), qsizetype(entry.id->size()));
        else
            item.title = QStringLiteral("Item ") + QString::number(item.playlistIndex);
        item.selected = true;
        return item;
    }

    bool inEntriesArray() const { return m_entriesOpen && m_stack.size() == 2; }

    // A scalar, or a container that is not looked into, at the current place.
    bool value(std::string* text, const json::number_integer_t* integer)
    {
        if (m_stack.size() == 1) {
            if (m_rootKey == "entries") {
                items.clear(); // not a list: no entries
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

namespace {
// What a whole listing says, once the reader has seen all of it.
Result listingResult(ListingReader& reader, bool parsed)
{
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
    if (isPlaylist && reader.entriesValid)
        loaded.items = std::move(reader.items);
    return loaded;
}
} // namespace

Result parse(const QByteArray& json)
{
    ListingReader reader;
    const bool parsed = nlohmann::json::sax_parse(json.constData(), json.constData() + json.size(), &reader);
    return listingResult(reader, parsed);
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

namespace {
// Why a finished listing run gave no listing, if it did not.
std::optional<PlaylistError> runError(const os::ChildResult& run)
{
    if (!run.started)
        return PlaylistError{PlaylistError::Kind::launchFailed, run.startError};
    if (run.timedOut)
        return invalidResponse(QStringLiteral("Playlist load timed out"));
    if (!run.succeeded()) {
        // yt-dlp's request for a bug report is no help to the user reading this.
        const QString text =
            BrowserSignIn::withoutReportBoilerplate(QString::fromUtf8(run.standardError).trimmed());
        return invalidResponse(text.isEmpty() ? QStringLiteral("Failed to load playlist") : text);
    }
    return std::nullopt;
}
} // namespace

Result readRun(const os::ChildResult& run)
{
    if (const auto error = runError(run))
        return std::unexpected(*error);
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

namespace {
// Bytes handed from the listing's process, on the calling thread, to its
// reader on a worker thread, read there as one stream.
class ListingFeed : public std::streambuf {
public:
    void push(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        {
            const std::lock_guard lock(m_lock);
            m_chunks.push_back(bytes);
        }
        m_ready.notify_one();
    }
    // Everything has been pushed: the reader sees the end after the last byte.
    void close()
    {
        {
            const std::lock_guard lock(m_lock);
            m_closed = true;
        }
        m_ready.notify_all();
    }
    // The reader sees the end at once, whatever is still waiting.
    void abandon()
    {
        {
            const std::lock_guard lock(m_lock);
            m_abandoned = true;
            m_chunks.clear();
        }
        m_ready.notify_all();
    }

protected:
    int_type underflow() override
    {
        std::unique_lock lock(m_lock);
        m_ready.wait(lock, [this] { return !m_chunks.empty() || m_closed || m_abandoned; });
        if (m_abandoned || m_chunks.empty())
            return traits_type::eof();
        m_current = std::move(m_chunks.front());
        m_chunks.pop_front();
        // Only read through: the bytes stay shared with nobody else's writes.
        char* begin = const_cast<char*>(m_current.constData());
        setg(begin, begin, begin + m_current.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<QByteArray> m_chunks;
    QByteArray m_current;
    bool m_closed = false;
    bool m_abandoned = false;
};

// Readers wait on their feed for as long as the listing runs: their own
// threads, so they never hold up the shared pool.
QThreadPool& listingReaders()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

// One streamed listing: its process, its reader and what the caller hears.
// Lives on the calling thread until its completion has been called.
class StreamedListing : public QObject {
public:
    StreamedListing(std::function<void(Result)> completion, Progress progress)
        : QObject(QCoreApplication::instance())
        , m_completion(std::move(completion))
        , m_progress(std::move(progress))
        , m_shared(std::make_shared<Shared>())
    {
        m_shared->owner = this;
    }

    ~StreamedListing() override
    {
        // A reader still waiting ends now; what it still offers goes nowhere.
        m_shared->feed.abandon();
        const std::lock_guard lock(m_shared->lock);
        m_shared->owner = nullptr;
    }

    void start(const os::ChildSpec& spec)
    {
        connect(&m_child, &os::ChildProcess::outputReceived, this, [this](const QByteArray& bytes,
                                                                          os::ChildProcess::Channel channel) {
            if (channel != os::ChildProcess::Channel::standardOutput || m_tooLong)
                return;
            m_received += bytes.size();
            if (m_received > kListingBound) {
                // Nothing past the limit is read; the listing ends here.
                m_tooLong = true;
                m_shared->feed.abandon();
                m_child.cancel();
                return;
            }
            m_shared->feed.push(bytes);
        });
        connect(&m_child, &os::ChildProcess::finished, this, [this](const os::ChildResult& run) {
            m_shared->feed.close();
            m_run = run;
            m_runDone = true;
            answerWhenRead();
        });
        std::shared_ptr<Shared> shared = m_shared;
        os::whenFinished(this, QtConcurrent::run(&listingReaders(), [shared] {
            std::istream stream(&shared->feed);
            ListingReader reader;
            reader.onItem = [&shared](const PlaylistItem& item) { shared->offer(item); };
            const bool parsed = nlohmann::json::sax_parse(stream, &reader);
            return listingResult(reader, parsed);
        }), [this](const Result& read) {
            m_read = read;
            answerWhenRead();
        });
        m_child.start(spec);
    }

    void cancel()
    {
        m_cancelled = true;
        m_shared->feed.abandon();
        m_child.cancel();
        deleteLater(); // kills the group when it goes
    }

private:
    struct Shared {
        ListingFeed feed;
        std::mutex lock;
        StreamedListing* owner = nullptr; // cleared, under the lock, when the listing goes
        QList<PlaylistItem> offered;
        bool deliveryPending = false;

        // From the reader: one queued delivery carries whatever has come by then.
        void offer(const PlaylistItem& item)
        {
            const std::lock_guard guard(lock);
            if (!owner)
                return;
            offered.append(item);
            if (deliveryPending)
                return;
            deliveryPending = true;
            QMetaObject::invokeMethod(owner, [owner = owner] { owner->deliver(); }, Qt::QueuedConnection);
        }
    };

    void deliver()
    {
        QList<PlaylistItem> items;
        {
            const std::lock_guard lock(m_shared->lock);
            items.swap(m_shared->offered);
            m_shared->deliveryPending = false;
        }
        if (!m_answered && !m_cancelled && m_progress && !items.isEmpty())
            m_progress(items);
    }

    void answerWhenRead()
    {
        if (!m_runDone || !m_read || m_answered || m_cancelled)
            return;
        deliver(); // the last entries come before the answer
        m_answered = true;
        Result result = *m_read;
        if (m_tooLong)
            result = std::unexpected(invalidResponse(tooLongToList()));
        else if (const auto error = runError(m_run))
            result = std::unexpected(*error);
        if (m_completion)
            m_completion(std::move(result));
        deleteLater();
    }

    os::ChildProcess m_child;
    std::function<void(Result)> m_completion;
    Progress m_progress;
    std::shared_ptr<Shared> m_shared;
    qsizetype m_received = 0;
    bool m_tooLong = false;
    bool m_cancelled = false;
    bool m_runDone = false;
    bool m_answered = false;
    os::ChildResult m_run;
    std::optional<Result> m_read;
};
} // namespace

Cancel load(const QUrl& url, double timeoutSeconds, std::function<void(Result)> completion)
{
    return loadWithProgress(url, timeoutSeconds, std::move(completion), {});
}

Cancel loadWithProgress(const QUrl& url, double timeoutSeconds, std::function<void(Result)> completion,
                        Progress progress)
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
    auto* listing = new StreamedListing(std::move(completion), std::move(progress));
    QPointer<StreamedListing> guard(listing);
    os::ChildSpec streamed = *spec;
    // The reader takes the output as it comes; the run keeps only a tail.
    streamed.outputBound = 1024 * 1024;
    listing->start(streamed);
    return [guard] {
        if (guard)
            guard->cancel();
    };
}

} // namespace YTDLPPlaylistService
