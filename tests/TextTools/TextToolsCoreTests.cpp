/*
 * Checks line comparison, text transforms, text counts and a document with undo, opening and
 * saving, as Qt Test cases. The comparison is tested against hand-written rows and against a slow
 * reference diff built here, on random input with a fixed seed. Table tests come in pairs: a _data
 * slot fills rows and the slot of the same name runs once per row. The test object has no fields,
 * so each case builds its own documents and states. Opening a file finishes later through the
 * event loop, so those cases wait for isOpening() to turn false before they look at the result.
 */
#include "TempHome.h"
#include "TextTools/LineDiff.h"
#include "TextTools/TextDiffState.h"
#include "TextTools/TextDocument.h"
#include "TextTools/TextTransforms.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>


// QCOMPARE finds this by argument-dependent lookup to print a differing line, so it must stay in
// DiffLine's own namespace and not move into the unnamed one below. QTest::toString allocates the
// returned text and the test framework frees it.
char* toString(const DiffLine& line)
{
    // Indexed by the numeric value of Kind, so the order of these words must follow the
    // enumerators: same 0, added 1, removed 2.
    const char* marks[] = {"same", "added", "removed"};
    return QTest::toString(QStringLiteral("%1 \"%2\"").arg(QLatin1String(marks[int(line.kind)]), line.text));
}

namespace {
using K = DiffLine::Kind;

// Builds expected results from narrow literals. They are read as UTF-8, so rows with accents
// compare correctly.
QList<DiffLine> lines(std::initializer_list<std::pair<K, const char*>> list)
{
    QList<DiffLine> out;
    for (const auto& [kind, text] : list)
        out.append({kind, QString::fromUtf8(text)});
    return out;
}

// The comparison as the plain cell table defines it, to check the fast one.
QList<DiffLine> referenceDiff(const QStringList& a, const QStringList& b)
{
    const qsizetype n = a.size(), m = b.size();
    // L[i][j] is the length of the longest common subsequence of a from line i on and b from line
    // j on. The extra row and column stay 0 and stand for a side that is used up, so the fill
    // needs no bounds checks.
    std::vector<std::vector<qint64>> L(n + 1, std::vector<qint64>(m + 1, 0));
    // Each cell needs its neighbours below and to the right, so the table is filled from the ends
    // backwards.
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    QList<DiffLine> out;
    qsizetype i = 0, j = 0;
    while (i < n) {
        // Must come before the lookups below: with j == m, both b[j] and L[i][j + 1] would be out
        // of range.
        if (j == m) {
            for (; i < n; ++i)
                out.append({K::removed, a[i]});
            break;
        }
        // Equal lines are paired at once, without looking at the table. This is the greedy rule
        // the fast comparison has to share.
        if (a[i] == b[j]) {
            out.append({K::same, a[i]});
            ++i, ++j;
        } else if (L[i + 1][j] < L[i][j + 1]) {
            // An addition comes first only if dropping a[i] would lose part of the longest match.
            out.append({K::added, b[j++]});
        } else {
            // Ties land here, so removals come before additions. For a,b against b,a both cells
            // are 1: a is removed, b is kept, then a is added.
            out.append({K::removed, a[i++]});
        }
    }
    // The original is used up, so whatever is left of b is added. If j already reached m this does
    // nothing.
    for (; j < m; ++j)
        out.append({K::added, b[j]});
    return out;
}

// Gives the numbers 0 to count - 1 without a final line feed, so for a count of 1 or more the text
// splits into exactly count lines.
QString numberedLines(int count)
{
    QStringList list;
    for (int k = 0; k < count; ++k)
        list << QString::number(k);
    return list.join(u'\n');
}
} // namespace

