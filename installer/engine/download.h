#pragma once

#include "installer/files/install_folder.h"
#include "installer/engine/progress_events.h"
#include "installer/server/documents.h"
#include "installer/server/http_client.h"
#include "installer/state.h"

#include <string_view>

namespace velmora {

/// Downloads the entry `file` of `manifest` into the install folder under its "filename",
/// streamed to disk and put in place whole. Failures are logged and sent as `error`
/// events; the result says whether the file now stands in place.
/// `transfer_progress`, when given, is called as the body arrives.
bool download_from_manifest(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                            const Document& manifest, const ProgressCallback& progress_callback,
                            const std::function<void()>& transfer_progress = {});

/// The same with the key's entry already found in the manifest (none when it has no entry).
bool download_entry(const State& state, const InstallFolder& folder, HttpClient& client, std::string_view file,
                    const DocumentEntry& entry, const ProgressCallback& progress_callback,
                    const std::function<void()>& transfer_progress = {});

/// The same, opening the install folder at `state.download_path` for this one download.
bool download_from_manifest(const State& state, HttpClient& client, std::string_view file, const Document& manifest,
                            const ProgressCallback& progress_callback);

}  // namespace velmora
