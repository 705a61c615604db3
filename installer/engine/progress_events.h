#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace velmora {

/// The number of keys the run is about to check.
struct TotalFiles {
    int count = 0;
};
/// The key at `position` (from 1) has been checked.
struct Checking {
    int position = 0;
    std::string key;
};
/// The number of downloads the run is about to make.
struct TotalDownloads {
    int count = 0;
};
/// The download at `position` (from 1) is about to start.
struct Downloading {
    int position = 0;
    std::string key;
};
/// "All files up to date", or "Update completed" before unpacking and shortcuts follow.
struct Complete {
    std::string message;
};
/// A failure the user should see.
struct Error {
    std::string message;
};

using ProgressEvent = std::variant<TotalFiles, Checking, TotalDownloads, Downloading, Complete, Error>;

/// Builds a visitor from lambdas, one per event type.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

/// Receives the run's events synchronously; an empty function means no receiver.
using ProgressCallback = std::function<void(const ProgressEvent&)>;

/// How a download stands, for a window that shows it.
struct TransferState {
    std::uint64_t received = 0;                        ///< bytes of the file so far, kept ones included
    std::optional<std::uint64_t> total;                ///< the file's whole size, when the answer said it
    std::optional<std::chrono::milliseconds> retry_in; ///< while a retry is awaited: how long still
};

/// Told how a download stands as its body arrives and while a retry waits; it must not
/// handle input.
using TransferProgress = std::function<void(const TransferState&)>;

}  // namespace velmora
