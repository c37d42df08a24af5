#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;
namespace os {
class HttpReply;
} // namespace os

// Splits entered text into links, and asks a server whether a link serves a file.
namespace LinkProbe {

struct Result {
    bool isFile = false;
    std::optional<QString> filename; // only when isFile; already one safe path component
    bool operator==(const Result&) const = default;
};

// The web links in `text`, in order of first appearance, each once. `csv`
// is true for text read from a .csv file: trailing fields are then cut.
QStringList extractLinks(const QString& text, bool csv = false);
// An http or https link with a host.
bool isWebLink(const QString& text);

// Sends HEAD (then, when HEAD gives no usable answer, a GET that is dropped
// once its headers arrive) and calls `done` on the calling thread with the
// answer, or none when neither request got a 2xx answer. Never blocks.
// `done` is not called when `context` is destroyed first.
void probe(const QUrl& url, double timeoutSeconds, QObject* context,
           std::function<void(std::optional<Result>)> done);

// What a response says; none unless it is an HTTP response with a 2xx status.
std::optional<Result> result(const os::HttpReply& reply);
bool classify(const std::optional<QByteArray>& contentType, const std::optional<QByteArray>& disposition);

// The file name a Content-Disposition value gives: `filename*` (RFC 5987,
// UTF-8 or ISO-8859-1) before `filename`; none when it names none.
std::optional<QString> dispositionFilename(const QByteArray& value);

} // namespace LinkProbe
