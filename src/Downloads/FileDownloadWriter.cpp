/*
 * Moves file writing off the caller's thread through a job queue that one detached thread empties.
 * The public methods push Append, Restart, Save and Close jobs under the mutex; run() takes them
 * in order and answers through calls posted to the context object. The writer and its thread share
 * one State, so the thread can finish after the writer is gone. Save or Close ends the loop, and
 * the `done` future then lets a following writer open the same partial file. The closed flag sits
 * outside the mutex, so the public methods belong on one thread.
 */
#include "Downloads/FileDownloadWriter.h"

#include "OS/Files.h"
#include "OS/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kPartialSuffix[] = ".download";

struct Append {
    QByteArray bytes;
};
struct Restart {};
struct Save {
    QString wanted;
    FileDownloadWriter::OnSaved saved;
};
struct Close {
    bool keep = false;
};
using Job = std::variant<Append, Restart, Save, Close>;
} // namespace

struct FileDownloadWriter::State {
    QObject* context = nullptr;
    Callbacks callbacks;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    // Bytes given to append() and not yet counted off by written(); a chunk being written still
    // counts.
    qint64 queued = 0;
    bool roomAsked = false;
    std::shared_future<void> done;

    // Only the thread touches these.
    int fd = -1;
    QByteArray path; // encoded
    int writeError = 0;

    template <typename F>
    void post(F f)
    {
        // Queued, so callbacks run on the context's thread in the order posted: `opened` arrives
        // before any `failed`.
        QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
    }

    Job next()
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !jobs.empty(); });
        Job job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }

    // Counts a chunk off and posts `drained` once per refused askRoom(). The gap between the
    // limits prevents a call for every chunk: refused at 8 MiB, with 1 MiB chunks, four writes
    // leave 4 MiB, which is not under half, and the fifth leaves 3 MiB and posts.
    void written(qint64 bytes)
    {
        bool tell = false;
        {
            std::lock_guard lock(mutex);
            queued -= bytes;
            if (roomAsked && queued < kQueueLimit / 2) {
                roomAsked = false;
                tell = true;
            }
        }
        if (tell)
            post([callback = callbacks.drained] { callback(); });
    }

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void removeFile()
    {
        closeFile();
        if (!path.isEmpty())
            ::unlink(path.constData());
        // Forgotten, so a second call cannot unlink a later file of that name.
        path.clear();
    }

    std::expected<Opened, QString> open(const QString& folder, const std::optional<Resume>& resume,
                                        const QDateTime& sweepOlderThan);
    void run(const QString& folder, std::optional<Resume> resume, std::shared_future<void> previous,
             QDateTime sweepOlderThan);
    void save(const QString& folder, const QString& wanted, const OnSaved& saved);
};

// Both ends must match, as the sweep deletes by this test: ".qor-a1.download" passes,
// "film.download" does not.
bool FileDownloadWriter::isPartialName(const QString& name)
{
    return name.startsWith(QLatin1String(".qor-")) && name.endsWith(QLatin1String(kPartialSuffix));
}

std::expected<FileDownloadWriter::Opened, QString> FileDownloadWriter::State::open(const QString& folder,
                                                                                 const std::optional<Resume>& resume,
                                                                                 const QDateTime& sweepOlderThan)
{
    // A fresh account may have no download folder yet.
    if (!QFileInfo(folder).isDir() && !os::Paths::ensureFolder(folder))
        return std::unexpected(QStringLiteral("the folder doesn't exist and couldn't be created. Check that its "
                                              "parent folder can be written to, or choose another folder."));
    if (sweepOlderThan.isValid()) {
        // Nothing is kept across launches: what a crash left behind goes.
        // Files of this run are newer and stay.
        const QDir dir(folder);
        // Hidden is needed because the partial names start with a dot.
        for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (isPartialName(entry.fileName()) && entry.lastModified() < sweepOlderThan)
                QFile::remove(entry.filePath());
        }
    }
    // If 5000 bytes were kept but the file now has 4096, it is removed and a new one starts with
    // `kept` 0, so the context must go by `kept`, not by what it asked for.
    if (resume) {
        const QByteArray old = QFile::encodeName(resume->path);
        struct stat info {};
        // A partial file that is not what was kept cannot be continued.
        if (::stat(old.constData(), &info) == 0 && S_ISREG(info.st_mode) && qint64(info.st_size) == resume->bytes) {
            // O_APPEND puts new bytes after the kept ones without a seek.
            fd = ::open(old.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                path = old;
                return Opened{resume->path, resume->bytes};
            }
        }
        ::unlink(old.constData());
    }
    // Its name holds nothing of the user's, so any drive takes it: a
    // refusal is about room, not the name.
    const auto created = os::Files::createPrivateFile(folder, kPartialSuffix);
    if (!created)
        return std::unexpected(os::Files::dataWriteFailure(created.error(), folder));
    fd = created->first;
    path = created->second;
    return Opened{QFile::decodeName(path), 0};
}

