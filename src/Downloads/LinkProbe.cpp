/*
 * Finds web links in free text, and asks a server by HEAD, then GET if needed, whether a link
 * serves a file and under what name. extractLinks() cuts the text at separators and between glued
 * links, tidies each piece and keeps what isWebLink() accepts. probe() sends its requests through
 * a client kept per thread and hands each reply to result(), which combines classify() and
 * dispositionFilename(). An empty optional means no usable answer, which differs from a Result
 * whose isFile is false.
 */
#include "Downloads/LinkProbe.h"

#include "Downloads/DownloadRouting.h"
#include "OS/HttpClient.h"
#include "OS/HttpReply.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>

#include <memory>

namespace LinkProbe {

namespace {

// Quotes and angle brackets count like whitespace, so a link inside href="..." or <...> comes out
// without its wrapping.
bool isSeparator(QChar c)
{
    return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>');
}

// Unlike separators, these characters may stand inside a link, so they are stripped from the ends
// of a token and kept within it.
bool isEdge(QChar c)
{
    return c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\'');
}

QString trimEdges(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isEdge(text.at(first)))
        ++first;
    // Stopping at `first` makes text of nothing but edge characters come out empty, never with a
    // negative length.
    while (last > first && isEdge(text.at(last - 1)))
        --last;
    return text.mid(first, last - first);
}

// Lower-cased text beginning "http://", "https://" or "www.".
bool hasWebPrefix(const QString& lower)
{
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
           lower.startsWith(QLatin1String("www."));
}

