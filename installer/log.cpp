#include "installer/log.h"

#include "installer/build_config.h"
#include "installer/printable_text.h"

#include <cstdio>

namespace velmora {

void debug_print(std::string_view message)
{
    if constexpr (!build::debug)
        return;
    std::string line = "[DEBUG] " + printable_text(message);
    line.push_back('\n');
    // One write, so that lines written from several threads never mix. A closed or full
    // standard output must never stop the installer, so errors are ignored. The line is not
    // flushed here: the installer flushes once a frame (LogFlusher); elsewhere standard output
    // is flushed as the C library does, at each line on a terminal.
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
