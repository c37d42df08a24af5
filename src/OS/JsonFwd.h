#pragma once
// The record type by name only, for headers that declare readers and writers:
// the whole JSON library costs every file that includes it over a second.
#include <nlohmann/json_fwd.hpp>

namespace os::json {

using Json = nlohmann::ordered_json;

} // namespace os::json
