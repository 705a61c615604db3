#pragma once

#include "installer/documents/document_source.h"
#include "installer/documents/documents.h"
#include "installer/engine/state.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace velmora {

/// Stands where no runtime answered: it equals no required version.
struct AbsentRuntime {};

/// The first line a runtime prints for "-version", or the absent-runtime marker.
using InstalledRuntime = std::variant<AbsentRuntime, std::string>;

/// The runtime version the server requires (the "version" of "java.json"), or no value.
std::optional<Json> valid_java(const ServerSettings& server);

/// The same, read from a run's document source.
std::optional<Json> valid_java(DocumentSource& documents);

/// Asks the runtime at `java_path` for its version line, within `limit`.
InstalledRuntime client_java(const std::filesystem::path& java_path,
                             std::chrono::milliseconds limit = std::chrono::seconds(5));

/// True only when the required version is a text equal to the installed version line.
bool runtime_matches(const std::optional<Json>& required, const InstalledRuntime& installed);

/// Asks the server, then the runtime of the install folder (always both), and says whether to fetch it.
bool runtime_needs_fetch(const State& state);

/// The same, with "java.json" read from a run's document source.
bool runtime_needs_fetch(const State& state, DocumentSource& documents);

}  // namespace velmora
