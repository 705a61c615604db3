#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace velmora {

/// A failure as one room reports it to another: what went wrong, said for the log, and the
/// system's own error where one caused it. Inside a room, whatever reads best.
struct Failure {
    std::string message;
    std::error_code system{};  ///< none where the system did not cause it

    /// The message, followed by the system's description where there is one:
    /// "cannot enter /games/velmora: Permission denied"; where the system said all there is
    /// to say, its description alone.
    std::string text() const
    {
        if (!system)
            return message;
        return message.empty() ? system.message() : message + ": " + system.message();
    }

    /// The same failure said of `subject`, which goes before the message: a member's name
    /// before what its write met, "jdk/bin/java: No space left on device".
    Failure about(std::string_view subject) const
    {
        std::string said(subject);
        if (!message.empty())
            said += ": " + message;
        return Failure{std::move(said), system};
    }
};

/// A failure the system reported through errno, with `message` saying what was being done
/// (or nothing, where the name it is said of says enough).
inline Failure errno_failure(int code, std::string message = {})
{
    return Failure{std::move(message), std::error_code(code, std::generic_category())};
}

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
