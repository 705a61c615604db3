#include "installer/app/json_lines.h"

#include "installer/base/log.h"
#include "installer/base/printable_text.h"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

void write(std::FILE* out, const nlohmann::json& object)
{
    // Keys and names come from the server and need not be UTF-8: what is not becomes U+FFFD
    // rather than a line that no reader can parse.
    // And the characters that would reorder a terminal's line are written as escapes, as the
    // plain log writes them.
    std::string line = json_with_format_characters_escaped(
        object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace

JsonLines::JsonLines(std::FILE* out) : out_(out) {}

void JsonLines::event(const ProgressEvent& event)
{
    nlohmann::json object;
    std::visit(Overloaded{
                   [&](const TotalFiles& e) { object = {{"event", "total_files"}, {"count", e.count}}; },
                   [&](const Checking& e) {
                       object = {{"event", "checking"}, {"position", e.position}, {"key", e.key}};
                   },
                   [&](const TotalDownloads& e) { object = {{"event", "total_downloads"}, {"count", e.count}}; },
                   [&](const Downloading& e) {
                       position_ = e.position;
                       key_ = e.key;
                       started_.reset();
                       last_sent_.reset();
                       object = {{"event", "downloading"}, {"position", e.position}, {"key", e.key}};
                   },
                   [&](const Complete& e) { object = {{"event", "complete"}, {"message", e.message}}; },
                   [&](const Error& e) { object = {{"event", "error"}, {"message", e.message}}; },
               },
               event);
    write(out_, object);
}

void JsonLines::transfer(const TransferState& state)
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!started_ || state.retry_in || state.received < received_at_start_) {
        // The speed counts from the first bytes seen, not from kept bytes or a wait.
        started_ = now;
        received_at_start_ = state.received;
    }
    const bool whole = state.total && state.received >= *state.total;
    if (last_sent_ && now - *last_sent_ < milliseconds(250) && !whole)
        return;
    last_sent_ = now;
    nlohmann::json object = {{"event", "transfer"}, {"position", position_}, {"key", key_},
                             {"received", state.received}, {"total", nullptr}, {"bytes_per_second", nullptr},
                             {"seconds_left", nullptr}, {"retry_in_ms", nullptr}};
    if (state.total)
        object["total"] = *state.total;
    if (state.retry_in)
        object["retry_in_ms"] = state.retry_in->count();
    const double seconds = duration<double>(now - *started_).count();
    if (!state.retry_in && seconds >= 0.2 && state.received > received_at_start_) {
        const double speed = static_cast<double>(state.received - received_at_start_) / seconds;
        object["bytes_per_second"] = static_cast<std::uint64_t>(speed);
        if (state.total && *state.total >= state.received)
            object["seconds_left"] = static_cast<std::uint64_t>(static_cast<double>(*state.total - state.received) / speed + 0.5);
    }
    write(out_, object);
}

void JsonLines::log_line(std::string_view line)
{
    constexpr std::string_view prefix = "[DEBUG] ";
    if (line.starts_with(prefix))
        line.remove_prefix(prefix.size());
    write(out_, {{"event", "log"}, {"message", std::string(line)}});
}

void JsonLines::result(const Outcome& outcome, const std::optional<std::filesystem::path>& log_file)
{
    nlohmann::json object = {{"event", "result"}, {"exit_status", outcome.status}, {"outcome", outcome.word},
                             {"log_file", nullptr}};
    if (log_file)
        object["log_file"] = render(*log_file);
    write(out_, object);
}

}  // namespace velmora
