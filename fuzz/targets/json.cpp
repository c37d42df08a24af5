// The JSON codec every record goes through, and the settings file read
// through it into typed values.
#include "FuzzSupport.h"
#include "OS/JsonCodec.h"

// The settings file's value mapping is private to the store.
#include "OS/UserDefaults.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto json = os::json::parse(fuzz::bytes(data, size));
    if (!json)
        return 0;
    // What is written reads back as the same value, in every form.
    for (const os::json::DumpOptions options : {os::json::DumpOptions{}, os::json::DumpOptions{true, true, false}}) {
        const auto again = os::json::parse(os::json::dumpBytes(*json, options));
        FUZZ_CHECK(again.has_value());
        if (!options.sortedKeys)
            FUZZ_CHECK(os::json::dump(*again) == os::json::dump(*json));
    }
    os::json::toDate(*json);
    os::json::toUuid(*json);
    os::json::integerIn<int>(*json);
    if (json->is_object()) {
        // A settings file: values become settings and are written back.
        const std::optional<QVariant> values = os::fromJson(*json);
        FUZZ_CHECK(values.has_value());
        const std::optional<QVariant> again = os::fromJson(os::toJson(*values));
        FUZZ_CHECK(again.has_value());
    }
    return 0;
}
