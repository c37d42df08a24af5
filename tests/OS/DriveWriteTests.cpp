#include "OS/Files.h"
#include "TempHome.h"
#include "TestDrives.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Kind = TestDrives::Kind;

QByteArray bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The folder's entries, the drive's own working files included.
QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.removeAll(QStringLiteral(".filler"));
    names.sort();
    return names;
}
} // namespace


// The shared file writes on the drives people plug in: FAT and NTFS images
// through FUSE and a full tmpfs. Each case gives the name that landed (or
// the sentence) and checks that nothing else was left in the folder.
class DriveWriteTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newFilesTakeANameTheDriveHolds_data()
    {
        QTest::addColumn<Kind>("drive");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("landed"); // the name written, or the sentence
        const struct {
            Kind drive;
            const char* wanted;
            const char* landed;
        } cases[] = {
            {Kind::fat, "a:b.txt", "a_b.txt"},
            {Kind::fat, "why?.txt", "why_.txt"},
            {Kind::fat, "Report.txt", "Report-2.txt"}, // "report.txt" is there: one name on FAT
            {Kind::fat, "end.", "end"}, // the FUSE driver takes a trailing dot; Windows does not
            {Kind::fat, "café:menu.txt", "caf__menu.txt"}, // nor anything outside ASCII
            // Formatted for Windows: names Windows opens, though ntfs-3g
            // would take ':', '?' and device names.
            {Kind::ntfs, "a:b.txt", "a_b.txt"},
            {Kind::ntfs, "why?.txt", "why_.txt"},
            {Kind::ntfs, "Report.txt", "Report-2.txt"},
            {Kind::ntfs, "café:menu.txt", "café_menu.txt"},
            {Kind::ntfs, "end. ", "end"},
            {Kind::ntfs, "CON.tar.gz", "CON_.tar.gz"},
            {Kind::full, "why?.txt", "The drive is full."},
            {Kind::full, "a:b.txt", "The drive is full."},
            {Kind::full, "Report.txt", "The drive is full."},
        };
        for (const auto& c : cases)
            QTest::addRow("%s %s", qPrintable(TestDrives::name(c.drive)), c.wanted)
                << c.drive << QString::fromUtf8(c.wanted) << QString::fromUtf8(c.landed);
    }

    void newFilesTakeANameTheDriveHolds()
    {
        QFETCH(Kind, drive);
        QFETCH(QString, wanted);
        QFETCH(QString, landed);
        TempHome home;
        TestDrives drives(home.path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        QVERIFY(os::Files::writeExclusively(folder + QStringLiteral("/report.txt"), "kept"));
        if (drive == Kind::full)
            QVERIFY(drives.fill());
        const QStringList before = entries(folder);

        const QByteArray content(64 * 1024, 'n');
        const auto written = os::Files::writeIntoFolder(folder, wanted, content);
        if (written) {
            QCOMPARE(QFileInfo(*written).fileName(), landed);
            QCOMPARE(bytes(*written), content);
            QStringList expected = QStringList(before) << landed;
            expected.sort();
            QCOMPARE(entries(folder), expected);
        } else {
            QCOMPARE(os::Files::writeFailure(written.error(), folder + QLatin1Char('/') + wanted), landed);
            QCOMPARE(entries(folder), before); // neither the name nor a working file
        }
        QCOMPARE(bytes(folder + QStringLiteral("/report.txt")), QByteArray("kept"));
    }

    void nameRuleComesFromTheDrive()
    {
        // FAT and NTFS are formatted for Windows whatever the driver takes
        // (ntfs-3g takes ':' and case twins); a tmpfs is not. One rule for
        // every writer: the same names come out for each of them.
        TempHome home;
        TestDrives drives(home.path());
        SKIP_WITHOUT_DRIVES(drives);
        for (const Kind drive : TestDrives::all()) {
            const bool windows = drive != Kind::full;
            const QString folder = drives.path(drive);
            const os::Files::NameRule rule = os::Files::nameRule(folder + QStringLiteral("/not yet made"));
            QCOMPARE(rule.windows, windows);
            QCOMPARE(rule.ignoresCase, windows);
            QCOMPARE(os::Files::namesFor(folder, QStringLiteral("at 10:30?.txt")).value(0),
                     windows ? QStringLiteral("at 10_30_.txt") : QStringLiteral("at 10:30?.txt"));
            QCOMPARE(os::Files::namesFor(folder, QStringLiteral("Aux.tar.gz")).value(0),
                     windows ? QStringLiteral("Aux_.tar.gz") : QStringLiteral("Aux.tar.gz"));
            QCOMPARE(os::Files::namesFor(folder, QStringLiteral("auxiliary.txt")).value(0), QStringLiteral("auxiliary.txt"));
        }
        QCOMPARE(os::Files::nameRule(home.path()).windows, false);
    }

    void longNamesGiveWay_data()
    {
        // A name past the drive's limit, written twice: the stem gives way,
        // and the second copy's number is kept whole.
        QTest::addColumn<Kind>("drive");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("first");  // the name written, or the sentence
        QTest::addColumn<QString>("second");
        const QString x = QString(300, u'x') + ".txt";
        const QString e = QString(300, u'é') + ".txt";
        QTest::newRow("FAT") << Kind::fat << x << QString(251, u'x') + ".txt" << QString(249, u'x') + "-2.txt";
        QTest::newRow("NTFS") << Kind::ntfs << x << QString(251, u'x') + ".txt" << QString(249, u'x') + "-2.txt";
        // Two-byte characters are cut whole, to the 255 bytes every drive
        // holds. FUSE FAT takes none of them: its "_" form is cut as well.
        QTest::newRow("NTFS é") << Kind::ntfs << e << QString(125, u'é') + ".txt" << QString(124, u'é') + "-2.txt";
        QTest::newRow("FAT é") << Kind::fat << e << QString(251, u'_') + ".txt" << QString(249, u'_') + "-2.txt";
        // Within NTFS's 255 characters a long name lands whole.
        const QString fits = QString(200, u'é') + ".txt";
        QTest::newRow("NTFS é fits") << Kind::ntfs << fits << fits << QString(200, u'é') + "-2.txt";
        QTest::newRow("full") << Kind::full << x << "The drive is full." << "The drive is full.";
    }

    void longNamesGiveWay()
    {
        QFETCH(Kind, drive);
        QFETCH(QString, wanted);
        QFETCH(QString, first);
        QFETCH(QString, second);
        TempHome home;
        TestDrives drives(home.path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        if (drive == Kind::full)
            QVERIFY(drives.fill());
        const QStringList before = entries(folder);
        QStringList landed;
        for (const QString& expected : {first, second}) {
            const auto written = os::Files::writeIntoFolder(folder, wanted, expected.toUtf8());
            const QString outcome = written ? QFileInfo(*written).fileName()
                                            : os::Files::writeFailure(written.error(), folder + '/' + wanted);
            QCOMPARE(outcome, expected);
            if (written) {
                QCOMPARE(bytes(*written), expected.toUtf8());
                landed << expected;
            }
        }
        QStringList after = QStringList(before) << landed;
        after.sort();
        QCOMPARE(entries(folder), after); // no working file left
    }

    void replacingAFileIsAllOrNothing_data()
    {
        QTest::addColumn<Kind>("drive");
        QTest::addColumn<QString>("failure"); // empty when the write lands
        QTest::newRow("FAT") << Kind::fat << QString();
        QTest::newRow("NTFS") << Kind::ntfs << QString();
        QTest::newRow("full") << Kind::full << QStringLiteral("The drive is full.");
    }

    void replacingAFileIsAllOrNothing()
    {
        // The old bytes stay until the new ones are complete on the drive;
        // the mode and extended attributes the drive cannot keep are no failure.
        QFETCH(Kind, drive);
        QFETCH(QString, failure);
        TempHome home;
        TestDrives drives(home.path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        const QString target = folder + QStringLiteral("/notes.txt");
        const QByteArray old(256 * 1024, 'o');
        QVERIFY(os::Files::writeExclusively(target, old));
        if (drive == Kind::full)
            QVERIFY(drives.fill());

        const QByteArray fresh(512 * 1024, 'n');
        const auto written = os::Files::writeAtomicallyReporting(target, fresh, 0600);
        QCOMPARE(written ? QString() : written.error(), failure);
        QCOMPARE(bytes(target), failure.isEmpty() ? fresh : old);
        QCOMPARE(entries(folder), QStringList{QStringLiteral("notes.txt")});

        // The same for a finished file staged beside it.
        const QString staged = folder + QStringLiteral("/.staged");
        const bool staging = os::Files::writeExclusively(staged, "staged").has_value();
        QCOMPARE(staging, failure.isEmpty());
        if (staging) {
            QVERIFY(os::Files::replaceWithStaged(staged, target));
            QCOMPARE(bytes(target), QByteArray("staged"));
            QCOMPARE(entries(folder), QStringList{QStringLiteral("notes.txt")});
        }
    }

    void renamesNeverReplaceAndChangeCaseAlone_data()
    {
        QTest::addColumn<Kind>("drive");
        for (const Kind drive : TestDrives::all())
            QTest::addRow("%s", qPrintable(TestDrives::name(drive))) << drive;
    }

    void renamesNeverReplaceAndChangeCaseAlone()
    {
        QFETCH(Kind, drive);
        TempHome home;
        TestDrives drives(home.path());
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive) + QLatin1Char('/');
        QVERIFY(os::Files::writeExclusively(folder + "Photo.JPG", "photo"));
        QVERIFY(os::Files::writeExclusively(folder + "other.jpg", "other"));
        if (drive == Kind::full)
            QVERIFY(drives.fill());

        const auto refused = os::Files::exclusiveRename(folder + "Photo.JPG", folder + "other.jpg");
        QVERIFY(!refused);
        QCOMPARE(refused.error(), EEXIST);
        QVERIFY(os::Files::exclusiveRename(folder + "Photo.JPG", folder + "photo.jpg"));
        QVERIFY(os::Files::exclusiveRename(folder + "other.jpg", folder + "moved.jpg"));
        const QStringList after = entries(folder);
        QVERIFY2(after == (QStringList{"moved.jpg", "photo.jpg"}), qPrintable(after.join(QLatin1Char('|'))));
        QCOMPARE(bytes(folder + "photo.jpg"), QByteArray("photo"));
        QCOMPARE(bytes(folder + "moved.jpg"), QByteArray("other"));
        // A name the drive refuses is told as the drive's limit.
        if (drive == Kind::fat) {
            const auto bad = os::Files::exclusiveRename(folder + "moved.jpg", folder + "a:b.jpg");
            QVERIFY(!bad);
            QCOMPARE(os::Files::writeFailure(bad.error(), folder + "a:b.jpg"),
                     QStringLiteral("This drive can't hold names with ':'."));
            QCOMPARE(os::Files::writeFailure(EFBIG, folder + "big.mkv"),
                     QStringLiteral("FAT32 drives can't hold files over 4 GB."));
        }
    }
};

QTEST_GUILESS_MAIN(DriveWriteTests)
#include "DriveWriteTests.moc"
