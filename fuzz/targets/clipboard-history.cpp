// The clipboard history file.
#include "Clipboard/ClipboardHistoryStore.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto items = ClipboardHistoryStore::decode(fuzz::bytes(data, size));
    if (!items)
        return 0;
    // Written and read back, the history keeps its texts, order and pins.
    const auto again = ClipboardHistoryStore::decode(ClipboardHistoryStore::encode(*items));
    FUZZ_CHECK(again && again->size() == items->size());
    for (qsizetype i = 0; i < items->size(); ++i) {
        FUZZ_CHECK(again->at(i).id == items->at(i).id);
        FUZZ_CHECK(again->at(i).text == items->at(i).text);
        FUZZ_CHECK(again->at(i).pinned == items->at(i).pinned);
    }
    ClipboardHistoryStore::filteredItems(*items, QStringLiteral("a"));
    return 0;
}
