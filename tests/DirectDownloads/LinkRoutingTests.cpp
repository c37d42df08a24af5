/*
 * Exercises link handling in three stages: pulling links out of pasted text, sorting a link into
 * direct file, media page or unusable from its text alone, and asking a server through LinkProbe
 * whether a link delivers a file. Apart from a few standalone checks, the tests are table-driven:
 * Qt Test runs a slot once for each row added by the slot with the same name plus "_data". The
 * probe tests talk to one local HTTP server shared by the whole class, so a test registers its
 * route first and clears the request log before it counts requests.
 */
#include "Downloads/DownloadRouting.h"
#include "Downloads/LinkProbe.h"
#include "TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using DownloadRouting::Target;
using Response = TestHttpServer::Response;

namespace {

// Waits for a probe's answer with the event loop running.
std::optional<std::optional<LinkProbe::Result>> probeAndWait(const QUrl& url, double timeout = 5.0)
{
    // The two layers mean different things. The outer optional is empty until the callback runs;
    // the inner one is what the probe reported, and is empty when it got no usable response.
    // Callers must check the outer layer before they dereference it.
    std::optional<std::optional<LinkProbe::Result>> answer;
    QObject context;
    // The callback writes to a local through a reference, so it must not run once this function
    // has returned.
    LinkProbe::probe(url, timeout, &context, [&answer](std::optional<LinkProbe::Result> r) { answer = r; });
    // The 8000 ms limit has to stay longer than the largest timeout passed in, or a probe that
    // gives up late would look like one that never called back.
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 8000))
        qWarning("the probe did not answer");
    return answer;
}

} // namespace

class LinkRoutingTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void extractLinks_data();
    void extractLinks();
    void classify_data();
    void classify();
    void everyListedExtensionIsDirect();
    void safeFilename_data();
    void safeFilename();
    void summary();
    void responseIsFile_data();
    void responseIsFile();
    void dispositionFilename_data();
    void dispositionFilename();

    void probe_data();
    void probe();
    void probeDropsGetAfterHeaders();
    void probeGivesUpAtTimeout();

private:
    // Lives as long as the test object, so routes and logged requests carry over from one row or
    // test to the next.
    TestHttpServer m_server;
};

void LinkRoutingTests::extractLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QStringList>("links");
    // Text that is one link once trimmed comes back unchanged: the comma does not split it and the
    // capital in the host stays.
    QTest::newRow("single link kept exactly") << "  \n https://Example.com/a,b?x=1 \n" << false
                                              << QStringList{"https://Example.com/a,b?x=1"};
    // A comma separates links only when another link starts right after it; compare the "p,q" row
    // below, where it remains part of the address.
    QTest::newRow("glued by comma") << "https://a.com/1,https://b.com/2" << false
                                    << QStringList{"https://a.com/1", "https://b.com/2"};
    // The whole run ";,;" is dropped, and the bare www address after it gains an https scheme.
    QTest::newRow("glued by a run") << "https://a.com/1;,;www.b.com/2" << false
                                    << QStringList{"https://a.com/1", "https://www.b.com/2"};
    QTest::newRow("brackets and quotes") << "see <https://a.com/x> and \"http://b.org/y\"" << false
                                         << QStringList{"https://a.com/x", "http://b.org/y"};
    QTest::newRow("comma kept inside a link") << "https://a.com/p,q next" << false
                                              << QStringList{"https://a.com/p,q"};
    // In CSV mode the link ends at the first following field that does not look like part of an
    // address. "My title" has neither a slash nor an equals sign, so it and the 42 are cut.
    QTest::newRow("csv row cut") << "https://a.com/v,My title,42\n" << true << QStringList{"https://a.com/v"};
    // "x/y" contains a slash, so it is kept as a continuation of the link, while 42 ends it. The
    // second line is cut separately, at "t".
    QTest::newRow("csv keeps link-like tail") << "https://a.com/v,x/y,42\nhttps://b.com/w,t,1" << true
                                              << QStringList{"https://a.com/v,x/y", "https://b.com/w"};
    // Without the shortcut, CSV mode would cut ",x" here. Text consisting of a single link skips
    // field cutting altogether.
    QTest::newRow("single link shortcut wins over csv") << "https://a.com/v,x" << true
                                                        << QStringList{"https://a.com/v,x"};
    // Semicolons separate fields too. "a=b" is kept for its equals sign, and "c d" is dropped.
    QTest::newRow("csv tail with equals") << "https://a.com/v;a=b;c d" << true << QStringList{"https://a.com/v;a=b"};
    // CSV mode is off, yet ",note" is still cut: text joined to the front of the link marks the
    // word as a row of fields.
    QTest::newRow("word glued to link cuts fields") << "title,https://a.com/v,note" << false
                                                    << QStringList{"https://a.com/v"};
    QTest::newRow("www gets https, case kept") << "www.Example.com/Path" << false
                                               << QStringList{"https://www.Example.com/Path"};
    // Duplicates are found by exact text, so a host that differs only in case counts as another
    // link. Order of first appearance is kept.
    QTest::newRow("duplicates once, case differs twice")
        << "https://a.com/x https://a.com/x https://A.com/x" << false
        << QStringList{"https://a.com/x", "https://A.com/x"};
    QTest::newRow("other schemes dropped") << "ftp://a.com/f mailto:x@y.z https://ok.com" << false
                                           << QStringList{"https://ok.com"};
    // The trailing comma and both single quotes are stripped from the ends of the word.
    QTest::newRow("edge quotes trimmed") << "'https://a.com/q', next" << false << QStringList{"https://a.com/q"};
    QTest::newRow("no links") << "just words, nothing else" << false << QStringList{};
    QTest::newRow("empty") << "" << false << QStringList{};
}

