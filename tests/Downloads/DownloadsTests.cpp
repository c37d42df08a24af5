// Line buffer, yt-dlp arguments, progress lines, playlist listing and
// progress, and the browser sign-in rules: everything that needs no process.
#include "Downloads/BrowserSignIn.h"
#include "OS/ChildProcess.h"
#include "OS/LineBuffer.h"
#include "Downloads/PlaylistProgress.h"
#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPPlaylistService.h"
#include "Downloads/YTDLPProgressParser.h"
#include "TempHome.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>

using Chunks = QList<QByteArray>;
using Lines = QStringList;
// Checks the download helpers with fixed inputs and literal expected results: bytes go into the
// line buffer, requests into the argument builder, and tool output into the progress, playlist and
// sign-in code. Most tests come as a pair, where the slot ending in _data fills a table and its
// partner runs once per row, fetching the columns by name. The types used as columns are declared
// as metatypes because the table stores its cells by metatype. Argument rows share one base
// request and one fixed option head. The tests keep no state between them, and the one that
// changes the environment puts it back.
Q_DECLARE_METATYPE(DownloadRequest)
Q_DECLARE_METATYPE(std::optional<YTDLPProgress>)
Q_DECLARE_METATYPE(SignInBrowser)
Q_DECLARE_METATYPE(SignInRoute)

class DownloadsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the table for a slot by adding _data to the slot's name. Renaming one without
    // the other leaves QFETCH with no row to read, so both names have to change together.
    void lineBuffer_data();
    void lineBuffer();
    void lineBufferBoundsAnOverlongLine();
    void lineBufferFromTwoThreads();
    void arguments_data();
    void arguments();
    void argumentsWithoutFfmpeg();
    void formatSelector();
    void sanitizedPathComponent();
    void progressParser_data();
    void progressParser();
    void playlistParse_data();
    void playlistParse();
    void longListingIsReadWithoutATree();
    void playlistProgressFollowsLines();
    void playlistProgressEnds();
    void playlistLinesFromTitlesAndNotices();
    void folderNamesStayInsideTheFolder_data();
    void folderNamesStayInsideTheFolder();
    void itemCounter_data();
    void itemCounter();
    void routes_data();
    void routes();
    void signInAdvice_data();
    void signInAdvice();
    void failureAdvice_data();
    void failureAdvice();
    void errorLinesLoseReportBoilerplate();
    void sitesAndPages();
    void installedBrowsersOnLinux();
};

// ---- Line buffer ----

void DownloadsTests::lineBuffer_data()
{
    // Columns have to be added before the first row, and each row streams its cells in this order
    // with exactly these types. That is why rows spell out Chunks and Lines instead of using bare
    // braces.
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Lines>("lines");    // every line returned by append, in order
    QTest::addColumn<Lines>("flushed");  // what flush gives at the end

    // This is one chunk holding no bytes, not an empty list of chunks, so append does run once and
    // must return nothing.
    QTest::newRow("empty chunk") << Chunks{""} << Lines{} << Lines{};
    QTest::newRow("tail kept, then completed") << Chunks{"abc", "def\n"} << Lines{"abcdef"} << Lines{};
    // Empty lines are dropped: three breaks in a row end "a" once and add nothing more. The "b"
    // has no break after it, so it waits for flush.
    QTest::newRow("runs of breaks") << Chunks{"a\n\n\nb"} << Lines{"a"} << Lines{"b"};
    QTest::newRow("CR redraws end lines") << Chunks{"50%\r60%\r"} << Lines{"50%", "60%"} << Lines{};
    QTest::newRow("CR LF is one break") << Chunks{"x\r\ny\r\n"} << Lines{"x", "y"} << Lines{};
    // The LF opens the second chunk after its CR closed the first. It must not produce an empty
    // line between "x" and "y", even though the two bytes arrive in separate calls.
    QTest::newRow("CR LF split across chunks") << Chunks{"x\r", "\ny\n"} << Lines{"x", "y"} << Lines{};
    QTest::newRow("VT and FF") << Chunks{"a\vb\fc\n"} << Lines{"a", "b", "c"} << Lines{};
    // The literal is split because a hex escape takes every hex digit that follows it. Written
    // together, \x85b would be read as one escape instead of the byte 0x85 and the letter b. The
    // separator and emoji rows below split theirs for the same reason.
    QTest::newRow("NEL") << Chunks{"a\xC2\x85" "b\xC2\x85"} << Lines{"a", "b"} << Lines{};
    QTest::newRow("U+2028 and U+2029") << Chunks{"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"} << Lines{"a", "b"}
                                       << Lines{"c"};
    // The letter é is the two bytes C3 A9. The first chunk ends after C3, so that byte has to be
    // held until A9 arrives; decoding each chunk by itself would give replacement characters.
    QTest::newRow("character split across chunks")
        << Chunks{"caf\xC3", "\xA9\n"} << Lines{QStringLiteral("caf\u00E9")} << Lines{};
    QTest::newRow("four-byte character over three chunks")
        << Chunks{"a\xF0\x9F", "\x8E", "\xB5" "b\n"} << Lines{QStringLiteral("a\U0001F3B5b")} << Lines{};
    // U+2028 is the three bytes E2 80 A8, so here the line break itself is incomplete at the end
    // of the first chunk. It has to be recognised once the last byte arrives, after which "b"
    // starts a new line.
    QTest::newRow("line separator split across chunks")
        << Chunks{"a\xE2\x80", "\xA8" "b\n"} << Lines{"a", "b"} << Lines{};
    // FF can't begin a UTF-8 character, and 80 is a continuation byte with nothing to continue.
    // Neither could be completed by waiting, so each turns into one U+FFFD where it stands.
    QTest::newRow("invalid bytes are not held back")
        << Chunks{"a\xFF", "b\x80\n"} << Lines{QStringLiteral("a\uFFFDb\uFFFD")} << Lines{};
    // E2 82 is the start of a three-byte character whose last byte never comes. At flush each of
    // the two held bytes becomes its own U+FFFD, hence two of them after "tail".
    QTest::newRow("unfinished character at the end")
        << Chunks{"tail\xE2\x82"} << Lines{} << Lines{QStringLiteral("tail\uFFFD\uFFFD")};
    // Lines returned by append keep their blanks at both ends, while the unfinished rest given by
    // flush is trimmed. When trimming leaves nothing, as in the next row, flush returns no line
    // instead of an empty one.
    QTest::newRow("spaces kept in lines, trimmed by flush")
        << Chunks{"  a \t\n  tail  "} << Lines{"  a \t"} << Lines{"tail"};
    QTest::newRow("flush of spaces only") << Chunks{"   "} << Lines{} << Lines{};
}

