// The man page: a Markdown document (with a leading title line "% <name> <section>") parsed
// by md4c and rendered as roff for the man macros. Headings of levels 1 and 2 become .SH,
// deeper ones .SS; paragraphs .PP; code blocks indented and unfilled; code spans bold
// fixed-width, strong emphasis bold, emphasis italic; list items .IP with a bullet or a
// right-aligned number; links their text with the target in angle brackets; tables
// unfilled columns. Hyphenation is off for the whole page.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace otk::docs {

/// `markdown` rendered as a man page. Fails when md4c cannot be loaded (see md4c_api.hpp) or
/// its parser gives up.
[[nodiscard]] Result<std::string> markdown_to_man(std::string_view markdown);

}  // namespace otk::docs
