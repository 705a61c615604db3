#pragma once

#include <string>
#include <string_view>

namespace velmora {

/// `text` made safe to write to a terminal: nothing in it can move the cursor, retitle the
/// window, clear the screen, start a new line or reorder the text around it. C0 controls and
/// DEL become "\n", "\r", "\t" or "\xNN"; C1 controls (U+0080–U+009F, which some terminals
/// obey as ESC sequences) become "\u0080"–"\u009f"; the bidirectional formatting characters
/// (the embeddings and overrides U+202A–U+202E, the isolates U+2066–U+2069 and the marks
/// U+200E, U+200F and U+061C) become "\u202e" and the like; a byte that is not part of valid
/// UTF-8 becomes "\xNN" (NN its value in lower-case hex). Everything else, Cyrillic, CJK,
/// Arabic or Hebrew file names included, stays as it is.
std::string printable_text(std::string_view text);

/// JSON text (valid UTF-8, as a JSON writer gives it) with DEL and each character that
/// printable_text writes as "\uNNNN" (the C1 controls and the bidirectional formatting characters) written
/// as the JSON escape of the same character, so a terminal or log viewer that shows the line
/// cannot be made to reorder it, and a reader still decodes the same string. Such characters
/// stand only inside JSON strings, where the escape means the character itself.
std::string json_with_format_characters_escaped(std::string_view json);

}  // namespace velmora