void LinkRoutingTests::extractLinks()
{
    QFETCH(QString, text);
    QFETCH(bool, csv);
    QFETCH(QStringList, links);
    QCOMPARE(LinkProbe::extractLinks(text, csv), links);
}

void LinkRoutingTests::classify_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Target>("target");
    auto direct = [](const char* u) { return Target::directFile(QUrl(QString::fromUtf8(u))); };
    auto page = [](const char* u) { return Target::mediaPage(QUrl(QString::fromUtf8(u))); };
    // One message covers every non-empty text that does not yield exactly one usable web link;
    // blank input has its own message in the next row.
    const Target notWeb = Target::unusable("That doesn't look like a web link.");
    QTest::newRow("empty") << " \n" << Target::unusable("Paste a link to get started.");
    QTest::newRow("extension") << " https://a.com/f/report.pdf\n" << direct("https://a.com/f/report.pdf");
    QTest::newRow("upper-case extension") << "https://a.com/REPORT.PDF" << direct("https://a.com/REPORT.PDF");
    // Only the path is searched for an extension, so "x.zip" in the query does not make this a
    // direct file.
    QTest::newRow("extension in query only") << "https://a.com/get?file=x.zip" << page("https://a.com/get?file=x.zip");
    QTest::newRow("extension with query") << "http://a.com/x.tar.gz?sig=1#top" << direct("http://a.com/x.tar.gz?sig=1#top");
    QTest::newRow("unlisted extension") << "https://a.com/page.html" << page("https://a.com/page.html");
    // The last path element is just ".zip", with no name before the dot, so it does not count as
    // having an extension.
    QTest::newRow("dot file only") << "https://a.com/.zip" << page("https://a.com/.zip");
    QTest::newRow("drive uc") << "https://drive.google.com/uc?id=1&export=download"
                              << direct("https://drive.google.com/uc?id=1&export=download");
    QTest::newRow("drive share") << "https://drive.google.com/file/d/1/view" << page("https://drive.google.com/file/d/1/view");
    // The export parameter is what makes this direct, wherever it stands in the query and whatever
    // the path is.
    QTest::newRow("drive export query") << "https://drive.google.com/open?export=download&id=2"
                                        << direct("https://drive.google.com/open?export=download&id=2");
    QTest::newRow("google content download") << "https://drive.usercontent.google.com/download?id=3"
                                             << direct("https://drive.usercontent.google.com/download?id=3");
    // A Google content host is not enough by itself: the row above is direct, this one is not.
    QTest::newRow("google content other") << "https://doc-0s.googleusercontent.com/docs/x"
                                          << page("https://doc-0s.googleusercontent.com/docs/x");
    QTest::newRow("dropbox dl=1") << "https://www.dropbox.com/s/abc/file?dl=1" << direct("https://www.dropbox.com/s/abc/file?dl=1");
    QTest::newRow("dropbox preview") << "https://www.dropbox.com/s/abc/file?dl=0" << page("https://www.dropbox.com/s/abc/file?dl=0");
    // A listed extension outweighs dl=0, which otherwise leaves the link as a page, as in the row
    // before.
    QTest::newRow("dropbox preview listed ext") << "https://www.dropbox.com/s/abc/f.zip?dl=0"
                                                << direct("https://www.dropbox.com/s/abc/f.zip?dl=0");
    QTest::newRow("dropbox content host") << "https://dl.dropboxusercontent.com/s/abc" << direct("https://dl.dropboxusercontent.com/s/abc");
    // The host ends in the letters "dropbox.com" but is a different domain, so matching must
    // respect the dot between labels.
    QTest::newRow("lookalike host") << "https://notdropbox.com/s?dl=1" << page("https://notdropbox.com/s?dl=1");
    QTest::newRow("media page") << "https://video.example/watch?v=1" << page("https://video.example/watch?v=1");
    // Each link would be direct alone, but classification accepts only one link per text.
    QTest::newRow("two links") << "https://a.com/x.zip https://b.com/y.zip" << notWeb;
    QTest::newRow("ftp") << "ftp://a.com/x.zip" << notWeb;
    QTest::newRow("mailto") << "mailto:me@example.com" << notWeb;
    QTest::newRow("no host") << "https:///x.zip" << notWeb;
    QTest::newRow("words") << "hello there" << notWeb;
}

