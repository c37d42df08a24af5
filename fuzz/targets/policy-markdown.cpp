// The line-based text the policy pages are written in.
#include "FuzzSupport.h"
#include "Settings/PolicyMarkdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    const QStringList lines = PolicyMarkdown::splitLines(text);
    const QList<PolicyMarkdown::Line> parsed = PolicyMarkdown::parse(text);
    // One shown line for each line of the text, and the lines are the text.
    FUZZ_CHECK(parsed.size() == lines.size());
    FUZZ_CHECK(lines.join(QLatin1Char('\n')) == text);
    return 0;
}
