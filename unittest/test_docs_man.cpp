// The man-page renderer: what each Markdown construct becomes in roff, and the escaping
// that keeps text from turning into requests.
#include "docs/man.hpp"
#include "docs/md4c_api.hpp"

#include <gtest/gtest.h>

#include <string>

namespace otk::docs {
namespace {

// One rendering case: a name for the trace, the Markdown input and the exact roff expected.
struct Case {
  const char* name;
  std::string in;
  std::string want;
};

// In every case the output begins with ".nh", and a "% name section" title line adds .TH followed
// by a second .nh. Heading levels 1 and 2 become .SH and deeper ones .SS. A line starting with '.'
// or ''' gets "\&" in front, so roff does not take it as a request. Table columns are padded to
// the widest cell plus two spaces: "a", in a column whose widest cell is "ccc", takes 3 + 2 = 5
// columns before "bb".
TEST(MarkdownToMan, Conventions) {
  const Case cases[] = {
      {"title line and section heading", "% tool 1\n\n# NAME\n\ntool - x\n",
       ".nh\n.TH tool 1\n.nh\n.SH\nNAME\n.PP\ntool \\- x\n"},
      {"no title line", "text\n", ".nh\n.PP\ntext\n"},
      {"heading levels", "# A\n## B\n### C\n#### D\n", ".nh\n.SH\nA\n.SH\nB\n.SS\nC\n.SS\nD\n"},
      {"empty heading", "#\n", ".nh\n.SH\n\\&\n"},
      {"blank needed after hashes", "#word\n", ".nh\n.PP\n#word\n"},
      {"paragraphs with a soft break", "one\ntwo\n\nthree\n", ".nh\n.PP\none\ntwo\n.PP\nthree\n"},
      {"fenced code", "```console\n$ a \\x\n.dot\n'q\n```\n",
       ".nh\n.PP\n.RS\n.nf\n$ a \\\\x\n\\&.dot\n\\&'q\n.fi\n.RE\n"},
      {"code span, strong, emphasis", "`c` **b** *i*",
       ".nh\n.PP\n\\f[CB]c\\f[R] \\f[B]b\\f[R] \\f[I]i\\f[R]\n"},
      {"no emphasis inside words", "snake_case_name", ".nh\n.PP\nsnake_case_name\n"},
      {"asterisks inside words are text", "/a*b*c/x**y**z/ я*б*в 1__2__3",
       ".nh\n.PP\n/a*b*c/x**y**z/ я*б*в 1__2__3\n"},
      {"a flag line with such a default",
       "**--config, -c**=\"\": path (default: /a*b*c/x**y**z/accounts.json)",
       ".nh\n.PP\n\\f[B]\\-\\-config, \\-c\\f[R]=\"\": path (default: "
       "/a*b*c/x**y**z/accounts.json)\n"},
      {"markers at the edges of words still emphasise", "a *b* c**d** e",
       ".nh\n.PP\na \\f[I]b\\f[R] c**d** e\n"},
      {"code and link targets are not escaped", "`a*b*c` [t](h/x*y*z)\n\n```\nx*y*z\n```\n",
       ".nh\n.PP\n\\f[CB]a*b*c\\f[R] t <h/x*y*z>\n.PP\n.RS\n.nf\nx*y*z\n.fi\n.RE\n"},
      {"bullet list", "- a\n- b\n", ".nh\n.IP \\(bu 2\na\n.IP \\(bu 2\nb\n"},
      {"numbered list", "1. a\n2. b\n", ".nh\n.IP \"  1.\" 5\na\n.IP \"  2.\" 5\nb\n"},
      {"numbered list from 9", "9. a\n10. b\n", ".nh\n.IP \"  9.\" 5\na\n.IP \" 10.\" 5\nb\n"},
      {"link", "see [text](http://x)", ".nh\n.PP\nsee text <http://x>\n"},
      {"backslashes doubled", "a\\\\b", ".nh\n.PP\na\\\\b\n"},
      {"request-like text guarded", "\\.x and\n'y\n", ".nh\n.PP\n\\&.x and\n\\&'y\n"},
      {"table as aligned columns", "| a | bb |\n|---|---|\n| ccc | `d` |\n",
       ".nh\n.PP\n.nf\na    bb\nccc  d\n.fi\n"},
      {"entities", "&amp; &#1078; &bogus;", ".nh\n.PP\n& ж &bogus;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto man = markdown_to_man(c.in);
    ASSERT_TRUE(man.has_value());
    EXPECT_EQ(*man, c.want);
  }
}

// The parser is loaded at run time: a missing library, or one without the function, is an
// error that names the cause, not a crash.
TEST(MarkdownToMan, ParserLibraryMissing) {
  // The loader's own reason follows the library name, so rfind at position 0 checks only the fixed
  // prefix up to that name.
  auto missing = load_md_parser("libotk-no-such-library.so.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind(
                "не удалось загрузить библиотеку Markdown: libotk-no-such-library.so.0: ", 0),
            0u)
      << missing.error().message();
  // A library that loads but has no md_parse gives an exact message naming that library and the
  // missing function.
  auto wrong = load_md_parser("libc.so.6");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "не удалось загрузить библиотеку Markdown: в libc.so.6 нет md_parse");
  // Called without an argument, it loads the default library, so the test run needs a working
  // parser library present.
  auto found = md_parser();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_NE(*found, nullptr);
}

}  // namespace
}  // namespace otk::docs