void LinkRoutingTests::classify()
{
    QFETCH(QString, text);
    QFETCH(Target, target);
    const Target actual = DownloadRouting::classify(text);
    // Compares with == inside QVERIFY2 so that a failing row prints the target's summary and URL.
    QVERIFY2(actual == target, qPrintable(actual.summary() + QStringLiteral(" / ") + actual.url.toString()));
}

void LinkRoutingTests::everyListedExtensionIsDirect()
{
    const QStringList& list = DownloadRouting::directFileExtensionList();
    // Both counts and the two end entries are fixed here, so adding, removing or reordering
    // extensions may require updating these four checks.
    QCOMPARE(list.size(), 55);
    QCOMPARE(DownloadRouting::directFileExtensions().size(), 55);
    QCOMPARE(list.first(), QStringLiteral("zip"));
    QCOMPARE(list.last(), QStringLiteral("torrent"));
    for (const QString& extension : list) {
        // Upper case is used to show that matching ignores case for every entry, for example
        // "name.ZIP".
        const QString link = QStringLiteral("https://files.example/dir/name.") + extension.toUpper();
        QVERIFY2(DownloadRouting::directFileURL(link).has_value(), qPrintable(link));
    }
    QVERIFY(!DownloadRouting::directFileURL(QStringLiteral("https://files.example/name.html")));
}

void LinkRoutingTests::safeFilename_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    QTest::newRow("plain") << "report 1.pdf" << "report 1.pdf";
    // Separators are replaced, not removed, and dots inside a longer name stay: "../x" becomes
    // ".._x", a single path element.
    QTest::newRow("parent path") << "../x" << ".._x";
    QTest::newRow("absolute") << "/etc/passwd" << "_etc_passwd";
    // Each control character becomes one underscore, so the newline and the 0x01 byte give two.
    QTest::newRow("control") << QStringLiteral("a\nb\x01.txt") << "a_b_.txt";
    QTest::newRow("empty") << "" << "download";
    QTest::newRow("spaces") << "   " << "download";
    // "." and ".." name directories, so they get the same fallback as an empty or blank name.
    QTest::newRow("dot") << "." << "download";
    QTest::newRow("dot dot") << ".." << "download";
    QTest::newRow("unicode kept") << QStringLiteral("résumé – 2.pdf") << QStringLiteral("résumé – 2.pdf");
}

void LinkRoutingTests::safeFilename()
{
    QFETCH(QString, name);
    QFETCH(QString, result);
    QCOMPARE(DownloadRouting::safeFilename(name), result);
}

void LinkRoutingTests::summary()
{
    // The name shown is the last path element, percent-decoded and without the query:
    // "My%20File.zip?x=1" reads as "My File.zip".
    QCOMPARE(Target::directFile(QUrl("https://a.com/d/My%20File.zip?x=1")).summary(),
             QStringLiteral("Direct file — My File.zip. Downloads straight to your Downloads folder, and can be paused."));
    // The path ends in a slash and leaves no name, so the "download" fallback appears.
    QCOMPARE(Target::directFile(QUrl("https://dl.dropboxusercontent.com/")).summary(),
             QStringLiteral("Direct file — download. Downloads straight to your Downloads folder, and can be paused."));
    QCOMPARE(Target::mediaPage(QUrl("https://a.com")).summary(),
             QStringLiteral("Media page — the video or audio on this page. Pick a format below."));
    QCOMPARE(Target::unusable("Paste a link to get started.").summary(), QStringLiteral("Paste a link to get started."));
}

