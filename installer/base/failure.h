#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace velmora {

/// A failure as one room reports it to another: what went wrong, said for the log, and the
/// system's own error where one caused it. Inside a room, whatever reads best.
struct Failure {
    std::string message;
    std::error_code system;

    /// The message, followed by the system's description where there is one:
    /// "cannot enter /games/velmora: Permission denied".
    std::string text() const { return system ? message + ": " + system.message() : message; }
};

/// A value, or the failure that kept it from being made.
template <class T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    /// The value; only when ok().
    const T& operator*() const { return std::get<0>(state_); }
    T& operator*() { return std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }

    /// The failure; only when not ok().
    const Failure& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

}  // namespace velmora
