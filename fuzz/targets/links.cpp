// Links in pasted or dropped text, and in imported files: web pages, plain
// text and .csv, in whatever encoding they come.
#include "Downloads/Activity/LinkSubmission.h"
#include "Downloads/LinkProbe.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [which, rest, length] = fuzz::choose(data, size, 3);
    const QString text = which == 0 ? fuzz::text(rest, length) : LinkSubmission::decodeText(fuzz::bytes(rest, length));
    const QStringList links = LinkProbe::extractLinks(text, which == 2);
    for (const QString& link : links) {
        // Every link is a web link, and listed once.
        FUZZ_CHECK(LinkProbe::isWebLink(link));
        FUZZ_CHECK(links.count(link) == 1);
    }
    return 0;
}
