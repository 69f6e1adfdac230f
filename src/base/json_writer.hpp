// Writes JSON the way the vault stores it: members in the order they are written, texts
// with HTML-safe escapes ("<", ">", "&", U+2028, U+2029 as \u escapes) and invalid UTF-8
// as U+FFFD, integers in plain decimal; either compact or indented by two spaces per level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace otk::json {

enum class Layout {
  compact,   ///< no whitespace at all
  indented,  ///< one member per line, two spaces per level, ": " after names
};

/// Appends `s` to `out` as a JSON string literal, quotes included.
void append_string(std::string& out, std::string_view s);

/// A streaming writer for objects and scalars. The caller writes a well-formed value:
/// `key` before every member value, `end_object` for every `begin_object`.
class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact) : layout_(layout) {}

  /// Makes room for `bytes` of output at once, so that a large text is not regrown (and
  /// copied) as it is written. The text may hold secrets: when it must grow all the same,
  /// the buffer it leaves is wiped.
  void reserve(std::size_t bytes) { room(bytes); }

  void begin_object();
  void end_object();
  /// The name of the next member.
  void key(std::string_view name);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void boolean(bool v);
  void null();

  /// The text written so far.
  [[nodiscard]] const std::string& text() const { return out_; }
  /// Moves the text out, leaving the writer empty.
  [[nodiscard]] std::string take();

 private:
  void newline_indent(std::size_t depth);
  // Room for `n` more bytes; a buffer given up for a larger one is wiped.
  void room(std::size_t n);
  // Room for a member name or string `text` and what goes before it.
  void room_for(std::string_view text);

  Layout layout_;
  std::string out_;
  std::vector<bool> has_members_;  // one entry per open object
};

}  // namespace otk::json
