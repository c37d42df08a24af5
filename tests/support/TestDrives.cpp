/*
 * Builds small file systems under one root folder and mounts them for a test. The constructor
 * checks for root and /dev/fuse, then mounts one kind after another; the first failure becomes the
 * skip reason and ends the work. Mount points are recorded as they succeed, so the destructor
 * detaches exactly those, even after a partial setup. fill() then uses up the room on a mounted
 * drive, so it belongs after a setup with an empty skip reason.
 */
#include "TestDrives.h"

#include "OS/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/mount.h>
#include <unistd.h>

namespace {
// Size of the FAT and NTFS images, 24 MiB; the tmpfs gets its own limit in mount().
constexpr qint64 kImageBytes = 24 * 1024 * 1024;

// Child processes are waited for on a thread of their own, never the test's.
os::ChildResult runTool(const QString& program, const QStringList& arguments)
{
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.deliverLines = false;
    spec.timeLimitMs = 60000;
    // The thread works on its own copy of spec, and get() still holds the caller until the result
    // is there.
    return std::async(std::launch::async, [spec] { return os::ChildProcess::run(spec); }).get();
}

QString findTool(const QString& name)
{
    // With folders given, PATH is not consulted, so the sbin tools are found even when the user's
    // PATH lacks them. Empty when there is no match.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

// Asks the kernel's table instead of trusting a driver's exit status alone. An unreadable table
// counts as not mounted.
bool isMountPoint(const QString& path)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    // The table writes a space in a path as \040.
    const QByteArray point = QFile::encodeName(path).replace(" ", "\\040");
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The second field is the mount point. The text must match exactly, so the path has to be
        // absolute and free of symbolic links, as the kernel lists it.
        if (fields.size() > 1 && fields[1] == point)
            return true;
    }
    return false;
}
} // namespace

TestDrives::TestDrives(const QString& root) : m_root(QDir(root).absolutePath())
{
    if (::geteuid() != 0) {
        m_skipReason = QStringLiteral("mounting test drives needs root");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        m_skipReason = QStringLiteral("mounting FAT and NTFS images needs /dev/fuse");
        return;
    }
    for (const Kind kind : all()) {
        // mount() returns an empty string on success, so the reason ends up empty only when every
        // kind was mounted.
        m_skipReason = mount(kind);
        if (!m_skipReason.isEmpty())
            return;
    }
}

TestDrives::~TestDrives()
{
    // Last mounted, first detached.
    for (auto it = m_mounted.crbegin(); it != m_mounted.crend(); ++it) {
        // A FUSE driver ends once its mount goes; lazily, so an open file in
        // a failed test cannot keep it.
        (void)::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    }
}

QString TestDrives::name(Kind kind)
{
    switch (kind) {
    case Kind::fat:
        return QStringLiteral("FAT");
    case Kind::ntfs:
        return QStringLiteral("NTFS");
    case Kind::full:
        return QStringLiteral("full");
    }
    return {};
}

// With root "/tmp/t", Kind::fat gives "/tmp/t/drive-fat"; mount() puts the image next to it as
// "drive-fat.img".
QString TestDrives::path(Kind kind) const { return m_root + QStringLiteral("/drive-") + name(kind).toLower(); }

// Returns the reason for a failure, or empty on success. A mount point joins m_mounted only once
// its mount is in place, as the destructor detaches whatever is listed.
QString TestDrives::mount(Kind kind)
{
    const QString point = path(kind);
    if (!QDir().mkpath(point))
        return QStringLiteral("cannot make %1").arg(point);
    if (kind == Kind::full) {
        if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0)
            return QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        m_mounted.append(point);
        return {};
    }
    // Kind::full has returned by now, so anything that is not FAT is NTFS.
    const bool fat = kind == Kind::fat;
    const QString mkfs = findTool(fat ? QStringLiteral("mkfs.vfat") : QStringLiteral("mkfs.ntfs"));
    const QString driver = findTool(fat ? QStringLiteral("fusefat") : QStringLiteral("ntfs-3g"));
    if (mkfs.isEmpty() || driver.isEmpty())
        return fat ? QStringLiteral("dosfstools and fusefat are not installed")
                   : QStringLiteral("ntfs-3g is not installed");
    const QString image = m_root + QStringLiteral("/drive-") + name(kind).toLower() + QStringLiteral(".img");
    QFile file(image);
    // The file needs its full length before formatting, since mkfs takes the volume's size from
    // it.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(kImageBytes))
        return QStringLiteral("cannot make %1").arg(image);
    file.close();
    // The same letter means different things: for mkfs.vfat "-F 32" selects FAT32, while for
    // mkfs.ntfs "-F" accepts a plain file in place of a block device and "-Q" skips zeroing it.
    const os::ChildResult made = fat ? runTool(mkfs, {QStringLiteral("-F"), QStringLiteral("32"), image})
                                     : runTool(mkfs, {QStringLiteral("-F"), QStringLiteral("-Q"), image});
    if (!made.succeeded())
        return QStringLiteral("%1 failed: %2").arg(mkfs, QString::fromLocal8Bit(made.standardError).trimmed());
    const os::ChildResult mounted = fat ? runTool(driver, {QStringLiteral("-o"), QStringLiteral("rw+"), image, point})
                                        : runTool(driver, {image, point});
    // The driver returns once the mount is in place and goes on in the background.
    if (!mounted.succeeded() || !isMountPoint(point))
        return QStringLiteral("%1 could not mount the image: %2")
            .arg(driver, QString::fromLocal8Bit(mounted.standardError).trimmed());
    m_mounted.append(point);
    return {};
}

bool TestDrives::fill(Kind kind) const
{
    const QByteArray filler = QFile::encodeName(path(kind) + QStringLiteral("/.filler"));
    // The filler stays behind after the call, because deleting it would free the room again.
    // O_APPEND lets a repeated call add to it.
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(64 * 1024, 'f');
    bool full = false;
    // The cap of 4096 blocks of 64 KiB, 256 MiB, ends the loop if no write ever reports a full
    // drive. It is far above the need: the 4 MiB tmpfs holds at most 64 blocks and a 24 MiB image
    // at most 384.
    for (int i = 0; i < 4096 && !full; ++i) {
        // A short write counts as progress, and the next one meets the error. Other errors leave
        // full false, so the write is tried again until the cap.
        if (::write(fd, block.constData(), size_t(block.size())) < 0)
            full = errno == ENOSPC || (kind == Kind::fat && errno == EPERM); // the FUSE FAT driver's word for it
    }
    // The last pages too, a byte at a time where a block no longer fits.
    while (full && ::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
    // False when the cap was reached without an error that means no room.
    return full;
}
