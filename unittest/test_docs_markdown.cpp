// The Markdown document generated from a command tree: its exact layout for a small tree,
// and the document of otk's own finalized tree with the manual as its description.
#include "docs/markdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/finalize.hpp"
#include "commands/app.hpp"
#include "commands/docs.hpp"
#include "core/vault_path.hpp"
#include "docs/manual.hpp"

namespace otk::docs {
namespace {

// Builds a flag. With an empty default a string flag shows no "(default: ...)", as the name flag
// in the expected document shows.
cli::Flag flag(std::string name, std::vector<std::string> aliases, std::string usage,
               cli::FlagKind kind, std::string def = {}) {
  cli::Flag f;
  f.name = std::move(name);
  f.aliases = std::move(aliases);
  f.usage = std::move(usage);
  f.kind = kind;
  f.default_value = std::move(def);
  return f;
}

cli::Command command(std::string name, std::vector<std::string> aliases, std::string usage) {
  cli::Command c;
  c.name = std::move(name);
  c.aliases = std::move(aliases);
  c.usage = std::move(usage);
  return c;
}

// The root's flags are given out of order and come out sorted, and the alias " n " comes out as
// "-n", so aliases are trimmed. The hidden command and its child are both absent from the expected
// document. A multi-line usage_text with an empty usage becomes an indented code block without its
// outer newlines, while a one-line usage_text follows the usage as a ">" quote.
cli::Command smallTree() {
  cli::Command root = command("tool", {}, "does things");
  root.description = "Desc.";
  root.flags = {flag("zeta", {"z"}, "Z", cli::FlagKind::String, "d1"),
                flag("alpha", {"a"}, "A", cli::FlagKind::Bool),
                flag("name", {" n "}, "N", cli::FlagKind::String)};
  cli::Command run = command("run", {"r"}, "runs");
  run.flags = {flag("x", {}, "X", cli::FlagKind::Bool),
               flag("level", {}, "L", cli::FlagKind::String)};
  run.commands = {command("sub", {}, "subs")};
  cli::Command hidden = command("secret", {}, "hidden");
  hidden.hidden = true;
  hidden.commands = {command("under", {}, "under a hidden one")};
  cli::Command multi = command("multi", {}, "");
  multi.usage_text = "\nline one\nline two\n";
  cli::Command single = command("single", {}, "one");
  single.usage_text = "just one";
  root.commands = {run, hidden, multi, single};
  return root;
}

// Bool flags get "(default: false)" and no ="", while string flags get ="" and a default only when
// one is set. One-letter names take one dash, as -x, and longer ones two. The two blank lines
// before # COMMANDS are part of the expected layout.
constexpr const char* kSmallTreeDocument = R"(# NAME

tool - does things

# SYNOPSIS

tool

```
[--alpha|-a]
[--name|-n]=[value]
[--zeta|-z]=[value]
```

# DESCRIPTION

Desc.

**Usage**:

```
tool [GLOBAL OPTIONS] [command [COMMAND OPTIONS]] [ARGUMENTS...]
```

# GLOBAL OPTIONS

**--alpha, -a**: A (default: false)

**--name, -n**="": N

**--zeta, -z**="": Z (default: d1)


# COMMANDS

## run, r

runs

**--level**="": L

**-x**: X (default: false)

### sub

subs

## multi

