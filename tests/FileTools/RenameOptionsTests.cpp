/*
 * Checks the rename rules on names alone, touching no files. A table feeds one name, one set of
 * options and a position in the list to newName and compares the result, which pins down the order
 * in which the rules apply. The remaining tests cover splitting off the extension, the text form
 * of enum values, and the verdicts that validate gives for a single name and preview for a whole
 * list.
 */
#include "FileTools/RenameOptions.h"
#include "FileTools/RenamePreview.h"

#include <QTest>

class RenameOptionsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<RenameOptions>("options");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<QString>("expected");

        const RenameOptions plain;
        RenameOptions numbered;
        // The defaults show in the rows below: start at 1, pad to two digits, put "_" before the
        // number and place it after the stem. Index 0 gives _01 and index 9 gives _10; index 99
        // gives _100, as padding is a minimum and cuts nothing.
        numbered.numbering = NumberingOptions{};
        RenameOptions prefixed;
        // Start, width, separator and position: 7 padded to three digits and set in front gives
        // "007 - ".
        prefixed.numbering = NumberingOptions{7, 3, QStringLiteral(" - "), NumberPosition::prefix};
        RenameOptions unpadded;
        // Width 0 means no leading zeros. Index 4 counted from 1 is 5, so a.txt becomes a5.txt.
        unpadded.numbering = NumberingOptions{1, 0, QString(), NumberPosition::suffix};
        RenameOptions negative;
        // The minus sign counts towards the width: -7 at width 3 is "-07", not "-007".
        negative.numbering = NumberingOptions{-7, 3, QStringLiteral("_"), NumberPosition::suffix};
        RenameOptions lower;
        lower.caseMode = CaseMode::lower;
        RenameOptions upper;
        upper.caseMode = CaseMode::upper;
        RenameOptions title;
        title.caseMode = CaseMode::title;
        RenameOptions img;
        img.find = QStringLiteral("img");
        img.replace = QStringLiteral("Holiday");
        RenameOptions imgExact = img;
        imgExact.findCaseSensitive = true;
        RenameOptions dropA;
        dropA.find = QStringLiteral("a");
        RenameOptions trim;
        trim.trimWhitespace = true;
        // Trimming must come before replacing. "  my file  " is cut to "my file" and then becomes
        // "my_file"; the other way round the outer spaces would turn into underscores and survive.
        RenameOptions trimUnderscore = trim;
        trimUnderscore.find = QStringLiteral(" ");
        trimUnderscore.replace = QStringLiteral("_");
        // The case change applies to the original stem and not to the added text, so "new-" stays
        // lower case in "new-A.txt".
        RenameOptions upperPrefix = upper;
        upperPrefix.prefix = QStringLiteral("new-");
        RenameOptions old;
        old.suffix = QStringLiteral("-old");
        RenameOptions noPhoto;
        // Removing the whole stem leaves ".jpg". Building the name does not object to that;
        // judging names is left to validate.
        noPhoto.find = QStringLiteral("photo");
        RenameOptions accent;
        // The search text is decomposed while the name in its row is composed. They match only
        // when canonical equivalents count as equal.
        accent.find = QStringLiteral("e\u0301"); // decomposed é
        accent.replace = QStringLiteral("e");

        // Case rules leave the extension alone, as .JPG shows under lower. Upper-casing may also
        // lengthen a name: ß becomes SS, so "straße" grows from six letters to seven.
        QTest::newRow("unchanged") << "Report Final.docx" << plain << qint64(0) << "Report Final.docx";
        QTest::newRow("dot file") << ".profile" << plain << qint64(0) << ".profile";
        QTest::newRow("number 0") << "photo.jpg" << numbered << qint64(0) << "photo_01.jpg";
        QTest::newRow("number 9") << "photo.jpg" << numbered << qint64(9) << "photo_10.jpg";
        QTest::newRow("number 99") << "photo.jpg" << numbered << qint64(99) << "photo_100.jpg";
        QTest::newRow("prefix number") << "notes.txt" << prefixed << qint64(0) << "007 - notes.txt";
        QTest::newRow("no padding") << "a.txt" << unpadded << qint64(4) << "a5.txt";
        QTest::newRow("negative") << "a.txt" << negative << qint64(0) << "a_-07.txt";
        QTest::newRow("lower") << "IMG_0042.JPG" << lower << qint64(0) << "img_0042.JPG";
        QTest::newRow("upper sharp s") << "straße.txt" << upper << qint64(0) << "STRASSE.txt";
        QTest::newRow("title") << "summer trip 2024.mov" << title << qint64(0) << "Summer Trip 2024.mov";
        QTest::newRow("find any case") << "IMG_1.jpg" << img << qint64(0) << "Holiday_1.jpg";
        QTest::newRow("find exact case") << "IMG_1.jpg" << imgExact << qint64(0) << "IMG_1.jpg";
        QTest::newRow("delete matches") << "banana.txt" << dropA << qint64(0) << "bnn.txt";
        QTest::newRow("trim") << "  draft  .md" << trim << qint64(0) << "draft.md";
        QTest::newRow("trim then replace") << "  my file  .md" << trimUnderscore << qint64(0) << "my_file.md";
        QTest::newRow("case before prefix") << "a.txt" << upperPrefix << qint64(0) << "new-A.txt";
        QTest::newRow("two extensions") << "archive.tar.gz" << old << qint64(0) << "archive.tar-old.gz";
        QTest::newRow("empty stem") << "photo.jpg" << noPhoto << qint64(0) << ".jpg";
        QTest::newRow("canonical match") << "caf\u00e9.txt" << accent << qint64(0) << "cafe.txt";
    }

    void newNames()
    {
        QFETCH(QString, name);
        QFETCH(RenameOptions, options);
        QFETCH(qint64, index);
        QFETCH(QString, expected);
        QCOMPARE(BatchRenameEngine::newName(name, options, index), expected);
    }

    void splitsAndRawValues()
    {
        QCOMPARE(BatchRenameEngine::split("photo.JPG").extension, QStringLiteral("JPG"));
        QCOMPARE(BatchRenameEngine::split("archive.tar.gz").stem, QStringLiteral("archive.tar"));
        // A leading dot doesn't start an extension, so a dot file is all stem; otherwise the rules
        // would have an empty stem to work on.
        QCOMPARE(BatchRenameEngine::split(".profile").stem, QStringLiteral(".profile"));
        QCOMPARE(BatchRenameEngine::split("README").extension, QString());
        QCOMPARE(os::fromRawValue<CaseMode>(u"title"), std::optional(CaseMode::title));
        // Raw values must match exactly, including case; an unknown text gives no value rather
        // than a default.
        QCOMPARE(os::fromRawValue<CaseMode>(u"Title"), std::nullopt);
        QCOMPARE(os::rawValue(NumberPosition::suffix), QStringLiteral("suffix"));
        RenameOptions a, b;
        QCOMPARE(a, b);
        // Numbering switched on with default settings is not the same as no numbering, so the two
        // options must compare unequal.
        b.numbering = NumberingOptions{};
        QVERIFY(!(a == b));
    }

    void previewJudgesEachNameAndTheFolder()
    {
        using K = RenameRowStatus::Kind;
        QVERIFY(BatchRenameEngine::preview({}, {}).isEmpty());
        RenameOptions oneToTwo;
        oneToTwo.find = QStringLiteral("1");
        oneToTwo.replace = QStringLiteral("2");
        // In /d the first file wants 2.txt, which the second keeps, so the first is a collision
        // while the second is merely unchanged. /e/1.txt wants the same name in another folder and
        // stays ok.
        const auto rows = BatchRenameEngine::preview({"/d/1.txt", "/d/2.txt", "/e/1.txt"}, oneToTwo);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].newName, QStringLiteral("2.txt"));
        QCOMPARE(rows[0].status.kind, K::collision);
        QCOMPARE(rows[1].status.kind, K::unchanged);
        QCOMPARE(rows[2].status.kind, K::ok); // another folder

        QCOMPARE(BatchRenameEngine::validate("a.txt", "a:b.txt"), RenameRowStatus::invalid("contains “:”"));
        // A name with two forbidden characters gets one reason, here the slash.
        QCOMPARE(BatchRenameEngine::validate("a.txt", "a/:b.txt"), RenameRowStatus::invalid("contains “/”"));
        QCOMPARE(BatchRenameEngine::validate("a.txt", ""), RenameRowStatus::invalid("empty name"));
        QCOMPARE(BatchRenameEngine::validate("photo.jpg", ".jpg").kind, K::ok);
        // A change of case alone is a real rename, whereas a change between composed and
        // decomposed spelling, two lines down, counts as none.
        QCOMPARE(BatchRenameEngine::validate("a.txt", "A.txt").kind, K::ok);
        QCOMPARE(BatchRenameEngine::validate("cafe\u0301.txt", "caf\u00e9.txt").kind, K::unchanged);

        RenameOptions upper;
        upper.caseMode = CaseMode::upper;
        // Names differing only in case can live side by side, so without rules neither row is a
        // collision. Upper-casing then makes both PHOTO.jpg, and both are flagged.
        const auto cased = BatchRenameEngine::preview({"/d/Photo.jpg", "/d/photo.jpg"}, {});
        QCOMPARE(cased[0].status.kind, K::unchanged);
        const auto same = BatchRenameEngine::preview({"/d/Photo.jpg", "/d/photo.jpg"}, upper);
        QCOMPARE(same[0].status.kind, K::collision);
        QCOMPARE(same[1].status.kind, K::collision);
    }
};

Q_DECLARE_METATYPE(RenameOptions)

QTEST_MAIN(RenameOptionsTests)
#include "RenameOptionsTests.moc"
