#include "installer/base/log.h"

#include "installer/base/build_config.h"
#include "installer/base/printable_text.h"
#include "installer/base/url_credentials.h"

#include <atomic>
#include <cstdio>

namespace velmora {

namespace {

// The detour of the calling thread, when one lives: it belongs to the LogDetour that set it.
thread_local std::function<void(std::string)>* detour = nullptr;

// Process-wide, unlike the detour: lines come from every thread of the run. Each belongs to
// the LogCopy or LogConsole that set it, which start-up makes before any other thread runs
// and lets go after they have ended.
std::atomic<std::FILE*> log_copy{nullptr};
std::atomic<const std::function<void(std::string_view)>*> console_writer{nullptr};

// One write per line and stream, so that lines written from several threads never mix. A
// closed or full stream must never stop the installer, so errors are ignored. Nothing is
// flushed here: the installer flushes once a frame (LogFlusher); elsewhere the C library does,
// at each line on a terminal.
void write_line(std::FILE* stream, std::string_view prefix, std::string_view line)
{
    std::string whole;
    whole.reserve(prefix.size() + line.size() + 1);
    whole.append(prefix);
    whole.append(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stream);
}

// A finished line, past any detour: to the log file and to standard output.
void emit(std::string_view line)
{
    if (std::FILE* file = log_copy.load(std::memory_order_acquire))
        write_line(file, log_time_text(std::chrono::system_clock::now()) + ' ', line);
    if constexpr (!build::debug)
        return;
    if (const auto* write = console_writer.load(std::memory_order_acquire))
        (*write)(line);
    else
        write_line(stdout, {}, line);
}

}  // namespace

LogCopy::LogCopy(std::FILE* file) : previous_(log_copy.exchange(file, std::memory_order_acq_rel)) {}

LogCopy::~LogCopy()
{
    log_copy.store(previous_, std::memory_order_release);
}

LogConsole::LogConsole(std::function<void(std::string_view line)> write)
    : write_(std::move(write)), previous_(console_writer.exchange(&write_, std::memory_order_acq_rel))
{
}

LogConsole::~LogConsole()
{
    console_writer.store(previous_, std::memory_order_release);
}

std::string log_time_text(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto milliseconds_since = floor<milliseconds>(time);
    const auto day = floor<days>(milliseconds_since);
    const year_month_day date{day};
    const hh_mm_ss clock{milliseconds_since - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

LogDetour::LogDetour(std::function<void(std::string line)> keep) : keep_(std::move(keep)), previous_(detour)
{
    detour = &keep_;
}

LogDetour::~LogDetour()
{
    detour = previous_;
}

void write_log_line(std::string_view line)
{
    // A line let out by an inner detour goes on to the one around it.
    if (detour != nullptr) {
        (*detour)(std::string(line));
        return;
    }
    emit(line);
}

void debug_print(std::string_view message)
{
    if (!build::debug && log_copy.load(std::memory_order_acquire) == nullptr)
        return;
    std::string line = "[DEBUG] " + printable_text(mask_url_credentials(message));
    if (detour != nullptr) {
        (*detour)(std::move(line));
        return;
    }
    emit(line);
}

std::string render(const std::filesystem::path& path)
{
    std::filesystem::path native = path;
    native.make_preferred();
    auto utf8 = native.u8string();
    return std::string(utf8.begin(), utf8.end());
}

namespace {

void append_quoted(std::string& out, const std::string& item)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('\'');
    for (unsigned char c : item) {
        switch (c) {
        case '\\': out.append("\\\\"); break;
        case '\'': out.append("\\'"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out.append("\\x");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xf]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('\'');
}

}  // namespace

std::string render(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.append(", ");
        append_quoted(out, items[i]);
    }
    out.push_back(']');
    return out;
}

std::string render(const std::optional<std::string>& text)
{
    return text ? *text : "None";
}

}  // namespace velmora
