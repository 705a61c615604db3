#include "installer/base/log.h"

#include "installer/base/build_config.h"
#include "installer/base/printable_text.h"

#include <cstdio>

namespace velmora {

namespace {

// The detour of the calling thread, when one lives: it belongs to the LogDetour that set it.
thread_local std::function<void(std::string)>* detour = nullptr;

}  // namespace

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
    // One write, so that lines written from several threads never mix. A closed or full
    // standard output must never stop the installer, so errors are ignored. The line is not
    // flushed here: the installer flushes once a frame (LogFlusher); elsewhere standard output
    // is flushed as the C library does, at each line on a terminal.
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stdout);
}

void debug_print(std::string_view message)
{
    if constexpr (!build::debug)
        return;
    std::string line = "[DEBUG] " + printable_text(message);
    if (detour != nullptr) {
        (*detour)(std::move(line));
        return;
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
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