// The run of commas and semicolons that glues a link to what stands before it.
const QRegularExpression& joinPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[,;]+(?=(?:https?://|www\\.))"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Drops ",field" endings that hold nothing a link could continue with.
QString cutTrailingFields(QString token)
{
    for (;;) {
        const qsizetype cut = std::max(token.lastIndexOf(QLatin1Char(',')), token.lastIndexOf(QLatin1Char(';')));
        if (cut < 0)
            return token;
        const QString tail = token.mid(cut);
        for (const char c : {'/', '.', '=', '&', '%'}) {
            if (tail.contains(QLatin1Char(c)))
                return token;
        }
        token.truncate(cut);
    }
}

// One HTTP client per thread, made on first use; no cookies are kept or sent.
os::HttpClient& sharedClient()
{
    // QPointer turns null when the client is destroyed, so a later call on the same thread makes a
    // new one instead of using a dangling pointer.
    thread_local QPointer<os::HttpClient> client;
    if (!client) {
        client = new os::HttpClient;
        // The client needs an owner that ends with its thread: the application object on the main
        // thread, the thread's finished signal on others.
        QThread* thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
            client->setParent(QCoreApplication::instance());
        else
            QObject::connect(thread, &QThread::finished, client.data(), &QObject::deleteLater);
    }
    return *client;
}

os::HttpRequest probeRequest(const QUrl& url, double timeoutSeconds, os::HttpRequest::Method method)
{
    os::HttpRequest request;
    request.url = url;
    request.method = method;
    request.transferTimeoutMs = int(timeoutSeconds * 1000);
    return request;
}

// The statuses that carry a new address to follow; others in the 3xx range, such as 304, count as
// final answers.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A parameter value of a header: a quoted string (with its escapes) or a token.
QByteArray parameterValue(const QByteArray& value, qsizetype& i)
{
    while (i < value.size() && (value.at(i) == ' ' || value.at(i) == '\t'))
        ++i;
    QByteArray out;
    if (i < value.size() && value.at(i) == '"') {
        ++i;
        // A ';' inside quotes belongs to the value, and a backslash makes the next byte literal,
        // so "a\"b;c" gives a"b;c. On return `i` is past the closing quote, or past the end of the
        // data when the quote was never closed.
        while (i < value.size() && value.at(i) != '"') {
            if (value.at(i) == '\\' && i + 1 < value.size())
                ++i;
            out.append(value.at(i++));
        }
        ++i; // closing quote
        return out;
    }
    // An unquoted value stops at the ';' without consuming it, because the caller looks for the
    // next parameter from there.
    while (i < value.size() && value.at(i) != ';')
        out.append(value.at(i++));
    return out.trimmed();
}

// RFC 5987: charset'language'percent-encoded.
std::optional<QString> extendedValue(const QByteArray& value)
{
    // Exactly three parts are required and the language is ignored: UTF-8''na%C3%AFve.txt gives
    // "naïve.txt". Another charset or broken UTF-8 gives nothing, which lets the caller fall back
    // to the plain name.
    const QList<QByteArray> parts = value.split('\'');
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray charset = parts.at(0).trimmed().toLower();
    const QByteArray bytes = QByteArray::fromPercentEncoding(parts.at(2));
    if (charset == "utf-8") {
        QStringDecoder decoder(QStringConverter::Utf8);
        const QString text = decoder(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    if (charset == "iso-8859-1")
        return QString::fromLatin1(bytes);
    return std::nullopt;
}

// Servers send raw UTF-8 or Latin-1 in the plain form.
QString decodedPlain(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(bytes);
    // Every byte sequence is valid Latin-1, so UTF-8 has to be tried first and this fallback
    // cannot fail.
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

bool isWebLink(const QString& text)
{
    // The tolerant parser would quietly encode spaces: text with whitespace is no link.
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
        return false;
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QStringList extractLinks(const QString& text, bool csv)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty() && std::none_of(trimmed.cbegin(), trimmed.cend(), isSeparator) &&
        !joinPattern().match(trimmed).hasMatch() && !trimmed.endsWith(QLatin1Char(',')) &&
        !trimmed.endsWith(QLatin1Char(';')) && isWebLink(trimmed))
        return {trimmed};

    QStringList result;
    QSet<QString> seen;
    QString component;
    auto take = [&](const QString& part) {
        if (part.isEmpty())
            return;
        QString joined = part;
        // A component holds no whitespace, since whitespace ended it, so a line break is free to
        // serve as the split mark.
        joined.replace(joinPattern(), QStringLiteral("\n"));
        const QStringList pieces = joined.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            return;
        const bool cut = csv || !hasWebPrefix(trimEdges(pieces.first()).toLower());
        for (const QString& piece : pieces) {
            QString token = trimEdges(piece);
            if (!hasWebPrefix(token.toLower()))
                continue;
            if (cut)
                token = cutTrailingFields(token);
            if (token.toLower().startsWith(QLatin1String("www.")))
                token.prepend(QStringLiteral("https://"));
            if (!isWebLink(token) || seen.contains(token))
                continue;
            seen.insert(token);
            result.append(token);
        }
    };
    for (const QChar c : text) {
        if (isSeparator(c)) {
            take(component);
            component.clear();
        } else {
            component.append(c);
        }
    }
    // The last component has no separator after it and would be lost without this call.
    take(component);
    return result;
}

// True means the response is taken as a file. An attachment disposition decides alone, whatever
// the type; otherwise a missing or empty content type means no file.
bool classify(const std::optional<QByteArray>& contentType, const std::optional<QByteArray>& disposition)
{
    if (disposition && disposition->toLower().contains("attachment"))
        return true;
    QByteArray mediaType;
    for (const QByteArray& piece : contentType.value_or(QByteArray()).split(';')) {
        if (!piece.isEmpty()) {
            mediaType = piece;
            break;
        }
    }
    // Whitespace, not line breaks.
    qsizetype first = 0;
    qsizetype last = mediaType.size();
    while (first < last && (mediaType.at(first) == ' ' || mediaType.at(first) == '\t'))
        ++first;
    while (last > first && (mediaType.at(last - 1) == ' ' || mediaType.at(last - 1) == '\t'))
        --last;
    mediaType = mediaType.mid(first, last - first).toLower();
    if (mediaType.isEmpty())
        return false;
    // These are matched as substrings, so "application/vnd.apple.mpegurl" and
    // "application/ld+json" are caught as well as the plain types. "video/mp4; codecs=x" is
    // reduced to "video/mp4" above and passes.
    for (const char* notFile : {"html", "mpegurl", "xml", "json", "rss"}) {
        if (mediaType.contains(notFile))
            return false;
    }
    return true;
}

std::optional<QString> dispositionFilename(const QByteArray& value)
{
    std::optional<QString> plain;
    std::optional<QString> extended;
    // Starting at the first ';' skips the disposition type itself, as in "attachment;
    // filename=a.zip".
    qsizetype i = value.indexOf(';');
    while (i >= 0 && i < value.size()) {
        ++i; // past ';'
        const qsizetype eq = value.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray name = value.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        const QByteArray parameter = parameterValue(value, i);
        if (name == "filename*")
            extended = extendedValue(parameter);
        else if (name == "filename")
            plain = decodedPlain(parameter);
        // The search resumes after the value just read, so a ';' inside a quoted name is not taken
        // for the start of a parameter.
        i = value.indexOf(';', i);
    }
    // Both forms are collected before choosing, so `filename*` wins in whichever order the server
    // sent them.
    const std::optional<QString> chosen = extended ? extended : plain;
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<Result> result(const os::HttpReply& reply)
{
    const auto status = reply.status();
    if (!status || *status < 200 || *status > 299)
        return std::nullopt;
    auto header = [&reply](const QByteArray& name) { return reply.header(name); };
    const auto disposition = header("Content-Disposition");
    if (!classify(header("Content-Type"), disposition))
        return Result{false, std::nullopt};
    std::optional<QString> name = disposition ? dispositionFilename(*disposition) : std::nullopt;
    // Without a name in the header, the last part of the reply's URL path is used.
    if (!name)
        name = DownloadRouting::lastPathComponent(reply.url());
    if (name->isEmpty())
        return Result{true, std::nullopt};
    // The server's name is only a suggestion: it never leaves the download folder.
    return Result{true, DownloadRouting::safeFilename(*name)};
}

void probe(const QUrl& url, double timeoutSeconds, QObject* context, std::function<void(std::optional<Result>)> done)
{
    struct Probe {
        QPointer<QObject> context;
        // Tells a caller that gave no context, and is still to be answered, from one whose context
        // has since been destroyed; the QPointer is null in both cases.
        bool hasContext = false;
        std::function<void(std::optional<Result>)> done;
        void finish(std::optional<Result> r)
        {
            if (hasContext && !context)
                return;
            // `done` is emptied before it runs, so a second finish() does nothing and the callback
            // cannot be called twice.
            if (done)
                std::exchange(done, nullptr)(std::move(r));
        }
    };
    auto state = std::make_shared<Probe>(Probe{context, context != nullptr, std::move(done)});
    os::HttpClient& client = sharedClient();

    os::HttpReply* head = client.send(probeRequest(url, timeoutSeconds, os::HttpRequest::Method::head));
    QObject::connect(head, &os::HttpReply::finished, head, [state, head, url, timeoutSeconds, &client] {
        head->deleteLater();
        // With the context gone nobody wants the answer, so the GET is not sent either.
        if (state->hasContext && !state->context)
            return;
        if (!head->status()) { // nothing came back: a transport error or the timeout
            state->finish(std::nullopt);
            return;
        }
        if (auto r = result(*head)) {
            state->finish(r);
            return;
        }
        // HEAD refused or not 2xx: a GET, dropped as soon as its headers are in.
        os::HttpReply* get = client.send(probeRequest(url, timeoutSeconds, os::HttpRequest::Method::get));
        // Connected to both signals below, because the headers may arrive well before the end, or
        // the request may end without a usable answer. Whichever gives a final answer first
        // settles the probe.
        auto answer = [state, get] {
            const auto status = get->status();
            // A redirect status on a finished reply will not be followed further, so it goes on to
            // result() and gives no answer.
            if (status && isRedirect(*status) && !get->isFinished())
                return; // the client follows it; the final answer comes later
            state->finish(status ? result(*get) : std::nullopt);
            // The body is never read: deleting the reply stops the request.
            get->disconnect();
            get->deleteLater();
        };
        QObject::connect(get, &os::HttpReply::metaDataChanged, get, answer);
        QObject::connect(get, &os::HttpReply::finished, get, answer);
    });
}

} // namespace LinkProbe
