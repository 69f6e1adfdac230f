/*
 * Converts generated Markdown to terminal text one line at a time, carrying a single piece of
 * state: whether the scan is inside a fenced block. Each line is sent to the code indent, an empty
 * line, heading or text_line, and the whole result is then passed through collapse_newlines and
 * trimmed.
 */
#include "docs/text.hpp"

#include "base/utf8.hpp"

namespace otk::docs {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kCodeIndent = "    ";

// Matches are removed left to right without overlap: "***a**" with "**" becomes "*a".
std::string remove_all(std::string_view s, std::string_view marker) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0;;) {
    const std::size_t found = s.find(marker, pos);
    if (found == std::string_view::npos) {
      out.append(s.substr(pos));
      return out;
    }
    out.append(s.substr(pos, found - pos));
    pos = found + marker.size();
  }
}

void heading(std::string& out, std::string_view trimmed) {
  // A line of nothing but "#" gives an empty title and an empty underline.
  const std::size_t hashes = trimmed.find_first_not_of('#');
  const std::string_view rest =
      hashes == std::string_view::npos ? std::string_view() : trimmed.substr(hashes);
  const std::string title = utf8::upper(utf8::trim_space(rest));
  out += title;
  out += '\n';
  // The underline matches the title in characters, not bytes, so a six-letter Cyrillic title gets
  // six "=".
  out.append(utf8::length(title), '=');
  out += "\n\n";
}

void text_line(std::string& out, std::string_view line) {
  // Markers go before links are rewritten, so "[**x**](y)" ends as "x (y)". Only trailing spaces
  // are cut; leading blanks and trailing tabs stay.
  std::string s = remove_all(line, "**");
  s = remove_all(s, "__");
  s = remove_all(s, "`");
  s = replace_links(s);
  const std::size_t end = s.find_last_not_of(' ');
  s.resize(end == std::string::npos ? 0 : end + 1);
  out += s;
  out += '\n';
}

// Every run of three or more newlines becomes two.
std::string collapse_newlines(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0;
  for (const char c : s) {
    // Newlines past the second in a run are dropped: "a\n\n\n\nb" gives "a\n\nb".
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string replace_links(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  for (std::size_t open = line.find('['); open != std::string_view::npos;
       open = line.find('[', open + 1)) {
    // The text runs to the first "]" (it cannot hold one), the target to the first ")".
    const std::size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    // An empty text "[]", or a "]" not directly followed by "(", is not a link; the scan moves on
    // to the next "[".
    if (close == open + 1 || close + 1 >= line.size() || line[close + 1] != '(') {
      continue;
    }
    const std::size_t end = line.find(')', close + 2);
    // A missing ")" or an empty target "()" also leaves the brackets as they are.
    if (end == std::string_view::npos || end == close + 2) {
      continue;
    }
    out.append(line.substr(pos, open - pos));
    out.append(line.substr(open + 1, close - open - 1));
    out += " (";
    out.append(line.substr(close + 2, end - close - 2));
    out += ')';
    pos = end + 1;
    // Restarting the search after the ")" keeps links from overlapping: "[a](b) [c]" gives "a (b)
    // [c]".
    open = end;
  }
  out.append(line.substr(pos));
  return out;
}

std::string markdownToText(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size() + markdown.size() / 4);
  bool in_code = false;
  for (std::size_t start = 0;;) {
    const std::size_t nl = markdown.find('\n', start);
    const std::string_view line = markdown.substr(
        start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const std::string_view trimmed = utf8::trim_space(line);
    // Any line beginning with the fence, such as "```sh", toggles the mode and is itself dropped;
    // code lines keep their own leading blanks.
    if (trimmed.starts_with(kFence)) {
      in_code = !in_code;
    } else if (in_code) {
      out += kCodeIndent;
      out += line;
      out += '\n';
    } else if (trimmed.empty()) {
      out += '\n';
    } else if (trimmed.front() == '#') {
      heading(out, trimmed);
    } else {
      text_line(out, line);
    }
    if (nl == std::string_view::npos) {
      break;
    }
    start = nl + 1;
  }
  std::string collapsed = collapse_newlines(out);
  // Trimming the whole text and adding one newline means empty input returns "\n".
  std::string result(utf8::trim_space(collapsed));
  result += '\n';
  return result;
}

}  // namespace otk::docs
