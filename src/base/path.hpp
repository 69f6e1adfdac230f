// Lexical path handling: cleaning, joining and splitting, without touching the file system.
#pragma once

#include <string>
#include <string_view>

namespace otk::path {

/// The shortest lexically equivalent path: repeated separators merged, "." elements
/// dropped, ".." resolved against the element before it, no trailing separator.
/// An empty path cleans to ".".
[[nodiscard]] std::string clean(std::string_view p);

/// `a` and `b` joined by one separator and cleaned; empty parts are skipped.
[[nodiscard]] std::string join(std::string_view a, std::string_view b);

/// Everything but the last element, cleaned ("." when there is no directory part).
[[nodiscard]] std::string dir(std::string_view p);

/// The last element ("." for an empty path, "/" for the root).
[[nodiscard]] std::string base(std::string_view p);

/// Whether `p` holds a NUL byte. The system takes paths as C strings, which end at the first
/// NUL, so such a path would name another file; callers refuse it instead.
[[nodiscard]] inline bool has_nul(std::string_view p) {
  return p.find('\0') != std::string_view::npos;
}

}  // namespace otk::path