void FileDownloadWriter::State::save(const QString& folder, const QString& wanted, const OnSaved& saved)
{
    // The posted call holds its own copy of `saved`, since the job that owns it is gone once run()
    // returns.
    const auto report = [this, &saved](const std::expected<QString, QString>& result) {
        post([saved, result] { saved(result); });
    };
    // An earlier failed write still counts here, so an incomplete file never gets its final name.
    int error = writeError;
    // Flushes the bytes to the drive before the file takes its final name. EINVAL means the file
    // does not support syncing, which is no write error.
    if (error == 0 && fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    // Close can report a delayed write error, but the first error found is the one told.
    if (fd >= 0 && ::close(fd) != 0 && error == 0)
        error = errno;
    fd = -1;
    if (error != 0 || path.isEmpty()) {
        // With no error but no file, as after a failed open(), EIO supplies the reason.
        const QString why = os::Files::dataWriteFailure(error ? error : EIO, folder);
        removeFile();
        report(std::unexpected(why));
        return;
    }
    // The free-name rule compares names as the drive does, and a name the
    // drive refuses lands in the form it takes.
    const auto moved = os::Files::moveIntoFolder(QFile::decodeName(path), folder, wanted);
    if (!moved) {
        removeFile();
        report(std::unexpected(os::Files::writeFailure(moved.error(), QDir(folder).filePath(wanted))));
        return;
    }
    // The file has its final name now, so the partial name is dropped.
    path.clear();
    report(*moved);
}

void FileDownloadWriter::State::run(const QString& folder, std::optional<Resume> resume,
                                    std::shared_future<void> previous, QDateTime sweepOlderThan)
{
    // The earlier writer must have been given save or close, or this waits forever.
    if (previous.valid())
        previous.wait();
    // A failed open does not end the loop: with no descriptor, appends are only counted off until
    // Save or Close arrives.
    const auto opened = open(folder, resume, sweepOlderThan);
    post([callback = callbacks.opened, opened] { callback(opened); });
    for (;;) {
        Job job = next();
        if (auto* append = std::get_if<Append>(&job)) {
            // After the first error later chunks are skipped, so `failed` is posted once, yet they
            // are still counted off below so that `drained` keeps working.
            if (writeError == 0 && fd >= 0) {
                writeError = os::Files::writeAll(fd, append->bytes.constData(), append->bytes.size());
                if (writeError != 0) {
                    const QString why = os::Files::dataWriteFailure(writeError, folder);
                    post([callback = callbacks.failed, why] { callback(why); });
                }
            }
            written(append->bytes.size());
        } else if (std::holds_alternative<Restart>(job)) {
            if (fd >= 0 && writeError == 0 && ::ftruncate(fd, 0) != 0) {
                writeError = errno;
                const QString why = os::Files::dataWriteFailure(writeError, folder);
                post([callback = callbacks.failed, why] { callback(why); });
            }
        } else if (auto* saving = std::get_if<Save>(&job)) {
            save(folder, saving->wanted, saving->saved);
            return;
        } else if (auto* closing = std::get_if<Close>(&job)) {
            // After a write error the file may end partway through a chunk, so it is removed even
            // when `keep` is set.
            if (closing->keep && writeError == 0)
                closeFile();
            else
                removeFile();
            return;
        }
    }
}

FileDownloadWriter::FileDownloadWriter(QObject* context, const QString& folder, std::optional<Resume> resume,
                                       std::shared_ptr<FileDownloadWriter> previous, QDateTime sweepOlderThan,
                                       Callbacks callbacks)
    : m_state(std::make_shared<State>())
    , m_folder(folder)
{
    // Set before the thread starts and not changed later, so the thread reads both without the
    // lock.
    m_state->context = context;
    m_state->callbacks = std::move(callbacks);
    std::promise<void> finished;
    m_state->done = finished.get_future().share();
    std::shared_future<void> before = previous ? previous->m_state->done : std::shared_future<void>();
    std::thread([state = m_state, folder, resume = std::move(resume), before, sweepOlderThan,
                 finished = std::move(finished)]() mutable {
        state->run(folder, std::move(resume), before, sweepOlderThan);
        state->closeFile();
        // Comes last, after the descriptor is closed, because a waiting writer opens the file as
        // soon as this is set.
        finished.set_value();
    }).detach();
}

FileDownloadWriter::~FileDownloadWriter()
{
    if (!m_closed)
        close(false);
}

// Does not check the limit or block; the caller holds back by calling askRoom() first.
void FileDownloadWriter::append(const QByteArray& bytes)
{
    if (bytes.isEmpty() || m_closed)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->queued += bytes.size();
    m_state->jobs.push_back(Append{bytes});
    m_state->wake.notify_one();
}

bool FileDownloadWriter::askRoom()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->queued < kQueueLimit)
        return true;
    m_state->roomAsked = true;
    return false;
}

void FileDownloadWriter::restart()
{
    if (m_closed)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->jobs.push_back(Restart{});
    m_state->wake.notify_one();
}

// Chunks already queued are written first. Once closed, this does nothing and `saved` is not
// called.
void FileDownloadWriter::save(const QString& wanted, OnSaved saved)
{
    if (m_closed)
        return;
    m_closed = true;
    std::lock_guard lock(m_state->mutex);
    m_state->jobs.push_back(Save{wanted, std::move(saved)});
    m_state->wake.notify_one();
}

void FileDownloadWriter::close(bool keep)
{
    if (m_closed)
        return;
    m_closed = true;
    std::lock_guard lock(m_state->mutex);
    // With `keep`, waiting chunks stay ahead of the Close job and still reach the file.
    if (!keep) {
        // What still waits is not written.
        m_state->jobs.clear();
        m_state->queued = 0;
    }
    m_state->jobs.push_back(Close{keep});
    m_state->wake.notify_one();
}

void FileDownloadWriter::wait() { m_state->done.wait(); }

// A zero timeout only polls the future, so this never blocks.
bool FileDownloadWriter::isDone() const
{
    return m_state->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
