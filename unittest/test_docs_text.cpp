// The Markdown-to-text converter of the plain-text document: its line rules (fence, code,
// empty, heading, text), the link replacement and the final collapsing and trimming.
#include "docs/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace otk::docs {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string want;
};

TEST(MarkdownToText, Rules) {
  const Case cases[] = {
      {"empty input", "", "\n"},
      {"only blank lines", "\n \n\t\n", "\n"},
      {"heading", "# Title", "TITLE\n=====\n"},
      {"heading with blanks around", "  ##   Заголовок  ", "ЗАГОЛОВОК\n=========\n"},
      {"underline counts code points", "text\n## ёж и я\n", "text\nЁЖ И Я\n======\n"},
      // Simple case mappings only: U+00DF has no upper case of its own, and U+1FB3 maps to
      // the one code point U+1FBC, where the full mapping gives two.
      {"heading with simple case mappings", "# straße ǆ ᾳ", "STRAßE Ǆ ᾼ\n==========\n"},
      {"hash directly followed by a word", "#word\nx", "WORD\n====\n\nx\n"},
      {"heading keeps its markers", "# `code` **b** [l](t)",
       "`CODE` **B** [L](T)\n===================\n"},
      {"only hashes: empty title", "a\n###\nb", "a\n\nb\n"},
      {"hash inside code is code", "text\n```\n# x\n```", "text\n    # x\n"},
      {"fence with info string and blanks", "p\n  ```console\n  a  \n```\nb",
       "p\n      a  \nb\n"},
      {"empty code line", "p\n```\na\n\nb\n```\nq", "p\n    a\n    \n    b\nq\n"},
      {"unclosed fence makes the rest code", "x\n```\n# h\n**b**", "x\n    # h\n    **b**\n"},
      {"leading code loses its indent", "```\n  a\n```", "a\n"},
      {"markers removed", "**bold** __u__ *one* _two_ `c`", "bold u *one* _two_ c\n"},
      {"text keeps its indent", "x\n  - item **b**", "x\n  - item b\n"},
      {"trailing blanks removed, tabs kept", "a\t  \nb \t\nc", "a\t\nb \t\nc\n"},
      {"carriage return stays in text", "a\r\nb", "a\r\nb\n"},
      {"carriage return fence", "t\n```\r\nx\r\n```\r\ny", "t\n    x\r\ny\n"},
      {"two links", "see [one](http://a) and [two](b)", "see one (http://a) and two (b)\n"},
      {"backquotes leave link texts", "[`otk`](x) [**b**](`y`)", "otk (x) b (y)\n"},
      {"not links", "[a] [](x) [a]() [a] (b)", "[a] [](x) [a]() [a] (b)\n"},
      {"link text may hold an opening bracket", "[a [b](c)", "a [b (c)\n"},
      {"link target stops at the first parenthesis", "[a](b(c)d)", "a (b(c)d)\n"},
      {"table line is text", "| a | **b** |", "| a | b |\n"},
      {"empty lines collapse", "a\n\n\n\nb", "a\n\nb\n"},
      {"empty lines after a heading collapse", "# H\n\n\ntext", "H\n=\n\ntext\n"},
      {"invalid UTF-8 kept in text", "a\xff", "a\xff\n"},
      {"invalid UTF-8 in a heading", "#\xff", "\xEF\xBF\xBD\n=\n"},
      {"surrounding white space trimmed", "\n\n  text  \n\n", "text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(markdownToText(c.in), c.want);
  }
}

}  // namespace
}  // namespace otk::docs