// Lines from all chunks are joined before comparing, so a row fixes what comes out and in which
// order, not which append call returned it. The second flush must give nothing, which shows that
// the first one emptied the buffer.
void DownloadsTests::lineBuffer()
{
    QFETCH(Chunks, chunks);
    QFETCH(Lines, lines);
    QFETCH(Lines, flushed);
    os::LineBuffer buffer;
    Lines got;
    for (const QByteArray& chunk : chunks)
        got += buffer.append(chunk);
    QCOMPARE(got, lines);
    for (const QString& line : got) {
        // These two checks hold for each row, whatever its expected lines are: no line is empty,
        // and no break character is left inside one.
        QVERIFY(!line.isEmpty());
        for (QChar c : line)
            QVERIFY(!os::LineBuffer::isLineBreak(c));
    }
    QCOMPARE(buffer.flush(), flushed);
    QCOMPARE(buffer.flush(), Lines{});
}

void DownloadsTests::lineBufferBoundsAnOverlongLine()
{
    // Output that never breaks its line is handed on in pieces, nothing lost.
    os::LineBuffer buffer;
    const QByteArray block(64 * 1024, 'x');
    Lines got;
    // The division rounds down and one block is added, so the input exceeds three times the limit
    // by at most one block. That gives three full pieces, and the remainder joined with "end"
    // makes the fourth.
    const int blocks = int(3 * os::LineBuffer::maxLineLength / block.size()) + 1;
    for (int i = 0; i < blocks; ++i)
        got += buffer.append(block);
    got += buffer.append("end\n");
    QCOMPARE(got.size(), 4);
    qsizetype total = 0;
    for (const QString& piece : got) {
        // The length is checked with a few characters of slack, so a cut need not fall exactly on
        // the limit. The sum below is exact: all the x bytes plus the three letters of "end",
        // since the newline is not part of a line.
        QVERIFY(piece.size() <= os::LineBuffer::maxLineLength + 4);
        total += piece.size();
    }
    QCOMPARE(total, blocks * block.size() + 3);
    // The "end" has to join the x characters still held back. Had the buffer given out everything
    // at the last cut, the final line would be "end" alone.
    QVERIFY(got.last().endsWith(QLatin1String("xend")));

    // A piece never ends between the two halves of a surrogate pair.
    os::LineBuffer emoji;
    // The emoji takes four bytes in UTF-8 but two units in a QString. After one y less than the
    // limit, its first half would be the last unit allowed and its second half the first one over.
    // The cut must therefore move, and flush gives back the whole emoji followed by z.
    QByteArray text = QByteArray(os::LineBuffer::maxLineLength - 1, 'y') + "\xF0\x9F\x8E\xB5" + "z";
    const Lines pieces = emoji.append(text);
    QCOMPARE(pieces.size(), 1);
    QVERIFY(!pieces.first().back().isHighSurrogate());
    QCOMPARE(emoji.flush(), Lines{QStringLiteral("\U0001F3B5z")});
}

void DownloadsTests::lineBufferFromTwoThreads()
{
    // Two writers of whole lines into one buffer: every line arrives whole.
    os::LineBuffer buffer;
    // The mutex guards only the list of results. append is called outside it on purpose, because
    // the buffer's own handling of two simultaneous callers is what is being tested.
    QMutex mutex;
    Lines all;
    auto writer = [&](char tag) {
        for (int i = 0; i < 2000; ++i) {
            const QByteArray line = QByteArray(1, tag) + QByteArray::number(i) + "\n";
            const Lines got = buffer.append(line);
            QMutexLocker locker(&mutex);
            all += got;
        }
    };
    QThread* a = QThread::create(writer, 'a');
    QThread* b = QThread::create(writer, 'b');
    a->start();
    b->start();
    // Both threads have to end before the list is read and before the QThread objects are deleted.
    // The lambda holds references to locals of this function, and deleting a running QThread
    // aborts the program.
    a->wait();
    b->wait();
    delete a;
    delete b;
    // Two writers with 2000 lines each make 4000. A lost line or two lines run together would
    // change the count, and a mixed line such as "a1b2" would fail the pattern below. The order
    // between the threads is left open.
    QCOMPARE(all.size(), 4000);
    for (const QString& line : all)
        QVERIFY2(QRegularExpression(QStringLiteral("^[ab]\\d+$")).match(line).hasMatch(), qPrintable(line));
}

// ---- Arguments ----

static DownloadRequest baseRequest()
{
    // Sets just the link and the folder; the other fields keep the defaults of DownloadRequest.
    // The "defaults" row therefore also fixes those defaults: a single video, at most 1080 high,
    // in the most compatible formats, with no borrowed cookies.
    DownloadRequest r;
    r.sourceURL = QUrl(QStringLiteral("https://example.com/watch?v=1"));
    r.destinationFolder = QStringLiteral("/home/me/Downloads");
    return r;
}

// The first four arguments are there for every request. The last four depend on ffmpeg being
// found, and the location is the folder of the program, not the program itself.
// argumentsWithoutFfmpeg relies on this split when it compares the first four alone.
static const QStringList kHead{"--newline", "--progress", "--http-chunk-size", "10M",
                               "--ffmpeg-location", "/opt/tools",
                               "--postprocessor-args", "ffmpeg:-loglevel repeat+error"};
// yt-dlp tries the alternatives between slashes from left to right: H.264 picture with AAC sound,
// then H.264 with other sound, then a single H.264 file, and only then other codecs. The question
// mark in <=? also admits formats whose height is unknown, which a plain <= would reject.
static const QString kMostCompatible1080 =
    "bv*[height<=?1080][vcodec^=avc1]+ba[acodec^=mp4a]/bv*[height<=?1080][vcodec^=avc1]+ba/"
    "b[height<=?1080][vcodec^=avc1]/bv*[height<=?1080]+ba/b[height<=?1080]";

