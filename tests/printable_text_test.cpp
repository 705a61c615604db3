#include "installer/app/json_lines.h"
#include "installer/base/printable_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include <string>

namespace velmora {
namespace {

struct PrintableCase {
    friend void PrintTo(const PrintableCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string text;
    std::string printed;
};

class PrintableText : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableText, EscapesWhatCouldDriveATerminal)
{
    EXPECT_EQ(printable_text(GetParam().text), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableText,
    ::testing::Values(
        PrintableCase{"empty", "", ""},
        PrintableCase{"plain", "assets/icons/launcher.png", "assets/icons/launcher.png"},
        PrintableCase{"cyrillic", "manuals/Руководство.txt", "manuals/Руководство.txt"},
        PrintableCase{"four_byte_and_cjk", "\xf0\x9f\x99\x82 \xe6\x96\x87", "\xf0\x9f\x99\x82 \xe6\x96\x87"},
        PrintableCase{"backslash_stays", R"(C:\Users\player)", R"(C:\Users\player)"},
        PrintableCase{"title_sequence", "a\x1b]0;title\x07" "b", "a\\x1b]0;title\\x07b"},
        PrintableCase{"clear_screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        PrintableCase{"line_breaks_and_tab", "one\ntwo\rthree\tfour", "one\\ntwo\\rthree\\tfour"},
        PrintableCase{"nul_and_bell", std::string("a\0b\x07", 4), "a\\x00b\\x07"},
        PrintableCase{"unit_separator_and_del", "\x1f\x7f", "\\x1f\\x7f"},
        PrintableCase{"c1_csi_as_utf8", "\xc2\x9b" "31m", "\\u009b31m"},
        PrintableCase{"c1_bounds_as_utf8", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
        PrintableCase{"c1_csi_raw_byte", "\x9b" "31m", "\\x9b31m"},
        PrintableCase{"latin1_byte", "caf\xe9", "caf\\xe9"},
        PrintableCase{"truncated_sequence", "\xd0\xa0\xd0", "\xd0\xa0\\xd0"},
        PrintableCase{"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
        PrintableCase{"overlong_three_bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        PrintableCase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        PrintableCase{"past_unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        PrintableCase{"broken_sequence_then_escape", "\xe2\x82\x1b", "\\xe2\\x82\\x1b"},
        // U+202E turns "invoice<RLO>fdp.exe" into "invoiceexe.pdf" on the screen.
        PrintableCase{"right_to_left_override", "invoice\u202efdp.exe", "invoice\\u202efdp.exe"},
        PrintableCase{"embeddings_and_overrides", "\u202a\u202b\u202c\u202d\u202e",
                      "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        PrintableCase{"isolates", "\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
        PrintableCase{"marks", "a\u200eb\u200fc\u061cd", "a\\u200eb\\u200fc\\u061cd"},
        PrintableCase{"neighbours_stay", "\u061b\u061d\u200d\u2010\u2029\u202f\u2065\u206a",
                      "\u061b\u061d\u200d\u2010\u2029\u202f\u2065\u206a"},
        PrintableCase{"arabic_and_hebrew_letters_stay", "\u0645\u0644\u0641 \u05e7\u05d5\u05d1\u05e5",
                      "\u0645\u0644\u0641 \u05e7\u05d5\u05d1\u05e5"}),
    [](const auto& info) { return std::string(info.param.name); });

struct JsonTextCase {
    friend void PrintTo(const JsonTextCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string value;    ///< a string a JSON writer puts in a line
    std::string written;  ///< the line's string as it must stand there
};

class JsonText : public ::testing::TestWithParam<JsonTextCase> {};

// Each character the plain log escapes is escaped in JSON text too, as JSON's own escape of
// the same character: the line cannot reorder a terminal, and reads back as the same string.
TEST_P(JsonText, EscapesFormatCharactersAndDecodesToTheSameString)
{
    const JsonTextCase& c = GetParam();
    const std::string line = json_with_format_characters_escaped(nlohmann::json{{"key", c.value}}.dump());
    EXPECT_EQ(line, "{\"key\":\"" + c.written + "\"}");
    EXPECT_EQ(nlohmann::json::parse(line).at("key").get<std::string>(), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    ::testing::Values(
        JsonTextCase{"plain", "launcher.jar", "launcher.jar"},
        JsonTextCase{"letters_of_every_script_stay", "Руководство \u0645\u0644\u0641 \u6587 \xf0\x9f\x99\x82",
                     "Руководство \u0645\u0644\u0641 \u6587 \xf0\x9f\x99\x82"},
        JsonTextCase{"right_to_left_override", "bidi\u202eexe.txt", "bidi\\u202eexe.txt"},
        JsonTextCase{"embeddings_isolates_and_marks", "\u202a\u202d\u2066\u2069\u200e\u200f\u061c",
                     "\\u202a\\u202d\\u2066\\u2069\\u200e\\u200f\\u061c"},
        JsonTextCase{"c1_control", "a\xc2\x9b" "31m", "a\\u009b31m"},
        JsonTextCase{"c0_controls_as_the_writer_escapes_them", "a\x1b\n", "a\\u001b\\n"},
        JsonTextCase{"del", "a\x7f" "b", "a\\u007fb"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonLinesOutput, AServerKeyWithAnOverrideArrivesEscaped)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    JsonLines(out).event(Checking{2, "bidi\u202eexe.txt"});
    std::string line(256, '\0');
    std::rewind(out);
    line.resize(std::fread(line.data(), 1, line.size(), out));
    std::fclose(out);
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << "the override itself stands in the line";
    EXPECT_NE(line.find(R"("key":"bidi\u202eexe.txt")"), std::string::npos) << line;
    EXPECT_EQ(nlohmann::json::parse(line).at("key").get<std::string>(), "bidi\u202eexe.txt");
}

}  // namespace
}  // namespace velmora
