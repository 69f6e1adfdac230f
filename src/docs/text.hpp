// Plain text for reading in a terminal, made from the Markdown documents the program
// generates by a small line-by-line converter: fenced code becomes text indented by four
// blanks, headings become upper-case titles underlined with "=", the markers of strong
// emphasis and code disappear, links become their text with the target in parentheses, and
// runs of empty lines shrink to one. It knows nothing else of Markdown; tables, lists and
// quotes pass through as text lines.
#pragma once

#include <string>
#include <string_view>

namespace otk::docs {

/// `markdown` as plain text, always ending in exactly one newline. Never fails; invalid
/// UTF-8 is kept as it is, except in headings, where it becomes U+FFFD.
[[nodiscard]] std::string markdownToText(std::string_view markdown);

/// `line` with every Markdown link "[text](target)" replaced by "text (target)", matched
/// leftmost first and without overlaps; the text and the target are one or more
/// characters other than "]" and ")" respectively.
[[nodiscard]] std::string replace_links(std::string_view line);

}  // namespace otk::docs
