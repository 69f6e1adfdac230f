// Double-quoted rendering of a text for messages: printable characters of any script stay
// as they are; quotes, backslashes, control bytes, invalid UTF-8 and other non-printable
// code points become backslash escapes. And the same escapes without quotes for the
// characters that must never reach a terminal raw, the rest of the text as it is.
#pragma once

#include <string>
#include <string_view>

namespace otk {

/// `s` in double quotes with escapes (\" \\ \a \b \f \n \r \t \v, \xHH, \uHHHH, \UHHHHHHHH).
[[nodiscard]] std::string quote(std::string_view s);

/// Whether `cp` is a C0 or C1 control character (U+0000-U+001F, U+007F-U+009F): on a
/// terminal these start escape sequences (screen changes, links, the clipboard).
[[nodiscard]] bool is_control(char32_t cp);
/// Whether `cp` is a bidi embedding, override or isolate character (U+202A-U+202E,
/// U+2066-U+2069): on a terminal these reorder the text shown around them.
[[nodiscard]] bool is_bidi_control(char32_t cp);

/// `s` for a terminal: every control character (`is_control`), bidi control
/// (`is_bidi_control`) and byte that is not UTF-8 written as `quote` writes it (\x1b, \n,
/// \u009b, \u202e, \xff), every other character unchanged, no quotes around.
[[nodiscard]] std::string visible(std::string_view s);

/// `s` with only its control characters and bytes that are not UTF-8 escaped as by `visible`:
/// for text that goes to a file or a pipe, where bidi controls are left as they are.
[[nodiscard]] std::string escape_controls(std::string_view s);

}  // namespace otk
