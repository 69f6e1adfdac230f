/*
 * Converts a Markdown manual into roff for the man macros. markdown_to_man first turns a leading
 * "%" title block into a .TH request, then runs md4c twice. The first pass feeds LiteralRanges
 * with code, info strings and link destinations, so literal_intraword_markers can backslash-escape
 * "*" and "_" runs inside words everywhere else. The second pass parses the rewritten text with
 * Renderer as the callback target. Renderer keeps a stack of open lists, a stack of link targets
 * and counters for nested font spans, and it collects table cells into rows that it lays out as
 * padded columns when the table closes.
 */
#include "docs/man.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "docs/md4c_api.hpp"

namespace otk::docs {

namespace {

// Both parses share these flags, so the literal ranges found first agree with how the real parse
// reads the text.
constexpr unsigned kParserFlags = MD_FLAG_TABLES | MD_FLAG_NOHTML;
constexpr int kBulletIndent = 2;
// A "%3u." mark is four characters wide for numbers below 1000, so an indent of 5 leaves one space
// after it.
constexpr int kNumberIndent = 5;

struct List {
  bool ordered;
  unsigned next;  ///< number of the next item of an ordered list
};

// Renders the parser's events as roff. Text is escaped on the way out: backslashes are
// doubled, and a "." or "'" that would start a line is guarded by "\&", so no text can turn
// into a request.
class Renderer {
 public:
  std::string out;

  int enter_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_DOC:
      case MD_BLOCK_THEAD:
      case MD_BLOCK_TBODY:
      case MD_BLOCK_HTML:
        break;
      case MD_BLOCK_QUOTE:
        request(".RS");
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        // Only nested lists are indented with .RS. leave_block pops first and emits .RE only while
        // a list remains, which keeps .RS and .RE paired.
        if (!lists_.empty()) {
          request(".RS");
        }
        // Bullet lists get next = 0, which is never read. An ordered list starts at the number the
        // Markdown gives, so "3." starts at 3.
        lists_.push_back(List{type == MD_BLOCK_OL,
                              type == MD_BLOCK_OL ? static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start
                                                  : 0});
        break;
      case MD_BLOCK_LI:
        item();
        break;
      case MD_BLOCK_HR:
        request(".PP");
        text("* * *");
        break;
      case MD_BLOCK_H:
        request(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level <= 2 ? ".SH" : ".SS");
        // Remembers where the heading text begins, so leave_block can tell whether the heading
        // added anything.
        heading_start_ = out.size();
        break;
      case MD_BLOCK_CODE:
        // Outside a list, a code block starts a new paragraph. Inside a list, it stays within the
        // item's indent.
        if (lists_.empty()) {
          request(".PP");
        }
        request(".RS");
        request(".nf");
        break;
      case MD_BLOCK_P:
        paragraph();
        break;
      case MD_BLOCK_TABLE:
        // While table_ is set, text goes into the current cell and font escapes are dropped.
        // Nothing reaches `out` until the table closes.
        table_ = true;
        rows_.clear();
        break;
      case MD_BLOCK_TR:
        rows_.emplace_back();
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (!rows_.empty()) {
          rows_.back().emplace_back();
        }
        break;
    }
    return 0;
  }

