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

}  // namespace velmora