    line one
    line two

## single

one

>just one
)";

// The second argument is the manual section: 0 leaves out the title line, and 1 puts "% tool 1"
// and a blank line in front.
TEST(MarkdownDocument, LayoutOfASmallTree) {
  EXPECT_EQ(markdown_document(smallTree(), 0), kSmallTreeDocument);
  EXPECT_EQ(markdown_document(smallTree(), 1), std::string("% tool 1\n\n") + kSmallTreeDocument);
}

// With no usage, flags, description or commands, NAME holds only the name and the synopsis has no
// option block. The usage block follows the synopsis directly, with no other headings.
TEST(MarkdownDocument, BareRoot) {
  cli::Command root = command("tool", {}, "");
  root.usage_text = "tool <x>";
  EXPECT_EQ(markdown_document(root, 0),
            "# NAME\n\ntool\n\n# SYNOPSIS\n\ntool\n\n**Usage**:\n\n```\ntool <x>\n```\n");
}

// The lines of `doc` between the line `from` and the next line starting with "# ".
std::vector<std::string> section(const std::string& doc, const std::string& from) {
  std::vector<std::string> lines;
  // The heading must be a whole line preceded by a newline, so a heading on the document's first
  // line is not found and gives an empty list.
  std::size_t pos = doc.find("\n" + from + "\n");
  if (pos == std::string::npos) {
    return lines;
  }
  // Skips the newline, the heading and its newline: for "# SYNOPSIS" that is 10 + 2 bytes.
  pos += from.size() + 2;
  // Comparing two bytes stops at "# " but not at "## ", so subsection headings stay inside the
  // section.
  while (pos < doc.size() && doc.compare(pos, 2, "# ") != 0) {
    const std::size_t nl = doc.find('\n', pos);
    lines.push_back(doc.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// Each test gets the document of otk's own tree, finalized before it is generated. The ASSERT in
// SetUp ends the test if generation fails.
class OtkDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = commands::newApp();
    cli::finalize(root_);
    auto md = commands::generateDocsMarkdown(root_);
    ASSERT_TRUE(md.has_value());
    doc_ = *md;
  }
  cli::Command root_;
  std::string doc_;
};

TEST_F(OtkDocument, GlobalOptionsSortedConfigFirstVersionLast) {
  std::vector<std::string> options;
  for (const std::string& line : section(doc_, "# GLOBAL OPTIONS")) {
    if (!line.empty()) {
      options.push_back(line);
    }
  }
  ASSERT_EQ(options.size(), 7u);
  EXPECT_TRUE(std::is_sorted(options.begin(), options.end()));
  EXPECT_EQ(options.front(), "**--config, -c**=\"\": путь к файлу хранилища (default: " +
                                 core::defaultVaultPathString() + ")");
  EXPECT_EQ(options[2],
            "**--key-provider, -k**=\"\": провайдер ключа: auto, keyring, passphrase, plaintext "
            "(default: auto)");
  EXPECT_EQ(options.back(), "**--version, -v**: print the version (default: false)");

  const std::vector<std::string> synopsis = section(doc_, "# SYNOPSIS");
  // Section lines start right after the heading: a blank, "otk", a blank and the opening fence
  // take indices 0 to 3. The seven options therefore fill 4 to 10, and the closing fence is at 11.
  ASSERT_GE(synopsis.size(), 12u);
  EXPECT_EQ(synopsis[4], "[--config|-c]=[value]");
  EXPECT_EQ(synopsis[10], "[--version|-v]");
  EXPECT_EQ(synopsis[11], "```");
}

TEST_F(OtkDocument, CommandEntries) {
  EXPECT_TRUE(doc_.starts_with("# NAME\n\notk - TOTP-аутентификатор"));
  // Every command has its help entry one level deeper; the root's help command comes last.
  for (const char* heading : {"code, c, g", "list, ls, l", "add, a", "remove, rm, del", "edit, e",
                              "rename, mv", "rekey, rk", "init, i", "docs, doc, manual"}) {
    SCOPED_TRACE(heading);
    const std::string entry = "\n## " + std::string(heading) + "\n\n";
    // The help entry is searched from this entry's heading and must come before the next "## "
    // heading, so it belongs to this command and not to a later one.
    const std::size_t at = doc_.find(entry);
    ASSERT_NE(at, std::string::npos);
    const std::size_t next = doc_.find("\n## ", at + 1);
    const std::size_t help = doc_.find("\n### help, h\n\nShows a list of commands or help for one command\n", at);
    EXPECT_LT(help, next);
  }
  // A level-three help entry followed by the root's level-two help entry closes the document.
  EXPECT_TRUE(doc_.ends_with(
      "\n### help, h\n\nShows a list of commands or help for one command\n"
      "\n## help, h\n\nShows a list of commands or help for one command\n"));
  EXPECT_NE(doc_.find("\n## docs, doc, manual\n\nвывести подробную документацию\n\n"
                      "**--format, -f**=\"\": формат: text, markdown (md), man (default: text)\n\n"
                      "**--help, -h**: show help (default: false)\n\n"
                      "**--output, -o**=\"\": файл для записи (по умолчанию stdout, '-' означает "
                      "stdout)\n"),
            std::string::npos);
  EXPECT_NE(doc_.find("\n**Usage**:\n\n```\notk [глобальные флаги] <аккаунт|секрет>\n"
                      "   otk [глобальные флаги] <команда> [аргументы...]\n```\n"),
            std::string::npos);
}

TEST_F(OtkDocument, DescriptionIsTheFilledManual) {
  EXPECT_NE(doc_.find("\n# DESCRIPTION\n\n" + commands::manualMarkdown() + "\n"),
            std::string::npos);
  // The root's own description is replaced by the manual, so its text must not appear anywhere.
  EXPECT_EQ(doc_.find(root_.description), std::string::npos);
  EXPECT_NE(doc_.find("Версия: `0.1.0`."), std::string::npos);
  EXPECT_NE(doc_.find("По умолчанию используется\n`" + core::defaultVaultPathString() + "`."),
            std::string::npos);
  // No "{{" placeholder may be left after filling.
  EXPECT_EQ(doc_.find("{{"), std::string::npos);
}

TEST(Manual, SectionsPlaceholdersAndExamples) {
  const std::string_view source = manual_source();
  std::vector<std::string> headings;
  // Only "## " at the start of a line counts. In "### " the match one byte in is preceded by '#',
  // so it is skipped, and advancing by 3 resumes the search past each match.
  for (std::size_t pos = 0; (pos = source.find("## ", pos)) != std::string_view::npos;) {
    if (pos == 0 || source[pos - 1] == '\n') {
      const std::size_t nl = source.find('\n', pos);
      headings.emplace_back(source.substr(pos + 3, nl - pos - 3));
    }
    pos += 3;
  }
  const std::vector<std::string> want = {"Назначение",
                                         "Быстрый старт",
                                         "Аккаунты и разрешение аргументов",
                                         "Команды",
                                         "Режимы хранения",
                                         "Смена режима и резервные копии",
                                         "Безопасность",
                                         "Переменные окружения",
                                         "Файлы",
                                         "Коды возврата",
                                         "Примеры"};
  EXPECT_EQ(headings, want);
  EXPECT_NE(source.find("Версия: `{{VERSION}}`."), std::string_view::npos);
  EXPECT_NE(source.find("По умолчанию используется\n`{{CONFIG_PATH}}`."), std::string_view::npos);

  // Every fence opens with "console" and is closed.
  std::size_t fences = 0;
  // Fence markers alternate between opening and closing, so the even-numbered ones (0th, 2nd and
  // so on) are openings and must carry the console info string. An even total means the last one
  // is closed.
  for (std::size_t pos = 0; (pos = source.find("```", pos)) != std::string_view::npos; pos += 3) {
    if (fences++ % 2 == 0) {
      EXPECT_EQ(source.substr(pos, 11), "```console\n");
    }
  }
  EXPECT_GT(fences, 0u);
  EXPECT_EQ(fences % 2, 0u);

  const std::string filled = fill_manual("9.9", "/p/{{VERSION}}");
  EXPECT_NE(filled.find("Версия: `9.9`."), std::string::npos);
  // The version is filled in first, so a path that looks like a placeholder stays.
  EXPECT_NE(filled.find("`/p/{{VERSION}}`."), std::string::npos);
}

}  // namespace
}  // namespace otk::docs