void DownloadsTests::arguments_data()
{
    QTest::addColumn<DownloadRequest>("request");
    QTest::addColumn<QStringList>("expected"); // after the fixed head

    // The .200s cuts the title to 200 characters. --no-playlist matters for links that name both a
    // video and a list, where yt-dlp could otherwise fetch the whole list.
    const QStringList single{"-o", "%(title).200s.%(ext)s", "--no-playlist"};
    const QStringList video{"-f", kMostCompatible1080, "--merge-output-format", "mp4"};
    const QStringList link{"--", "https://example.com/watch?v=1"};

    // The same variable is used for all rows, so each block starts again from baseRequest().
    // Without that, a field set for one row would leak into the next.
    DownloadRequest r = baseRequest();
    QTest::newRow("defaults") << r << QStringList{"-P", "/home/me/Downloads"} + single + video + link;

    r = baseRequest();
    r.safariCookiesEnabled = true;
    QTest::newRow("legacy setting on borrows Safari")
        << r << QStringList{"--cookies-from-browser", "safari", "-P", "/home/me/Downloads"} + single + video + link;

    // The Safari setting is left untouched here, so the cookies come from the route alone.
    // Together with its neighbours this row fixes the precedence: an explicit route decides, and
    // the setting counts only when no route is given.
    r = baseRequest();
    r.signInRoute = SignInRoute::viaBrowser(SignInBrowser::safari);
    QTest::newRow("browser route whatever the setting")
        << r << QStringList{"--cookies-from-browser", "safari", "-P", "/home/me/Downloads"} + single + video + link;

    r = baseRequest();
    r.safariCookiesEnabled = true;
    r.signInRoute = SignInRoute::anonymous();
    QTest::newRow("anonymous never borrows") << r << QStringList{"-P", "/home/me/Downloads"} + single + video + link;

    // The number prefix follows its own switch, so a single download gets it as well. Audio
    // replaces the -f and merge options with -x, and the best quality is expressed by leaving out
    // --audio-quality.
    r = baseRequest();
    r.playlistNumberingEnabled = true;
    r.mode = DownloadMode::audio;
    r.audioQuality = AudioQuality::bestAudio;
    QTest::newRow("audio best, numbered single")
        << r
        << QStringList{"-P", "/home/me/Downloads", "-o", "%(playlist_index)03d-%(title).200s.%(ext)s",
                       "--no-playlist", "-x", "--audio-format", "mp3"} + link;

    // yt-dlp grades audio quality from 0 (best) to 10 (worst), so this setting is passed as 5
    // instead of as a bit rate.
    r = baseRequest();
    r.mode = DownloadMode::audio;
    r.audioQuality = AudioQuality::mp3_192;
    QTest::newRow("audio 192") << r
                               << QStringList{"-P", "/home/me/Downloads"} + single
            + QStringList{"-x", "--audio-format", "mp3", "--audio-quality", "5"} + link;

    // Without a height limit the selector has no bracketed filters. The container is left to
    // yt-dlp, because the best picture and sound may be in codecs other than those the mp4 rows
    // ask for.
    r = baseRequest();
    r.videoQuality = VideoQuality::best;
    r.videoCompatibility = VideoCompatibility::highestQuality;
    QTest::newRow("highest quality has no merge format")
        << r << QStringList{"-P", "/home/me/Downloads"} + single + QStringList{"-f", "bv*+ba/b"} + link;

    // The chosen items are passed in the order given, 3,1,7, without sorting, and they override
    // the first-N choice of 2. --ignore-errors lets the rest of the list go on when one entry
    // fails.
    r = baseRequest();
    r.playlistEnabled = true;
    r.playlistItems = QList<int>{3, 1, 7};
    r.playlistSelection = PlaylistSelection::firstN;
    r.playlistFirstN = 2;
    QTest::newRow("explicit items win")
        << r
        << QStringList{"-P", "/home/me/Downloads", "-o", "%(playlist_title).200s/%(title).200s.%(ext)s",
                       "--yes-playlist", "--ignore-errors", "--playlist-items", "3,1,7"} + video + link;

    // An empty item list counts as no choice, so first-N applies and gives 1-5. In the folder name
    // the slash and the colon each become one space and the ends are trimmed, which leaves three
    // spaces after "My" and two after "List". The tab at the end of the prefix goes the same way,
    // and the number follows the prefix.
    r = baseRequest();
    r.playlistEnabled = true;
    r.playlistItems = QList<int>{};
    r.playlistSelection = PlaylistSelection::firstN;
    r.playlistFirstN = 5;
    r.playlistFolderName = QStringLiteral("  My / List: 1 ");
    r.playlistItemPrefix = QStringLiteral("Show\t");
    r.playlistNumberingEnabled = true;
    QTest::newRow("first N, folder, prefix, numbering")
        << r
        << QStringList{"-P", "/home/me/Downloads", "-o",
                       "My   List  1/Show%(playlist_index)03d-%(title).200s.%(ext)s", "--yes-playlist",
                       "--ignore-errors", "--playlist-items", "1-5"} + video + link;

    // Zero means no limit: the item option is left out altogether, so the whole playlist is
    // fetched.
    r = baseRequest();
    r.playlistEnabled = true;
    r.playlistSelection = PlaylistSelection::firstN;
    r.playlistFirstN = 0;
    QTest::newRow("first 0 fetches everything")
        << r
        << QStringList{"-P", "/home/me/Downloads", "-o", "%(playlist_title).200s/%(title).200s.%(ext)s",
                       "--yes-playlist", "--ignore-errors"} + video + link;

    // The builder neither swaps nor rejects a start behind the end. Both values reach yt-dlp as
    // they were set.
    r = baseRequest();
    r.playlistEnabled = true;
    r.playlistSelection = PlaylistSelection::range;
    r.playlistStart = 5;
    r.playlistEnd = 2;
    QTest::newRow("range passed as given")
        << r
        << QStringList{"-P", "/home/me/Downloads", "-o", "%(playlist_title).200s/%(title).200s.%(ext)s",
                       "--yes-playlist", "--ignore-errors", "--playlist-start", "5", "--playlist-end", "2"}
            + video + link;

    // Only the end was set, so no start option appears. The folder name consists of separators and
    // blanks, which sanitize to an empty string, and an empty name falls back to the playlist's
    // own title.
    r = baseRequest();
    r.playlistEnabled = true;
    r.playlistSelection = PlaylistSelection::range;
    r.playlistEnd = 4;
    r.playlistFolderName = QStringLiteral(" /:\\ ");
    QTest::newRow("range end only; separator-only folder name uses the playlist title")
        << r
        << QStringList{"-P", "/home/me/Downloads", "-o", "%(playlist_title).200s/%(title).200s.%(ext)s",
                       "--yes-playlist", "--ignore-errors", "--playlist-end", "4"} + video + link;

    r = baseRequest();
    r.playlistSelection = PlaylistSelection::range;
    r.playlistStart = 2;
    r.sourceURL = QUrl(QStringLiteral("https://example.com/--exec=rm"));
    QTest::newRow("selection ignored without playlist; option-like link stays after --")
        << r << QStringList{"-P", "/home/me/Downloads"} + single + video
            + QStringList{"--", "https://example.com/--exec=rm"};
}

void DownloadsTests::arguments()
{
    QFETCH(DownloadRequest, request);
    QFETCH(QStringList, expected);
    // The builder asks this function for the path of each tool. Answering from a fixed path keeps
    // the expected arguments the same on every machine, whether ffmpeg is installed or not.
    const YTDLPArgumentBuilder builder([](const QString& name) -> std::optional<QString> {
        return name == QLatin1String("ffmpeg") ? std::optional<QString>(QStringLiteral("/opt/tools/ffmpeg")) : std::nullopt;
    });
    const QStringList args = builder.arguments(request);
    QCOMPARE(args, kHead + expected);
    QVERIFY(args.indexOf("-P") < args.indexOf("-o"));
    // The link is the last argument and "--" stands right before it. yt-dlp takes nothing after
    // "--" as an option, so this order has to survive any option added to the builder.
    QCOMPARE(args.at(args.size() - 2), QStringLiteral("--"));
}

