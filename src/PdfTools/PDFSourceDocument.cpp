/*
 * Opens a PDF for reading and keeps its bytes reachable for as long as the document object lives.
 * open() first takes a share of one of two process-wide budgets, memory or open files, then hands
 * the bytes or the open file to the PDF module and wraps the result. Until that wrapping, open()
 * has to give the share back on failure; afterwards the destructor does. The budgets are atomic
 * counters, since documents may be opened on one thread and let go on another.
 */
#include "PdfTools/PDFSourceDocument.h"

#include "Modules/PdfModule.h"
#include "OS/ModuleLoader.h"
#include "PdfTools/PDFWorkspace.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <tuple>
#include <utility>

namespace {
std::atomic<qint64> pdfBytesInMemory{0};
std::atomic<int> pdfFilesOpen{0};
std::atomic<qint64> pdfInMemoryFileLimit{qint64(32) << 20};

// A failed fstat gives {-1, -1}, which differs from a state recorded earlier by a successful one,
// so hasChangedOnDisk() then answers true.
std::pair<qint64, qint64> pdfSizeAndModified(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {-1, -1};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Takes `amount` from `counter` when it stays within `limit`.
template <class T>
bool reservePdfShare(std::atomic<T>& counter, T amount, T limit)
{
    // A failed exchange reloads `now`, so the limit is tested again on the fresh value. With 255
    // files open and a limit of 256, two racing callers can't both get in: the loser sees 256, and
    // 257 is refused.
    T now = counter.load();
    do {
        if (now + amount > limit)
            return false;
    } while (!counter.compare_exchange_weak(now, now + amount));
    return true;
}
} // namespace

qint64 PDFSourceDocument::inMemoryFileLimit()
{
    return pdfInMemoryFileLimit.load();
}

void PDFSourceDocument::setInMemoryFileLimit(qint64 bytes)
{
    // Affects later open() calls only; files already held stay where they are.
    pdfInMemoryFileLimit = bytes;
}

qint64 PDFSourceDocument::bytesInMemory()
{
    return pdfBytesInMemory.load();
}

int PDFSourceDocument::filesOpen()
{
    return pdfFilesOpen.load();
}

std::expected<std::shared_ptr<PDFSourceDocument>, PDFSourceDocument::OpenFailure>
PDFSourceDocument::open(const QString& path)
{
    const auto module = os::ModuleLoader::table<PdfModuleTable>();
    if (!module)
        return std::unexpected(OpenFailure::unavailable);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(OpenFailure::unreadable);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(OpenFailure::unreadable);
    }
    const qint64 size = qint64(st.st_size);

    // A small file is read whole and closed at once; so many files can be
    // added without running out of open files.
    std::shared_ptr<const QByteArray> contents;
    std::FILE* file = nullptr;
    // The size test comes first, so a larger file takes nothing from the memory budget. A small
    // file that no longer fits the budget is kept open like a large one.
    if (size <= inMemoryFileLimit() && reservePdfShare(pdfBytesInMemory, size, inMemoryBudget)) {
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        qint64 done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(size - done));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the file got shorter after fstat; the incomplete read is refused below.
            if (got <= 0)
                break;
            done += got;
        }
        ::close(fd);
        if (done != size) {
            pdfBytesInMemory -= size;
            return std::unexpected(OpenFailure::unreadable);
        }
        contents = std::make_shared<const QByteArray>(std::move(bytes));
    } else {
        if (!reservePdfShare(pdfFilesOpen, 1, openFileLimit)) {
            ::close(fd);
            return std::unexpected(OpenFailure::tooManyOpen);
        }
        file = ::fdopen(fd, "rb");
        if (!file) {
            ::close(fd);
            --pdfFilesOpen;
            return std::unexpected(OpenFailure::unreadable);
        }
    }
    // Undoes what was taken above when the module refuses the file: a null `file` means the share
    // was memory.
    const auto release = [&] {
        if (file) {
            std::fclose(file);
            --pdfFilesOpen;
        } else {
            pdfBytesInMemory -= size;
        }
    };

    const PdfModuleTable::Opened opened = (*module)->openDocument(name, file, contents.get());
    switch (opened.status) {
    case PdfModuleTable::OpenStatus::opened:
        // Moving the shared pointer leaves the byte array at the address the module was given.
        // Ownership by shared_ptr is also what lets PDFOutputDocument call shared_from_this().
        return std::shared_ptr<PDFSourceDocument>(
            new PDFSourceDocument(path, **module, opened.document, opened.pageCount, file, std::move(contents)));
    case PdfModuleTable::OpenStatus::encrypted:
        release();
        return std::unexpected(OpenFailure::encrypted);
    case PdfModuleTable::OpenStatus::unreadable:
        release();
        return std::unexpected(OpenFailure::unreadable);
    case PdfModuleTable::OpenStatus::damaged:
        break;
    }
    release();
    return std::unexpected(OpenFailure::damaged);
}

PDFSourceDocument::PDFSourceDocument(QString path, const PdfModuleTable& module, PdfModuleDocument* document,
                                     qint64 pageCount, std::FILE* file, std::shared_ptr<const QByteArray> contents)
    : m_path(std::move(path))
    , m_contents(std::move(contents))
    , m_module(&module)
    , m_document(document)
    , m_pageCount(pageCount)
    , m_file(file)
{
    if (m_file)
        std::tie(m_size, m_modifiedNs) = pdfSizeAndModified(fileno(m_file));
}

PDFSourceDocument::~PDFSourceDocument()
{
    m_module->closeDocument(m_document); // it reads from what follows
    // Gives back the share open() took; the array's size equals the amount reserved, since short
    // reads were refused.
    if (m_file) {
        std::fclose(m_file);
        --pdfFilesOpen;
    } else if (m_contents) {
        pdfBytesInMemory -= m_contents->size();
    }
}

bool PDFSourceDocument::hasChangedOnDisk() const
{
    // A copy in memory cannot change.
    return m_file && pdfSizeAndModified(fileno(m_file)) != std::pair(m_size, m_modifiedNs);
}

qint64 PDFSourceDocument::pageRotation(qint64 index) const
{
    if (index < 0 || index >= m_pageCount)
        return 0;
    // The module's value is brought to 0, 90, 180 or 270, so -90 becomes 270.
    return PDFWorkspace::normalizedRotation(m_module->pageRotation(m_document, index));
}
