// UTF-8 decoding and the few Unicode properties the program needs: the White_Space set,
// general categories (through utf8proc) and simple one-to-one case mappings.
//
// Decoding follows one rule everywhere: a byte that does not begin a valid, shortest-form
// sequence (surrogates excluded) decodes as U+FFFD and counts as one code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace otk::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;       ///< the code point, or U+FFFD for an invalid byte
  std::size_t size;  ///< bytes consumed, at least 1
  bool valid;        ///< false when the byte did not start a valid sequence
};

/// Decodes the code point at the start of `s` (which must not be empty).
[[nodiscard]] Decoded decode(std::string_view s);

/// Writes the UTF-8 encoding of `cp` (U+FFFD for a surrogate or a value above U+10FFFF) at
/// `out`, which has room for four bytes, and gives the end of what it wrote.
char* put(char* out, char32_t cp);

/// Appends the UTF-8 encoding of `cp` to `out`.
void append(std::string& out, char32_t cp);

/// Number of code points in `s`, each invalid byte counting as one.
[[nodiscard]] std::size_t length(std::string_view s);

/// True for the Unicode White_Space property.
[[nodiscard]] bool is_space(char32_t cp);

/// True for a C0 or C1 control character (U+0000..U+001F, U+007F..U+009F).
[[nodiscard]] bool is_control(char32_t cp);

/// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
[[nodiscard]] bool is_print(char32_t cp);

/// True for letters (general category L) of any script.
[[nodiscard]] bool is_letter(char32_t cp);

/// True for letters and numbers (general categories L and N) of any script.
[[nodiscard]] bool is_alnum(char32_t cp);

/// Simple (one-to-one) case mappings.
[[nodiscard]] char32_t to_upper(char32_t cp);
[[nodiscard]] char32_t to_lower(char32_t cp);

/// Maps every code point of `s` with the simple upper (lower) case mapping. ASCII-only
/// text is mapped byte by byte; otherwise invalid bytes come out as U+FFFD.
[[nodiscard]] std::string upper(std::string_view s);
[[nodiscard]] std::string lower(std::string_view s);

/// `s` without leading and trailing White_Space.
[[nodiscard]] std::string_view trim_space(std::string_view s);

/// `s` with every White_Space code point removed (other bytes copied unchanged).
[[nodiscard]] std::string remove_space(std::string_view s);

/// `s` with each invalid byte replaced by the encoding of U+FFFD.
[[nodiscard]] std::string to_valid(std::string_view s);

}  // namespace otk::utf8
