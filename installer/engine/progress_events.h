#pragma once

#include <functional>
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

}  // namespace velmora
