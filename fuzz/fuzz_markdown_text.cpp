// Fuzz target: the Markdown-to-text converter of the plain-text document. It never fails;
// whatever it is given, the text it makes ends in exactly one newline, holds no run of more
// than two newlines and does not begin with white space.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "docs/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markdown(reinterpret_cast<const char*>(data), size);
  const std::string text = otk::docs::markdownToText(markdown);
  if (text.empty() || text.back() != '\n') {
    __builtin_trap();
  }
  if (text.size() > 1 && text[text.size() - 2] == '\n') {
    __builtin_trap();
  }
  if (text.find("\n\n\n") != std::string::npos) {
    __builtin_trap();
  }
  if (text != "\n" && otk::utf8::trim_space(text).size() + 1 != text.size()) {
    __builtin_trap();
  }
  return 0;
}