  int leave_block(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        request(".RE");
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        lists_.pop_back();
        if (!lists_.empty()) {
          request(".RE");
        }
        break;
      case MD_BLOCK_H:
        if (out.size() == heading_start_) {
          out += "\\&";  // an empty heading still needs its line
        }
        end_line();
        break;
      case MD_BLOCK_CODE:
        request(".fi");
        request(".RE");
        break;
      case MD_BLOCK_TABLE:
        table_ = false;
        render_table();
        break;
      // Paragraphs, items and the remaining block types only end the current line.
      default:
        end_line();
        break;
    }
    return 0;
  }

  int enter_span(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM:
        // Counters rather than flags let nested spans of one kind restore correctly. In *a *b* c*,
        // the inner close leaves italic_ at 1, so "c" stays italic.
        ++italic_;
        font();
        break;
      case MD_SPAN_STRONG:
        ++bold_;
        font();
        break;
      case MD_SPAN_CODE:
        ++code_;
        font();
        break;
      case MD_SPAN_A: {
        const MD_ATTRIBUTE& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
        // Link targets are stacked and printed after the link text when the span closes, so
        // [docs](x) gives "docs <x>". An empty target adds nothing.
        links_.emplace_back(href.text, href.size);
        break;
      }
      default:
        break;
    }
    return 0;
  }

  int leave_span(MD_SPANTYPE type) {
    switch (type) {
      case MD_SPAN_EM:
        --italic_;
        font();
        break;
      case MD_SPAN_STRONG:
        --bold_;
        font();
        break;
      case MD_SPAN_CODE:
        --code_;
        font();
        break;
      case MD_SPAN_A:
        if (!links_.empty()) {
          if (!links_.back().empty()) {
            text(" <" + links_.back() + ">");
          }
          links_.pop_back();
        }
        break;
      default:
        break;
    }
    return 0;
  }

  int on_text(MD_TEXTTYPE type, std::string_view s) {
    switch (type) {
      case MD_TEXT_NULLCHAR:
        // A NUL in the input becomes U+FFFD, encoded as UTF-8.
        text("\xEF\xBF\xBD");
        break;
      case MD_TEXT_BR:
        // A cell must stay on one line, so line breaks inside a table become spaces.
        if (table_) {
          text(" ");
        } else {
          request(".br");
        }
        break;
      case MD_TEXT_SOFTBR:
        if (table_) {
          text(" ");
        } else {
          // A soft break only ends the output line; roff fills it back into the paragraph.
          end_line();
        }
        break;
      case MD_TEXT_ENTITY:
        text(entity(s));
        break;
      default:
        text(s);
        break;
    }
    return 0;
  }

  void title(std::string_view line) {
    request(".nh");
    std::string th = ".TH";
    // Splits the title on blanks and tabs and passes each word as its own .TH argument, so "otk 1
    // " gives ".TH otk 1".
    for (std::size_t pos = 0; pos < line.size();) {
      const std::size_t start = line.find_first_not_of(" \t", pos);
      if (start == std::string_view::npos) {
        break;
      }
      const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
      th += ' ';
      th += escape_argument(line.substr(start, end - start));
      pos = end;
    }
    request(th);
    request(".nh");  // the title macro turns hyphenation back on
  }

  void start() { request(".nh"); }

 private:
  std::vector<List> lists_;
  std::vector<std::string> links_;
  int bold_ = 0;
  int italic_ = 0;
  int code_ = 0;
  bool table_ = false;
  std::vector<std::vector<std::string>> rows_;
  bool first_paragraph_in_item_ = false;
  std::size_t heading_start_ = 0;

  // Also true on empty output, so the first request is not preceded by a blank line.
  [[nodiscard]] bool at_line_start() const { return out.empty() || out.back() == '\n'; }

  void end_line() {
    if (!at_line_start()) {
      out += '\n';
    }
  }

  void request(std::string_view r) {
    end_line();
    out += r;
    out += '\n';
  }

  void raw(std::string_view s) {
    if (table_) {
      return;  // table cells are plain text
    }
    out += s;
  }

  void text(std::string_view s) {
    if (table_) {
      if (!rows_.empty() && !rows_.back().empty()) {
        rows_.back().back() += s;
      }
      return;
    }
    append_escaped(out, s);
  }

  static void append_escaped(std::string& dst, std::string_view s) {
    for (const char c : s) {
      // Checked against what is already written, character by character, so a "." right after a
      // newline inside `s` is guarded too.
      const bool line_start = dst.empty() || dst.back() == '\n';
      if (line_start && (c == '.' || c == '\'')) {
        dst += "\\&";
      }
      if (c == '\\') {
        dst += "\\\\";
      } else if (c == '-') {
        dst += "\\-";  // a plain dash, never a place to break a line (--key-provider)
      } else {
        dst += c;
      }
    }
  }

  // A word of a request line: no blanks to split on, no quotes, backslashes as \e.
  static std::string escape_argument(std::string_view s) {
    std::string arg;
    for (const char c : s) {
      if (c == '\\') {
        arg += "\\e";
      } else if (c == '"') {
        arg += "\\(dq";
      } else {
        arg += c;
      }
    }
    return arg;
  }

  void font() {
    // Code wins over bold and italic, so **`x`** renders in CB. Each change names a full font
    // rather than returning to the previous one, so nesting needs no font stack.
    if (code_ > 0) {
      raw("\\f[CB]");
    } else if (bold_ > 0 && italic_ > 0) {
      raw("\\f[BI]");
    } else if (bold_ > 0) {
      raw("\\f[B]");
    } else if (italic_ > 0) {
      raw("\\f[I]");
    } else {
      raw("\\f[R]");
    }
  }

  void item() {
    // Set for every item, so the item's first paragraph adds no request after the .IP.
    first_paragraph_in_item_ = true;
    if (lists_.empty()) {
      return;
    }
    List& list = lists_.back();
    if (list.ordered) {
      char mark[32];
      // The post-increment gives this item its number and the next item the one after. %3u
      // right-aligns the number, so 7 gives "  7.".
      std::snprintf(mark, sizeof mark, "%3u.", list.next++);
      request(".IP \"" + std::string(mark) + "\" " + std::to_string(kNumberIndent));
    } else {
      request(".IP \\(bu " + std::to_string(kBulletIndent));
    }
  }

  void paragraph() {
    if (lists_.empty()) {
      request(".PP");
      return;
    }
    if (first_paragraph_in_item_) {
      first_paragraph_in_item_ = false;
      return;
    }
    // A further paragraph of the same item keeps the item's indent.
    const int indent = lists_.back().ordered ? kNumberIndent : kBulletIndent;
    request(".IP \"\" " + std::to_string(indent));
  }

  void render_table() {
    std::vector<std::size_t> widths;
    for (const auto& row : rows_) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (widths.size() <= i) {
          widths.push_back(0);
        }
        // Widths count what utf8::length counts, not bytes, so multi-byte cells line up. Rows may
        // have fewer cells than the widest row.
        widths[i] = std::max(widths[i], utf8::length(row[i]));
      }
    }
    request(".PP");
    request(".nf");
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        if (i + 1 < row.size()) {
          // Every cell but the last is padded to its column width plus two spaces. With a width of
          // 3, "ab" is followed by three spaces.
          line.append(widths[i] - utf8::length(row[i]) + 2, ' ');
        }
      }
      const std::size_t end = line.find_last_not_of(' ');
      // Trailing blanks are trimmed, and an all-blank row becomes an empty line.
      line.resize(end == std::string::npos ? 0 : end + 1);
      // The assembled line is escaped as a whole, so a row whose first cell begins with "." is
      // guarded at the line start.
      append_escaped(out, line);
      out += '\n';
    }
    request(".fi");
    rows_.clear();
  }

  // The character an entity stands for; an unknown named entity stays as written.
  static std::string entity(std::string_view e) {
    if (e == "&amp;") return "&";
    if (e == "&lt;") return "<";
    if (e == "&gt;") return ">";
    if (e == "&quot;") return "\"";
    if (e == "&apos;") return "'";
    if (e == "&nbsp;") return "\xC2\xA0";
    // Numeric entities such as "&#65;" and "&#x41;" hold their digits between "#" or "x" and the
    // final ";". For "&#x41;", the substring taken below is "41".
    if (e.size() > 3 && e[1] == '#' && e.back() == ';') {
      const bool hex = e[2] == 'x' || e[2] == 'X';
      std::uint32_t cp = 0;
      for (const char c : e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3))) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        // Accumulation stops once the value passes U+10FFFF, so cp cannot overflow, and such an
        // entity is kept as written.
        if (digit < 0 || cp > 0x10FFFF) {
          return std::string(e);
        }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      // NUL, surrogates and values that went past U+10FFFF only on their last digit are all
      // replaced with U+FFFD.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = utf8::kReplacement;
      }
      std::string s;
      utf8::append(s, cp);
      return s;
    }
    return std::string(e);
  }
};