void DownloadsTests::argumentsWithoutFfmpeg()
{
    const YTDLPArgumentBuilder builder([](const QString&) { return std::optional<QString>(); });
    const QStringList args = builder.arguments(baseRequest());
    // With no ffmpeg both options that concern it are dropped, and -P moves up to index 4,
    // directly behind the four fixed arguments. The base request borrows no cookies, so nothing
    // else can stand between them.
    QVERIFY(!args.contains("--ffmpeg-location"));
    QVERIFY(!args.contains("--postprocessor-args"));
    QCOMPARE(args.mid(0, 4), kHead.mid(0, 4));
    QCOMPARE(args.at(4), QStringLiteral("-P"));
}

void DownloadsTests::formatSelector()
{
    QCOMPARE(YTDLPArgumentBuilder::formatSelector(VideoQuality::p1080, VideoCompatibility::mostCompatible),
             kMostCompatible1080);
    QCOMPARE(YTDLPArgumentBuilder::formatSelector(VideoQuality::best, VideoCompatibility::highestQuality),
             QStringLiteral("bv*+ba/b"));
    QCOMPARE(YTDLPArgumentBuilder::formatSelector(VideoQuality::k4, VideoCompatibility::highestQuality),
             QStringLiteral("bv*[height<=?2160]+ba/b[height<=?2160]"));
    QCOMPARE(YTDLPArgumentBuilder::formatSelector(VideoQuality::p480, VideoCompatibility::highestQuality),
             QStringLiteral("bv*[height<=?480]+ba/b[height<=?480]"));
}

void DownloadsTests::sanitizedPathComponent()
{
    // Each separator becomes exactly one space and runs are not collapsed: " / " turns into three
    // spaces. Backslash, newline, tab and carriage return are treated alike.
    QCOMPARE(YTDLPArgumentBuilder::sanitizedPathComponent(QStringLiteral("My / List: 1")),
             QStringLiteral("My   List  1"));
    QCOMPARE(YTDLPArgumentBuilder::sanitizedPathComponent(QStringLiteral("a\\b\nc\td\re")),
             QStringLiteral("a b c d e"));
    // Nothing is left after trimming. Callers have to expect an empty result and choose another
    // name, as the output template does with the playlist title.
    QCOMPARE(YTDLPArgumentBuilder::sanitizedPathComponent(QStringLiteral("//")), QString());
}

void DownloadsTests::folderNamesStayInsideTheFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("outputTemplate");
    const QString title = QStringLiteral("%(title).200s.%(ext)s");
    const QString listTitle = QStringLiteral("%(playlist_title).200s/");
    // As a whole folder name, "..", "." and "~" mean a place outside the list's own folder, so
    // they are replaced by the playlist title. In "~/Music" only the tilde part is dropped and the
    // rest stays.
    QTest::newRow("parent") << ".." << "" << listTitle + title;
    QTest::newRow("current") << " . " << "" << listTitle + title;
    QTest::newRow("home") << "~" << "" << listTitle + title;
    QTest::newRow("home folder") << "~/Music" << "" << "Music/" + title;
    // This field name belongs to no video, so yt-dlp writes the default after the bar, a plain
    // dollar sign. A bare dollar would let yt-dlp expand an environment variable inside the
    // template.
    const QString dollar = QStringLiteral("%(corvane_dollar|$)s");
    QTest::newRow("variable") << "$HOME" << "$USER " << dollar + "HOME/" + dollar + "USER" + title;
    QTest::newRow("braced variable") << "${HOME}x" << "" << dollar + "{HOME}x/" + title;
    // The percent sign is doubled so that it stays text, while the field that replaces the dollar
    // keeps its single percent. Doubling has to come before the replacement, or the inserted field
    // would be escaped too and appear literally in the name.
    QTest::newRow("percent then dollar") << "5%$" << "" << "5%%" + dollar + "/" + title;
    QTest::newRow("template field") << "%(id)s" << "100% " << "%%(id)s/100%%" + title;
    // Dots are harmless when they are only part of a name, so "a..b" stays as it is. The prefix
    // "..." is kept as well, because the title follows it in the same path component.
    QTest::newRow("dots inside a name") << "a..b" << "..." << "a..b/..." + title;
}

void DownloadsTests::folderNamesStayInsideTheFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, prefix);
    QFETCH(QString, outputTemplate);
    DownloadRequest r;
    r.playlistEnabled = true;
    r.playlistFolderName = folder;
    r.playlistItemPrefix = prefix;
    QCOMPARE(YTDLPArgumentBuilder::outputTemplate(r), outputTemplate);
}

// ---- Progress lines ----

void DownloadsTests::progressParser_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<YTDLPProgress>>("expected");
    // The helpers set only the fields that their kind of line provides and leave the others empty.
    // The comparison covers the whole reading, so a parser that filled in an extra field would
    // fail the row.
    auto reading = [](std::optional<double> p, std::optional<QString> s, std::optional<QString> e) {
        YTDLPProgress r;
        r.percent = p;
        r.speed = s;
        r.eta = e;
        return std::optional<YTDLPProgress>(r);
    };
    auto destination = [](const QString& d) {
        YTDLPProgress r;
        r.destination = d;
        return std::optional<YTDLPProgress>(r);
    };
    auto status = [](const QString& s) {
        YTDLPProgress r;
        r.statusLine = s;
        return std::optional<YTDLPProgress>(r);
    };
    // The parser has to cope with padding, the "~" before an estimated size and the fragment count
    // at the end. None of these ends up in the speed or the remaining time.
    QTest::newRow("fragment line") << "[download]  45.3% of ~ 10.00MiB at  1.23MiB/s ETA 00:05 (frag 3/10)"
                                   << reading(45.3, "1.23MiB/s", "00:05");
    // The closing line has no remaining time and gives no reading. PlaylistProgress has to
    // recognise such lines itself, since a very quick file may print nothing else of use.
    QTest::newRow("finished line") << "[download] 100% of 10.00MiB in 00:01" << std::optional<YTDLPProgress>();
    // A percentage alone is not enough: with unknown speed and time the whole line gives no
    // reading, not a partial one.
    QTest::newRow("unknown speed") << "[download]   3.9% of   25.90KiB at  Unknown B/s ETA Unknown"
                                   << std::optional<YTDLPProgress>();
    // The destination keeps the complete line, tool tag included, and only the blanks around it
    // are removed. It is not reduced to the path.
    QTest::newRow("destination") << "  [download] Destination: /home/me/Downloads/Clip.mp4 "
                                 << destination("[download] Destination: /home/me/Downloads/Clip.mp4");
    QTest::newRow("extract audio destination") << "[ExtractAudio] Destination: Clip.mp3"
                                               << destination("[ExtractAudio] Destination: Clip.mp3");
    QTest::newRow("merger") << "[Merger] Merging formats into \"Clip.mp4\""
                            << status("[Merger] Merging formats into \"Clip.mp4\"");
    QTest::newRow("blank") << " \t " << std::optional<YTDLPProgress>();
    // A size the server misstated gives more than the whole; a bar never shows more.
    QTest::newRow("past the whole") << "[download] 200.0% of 2.86MiB at 52.43MiB/s ETA 00:00"
                                    << reading(100, "52.43MiB/s", "00:00");
}

