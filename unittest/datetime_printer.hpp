// Shows date-times as RFC 3339 text in test failure messages.
#pragma once

#include <ostream>

#include "base/datetime.hpp"

namespace otk {

inline void PrintTo(const DateTime& t, std::ostream* os) {
  auto text = t.format_rfc3339();
  *os << (text ? *text : "<unwritable date-time>");
}

}  // namespace otk
