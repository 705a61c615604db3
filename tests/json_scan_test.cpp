// The documents' JSON scanner: what it reads, as calls and values, and what it refuses.
#include "installer/documents/documents.h"
#include "installer/documents/internal/json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

struct Recorder {
    std::vector<std::string> events;
    bool null() { return add("null"); }
    bool boolean(bool value) { return add(value ? "true" : "false"); }
    bool number_integer(Json::number_integer_t value) { return add("int " + std::to_string(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add("uint " + std::to_string(value)); }
    bool number_float(Json::number_float_t value, const std::string& text)
    {
        return add("float " + text + " " + std::to_string(value));
    }
    bool string(std::string& value) { return add("string " + value); }
    bool start_object(std::size_t) { return add("{"); }
    bool key(std::string& name) { return add("key " + name); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t) { return add("["); }
    bool end_array() { return add("]"); }
    bool binary(Json::binary_t&) { return add("binary"); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }
    bool add(std::string event)
    {
        events.push_back(std::move(event));
        return true;
    }
};

struct ScanCase {
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string text;
    std::vector<std::string> events;  // empty: refused
};

class JsonScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(JsonScan, ReadsOrRefusesAsTheGeneralParserDoes)
{
    Recorder ours;
    const bool accepted = json_scan::parse(GetParam().text, ours);
    if (GetParam().events.empty()) {
        EXPECT_FALSE(accepted);
        return;
    }
    ASSERT_TRUE(accepted);
    EXPECT_EQ(ours.events, GetParam().events);
}

using Events = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonScan,
    ::testing::Values(
        ScanCase{"object", R"( {"a": {"b": [1, "x"]}, "c": null} )",
                 Events{"{", "key a", "{", "key b", "[", "uint 1", "string x", "]", "}", "key c", "null", "}"}},
        ScanCase{"empty_containers", R"({"o":{},"l":[]})", Events{"{", "key o", "{", "}", "key l", "[", "]", "}"}},
        ScanCase{"scalars_at_the_top", "true", Events{"true"}},
        ScanCase{"number_kinds", "[0,-0,-5,18446744073709551615,18446744073709551616,-9223372036854775809,1.5,2e3]",
                 Events{"[", "uint 0", "int 0", "int -5", "uint 18446744073709551615",
                        "float 18446744073709551616 18446744073709551616.000000",
                        "float -9223372036854775809 -9223372036854775808.000000", "float 1.5 1.500000",
                        "float 2e3 2000.000000", "]"}},
        ScanCase{"escapes_and_surrogates", R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00"])",
                 Events{"[", "string \"\\/\b\f\n\r\t", "string \xc3\xa9\xf0\x9f\x98\x80", "]"}},
        ScanCase{"an_escaped_nul_is_text", R"(["a\u0000b"])", Events{"[", std::string("string a\0b", 10), "]"}},
        ScanCase{"byte_order_mark", "\xef\xbb\xbf[]", Events{"[", "]"}},
        ScanCase{"broken_byte_order_mark", "\xef\xbb[]", {}},
        ScanCase{"empty", "", {}},
        ScanCase{"only_space", "  ", {}},
        ScanCase{"trailing_comma_in_array", "[1,]", {}},
        ScanCase{"trailing_comma_in_object", R"({"a":1,})", {}},
        ScanCase{"missing_colon", R"({"a" 1})", {}},
        ScanCase{"leading_zero", "[01]", {}},
        ScanCase{"bare_minus", "[-]", {}},
        ScanCase{"fraction_without_digits", "[1.]", {}},
        ScanCase{"exponent_without_digits", "[1e+]", {}},
        ScanCase{"overflowing_float", "[1e999]", {}},
        ScanCase{"second_value", "[] []", {}},
        ScanCase{"nul_after_the_value", std::string("{}\0", 3), {}},
        ScanCase{"raw_control_character_in_string", "[\"a\tb\"]", {}},
        ScanCase{"lone_low_surrogate", R"(["\udc00"])", {}},
        ScanCase{"high_surrogate_without_low", R"(["\ud800x"])", {}},
        ScanCase{"high_surrogate_then_high", R"(["\ud800\ud800"])", {}},
        ScanCase{"bad_escape", R"(["\x41"])", {}},
        ScanCase{"overlong_utf8", "[\"\xc0\xaf\"]", {}},
        ScanCase{"utf8_surrogate", "[\"\xed\xa0\x80\"]", {}},
        ScanCase{"utf8_past_u10ffff", "[\"\xf4\x90\x80\x80\"]", {}},
        ScanCase{"truncated_utf8", "[\"\xe2\x82\"]", {}},
        ScanCase{"unterminated_string", "[\"abc", {}},
        ScanCase{"unclosed_object", R"({"a":1)", {}},
        ScanCase{"misspelt_literal", "[tru]", {}},
        ScanCase{"mismatched_close", R"({"a":1])", {}}),
    [](const auto& info) { return info.param.name; });

// The same texts through the general parser: the cases above are its behaviour, not a guess.
TEST_P(JsonScan, TheGeneralParserAgrees)
{
    Recorder reference;
    bool accepted = false;
    try {
        accepted = Json::sax_parse(GetParam().text.begin(), GetParam().text.end(), &reference);
    } catch (const std::exception&) {
        accepted = false;
    }
    if (GetParam().name == "nul_after_the_value") {
        // The general parser stops at a NUL as at the input's end; the scanner refuses it.
        EXPECT_TRUE(accepted);
        return;
    }
    if (GetParam().events.empty()) {
        EXPECT_FALSE(accepted);
        return;
    }
    ASSERT_TRUE(accepted);
    EXPECT_EQ(reference.events, GetParam().events);
}

}  // namespace
}  // namespace velmora