void DownloadsTests::progressParser()
{
    QFETCH(QString, line);
    QFETCH(std::optional<YTDLPProgress>, expected);
    QCOMPARE(YTDLPProgressParser().parse(line), expected);
}

// ---- Playlists ----

using Items = QList<QPair<int, QString>>;

void DownloadsTests::playlistParse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("isPlaylist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<Items>("items");

    QTest::newRow("single video") << QByteArray(R"({"_type":"video","title":"Clip"})") << false << "Clip" << Items{};
    // The key being present is what makes this a playlist, whatever its value is. A reader that
    // treated null as missing would return false here.
    QTest::newRow("playlist key, even null")
        << QByteArray(R"({"_type":"video","title":"Clip","playlist":null})") << true << "Clip" << Items{};
    // Positions count from 1. The second entry has no title and takes its id; the third has
    // neither, so its name is built from its number. Its own playlist_index of 7 overrides
    // position 3, which gives "Item 7".
    QTest::newRow("entries by position, id, fallback")
        << QByteArray(R"({"_type":"playlist","playlist_title":"List","entries":[
               {"title":"One"},{"id":"abc"},{"playlist_index":7}]})")
        << true << "List" << Items{{1, "One"}, {2, "abc"}, {7, "Item 7"}};
    // One null entry discards the valid one before it too, yet the result still counts as a
    // playlist and keeps its title.
    QTest::newRow("a null entry empties the list")
        << QByteArray(R"({"_type":"multi_video","title":"T","entries":[{"title":"One"},null]})") << true << "T"
        << Items{};
    // Only the top level and each entry's own fields count, never nested ones.
    QTest::newRow("nested fields are not the entry's")
        << QByteArray(R"({"title":{"x":1},"playlist_title":"Outer","uploader":{"entries":[1],"title":"No"},
               "entries":[{"thumbnails":[{"title":"thumb","id":"t"}],"id":"v1","meta":{"title":"No"}},
                          {"title":"Caf\u00e9 \ud83c\udfb5","playlist_index":2.5,"title2":"x"},
                          {"title":["No"],"playlist_index":99999999999}]})")
        << true << "Outer" << Items{{1, "v1"}, {2, QStringLiteral("Café \U0001F3B5")}, {3, "Item 3"}};
    QTest::newRow("entries not a list")
        << QByteArray(R"({"_type":"Playlist","entries":{"title":"One"}})") << true << "" << Items{};
    // A list of entries makes this a playlist even without a _type. Values arrive as a stream, so
    // a later key has to overwrite what was stored for the earlier one.
    QTest::newRow("the last of a repeated key counts")
        << QByteArray(R"({"title":"First","title":"Second","entries":[{"title":"A","title":"B"}]})") << true
        << "Second" << Items{{1, "B"}};
}

void DownloadsTests::playlistParse()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, isPlaylist);
    QFETCH(QString, title);
    QFETCH(Items, items);
    const auto result = YTDLPPlaylistService::parse(json);
    QVERIFY(result.has_value());
    QCOMPARE(result->isPlaylist, isPlaylist);
    QCOMPARE(result->title.value_or(QString()), title);
    Items got;
    for (const PlaylistItem& item : result->items) {
        got.append({item.playlistIndex, item.title});
        // Every item starts out selected, so a freshly read playlist stands for downloading all of
        // it.
        QVERIFY(item.selected);
    }
    QCOMPARE(got, items);

    // An array is valid JSON but not an object, and it gets its own message. Text that is not JSON
    // at all is told apart by its error kind.
    const auto notObject = YTDLPPlaylistService::parse("[1,2]");
    QCOMPARE(notObject.error().message(), QStringLiteral("Invalid playlist data"));
    QCOMPARE(YTDLPPlaylistService::parse("not json").error().kind,
             YTDLPPlaylistService::PlaylistError::Kind::invalidJSON);
}

namespace {
// This process's highest resident memory so far, in bytes.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of 0, so the text is read in one go instead of asking the
    // file how much is left.
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The value follows the six characters of the label and is given in kB. A line "VmHWM:
        // 12345 kB" yields 12345, and times 1024 that is 12641280 bytes.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
} // namespace

void DownloadsTests::longListingIsReadWithoutATree()
{
    // Over 25 MB of listing, as a channel of 60,000 videos gives: read as it
    // streams past, it costs little more than the titles it keeps.
    QByteArray json = R"({"_type":"playlist","title":"Channel","entries":[)";
    const QByteArray filler = R"("thumbnails":[{"url":"https://i.example/vi/abcdefghijk/hqdefault.jpg","height":94,)"
                              R"("width":168},{"url":"https://i.example/vi/abcdefghijk/mqdefault.jpg","height":188,)"
                              R"("width":336}],"description":null,"duration":613.0,"view_count":123456,)"
                              R"("channel":"Somebody","live_status":null,"availability":null)";
    const int count = 60000;
    // Reserving keeps the array from being copied while it grows. The old and new copies together
    // would raise the peak before the measurement starts, and memory the parser takes below an
    // earlier peak can't be seen.
    json.reserve(count * (filler.size() + 200));
    for (int i = 1; i <= count; ++i) {
        // Each entry has a title and an id but no playlist_index, so its number has to come from
        // its position. The filler adds the bulk that a reader should skip without storing.
        json += R"({"_type":"url","ie_key":"Site","id":"id)" + QByteArray::number(i) + R"(","url":"https://)"
            R"(www.example.com/watch?v=id)" + QByteArray::number(i) + R"(","title":"Video number )"
            + QByteArray::number(i) + "\"," + filler + "}";
        if (i < count)
            json += ',';
    }
    json += "]}";
    QVERIFY(json.size() > 25'000'000);
    // Read after the listing is built, so the listing's own bytes are already part of this figure.
    // The difference shows only how far parsing pushes the peak beyond it.
    const qint64 before = peakResidentBytes();
    const auto result = YTDLPPlaylistService::parse(json);
    const qint64 after = peakResidentBytes();
    QVERIFY(result.has_value());
    QCOMPARE(result->items.size(), count);
    QCOMPARE(result->items.last().title, QStringLiteral("Video number 60000"));
    QCOMPARE(result->items.last().playlistIndex, count);
    // A document tree of this listing alone takes several hundred MB.
    QVERIFY2(after - before < 64 * 1024 * 1024, qPrintable(QString::number((after - before) >> 20) + " MB"));

    // A listing past the limit says so in a sentence; nothing is read.
    os::ChildResult cut;
    // The result is filled in by hand, so no program has to print that much. Its output "{}" is a
    // complete JSON object; the error must come from the truncated flag, before the text is
    // parsed.
    cut.started = true;
    cut.standardOutput = "{}";
    cut.standardOutputTruncated = true;
    QCOMPARE(YTDLPPlaylistService::readRun(cut).error().message(),
             QStringLiteral("This playlist is too long to list here: its listing passed 64 MB. "
                            "You can still download all of it."));
}