void LinkRoutingTests::responseIsFile_data()
{
    // Optional columns keep a header that is absent apart from one that is present with an empty
    // or odd value.
    QTest::addColumn<std::optional<QByteArray>>("contentType");
    QTest::addColumn<std::optional<QByteArray>>("disposition");
    QTest::addColumn<bool>("isFile");
    using O = std::optional<QByteArray>;
    // An attachment disposition decides the matter before the content type is considered, and its
    // case is ignored. "inline" in the JSON row has no such effect.
    QTest::newRow("html attachment") << O("text/html") << O("Attachment; filename=a.zip") << true;
    QTest::newRow("html") << O("text/html; charset=utf-8") << O() << false;
    // A playlist describes media instead of being the file to save, so it counts as a page.
    QTest::newRow("hls") << O("application/vnd.apple.mpegurl") << O() << false;
    QTest::newRow("rss") << O("application/rss+xml") << O() << false;
    QTest::newRow("json") << O("application/json") << O("inline") << false;
    QTest::newRow("nothing") << O() << O() << false;
    // Nothing is left once the parameters are cut at the semicolon, so this gives the same answer
    // as a missing type.
    QTest::newRow("only parameters") << O(" ; charset=x") << O() << false;
    // The type is trimmed and compared without regard to case. Plain text counts as a file
    // although HTML does not.
    QTest::newRow("plain text with charset") << O(" Text/Plain ; charset=utf-8") << O() << true;
    QTest::newRow("zip") << O("application/zip") << O() << true;
}

void LinkRoutingTests::responseIsFile()
{
    QFETCH(std::optional<QByteArray>, contentType);
    QFETCH(std::optional<QByteArray>, disposition);
    QFETCH(bool, isFile);
    QCOMPARE(LinkProbe::classify(contentType, disposition), isFile);
}

void LinkRoutingTests::dispositionFilename_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<std::optional<QString>>("name");
    using O = std::optional<QString>;
    QTest::newRow("token") << QByteArray("attachment; filename=a.zip") << O("a.zip");
    // Backslash escapes are undone, and the semicolon inside the quotes does not end the value.
    QTest::newRow("quoted with escapes") << QByteArray(R"(attachment; filename="my \"x\"; y.pdf")")
                                         << O(R"(my "x"; y.pdf)");
    QTest::newRow("extended wins") << QByteArray("attachment; filename=\"plain.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf")
                                   << O(QStringLiteral("résumé.pdf"));
    // Together with the row above, this shows that filename* wins in either order. The charset
    // name may be lower case and the language tag "en" is ignored.
    QTest::newRow("extended first") << QByteArray("attachment; filename*=utf-8'en'a%20b.zip; filename=c.zip")
                                    << O("a b.zip");
    // In Latin-1 the single byte E9 is "é"; read as UTF-8 it would be invalid, so the declared
    // charset has to be honoured.
    QTest::newRow("latin-1 extended") << QByteArray("attachment; filename*=ISO-8859-1''caf%E9.txt") << O(QStringLiteral("café.txt"));
    QTest::newRow("raw utf-8") << QByteArray("attachment; filename=\"na\xc3\xafve.txt\"") << O(QStringLiteral("naïve.txt"));
    // The bytes FF FE can never occur in UTF-8, so decoding fails and the plain filename is used.
    QTest::newRow("bad extended falls back") << QByteArray("attachment; filename*=UTF-8''%FF%FE; filename=ok.bin")
                                             << O("ok.bin");
    QTest::newRow("none") << QByteArray("attachment") << O();
    // An empty filename is reported as no name, which lets a caller fall back to another source.
    QTest::newRow("empty") << QByteArray("attachment; filename=\"\"") << O();
}

void LinkRoutingTests::dispositionFilename()
{
    QFETCH(QByteArray, value);
    QFETCH(std::optional<QString>, name);
    QCOMPARE(LinkProbe::dispositionFilename(value), name);
}

