// The document reader's own JSON scanner against nlohmann's SAX parser on the same bytes:
// both must accept and refuse the same texts and report the same values in the same order.
// One difference is meant: nlohmann takes a NUL byte for the end of its input and accepts
// what stands before it; the scanner refuses a NUL outside a string, so for a text holding a
// NUL only "what the scanner accepts, nlohmann accepts the same way" is required.
#include "installer/documents/documents.h"
#include "installer/documents/internal/json_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using velmora::Json;

// Every call as a line, so two parsers' readings compare as texts.
struct Recorder {
    std::vector<std::string> events;
    bool null() { return add("null"); }
    bool boolean(bool value) { return add(value ? "true" : "false"); }
    bool number_integer(Json::number_integer_t value) { return add("int " + std::to_string(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add("uint " + std::to_string(value)); }
    bool number_float(Json::number_float_t value, const std::string&)
    {
        char text[64];
        std::snprintf(text, sizeof text, "float %a", value);
        return add(text);
    }
    bool string(std::string& value) { return add("string " + value); }
    bool binary(Json::binary_t&) { return add("binary"); }
    bool start_object(std::size_t) { return add("{"); }
    bool key(std::string& name) { return add("key " + name); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t) { return add("["); }
    bool end_array() { return add("]"); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    bool add(std::string event)
    {
        events.push_back(std::move(event));
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Recorder ours;
    const bool our_result = velmora::json_scan::parse(text, ours);
    Recorder reference;
    bool reference_result = false;
    try {
        reference_result = Json::sax_parse(text.begin(), text.end(), &reference);
    } catch (const std::exception&) {
        reference_result = false;
    }
    const bool holds_nul = std::memchr(text.data(), '\0', text.size()) != nullptr;
    if (holds_nul) {
        if (our_result && (!reference_result || ours.events != reference.events))
            std::abort();
        return 0;
    }
    if (our_result != reference_result)
        std::abort();
    if (our_result && ours.events != reference.events)
        std::abort();
    return 0;
}