void DownloadsTests::playlistProgressFollowsLines()
{
    using State = PlaylistProgress::Entry::State;
    PlaylistProgress p;
    p.apply(QStringLiteral("ERROR: before any item")); // nothing running yet
    QVERIFY(p.entries.isEmpty());
    p.apply(QStringLiteral("[download] Downloading playlist: Two Clips"));
    QCOMPARE(p.title, QStringLiteral("Two Clips"));
    p.apply(QStringLiteral("[download] Downloading item 3 of 10"));
    // The counter line sizes the list to the announced total at once, with placeholder titles such
    // as "Item 1". Lines count from 1 and the list from 0, so item 3 is index 2.
    QCOMPARE(p.entries.size(), 10);
    QCOMPARE(p.current, 2);
    QCOMPARE(p.entries[2].state, State::running);
    QCOMPARE(p.entries[0].title, QStringLiteral("Item 1"));
    // Picture and sound of one video arrive as two files. The format parts .f137 and .f140 and the
    // extensions are removed, so both lines give the same title, "Clip".
    p.apply(QStringLiteral("[download] Destination: /x/Two Clips/Clip.f137.mp4"));
    p.apply(QStringLiteral("[download] Destination: /x/Two Clips/Clip.f140.m4a"));
    QCOMPARE(p.entries[2].title, QStringLiteral("Clip"));
    QVERIFY(p.entries[2].named);
    // The value is capped before it is stored and returned, so 140 comes back as 100.
    QCOMPARE(p.updatePercent(140), 100.0);
    // There is no line saying that an entry is complete. The next counter line is what settles the
    // previous one, so item 3 becomes done when item 4 starts.
    p.apply(QStringLiteral("[download] Downloading video 4 of 10"));
    QCOMPARE(p.entries[2].state, State::done);
    // The percentage jumps to 100, but the entry goes on running until the next counter line or
    // finish() settles it.
    p.apply(QStringLiteral("[download] /x/a.mp4 has already been downloaded"));
    QCOMPARE(p.entries[3].percent, 100.0);
    QCOMPARE(p.entries[3].state, State::running);
    p.apply(QStringLiteral("[download] Downloading video 5 of 10"));
    p.apply(QStringLiteral("ERROR: [generic] broken"));
    QCOMPARE(p.entries[4].state, State::failed);
    QCOMPARE(p.entries[4].error, QStringLiteral("[generic] broken"));
    // The two are items 3 and 4. Items 1 and 2 were never started, because the run began at item
    // 3, and they don't count as done.
    QCOMPARE(p.doneCount(), 2);
    QCOMPARE(p.failedCount(), 1);

    // A file too quick for a speed gives no percent reading, only the closing
    // line; the run ending non-zero for another entry still counts it done.
    p.apply(QStringLiteral("[download] Downloading item 6 of 6"));
    p.apply(QStringLiteral("[download] 100.0% of    3.20KiB at  Unknown B/s ETA Unknown"));
    QCOMPARE(p.entries[5].percent, 0.0);
    p.apply(QStringLiteral("[download] 100% of    3.20KiB in 00:00:00 at 758.19KiB/s"));
    p.finish(false);
    QCOMPARE(p.entries[5].state, State::done);
}

void DownloadsTests::playlistLinesFromTitlesAndNotices()
{
    using State = PlaylistProgress::Entry::State;
    PlaylistProgress p;
    p.apply(QStringLiteral("[download] Downloading item 1 of 3"));
    // A site's title inside another line is no counter, whatever it says.
    p.apply(QStringLiteral("[download] Destination: /x/Downloading video 1 of 20000000.mp4"));
    p.apply(QStringLiteral("[info] Downloading video 2 of 20000000: Downloading 1 format(s): 0"));
    QCOMPARE(p.entries.size(), 3);
    QCOMPARE(p.current, 0);
    // Nor an error: the title names the entry, and a retry notice is not a failure.
    p.apply(QStringLiteral("[download] Destination: /x/ERROR: clip.mp4"));
    p.apply(QStringLiteral("[download] Got error: [Errno 104] Connection reset by peer. Retrying (1/10)..."));
    QCOMPARE(p.entries[0].state, State::running);
    p.apply(QStringLiteral("[download] Downloading item 2 of 3"));
    QCOMPARE(p.entries[0].state, State::done);
    // An error belongs to the entry whose lines came before it.
    p.apply(QStringLiteral("ERROR: unable to download video data: HTTP Error 404: File not found"));
    // A new counter line turns only a running entry into a done one. Item 2 has already failed and
    // must keep that state and its error text.
    p.apply(QStringLiteral("[download] Downloading item 3 of 3"));
    p.apply(QStringLiteral("[download] 100% of 25.62KiB in 00:00:00 at 1.28MiB/s"));
    p.updatePercent(100);
    p.finish(false); // yt-dlp ends with 1 after a failed entry
    QCOMPARE(p.entries[1].state, State::failed);
    QCOMPARE(p.entries[1].error, QStringLiteral("unable to download video data: HTTP Error 404: File not found"));
    QCOMPARE(p.entries[2].state, State::done);
    QCOMPARE(p.doneCount(), 2);

    // A huge count from the site is capped.
    PlaylistProgress big;
    big.apply(QStringLiteral("[download] Downloading item 1 of 20000000"));
    QCOMPARE(big.entries.size(), qsizetype(PlaylistProgress::maxEntries));
    // Item 15000 lies beyond the cap, so there is no entry for it. current becomes empty, where
    // staying on item 1 would credit later lines to the wrong entry.
    big.apply(QStringLiteral("[download] Downloading item 15000 of 20000000"));
    QCOMPARE(big.entries.size(), qsizetype(PlaylistProgress::maxEntries));
    QVERIFY(!big.current);
}

