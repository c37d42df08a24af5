#pragma once
#include <QString>
#include <QMetaType>
#include <QStringList>

// The drives people plug in, made for one test under its temporary folder:
// a FAT32 image mounted through fusefat, an NTFS image through ntfs-3g, and
// a tmpfs of a few MB that the test fills up. Needs root, /dev/fuse and the
// formatting tools; skipReason() says what is missing otherwise. Everything
// is unmounted and removed when the object goes.
class TestDrives {
public:
    enum class Kind { fat, ntfs, full };

    explicit TestDrives(const QString& root);
    ~TestDrives();
    TestDrives(const TestDrives&) = delete;
    TestDrives& operator=(const TestDrives&) = delete;

    // Empty when all three drives are mounted.
    QString skipReason() const { return m_skipReason; }
    // The mounted folder of a drive.
    QString path(Kind kind) const;
    static QString name(Kind kind);
    static QList<Kind> all() { return {Kind::fat, Kind::ntfs, Kind::full}; }

    // Fills a drive (the small tmpfs unless told): every later write there
    // runs out of room. Returns false when it could not be filled.
    bool fill(Kind kind = Kind::full) const;

private:
    QString mount(Kind kind);

    QString m_root;
    QString m_skipReason;
    QStringList m_mounted;
};
Q_DECLARE_METATYPE(TestDrives::Kind)

// Skips the calling test, with the reason, when the drives could not be made.
#define SKIP_WITHOUT_DRIVES(drives)                                                                                    \
    do {                                                                                                               \
        if (!(drives).skipReason().isEmpty())                                                                          \
            QSKIP(qPrintable((drives).skipReason()));                                                                  \
    } while (false)