void LinkRoutingTests::probe_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("path");
    QTest::addColumn<std::optional<LinkProbe::Result>>("expected");
    using R = std::optional<LinkProbe::Result>;
    auto file = [](const char* name) { return R(LinkProbe::Result{true, QString::fromUtf8(name)}); };

    Response attachment = Response::ok("x", "text/html");
    attachment.contentDisposition = "attachment; filename=\"Server Name.zip\"";
    QTest::newRow("attachment named by server") << attachment << "/get" << file("Server Name.zip");

    Response extended = Response::ok("x", "application/octet-stream");
    extended.contentDisposition = "attachment; filename*=UTF-8''caf%C3%A9%20menu.pdf";
    QTest::newRow("filename* form") << extended << "/dl" << file("café menu.pdf");

    // Each of the two slashes becomes an underscore, so the server cannot choose a directory
    // through the name it sends.
    Response sneaky = Response::ok("x");
    sneaky.contentDisposition = "attachment; filename=\"../../.bashrc\"";
    QTest::newRow("server name made safe") << sneaky << "/dl" << file(".._.._.bashrc");

    // With no disposition header, the name comes from the last element of the link's path.
    QTest::newRow("name from the link") << Response::ok("x", "video/mp4") << "/media/clip.mp4" << file("clip.mp4");
    // A page is still a successful result, with the file flag false and no name. That differs from
    // the empty result of the 404 row.
    QTest::newRow("web page") << Response::ok("<html>", "text/html") << "/page" << R(LinkProbe::Result{false, {}});

    Response refused = Response::ok("data", "application/zip");
    // Gives HEAD a status of its own while GET still receives the zip response.
    refused.headStatus = 405;
    QTest::newRow("HEAD refused, GET answers") << refused << "/files/pack" << file("pack");

    // Both methods fail, so there is no result, even though the path ends in ".zip".
    Response missing = Response::withStatus(404);
    QTest::newRow("404 to both") << missing << "/gone.zip" << R();
}

void LinkRoutingTests::probe()
{
    QFETCH(Response, response);
    QFETCH(QString, path);
    QFETCH(std::optional<LinkProbe::Result>, expected);
    // Two rows use "/dl", so the route has to be set again for each row and the log cleared, or
    // the request counts below would include earlier rows.
    m_server.route(path, response);
    m_server.clearRequests();
    const auto answer = probeAndWait(m_server.url(path));
    QVERIFY(answer);
    QCOMPARE(*answer, expected);
    const auto log = m_server.requests(path);
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first().method, QByteArray("HEAD"));
    QVERIFY(!log.first().hasHeader("Cookie"));
    // A GET is expected only when HEAD did not succeed. Status 200 with headStatus 0 gives one
    // request; a 405 for HEAD alone or a 404 for both gives two.
    const bool secondRequest = response.status != 200 || response.headStatus != 0;
    QCOMPARE(log.size(), secondRequest ? 2 : 1);
    if (secondRequest)
        QCOMPARE(log.at(1).method, QByteArray("GET"));
}

void LinkRoutingTests::probeDropsGetAfterHeaders()
{
    // A large body that never finishes: the probe must answer from the head alone.
    Response endless = Response::ok(QByteArray(4 << 20, 'z'), "application/x-iso9660-image");
    // Refusing HEAD forces the probe to fall back to GET, the only request here that would bring a
    // body.
    endless.headStatus = 405;
    endless.stall = TestHttpServer::Stall::afterHeaders;
    endless.stallAfterBytes = 1024;
    endless.contentDisposition = "attachment; filename=disk.iso";
    m_server.route("/redirected", endless);
    // The file headers exist only behind the redirect, so a correct answer also shows that the
    // probe followed it.
    m_server.route("/start", Response::redirect(302, "/redirected"));
    // The body never ends, and a probe that timed out answers nothing: a
    // result means the head alone was read.
    const auto answer = probeAndWait(m_server.url("/start"), 5.0);
    // The first check says that the callback ran, the second that it carried a result instead of a
    // timeout.
    QVERIFY(answer && *answer);
    // The extra parentheses keep the comma inside the braces from being read as a macro argument
    // separator.
    QCOMPARE(**answer, (LinkProbe::Result{true, QStringLiteral("disk.iso")}));
}

void LinkRoutingTests::probeGivesUpAtTimeout()
{
    Response silent = Response::ok("x");
    silent.stall = TestHttpServer::Stall::beforeHeaders;
    m_server.route("/silent", silent);
    // The request count at the end must cover this probe alone.
    m_server.clearRequests();
    // The server never answers: an answer at all is the probe giving up.
    const auto answer = probeAndWait(m_server.url("/silent"), 0.3);
    QVERIFY(answer);
    // Giving up yields an empty inner optional, the same value as a 404 to both requests, so
    // callers cannot tell the two apart from the result.
    QCOMPARE(*answer, std::optional<LinkProbe::Result>());
    // A HEAD that failed to send is not followed by a GET.
    QCOMPARE(m_server.requestCount("/silent"), 1);
}

// Runs the tests under a QCoreApplication, which provides the event loop that networking needs
// without requiring a display. The moc include that follows is needed because the Q_OBJECT class
// is defined in a source file.
QTEST_GUILESS_MAIN(LinkRoutingTests)
#include "LinkRoutingTests.moc"