void DownloadsTests::playlistProgressEnds()
{
    using State = PlaylistProgress::Entry::State;
    // Titles passed in count as real names, so the entries are marked as named from the start,
    // unlike the "Item 1" placeholders made from a counter line.
    PlaylistProgress p(QStringLiteral("List"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    QVERIFY(p.entries[0].named);
    p.apply(QStringLiteral("[download] Downloading item 2 of 3"));
    p.updatePercent(100);
    p.finish(false);
    QCOMPARE(p.entries[1].state, State::done); // reached 100 % before the failure
    // When the run ends in failure, entries that never started are marked failed as well, so none
    // is left waiting after finish(false).
    QCOMPARE(p.entries[0].state, State::failed);
    QCOMPARE(p.entries[2].state, State::failed);
    // reset() prepares the same list for another run: states, percentages and the current entry
    // are cleared, while the titles stay.
    p.reset();
    QVERIFY(!p.current);
    for (const auto& e : p.entries) {
        QCOMPARE(e.state, State::waiting);
        QCOMPARE(e.percent, 0.0);
    }
    QCOMPARE(p.entries[1].title, QStringLiteral("b"));
}

void DownloadsTests::itemCounter_data()
{
    // A pair of zeros stands for a line that must not be read as a counter. Real counters start at
    // 1, so the zeros can't be mistaken for a result.
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("m");
    QTest::newRow("item") << "[download] Downloading item 3 of 12" << 3 << 12;
    QTest::newRow("video") << "[youtube:tab] Downloading video 1 of 1" << 1 << 1;
    QTest::newRow("count below number") << "[download] Downloading video 2 of 1" << 0 << 0;
    QTest::newRow("zero") << "[download] Downloading item 0 of 4" << 0 << 0;
    QTest::newRow("other") << "[download] Downloading 2 items of 2" << 0 << 0;
    QTest::newRow("inside a title") << "[download] Destination: Downloading video 1 of 9.mp4" << 0 << 0;
    QTest::newRow("no tool tag") << "Downloading item 1 of 2" << 0 << 0;
    // The counter has to end the line. Text after the total means the words came from somewhere
    // else, just as a missing tool tag or a different start does.
    QTest::newRow("more after it") << "[generic] Downloading item 1 of 2: Downloading webpage" << 0 << 0;
}

void DownloadsTests::itemCounter()
{
    QFETCH(QString, line);
    QFETCH(int, n);
    QFETCH(int, m);
    const auto counter = PlaylistProgress::parseItemCounter(line);
    if (n == 0) {
        QVERIFY(!counter);
    } else {
        QVERIFY(counter);
        QCOMPARE(counter->first, n);
        QCOMPARE(counter->second, m);
    }
}

// ---- Browser sign-in ----

using Browsers = QList<SignInBrowser>;
using Routes = QList<SignInRoute>;
// This type is a column of the routes table only. The macro has to stand outside any function and
// come before the first use of the type as a column.
Q_DECLARE_METATYPE(std::optional<SignInBrowser>)

void DownloadsTests::routes_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<std::optional<SignInBrowser>>("remembered");
    QTest::addColumn<Browsers>("installed");
    QTest::addColumn<Routes>("expected");
    const auto anon = SignInRoute::anonymous();
    auto via = SignInRoute::viaBrowser;
    using B = SignInBrowser;
    QTest::newRow("off") << false << std::optional<B>(B::chrome) << Browsers{B::chrome} << Routes{anon};
    // The remembered browser comes first, then the try without cookies, then the others. Those
    // follow a fixed order, Chrome before Firefox, although the installed list names Firefox
    // first.
    QTest::newRow("remembered first") << true << std::optional<B>(B::safari)
                                      << Browsers{B::safari, B::firefox, B::chrome}
                                      << Routes{via(B::safari), anon, via(B::chrome), via(B::firefox)};
    QTest::newRow("nothing remembered") << true << std::optional<B>() << Browsers{B::firefox, B::safari, B::chrome}
                                        << Routes{anon, via(B::chrome), via(B::firefox), via(B::safari)};
    // Edge is remembered but no longer installed, so it gets no route and the attempts start
    // without cookies.
    QTest::newRow("remembered but gone") << true << std::optional<B>(B::edge) << Browsers{B::brave}
                                         << Routes{anon, via(B::brave)};
    QTest::newRow("none installed") << true << std::optional<B>() << Browsers{} << Routes{anon};
}

void DownloadsTests::routes()
{
    QFETCH(bool, enabled);
    QFETCH(std::optional<SignInBrowser>, remembered);
    QFETCH(Browsers, installed);
    QFETCH(Routes, expected);
    // List equality compares position by position, so the order of the attempts is tested as well
    // as their content.
    QVERIFY(BrowserSignIn::routes(enabled, remembered, installed) == expected);
}

void DownloadsTests::signInAdvice_data()
{
    QTest::addColumn<bool>("wall");
    QTest::addColumn<bool>("safariBlocked");
    QTest::addColumn<Browsers>("installed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fixTitle");
    using B = SignInBrowser;
    QTest::newRow("no evidence") << false << false << Browsers{B::chrome} << true << QString() << QString();
    QTest::newRow("setting off")
        << true << false << Browsers{} << false
        << "This site wants a signed-in visitor for this video. Press “Use my browser sign-in” and the app will "
           "borrow the sign-in you already have in Chrome, Safari, Edge, Brave or Firefox."
        << "Use my browser sign-in";
    // A blocked Safari is reason enough for advice, even when the site showed no sign-in wall.
    // With no other browser installed, the way forward is to grant access.
    QTest::newRow("Safari blocked, only Safari")
        << false << true << Browsers{B::safari} << true
        << "This computer is not letting the app use Safari's sign-in. Press “Open Settings”, give Corvane read "
           "access to Safari's cookie file, reopen the app and press Retry."
        << "Open Settings";
    // Another browser is available here, so the advice leads to Chrome and says nothing about
    // Safari's permissions.
    QTest::newRow("Safari blocked, Chrome too")
        << false << true << Browsers{B::chrome, B::safari} << true
        << "This site wants a signed-in visitor, and none of your browsers is signed in to it. Sign in to "
           "example.com in Chrome, then press Retry."
        << "Open Chrome";
    QTest::newRow("wall, only Safari")
        << true << false << Browsers{B::safari} << true
        << "This site wants a signed-in visitor, and none of your browsers is signed in to it. Sign in to "
           "example.com in your browser, then press Retry."
        << "Open the site";
}

void DownloadsTests::signInAdvice()
{
    QFETCH(bool, wall);
    QFETCH(bool, safariBlocked);
    QFETCH(Browsers, installed);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    QFETCH(QString, fixTitle);
    const auto advice = BrowserSignIn::signInAdvice(QUrl(QStringLiteral("https://www.example.com/v/1")),
                                                    {wall, safariBlocked}, installed, enabled);
    // An empty text in the table stands for no advice. The return is needed because the checks
    // below read through the optional, which holds nothing in this case.
    if (text.isEmpty()) {
        QVERIFY(!advice);
        return;
    }
    QVERIFY(advice);
    QCOMPARE(advice->text, text);
    QCOMPARE(advice->fix.title(), fixTitle);
}

void DownloadsTests::failureAdvice_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("advice");
    const QString outOfDate = "This usually means the downloader itself is out of date — YouTube changes often, and "
                              "old copies get refused. Open Settings → Tools and update yt-dlp, then try again.";
    // The output matches two pieces of advice. The refusal with 403 is tested before the private
    // video, so the order of the rules decides, not only the words found.
    QTest::newRow("403 before private") << "ERROR: HTTP Error 403: Forbidden\nERROR: Private video" << outOfDate;
    QTest::newRow("sign in") << "ERROR: Sign in to confirm your age"
                             << "This site wants a signed-in visitor for this video. Turn on “Use my browser sign-in” "
                                "in Settings and make sure you're signed in to YouTube in your browser.";
    QTest::newRow("unavailable") << "ERROR: [youtube] abc: Private video"
                                 << "The video itself isn't available to download — it may be private, removed, or "
                                    "restricted in your region. Nothing is wrong with the app.";
    const QString gone = "This video is no longer where the page points — it may have been removed or moved. "
                         "Nothing is wrong with the app.";
    // The site answered: its status says what happened, not the connection.
    QTest::newRow("404 is not a connection failure")
        << "ERROR: [youtube] abc: Unable to download webpage: HTTP Error 404: Not Found" << gone;
    QTest::newRow("410") << "ERROR: Unable to download webpage: HTTP Error 410: Gone" << gone;
    // Only the general reader tried the link: nothing says it is a video.
    const QString nothingThere = "Nothing was found at this link — the page may have been removed or moved, or the "
                                 "address may be mistyped. Nothing is wrong with the app.";
    QTest::newRow("404 of an unknown link")
        << "[generic] Extracting URL: http://127.0.0.1/x\n"
           "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found" << nothingThere;
    // The page itself was read, and only the video data it pointed to is missing. That shows there
    // was a video, so the wording differs from the row above although both carry a 404.
    QTest::newRow("404 of a video on an unknown page")
        << "[generic] Extracting URL: http://127.0.0.1/page\n"
           "ERROR: unable to download video data: HTTP Error 404: File not found" << gone;
    QTest::newRow("429") << "ERROR: Unable to download webpage: HTTP Error 429: Too Many Requests"
                         << "The site is turning requests away for now because too many arrived (HTTP 429). "
                            "Wait a while, then try again.";
    // Client errors without advice of their own share one sentence, and the number from the line
    // is filled in, here 401. Server errors from 500 up get a different one.
    QTest::newRow("other 4xx") << "ERROR: Unable to download webpage: HTTP Error 401: Unauthorized"
                               << "The site refused this request (HTTP 401). Check that the link is right and "
                                  "still public.";
    QTest::newRow("5xx") << "ERROR: Unable to download webpage: HTTP Error 503: Service Unavailable"
                         << "The site's server ran into a problem (HTTP 503). Your connection is fine; try again "
                            "later.";
    QTest::newRow("connection") << "ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] "
                                   "Connection refused>"
                                << "The connection to the site failed. Check your internet connection and try again.";
    QTest::newRow("nothing") << "ERROR: something else" << QString();
}

