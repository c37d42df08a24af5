/*
 * Pins the exact text of the number formatters and the mapping from a workspace's index to its
 * key. Most cases are table rows: each _data method fills the columns that the method of the same
 * name fetches and compares. The expected strings depend on the default QLocale, which is
 * process-wide, so it is set once before the tests and put back by the one test that changes it.
 */
#include "App/Format/QORFormat.h"
#include "SharedUI/QORWorkspaceShortcuts.h"

#include <QLocale>
#include <QTest>

#include <limits>

class KitFormatTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without this the separators would follow the machine's locale and the expected texts would
    // fail elsewhere.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void bytes_data();
    void bytes();
    void rate_data();
    void rate();
    void countGroupsByLocale();
    void workspaceShortcuts_data();
    void workspaceShortcuts();
};

void KitFormatTests::bytes_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    // Zero and negative counts share the dash; real amounts start at 1, which also has its own
    // singular.
    QTest::newRow("zero") << qint64(0) << QStringLiteral("—");
    QTest::newRow("negative") << qint64(-5) << QStringLiteral("—");
    QTest::newRow("one byte") << qint64(1) << QStringLiteral("1 byte");
    QTest::newRow("bytes") << qint64(999) << QStringLiteral("999 bytes");
    QTest::newRow("kilobyte is 1000") << qint64(1000) << QStringLiteral("1 KB");
    QTest::newRow("whole kilobytes, half up") << qint64(1500) << QStringLiteral("2 KB");
    QTest::newRow("2048") << qint64(2048) << QStringLiteral("2 KB");
    // 999,999 is 1000 KB once rounded to whole kilobytes, so the unit has to move up after
    // rounding, not before.
    QTest::newRow("rounds into next unit") << qint64(999'999) << QStringLiteral("1 MB");
    QTest::newRow("megabytes, one decimal") << qint64(1'500'000) << QStringLiteral("1.5 MB");
    QTest::newRow("trailing zero dropped") << qint64(2'000'000) << QStringLiteral("2 MB");
    QTest::newRow("gigabytes, two decimals") << qint64(1'234'567'890) << QStringLiteral("1.23 GB");
    QTest::newRow("terabytes") << qint64(3'100'000'000'000) << QStringLiteral("3.1 TB");
    // The top of the range, 9,223,372,036,854,775,807, must pass through every unit without
    // overflowing.
    QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << QStringLiteral("9.22 EB");
}

void KitFormatTests::bytes()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QCOMPARE(QORFormat::bytes(count), text);
}

void KitFormatTests::rate_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << QStringLiteral("—");
    QTest::newRow("negative") << -10.0 << QStringLiteral("—");
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("—");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("—");
    // One more than the largest qint64. Converting such a double to qint64 is undefined in C++, so
    // it has to be caught beforehand.
    QTest::newRow("2^63") << 9223372036854775808.0 << QStringLiteral("—");
    // Above zero, so it isn't turned away like the rows before it, but it truncates to 0 bytes:
    // the dash for zero then gets the /s suffix.
    QTest::newRow("half a byte") << 0.5 << QStringLiteral("—/s");
    QTest::newRow("one byte") << 1.9 << QStringLiteral("1 byte/s");
    QTest::newRow("truncated, not rounded") << 2048.9 << QStringLiteral("2 KB/s");
    // 1.25 goes up to 1.3; rounding half to even would give 1.2.
    QTest::newRow("megabytes") << 1'250'000.0 << QStringLiteral("1.3 MB/s");
}

void KitFormatTests::rate()
{
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(QORFormat::rate(rate), text);
}

void KitFormatTests::countGroupsByLocale()
{
    QCOMPARE(QORFormat::count(12345), QStringLiteral("12,345"));
    QCOMPARE(QORFormat::count(-1234567), QStringLiteral("-1,234,567"));
    QCOMPARE(QORFormat::count(999), QStringLiteral("999"));
    // The formatters must read the default locale on each call: a cached one would still give the
    // comma here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(QORFormat::count(12345), QStringLiteral("12.345"));
    QCOMPARE(QORFormat::bytes(1'500'000), QStringLiteral("1,5 MB"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void KitFormatTests::workspaceShortcuts_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::newRow("first") << 0 << QStringLiteral("1");
    QTest::newRow("second") << 1 << QStringLiteral("2");
    QTest::newRow("ninth") << 8 << QStringLiteral("9");
    // Only indexes 0 to 8 have a key, the digits 1 to 9; there is no fallback to 0 for the tenth.
    QTest::newRow("tenth has none") << 9 << QString();
    QTest::newRow("twelfth has none") << 11 << QString();
    QTest::newRow("negative has none") << -1 << QString();
}

void KitFormatTests::workspaceShortcuts()
{
    QFETCH(int, index);
    QFETCH(QString, key);
    const auto shortcut = QORWorkspaceShortcuts::shortcut(index);
    // An empty key in the table stands for no shortcut. The next check tells a missing value from
    // an empty string, which this one can't.
    QCOMPARE(shortcut.value_or(QString()), key);
    QCOMPARE(shortcut.has_value(), !key.isEmpty());
    // False as the second argument turns the shortcut off for every index, and true must equal the
    // default.
    QCOMPARE(QORWorkspaceShortcuts::shortcut(index, false).has_value(), false);
    QCOMPARE(QORWorkspaceShortcuts::shortcut(index, true), shortcut);
    const QKeySequence sequence = QORWorkspaceShortcuts::keySequence(index);
    QCOMPARE(sequence.isEmpty(), key.isEmpty());
    if (!key.isEmpty())
        QCOMPARE(sequence, QKeySequence(QStringLiteral("Ctrl+") + key));
}

// A QCoreApplication is enough, as no widget or window is made here.
QTEST_GUILESS_MAIN(KitFormatTests)
#include "KitFormatTests.moc"