// Qt Test runs the private slots as test cases, apart from the _data ones, which supply rows to
// their namesakes. A new pair must keep that naming to be linked.
class TextToolsCoreTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void diffTable_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QList<DiffLine>>("expected");
        // An empty text counts as one empty line, not as no lines, which is why this result has a
        // row.
        QTest::newRow("both empty") << "" << "" << lines({{K::same, ""}});
        // The single empty line of the original matches neither a nor b, so it shows up as
        // removed.
        QTest::newRow("empty vs a,b") << "" << "a\nb" << lines({{K::removed, ""}, {K::added, "a"}, {K::added, "b"}});
        // A final line feed opens one more, empty line. Dropping that line feed is therefore one
        // removed line.
        QTest::newRow("final line feed") << "a\n" << "a" << lines({{K::same, "a"}, {K::removed, ""}});
        QTest::newRow("a,b,c vs a,x,c") << "a\nb\nc" << "a\nx\nc"
                                        << lines({{K::same, "a"}, {K::removed, "b"}, {K::added, "x"}, {K::same, "c"}});
        QTest::newRow("a,b vs b,a") << "a\nb" << "b\na" << lines({{K::removed, "a"}, {K::same, "b"}, {K::added, "a"}});
        QTest::newRow("removals first") << "a\nb" << "c\nd"
                                        << lines({{K::removed, "a"}, {K::removed, "b"}, {K::added, "c"}, {K::added, "d"}});
        QTest::newRow("CR LF ends a line") << "a\r\nb\r\n" << "a\r\nc\r\n"
                                           << lines({{K::same, "a"}, {K::removed, "b"}, {K::added, "c"}, {K::same, ""}});
        // The CR before an LF belongs to the line ending and not to the text, so the two styles
        // give no changed lines.
        QTest::newRow("CR LF against LF") << "a\r\nb\r\n" << "a\nb\n" << lines({{K::same, "a"}, {K::same, "b"}, {K::same, ""}});
        QTest::newRow("lone CR stays in its line") << "a\rb\nc" << "a\rb\nd"
                                                   << lines({{K::same, "a\rb"}, {K::removed, "c"}, {K::added, "d"}});
        QTest::newRow("final CR without LF") << "a\r" << "a" << lines({{K::removed, "a\r"}, {K::added, "a"}});
        // Only the CR directly before the LF goes with the ending. The original's first line is
        // thus a plus one CR, which differs from a.
        QTest::newRow("CR CR LF keeps one CR") << "a\r\r\nb" << "a\r\nb"
                                               << lines({{K::removed, "a\r"}, {K::added, "a"}, {K::same, "b"}});
        // One side has the single code point for the accented e, the other an e plus a combining
        // accent. They count as the same line, and the result carries the original's spelling.
        QTest::newRow("canonical equivalence") << QString::fromUtf8("caf\u00e9\nx") << QString::fromUtf8("cafe\u0301\nx")
                                               << lines({{K::same, "caf\u00e9"}, {K::same, "x"}});
        // Removing x is a tie with adding y, so x goes first. The original's y then pairs with the
        // first y of the changed text, and the second y is the addition.
        QTest::newRow("greedy match") << "x\ny" << "y\ny" << lines({{K::removed, "x"}, {K::same, "y"}, {K::added, "y"}});
    }

    void diffTable()
    {
        QFETCH(QString, original);
        QFETCH(QString, changed);
        QFETCH(QList<DiffLine>, expected);
        const auto result = LineDiff::diff(original, changed);
        // QVERIFY leaves the function on failure, so the result is not dereferenced below when
        // there is none.
        QVERIFY(result.has_value());
        QCOMPARE(*result, expected);
        // Counted from the expected rows and not from the result, so changedLineCount is checked
        // against an independent number. The row "empty vs a,b" gives 3.
        qsizetype changes = 0;
        for (const DiffLine& line : expected)
            changes += line.kind != K::same;
        QCOMPARE(LineDiff::changedLineCount(*result), changes);
    }

    // The bit-parallel table must walk exactly like the cell table, also
    // across 64-line word boundaries.
    void diffMatchesCellTable()
    {
        // A fixed seed gives the same texts in every run, so a failing round can be repeated.
        QRandomGenerator rng(32);
        for (int round = 0; round < 300; ++round) {
            // One to six different lines only: the few values force many repeats and ties, where
            // two correct comparisons could otherwise choose different paths.
            const int alphabet = 1 + int(rng.bounded(6));
            QStringList a, b;
            // The first 200 rounds stay below 12 lines and are easy to read on failure. The last
            // 100 go up to 149 lines, which spans three 64-line words.
            const int n = int(rng.bounded(round < 200 ? 12 : 150));
            const int m = int(rng.bounded(round < 200 ? 12 : 150));
            for (int k = 0; k < n; ++k)
                a << QString::number(rng.bounded(alphabet));
            for (int k = 0; k < m; ++k)
                b << QString::number(rng.bounded(alphabet));
            // Splitting gives at least one line.
            if (a.isEmpty())
                a << QString();
            if (b.isEmpty())
                b << QString();
            // The lines are digits or empty, without CR or LF, so joining and splitting gives back
            // the same lists that referenceDiff receives.
            const auto fast = LineDiff::diff(a.join(u'\n'), b.join(u'\n'));
            QVERIFY(fast.has_value());
            QCOMPARE(*fast, referenceDiff(a, b));
        }
    }

    void diffLimit()
    {
        const QString limit = numberedLines(4000);
        // Exactly 4000 lines per side is still accepted. The limit is inclusive.
        QVERIFY(LineDiff::diff(limit, limit).has_value());
        const QString over = limit + u'\n'; // 4001 lines
        // Tries both orders, since one side over the limit is enough to refuse the comparison,
        // whichever side it is.
        for (const auto& [left, right] : {std::pair{over, limit}, std::pair{limit, over}}) {
            const auto result = LineDiff::diff(left, right);
            QVERIFY(!result.has_value());
            QCOMPARE(result.error().message(),
                     QString::fromUtf8("That's over 4000 lines per side \u2014 split the files and compare in parts."));
        }
    }

    void unifiedDiffText()
    {
        // Every line gets a two-character prefix, with two spaces for an unchanged one. Line feeds
        // stand only between lines, so there is none at the end.
        QCOMPARE(LineDiff::unifiedDiff(lines({{K::removed, "x"}, {K::same, "y"}, {K::added, "z"}})),
                 QStringLiteral("- x\n  y\n+ z"));
        QCOMPARE(LineDiff::unifiedDiff({}), QString());
    }

    // Editing a text leaves the shown result alone; a new compare() or clear() replaces it.
    void diffStateKeepsResultUntilCompare()
    {
        TextDiffState state;
        QVERIFY(!state.canCompare());
        state.setOriginalText(QStringLiteral("a\nb"));
        // One text that isn't empty is enough, since the other side then counts as an empty line.
        QVERIFY(state.canCompare());
        state.setChangedText(QStringLiteral("b\na"));
        state.compare();
        QCOMPARE(state.diffLines()->size(), 3);
        state.setChangedText(QStringLiteral("b"));
        // a,b against the new text b would give two rows. Still seeing three proves that the
        // setter did not compare again.
        QCOMPARE(state.diffLines()->size(), 3);
        state.setOriginalText(numberedLines(4001));
        state.compare();
        // A refused comparison also drops the earlier rows, so an old result can't stand beside
        // the new error. The input texts stay, as the check of changedText() shows.
        QVERIFY(!state.diffLines());
        QVERIFY(state.errorMessage()->startsWith(QStringLiteral("That's over 4000")));
        QCOMPARE(state.changedText(), QStringLiteral("b"));
        state.clear();
        QVERIFY(!state.errorMessage() && !state.diffLines() && state.originalText().isEmpty());
    }

    void transformTable_data()
    {
        // The name column is the key into the function table in transformTable, so a new row needs
        // a name that exists there.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("title") << "title" << "hello wORLD" << "Hello World";
        // Only the space separates words here. The tab does not, so "bC\tDE" is one word and its D
        // becomes lower case.
        QTest::newRow("title keeps spaces, tab joins") << "title" << "a  bC\tDE" << "A  Bc\tde";
        // Words that already hold a capital stay as typed. The sharp s becomes two letters in
        // upper case, so the result can be longer than the input.
        QTest::newRow("capitalise words") << "words" << "iPhone McDonald NASA plain \u00dfig 3d"
                                          << "iPhone McDonald NASA Plain SSig 3d";
        QTest::newRow("sentence case") << "sentence" << "hi. how ARE you?" << "Hi. How are you?";
        // The digit already takes the place of the sentence's first letter, so apples stays in
        // lower case.
        QTest::newRow("sentence digit") << "sentence" << "3 apples. ok" << "3 apples. Ok";
        QTest::newRow("sentence after CR LF") << "sentence" << "a\r\nb\nc" << "A\r\nb\nC";
        // Raises just the first letter of a sentence and keeps the rest, whereas "sentence" also
        // lowers the other letters.
        QTest::newRow("capitalise sentences") << "sentences" << "nASA. iPhone" << "NASA. IPhone";
        // Works line by line. A run of capitals ends before its last letter when a lower-case one
        // follows, giving XML, Http, Request. A line without letters or digits becomes empty but
        // keeps its place.
        QTest::newRow("camel") << "camel" << "Hello world\nXMLHttpRequest\nuser_id 42\n!!" << "helloWorld\nxmlHttpRequest\nuserId42\n";
        QTest::newRow("pascal") << "pascal" << "Hello world\nXMLHttpRequest\nuser_id 42" << "HelloWorld\nXmlHttpRequest\nUserId42";
        // A digit stays with the letters before it, and a capital after a digit starts a new word:
        // abc1Def gives abc1 and def.
        QTest::newRow("snake") << "snake" << "Hello world\nXMLHttpRequest\nuser_id 42\nabc1Def"
                               << "hello_world\nxml_http_request\nuser_id_42\nabc1_def";
        QTest::newRow("kebab") << "kebab" << "XMLHttpRequest\nversion2" << "xml-http-request\nversion2";
        QTest::newRow("upper") << "upper" << "stra\u00dfe" << "STRASSE";
        // The no-break space is trimmed like a space or tab, but a CR at the end of a line is
        // kept.
        QTest::newRow("trim") << "trim" << " \ta \u00a0\n  \nb\r" << "a\n\nb\r";
        // The empty line after the final line feed counts as blank too, so that line feed
        // disappears.
        QTest::newRow("remove blank") << "blank" << "a\n \t\n\nb\n" << "a\nb";
        QTest::newRow("remove blank all") << "blank" << "\n" << "";
        // Lines must match exactly: case and trailing spaces count. The first of each stays in its
        // place, and of the two empty lines at the end one is left.
        QTest::newRow("duplicates") << "dupes" << "Apple\napple\nApple\nb \nb\n\n" << "Apple\napple\nb \nb\n";
        // Digits compare as numbers, so item 2 comes before item 10.
        QTest::newRow("sort natural") << "sort" << "item 10\napple\nitem 2\nApple" << "apple\nApple\nitem 2\nitem 10";
        // The empty line after the final line feed is sorted as well and moves to the front.
        QTest::newRow("sort keeps blanks") << "sortKeep" << "b\na\n" << "\na\nb";
        QTest::newRow("sort desc") << "sortDesc" << "item 2\n\nitem 10" << "item 10\nitem 2";
        QTest::newRow("reverse") << "reverse" << "a\nb\n" << "\nb\na";
        // A lone CR becomes LF here, though the comparison does not treat it as a line end. U+2028
        // is left as it is.
        QTest::newRow("normalize") << "normalize" << "a\r\nb\rc\u2028" << "a\nb\nc\u2028";
    }

    void transformTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        using namespace TextTransforms;
        // The lambdas fix the two flags of sortLines: the first selects descending order, the
        // second drops blank lines. A name missing from the table would yield an empty
        // std::function, and calling that throws.
        const QHash<QString, std::function<QString(const QString&)>> table = {
            {"title", titleCase},
            {"words", capitaliseWords},
            {"sentence", sentenceCase},
            {"sentences", capitaliseSentences},
            {"camel", camelCase},
            {"pascal", pascalCase},
            {"snake", snakeCase},
            {"kebab", kebabCase},
            {"upper", uppercase},
            {"trim", trimEachLine},
            {"blank", removeBlankLines},
            {"dupes", removeDuplicateLines},
            {"sort", [](const QString& t) { return sortLines(t, false, true); }},
            {"sortKeep", [](const QString& t) { return sortLines(t, false, false); }},
            {"sortDesc", [](const QString& t) { return sortLines(t, true, true); }},
            {"reverse", reverseLines},
            {"normalize", normalizeLineEndings},
        };
        QCOMPARE(table.value(name)(input), expected);
        // The empty text stays empty under every transform.
        QCOMPARE(table.value(name)(QString()), QString());
    }

    void counts()
    {
        QCOMPARE(TextCounts(QString()), TextCounts());
        const TextCounts crlf(QStringLiteral("one two\r\nthree\n"));
        // CR LF counts as one character: 7 for "one two", 1 for CR LF, 5 for "three" and 1 for LF
        // make 14. In bytes CR LF is two, hence 15 below.
        QCOMPARE(crlf.characters, 14);
        QCOMPARE(crlf.words, 2); // "two\r\nthree" is one run
        // The final line feed does not open another line here, unlike in the comparison, which
        // would see three.
        QCOMPARE(crlf.lines, 2);
        QCOMPARE(crlf.bytes, 15);
        // The e with its combining accent is one character of 3 bytes, the space has 1 byte, and
        // the emoji is one character of 4 bytes.
        const TextCounts accents(QString::fromUtf8("e\u0301 \U0001F600"));
        QCOMPARE(accents.characters, 3);
        QCOMPARE(accents.bytes, 3 + 1 + 4);
    }

    void coveredLineRange_data()
    {
        QTest::addColumn<QString>("text");
        // Qt Test checks the type of each value against its column, so the numbers in the rows
        // need the explicit qint64.
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("rangeLocation");
        QTest::addColumn<qint64>("rangeLength");
        // A range reaching past the end is cut to the text, here to nothing.
        QTest::newRow("empty") << "" << qint64(0) << qint64(3) << qint64(0) << qint64(0);
        // The range takes in the line's own line feed: "abc\n" is 4 long.
        QTest::newRow("b of abc") << "abc\ndef\n" << qint64(1) << qint64(1) << qint64(0) << qint64(4);
        QTest::newRow("last line no LF") << "abc\ndef" << qint64(5) << qint64(1) << qint64(4) << qint64(3);
        QTest::newRow("CR LF kept") << "ab\r\ncd" << qint64(0) << qint64(1) << qint64(0) << qint64(4);
        // A location past the end moves to the end of the text, 4, where an empty last line
        // begins.
        QTest::newRow("beyond end") << "abc\n" << qint64(9) << qint64(2) << qint64(4) << qint64(0);
        // The selection covers positions 1 to 4, from the first line feed to c. Widened to whole
        // lines that is a, b and c with their endings, 6 in all.
        QTest::newRow("across lines") << "a\nb\nc\nd" << qint64(1) << qint64(4) << qint64(0) << qint64(6);
        QTest::newRow("U+2028") << "a\u2028b" << qint64(2) << qint64(1) << qint64(2) << qint64(1);
    }

    void coveredLineRange()
    {
        QFETCH(QString, text);
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(qint64, rangeLocation);
        QFETCH(qint64, rangeLength);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(TextDocument::coveredLineRange(text, {location, length}), (TextSelection{rangeLocation, rangeLength}));
    }

    void applyToSelectedLines()
    {
        TextDocument doc;
        doc.setText(QStringLiteral("abc\ndef\n"));
        doc.setSelection({1, 1});
        QString seen;
        // The lambda records what apply() hands over: the selected line without its final line
        // feed, which apply() keeps in the text itself.
        doc.apply([&seen](const QString& t) {
            seen = t;
            return TextTransforms::uppercase(t);
        });
        QCOMPARE(seen, QStringLiteral("abc"));
        QCOMPARE(doc.text(), QStringLiteral("ABC\ndef\n"));
        QVERIFY(doc.isDirty());
        // A caret means the whole text.
        doc.setSelection({0, 0});
        doc.apply(TextTransforms::uppercase);
        QCOMPARE(doc.text(), QStringLiteral("ABC\nDEF\n"));
        // No change, no snapshot.
        const qsizetype snapshots = doc.undoStack().size();
        doc.apply(TextTransforms::uppercase);
        QCOMPARE(doc.undoStack().size(), snapshots);
        // A part ending in CR LF is transformed with it.
        doc.setText(QStringLiteral("ab\r\ncd"));
        // Only the a is selected. The transform still gets the whole line and, other than with a
        // plain LF, its ending too.
        doc.setSelection({0, 1});
        doc.apply([&seen](const QString& t) {
            seen = t;
            return t;
        });
        QCOMPARE(seen, QStringLiteral("ab\r\n"));
    }

    void undoReachesBackExactly100Steps()
    {
        TextDocument doc;
        // The 101 edits save the texts "", "1" up to "100" as snapshots. With room for 100, the
        // oldest, the empty one, drops out.
        for (int k = 1; k <= 101; ++k)
            doc.apply([k](const QString&) { return QString::number(k); });
        QCOMPARE(doc.undoStack().size(), 100);
        int steps = 0;
        while (!doc.undoStack().isEmpty()) {
            doc.undo();
            ++steps;
        }
        QCOMPARE(steps, 100);
        QCOMPARE(doc.text(), QStringLiteral("1")); // the empty first snapshot is gone
        doc.redo();
        doc.redo();
        doc.undo();
        // Undo and redo move a snapshot from one stack to the other, so the total stays 100: here
        // 1 to undo and 99 to redo.
        QCOMPARE(doc.undoStack().size() + doc.redoStack().size(), 100);
        // A new edit cuts off the undone future, so redo can't bring back texts that no longer
        // follow from the current one.
        doc.apply([](const QString&) { return QStringLiteral("new"); });
        QVERIFY(doc.redoStack().isEmpty());
    }

    void undoHistoryIsBoundedByBytes()
    {
        TextDocument doc;
        // One 30-million-character text (60 MB), shared by every snapshot.
        const QString big(30'000'000, u'x');
        // Though the five snapshots share one buffer, the bound leaves just one, so sharing does
        // not make them cheaper in the count.
        for (int k = 0; k < 5; ++k)
            doc.pushUndo(big);
        QVERIFY(doc.historyBytes() <= TextDocument::undoByteLimit);
        QCOMPARE(doc.undoStack().size(), 1); // the newest always stays
        // Undo and redo move snapshots across without growing past the bound.
        doc.setText(big);
        doc.pushUndo(QStringLiteral("small"));
        // The big current text goes to the redo stack and "small" becomes the text. The byte bound
        // must hold with the big text on that side too.
        doc.undo();
        QVERIFY(doc.historyBytes() <= TextDocument::undoByteLimit);
        QCOMPARE(doc.redoStack().size(), 1);
        doc.redo();
        QCOMPARE(doc.text(), big);
        // Small texts keep the count rule alone.
        TextDocument small;
        for (int k = 0; k < 150; ++k)
            small.pushUndo(QString::number(k));
        QCOMPARE(small.undoStack().size(), TextDocument::undoLimit);
    }

    void openReadsOnlyBoundedRegularUtf8Files_data()
    {
        QTest::addColumn<QString>("kind");
        // Holds a part of the expected message. An empty string means that the file should open.
        QTest::addColumn<QString>("error");
        QTest::newRow("text") << "text" << QString();
        QTest::newRow("fifo") << "fifo" << QStringLiteral("isn\u2019t a regular file");
        QTest::newRow("folder") << "folder" << QStringLiteral("isn\u2019t a regular file");
        QTest::newRow("too large") << "large" << QStringLiteral("opens files up to 5 MB");
        QTest::newRow("not UTF-8") << "binary" << QStringLiteral("isn\u2019t UTF-8 text");
        QTest::newRow("missing") << "missing" << QStringLiteral("No such file or directory");
    }

    void openReadsOnlyBoundedRegularUtf8Files()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        TempHome home;
        QString path = home.file(QStringLiteral("input"));
        if (kind == QLatin1String("text")) {
            home.write(QStringLiteral("input"), "one\r\ntwo\xc2\xa0");
        } else if (kind == QLatin1String("fifo")) {
            // Opening a FIFO with nobody writing would wait for ever.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("large")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Sets the length to one byte over the limit without having to write the content.
            QVERIFY(file.resize(TextDocument::fileByteLimit + 1));
        } else if (kind == QLatin1String("binary")) {
            home.write(QStringLiteral("input"), "\xff\xfe\x00");
        }
        TextDocument doc;
        // A known text beforehand shows that a failed open leaves the document as it was.
        doc.setText(QStringLiteral("before"));
        doc.openFile(path);
        // openFile() returns before the result is in. The wait below runs the event loop, through
        // which it arrives.
        QVERIFY(doc.isOpening());
        QTRY_VERIFY_WITH_TIMEOUT(!doc.isOpening(), 20000);
        if (error.isEmpty()) {
            QCOMPARE(doc.text(), QString::fromUtf8("one\r\ntwo\u00a0"));
            QCOMPARE(doc.filePath(), std::optional(path));
            QVERIFY(doc.openError().isEmpty());
        } else {
            QVERIFY2(doc.openError().contains(error), qPrintable(doc.openError()));
            QCOMPARE(doc.text(), QStringLiteral("before"));
            QVERIFY(!doc.filePath());
        }
    }

    void laterOpenWins()
    {
        TempHome home;
        TextDocument doc;
        doc.openFile(home.write(QStringLiteral("a.txt"), "first"));
        // Started while the first open is still pending, as no event loop has run in between.
        doc.openFile(home.write(QStringLiteral("b.txt"), "second"));
        QTRY_VERIFY_WITH_TIMEOUT(!doc.isOpening(), 20000);
        QCOMPARE(doc.text(), QStringLiteral("second"));
        QCOMPARE(doc.displayName(), QStringLiteral("b.txt"));
        // The first read's result, arriving late, changes nothing.
        QTest::qWait(50);
        QCOMPARE(doc.text(), QStringLiteral("second"));
    }

    void diffNamesLineEndingOnlyDifferences()
    {
        TextDiffState state;
        state.setOriginalText(QStringLiteral("one\r\ntwo\r\n"));
        state.setChangedText(QStringLiteral("one\ntwo\n"));
        state.compare();
        QVERIFY(state.diffLines());
        // CR LF ends a line like LF: the lines are the same, and the page says
        // what differs.
        QCOMPARE(LineDiff::changedLineCount(*state.diffLines()), 0);
        // Both texts end with a line ending, so the empty last line is the third row.
        QCOMPARE(state.diffLines()->size(), 3);
        QVERIFY(state.notice());
        QVERIFY2(state.notice()->contains(QStringLiteral("the original has CR LF, the changed text LF")),
                 qPrintable(*state.notice()));
        // Texts that differ otherwise, or not at all, get no remark.
        state.setChangedText(QStringLiteral("one\nthree\n"));
        state.compare();
        QVERIFY(!state.notice());
        state.setChangedText(state.originalText());
        state.compare();
        QVERIFY(!state.notice());
        // The lone CR keeps one and two in a single line, so here the rows do differ. The notice
        // appears all the same, because the line endings explain it.
        state.setChangedText(QStringLiteral("one\rtwo\n"));
        state.compare();
        QVERIFY(state.notice()->contains(QStringLiteral("the changed text mixed line endings")));
        QVERIFY(state.notice()->contains(QStringLiteral("A lone CR does not end a line")));

        // Two files from Windows of 300 lines that differ in line 150: one
        // row removed and one added, each holding that line alone.
        QStringList left, right;
        for (int k = 1; k <= 300; ++k) {
            left << QStringLiteral("line %1").arg(k);
            right << (k == 150 ? QStringLiteral("line 150, edited") : QStringLiteral("line %1").arg(k));
        }
        state.setOriginalText(left.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        state.setChangedText(right.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        state.compare();
        QCOMPARE(LineDiff::changedLineCount(*state.diffLines()), 2);
        // 299 unchanged lines, the removed and the added one, and the empty line after the final
        // CR LF.
        QCOMPARE(state.diffLines()->size(), 302);
        QCOMPARE(state.diffLines()->at(149), (DiffLine{K::removed, QStringLiteral("line 150")}));
        QCOMPARE(state.diffLines()->at(150), (DiffLine{K::added, QStringLiteral("line 150, edited")}));
        QVERIFY(!state.notice());
        // Against the same file with LF endings, only line 150 differs.
        state.setChangedText(right.join(u'\n') + u'\n');
        state.compare();
        QCOMPARE(LineDiff::changedLineCount(*state.diffLines()), 2);
        state.clear();
        QVERIFY(!state.notice());
    }

    void clearLoadAndNames()
    {
        TempHome home;
        TextDocument doc;
        QCOMPARE(doc.displayName(), QStringLiteral("Untitled.txt"));
        // Clearing a document that is already empty saves no snapshot.
        doc.clear();
        QVERIFY(doc.undoStack().isEmpty());
        doc.load(QStringLiteral("x"), home.file(QStringLiteral("notes.txt")));
        QCOMPARE(doc.displayName(), QStringLiteral("notes.txt"));
        QVERIFY(!doc.isDirty());
        // Undo goes back to the untitled empty text: Save has nowhere to
        // write it, rather than emptying notes.txt.
        doc.undo();
        QCOMPARE(doc.text(), QString());
        QVERIFY(!doc.filePath().has_value());
        QCOMPARE(doc.displayName(), QStringLiteral("Untitled.txt"));
        QCOMPARE(doc.save().error(), TextDocumentError::noDestination);
        // Snapshots carry the file path along with the text, so redo restores the name as well.
        doc.redo();
        QCOMPARE(doc.text(), QStringLiteral("x"));
        QCOMPARE(doc.displayName(), QStringLiteral("notes.txt"));
    }

    void saveWritesBytesUnchanged()
    {
        TempHome home;
        TextDocument doc;
        QCOMPARE(doc.save().error(), TextDocumentError::noDestination);
        const QString path = home.file(QStringLiteral("crlf.txt"));
        // The literal is split after \xa8 because a hex escape takes in all hex digits that
        // follow, and the f of "four" is one.
        const QByteArray bytes = "one\r\ntwo\u00a0three\xe2\x80\xa8" "four\r\n";
        const auto decoded = TextDocument::decodeUtf8(bytes);
        QVERIFY(decoded);
        doc.load(*decoded, path);
        doc.apply(TextTransforms::uppercase);
        QVERIFY(doc.save().has_value());
        QVERIFY(!doc.isDirty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Only the letters have changed: CR LF, the no-break space and U+2028 are written back
        // byte for byte.
        QCOMPARE(file.readAll(), QByteArray("ONE\r\nTWO\u00a0THREE\xe2\x80\xa8" "FOUR\r\n"));
        // Not UTF-8: nothing to load.
        QVERIFY(!TextDocument::decodeUtf8(QByteArray("\xff\xfe" "a")));
        // A failed write keeps the document dirty.
        doc.apply(TextTransforms::lowercase);
        // A folder that cannot be made (a file stands in its place).
        const QString blocker = home.write(QStringLiteral("blocker"), "x");
        QCOMPARE(doc.write(blocker + QStringLiteral("/x.txt")).error(), TextDocumentError::writeFailed);
        QVERIFY(doc.isDirty());
    }
};

// Creates an application object without a GUI, so the tests need no display but still have the
// event loop that the open tests wait on. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TextToolsCoreTests)
#include "TextToolsCoreTests.moc"
