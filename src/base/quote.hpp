// Double-quoted rendering of a text for messages: printable characters of any script stay
// as they are; quotes, backslashes, control bytes, invalid UTF-8 and other non-printable
// code points become backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace otk {

/// `s` in double quotes with escapes (\" \\ \a \b \f \n \r \t \v, \xHH, \uHHHH, \UHHHHHHHH).
[[nodiscard]] std::string quote(std::string_view s);

}  // namespace otk
