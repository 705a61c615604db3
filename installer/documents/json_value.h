#pragma once

#include <nlohmann/json.hpp>

namespace velmora {

/// JSON whose objects keep their members in document order: the values that the installer
/// reads out of a document, and documents that a program or a test builds in memory.
using Json = nlohmann::ordered_json;

}  // namespace velmora