Renderer& self(void* userdata) { return *static_cast<Renderer*>(userdata); }

// Byte ranges of the Markdown text whose characters are taken literally by the parser: code
// spans, code blocks with their info strings, and link and image destinations.
class LiteralRanges {
 public:
  explicit LiteralRanges(std::string_view doc) : doc_(doc) {}

  [[nodiscard]] bool contains(std::size_t at) const {
    // Ranges are half-open: the end offset itself is not literal.
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [at](const auto& r) { return at >= r.first && at < r.second; });
  }

  void add(const MD_CHAR* text, MD_SIZE size) {
    // Pieces the parser made up itself (a blank for a line break in a code span) lie
    // outside the text and mark nothing.
    const auto begin = reinterpret_cast<std::uintptr_t>(doc_.data());
    const auto at = reinterpret_cast<std::uintptr_t>(text);
    // Accepts a piece only if it lies wholly inside doc_. Comparing size with the remaining length
    // avoids overflowing start + size.
    if (at >= begin && at - begin <= doc_.size() && size <= doc_.size() - (at - begin)) {
      const std::size_t start = at - begin;
      ranges_.emplace_back(start, start + size);
    }
  }

  void add(const MD_ATTRIBUTE& attribute) { add(attribute.text, attribute.size); }

 private:
  std::string_view doc_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

// The code point that ends just before `at` in `s`, or nothing at the start of `s`.
std::optional<char32_t> code_point_before(std::string_view s, std::size_t at) {
  std::size_t start = at;
  // Steps back over at most four bytes, stopping at the first byte that is not a UTF-8
  // continuation byte (10xxxxxx).
  while (start > 0 && at - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
      break;
    }
  }
  if (start == at) {
    return std::nullopt;
  }
  const utf8::Decoded d = utf8::decode(s.substr(start, at - start));
  // If one decode does not consume exactly the bytes stepped over, they do not form a single valid
  // code point, and U+FFFD is returned instead.
  return d.size == at - start ? d.cp : utf8::kReplacement;
}

