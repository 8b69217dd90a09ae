#pragma once

#include <nlohmann/json.hpp>

namespace orv {
// Records keep their keys in the order they were inserted, so results come out
// in the documented key order.
using Json = nlohmann::ordered_json;
}  // namespace orv
