#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora {

/// Closes a C stream when its owner goes.
struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

/// A C stream with one owner.
using OwnedStream = std::unique_ptr<std::FILE, StreamCloser>;

/// Creates `path` as a new file for writing that only the current user may read (a log
/// names the user's folders); fails, with the system's reason in `reason`, when a file of
/// that name exists already, so two runs never write into one file.
OwnedStream create_private_file(const std::filesystem::path& path, std::string& reason);

}  // namespace velmora