// `markdown` with every run of "*" or "_" that stands between two letters or digits
// escaped with backslashes: markers inside a word are text, never emphasis (CommonMark lets
// "*" open and close there). Runs in code and in link destinations stay as they are.
std::string literal_intraword_markers(MdParse parse, std::string_view markdown) {
  LiteralRanges literal(markdown);
  MD_PARSER parser{};
  parser.flags = kParserFlags;
  parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) {
    if (t == MD_BLOCK_CODE) {
      static_cast<LiteralRanges*>(u)->add(static_cast<MD_BLOCK_CODE_DETAIL*>(d)->info);
    }
    return 0;
  };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) {
    if (t == MD_SPAN_A) {
      static_cast<LiteralRanges*>(u)->add(static_cast<MD_SPAN_A_DETAIL*>(d)->href);
    } else if (t == MD_SPAN_IMG) {
      static_cast<LiteralRanges*>(u)->add(static_cast<MD_SPAN_IMG_DETAIL*>(d)->src);
    }
    return 0;
  };
  parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
    if (t == MD_TEXT_CODE) {
      static_cast<LiteralRanges*>(u)->add(s, n);
    }
    return 0;
  };
  // A failed parse marks nothing literal; the real parse reports the failure.
  (void)parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &literal);

  std::string out;
  out.reserve(markdown.size());
  for (std::size_t i = 0; i < markdown.size();) {
    const char marker = markdown[i];
    if (marker != '*' && marker != '_') {
      out += marker;
      ++i;
      continue;
    }
    // The whole run is handled at once, so "snake__case" becomes "snake\_\_case".
    std::size_t end = i;
    while (end < markdown.size() && markdown[end] == marker) {
      ++end;
    }
    const std::optional<char32_t> before = code_point_before(markdown, i);
    // A run counts as inside a word only with a letter or digit right before and right after it.
    // "foo*bar" qualifies; "foo *bar" and "foo*" do not.
    const bool inside_word = before && utf8::is_alnum(*before) && end < markdown.size() &&
                             utf8::is_alnum(utf8::decode(markdown.substr(end)).cp);
    for (std::size_t j = i; j < end; ++j) {
      // Checked per marker against offsets in the original text, which is why the ranges come from
      // parsing `markdown` and not `out`.
      if (inside_word && !literal.contains(j)) {
        out += '\\';
      }
      out += marker;
    }
    i = end;
  }
  return out;
}

}  // namespace

Result<std::string> markdown_to_man(std::string_view markdown) {
  OTK_TRY_ASSIGN(const MdParse parse, md_parser());
  Renderer r;
  // A pandoc title block: the first of its "%" lines gives the .TH line.
  if (markdown.starts_with('%')) {
    // The title comes from the first line after "%". Further lines starting with "%" are skipped,
    // and the body begins after the last of them.
    std::size_t nl = markdown.find('\n');
    r.title(markdown.substr(1, nl == std::string_view::npos ? std::string_view::npos : nl - 1));
    while (nl != std::string_view::npos && nl + 1 < markdown.size() && markdown[nl + 1] == '%') {
      nl = markdown.find('\n', nl + 1);
    }
    // A title block with no newline after it leaves an empty body.
    markdown = nl == std::string_view::npos ? std::string_view() : markdown.substr(nl + 1);
  } else {
    r.start();
  }
  MD_PARSER parser{};
  parser.flags = kParserFlags;
  parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return self(u).enter_block(t, d); };
  parser.leave_block = [](MD_BLOCKTYPE t, void*, void* u) { return self(u).leave_block(t); };
  parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return self(u).enter_span(t, d); };
  parser.leave_span = [](MD_SPANTYPE t, void*, void* u) { return self(u).leave_span(t); };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
    return self(u).on_text(t, std::string_view(s, n));
  };
  if (markdown.empty()) {
    markdown = "";  // md4c wants a pointer even for no text
  }
  const std::string body = literal_intraword_markers(parse, markdown);
  // The escaped body is parsed, not the original. A nonzero return is the only failure, and the
  // output gathered so far is then discarded.
  if (parse(body.data(), static_cast<MD_SIZE>(body.size()), &parser, &r) != 0) {
    return fail("не удалось разобрать документацию в формате Markdown");
  }
  return std::move(r.out);
}

}  // namespace otk::docs