void DownloadsTests::failureAdvice()
{
    QFETCH(QString, output);
    QFETCH(QString, advice);
    QCOMPARE(BrowserSignIn::failureAdvice(output).value_or(QString()), advice);
}

void DownloadsTests::errorLinesLoseReportBoilerplate()
{
    const QString line =
        "[generic] Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: Not Found>); "
        "please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate "
        "issue template. Confirm you are on the latest version using  yt-dlp -U";
    // Two parts are removed: the cause in brackets, which only repeats the status, and everything
    // from the request to report the issue onward. A message with neither is just trimmed.
    QCOMPARE(BrowserSignIn::withoutReportBoilerplate(line),
             QStringLiteral("[generic] Unable to download webpage: HTTP Error 404: Not Found"));
    QCOMPARE(BrowserSignIn::withoutReportBoilerplate(" [x] Private video "), QStringLiteral("[x] Private video"));
    // The text shown for a failed playlist entry goes through the same clean-up after its "ERROR:
    // " prefix is taken off, so both places show the same wording.
    QCOMPARE(PlaylistProgress::errorText("ERROR: " + line).value_or(QString()),
             QStringLiteral("[generic] Unable to download webpage: HTTP Error 404: Not Found"));
}

void DownloadsTests::sitesAndPages()
{
    using BrowserSignIn::signInPageURL;
    using BrowserSignIn::siteName;
    QCOMPARE(siteName(QUrl("https://www.example.org/a")), QStringLiteral("example.org"));
    QCOMPARE(siteName(QUrl("https://m.youtube.com/watch")), QStringLiteral("YouTube"));
    QCOMPARE(siteName(QUrl("https://youtu.be/abc")), QStringLiteral("YouTube"));
    QCOMPARE(siteName(QUrl("file:///tmp/x")), QStringLiteral("the site"));
    QCOMPARE(siteName(std::nullopt), QStringLiteral("the site"));
    QCOMPARE(signInPageURL(QUrl("https://youtu.be/abc")), QUrl("https://www.youtube.com/"));
    // The sign-in page is the front page of the site: path and query are dropped and http becomes
    // https. The short YouTube host is replaced by the main one. A local file has no such page, so
    // the result is empty.
    QCOMPARE(signInPageURL(QUrl("http://vimeo.example/v/1?x=2")), QUrl("https://vimeo.example/"));
    QVERIFY(!signInPageURL(QUrl("file:///tmp/x")));

    // Both parts are needed, the name of Safari's cookie file and the refused permission. A file
    // that is merely missing must not lead to advice about access rights.
    QVERIFY(BrowserSignIn::isSafariCookieBlocked("ERROR: Cookies.binarycookies: Operation not permitted"));
    QVERIFY(!BrowserSignIn::isSafariCookieBlocked("ERROR: Cookies.binarycookies missing"));
}

void DownloadsTests::installedBrowsersOnLinux()
{
    TempHome home;
    QTemporaryDir systemData;
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    // Points the system-wide search at an empty folder, so browsers installed on the machine
    // running the test can't appear in the results.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(systemData.path()));
    // The guard restores the variable on every way out. A failing QCOMPARE returns from the
    // function at once, and a plain call at the end would then be skipped.
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_DIRS", savedDirs); });

    QCOMPARE(BrowserSignIn::installedBrowsers(), Browsers{});
    // Chrome: desktop entry and cookie database → installed.
    home.write(".local/share/applications/google-chrome.desktop", "[Desktop Entry]\n");
    home.write(".config/google-chrome/Default/Cookies", "sqlite");
    // Brave: cookie store but no desktop entry → not installed.
    home.write(".config/BraveSoftware/Brave-Browser/Default/Network/Cookies", "sqlite");
    // Firefox ESR: system desktop entry, but no profile with cookies yet.
    QDir().mkpath(systemData.path() + "/applications");
    // Opening the file for writing creates it, and the temporary object closes it at the end of
    // the statement. It stays empty, so the entry's existence is what counts, not its content.
    QFile(systemData.path() + "/applications/firefox-esr.desktop").open(QIODevice::WriteOnly);
    home.write(".mozilla/firefox/profiles.ini", "[General]\n");
    QCOMPARE(BrowserSignIn::installedBrowsers(), Browsers{SignInBrowser::chrome});

    // The cookie database was the only thing missing, and the profile folder may have any name.
    // The ESR desktop entry counts as Firefox. The extra parentheses below keep the macro from
    // splitting its argument at the comma inside the braces.
    home.write(".mozilla/firefox/abcd.default-esr/cookies.sqlite", "sqlite");
    QCOMPARE(BrowserSignIn::installedBrowsers(), (Browsers{SignInBrowser::chrome, SignInBrowser::firefox}));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(DownloadsTests)
#include "DownloadsTests.moc"
