// The docs command run in-process over otk's own tree: formats and their messages, standard
// output, and writing to a file with the modes of new directories and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/stream.hpp"
#include "cli/finalize.hpp"
#include "cli/run.hpp"
#include "commands/app.hpp"
#include "commands/docs.hpp"
#include "testutil.hpp"

namespace otk::commands {
namespace {

using testutil::mode_of;
using testutil::slurp;
using testutil::TempDir;

// err holds the returned error's message, not standard error, which run() requires to stay empty.
struct Ran {
  int status;
  std::string out;
  std::string err;  ///< the returned error's text, or ""
};

// Each test gets its own finalized copy of the full application tree.
class DocsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = newApp();
    cli::finalize(root_);
  }

  // Prepends "otk docs" and gives an empty environment, so only the listed arguments choose the
  // format and output.
  Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), {"otk", "docs"});
    StringInput in("");
    StringOutput out;
    StringOutput err;
    cli::Io io{in, out, err, false};
    const cli::Outcome outcome =
        cli::run(root_, args, io, [](const std::string&) { return std::optional<std::string>(); });
    EXPECT_EQ(err.text, "");
    return {outcome.status, out.text, outcome.error ? outcome.error->message() : ""};
  }

  // Produces the expected document by calling a generator directly, for comparison with what the
  // command printed or wrote; a failed generation marks the test failed and yields "".
  std::string doc(Result<std::string> (*generate)(const cli::Command&)) {
    auto d = generate(root_);
    EXPECT_TRUE(d.has_value());
    return d.value_or("");
  }

  cli::Command root_;
};

TEST_F(DocsCommand, FormatsToStandardOutput) {
  const std::string text = doc(generateDocsText);
  const std::string markdown = doc(generateDocsMarkdown);
  const std::string man = doc(generateDocsMan);
  EXPECT_TRUE(text.starts_with("NAME\n====\n\notk - "));
  EXPECT_TRUE(markdown.starts_with("# NAME\n"));
  EXPECT_TRUE(man.starts_with(".nh\n.TH otk 1\n"));

  struct Row {
    std::vector<std::string> args;
    // A reference into the three strings above, which outlive the rows.
    const std::string& want;
  };
  // Format names match without regard to case, "md" and "markdown" both select Markdown, and no
  // format means text. An output of "-" or "" means standard output.
  const Row rows[] = {
      {{}, text},
      {{"--format", "text"}, text},
      {{"-f", "TEXT"}, text},
      {{"--format", "md"}, markdown},
      {{"--format", "MD"}, markdown},
      {{"--format=Markdown"}, markdown},
      {{"-f", "man"}, man},
      {{"--output", "-"}, text},
      {{"-f", "md", "-o", "-"}, markdown},
      {{"-o", ""}, text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Ran r = run(row.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.want);
  }
}

TEST_F(DocsCommand, Refusals) {
  TempDir tmp;
  const std::string target = tmp / "sub/doc.md";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // The rejected format is echoed in lower case ("HTML" gives "html", "ТЕКСТ" gives "текст") but
  // is not trimmed, so " md" is refused. Positional arguments are refused even when -o is given.
  const Row rows[] = {
      {{"extra"}, "docs не принимает позиционных аргументов"},
      {{"-o", target, "extra"}, "docs не принимает позиционных аргументов"},
      {{"--format", "html"}, "неизвестный формат \"html\" (допустимо: text, markdown, md, man)"},
      {{"--format", "HTML", "-o", target},
       "неизвестный формат \"html\" (допустимо: text, markdown, md, man)"},
      {{"--format", " md"}, "неизвестный формат \" md\" (допустимо: text, markdown, md, man)"},
      {{"--format", ""}, "неизвестный формат \"\" (допустимо: text, markdown, md, man)"},
      {{"--format", "ТЕКСТ"}, "неизвестный формат \"текст\" (допустимо: text, markdown, md, man)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Ran r = run(row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  // Refused before anything was written.
  EXPECT_FALSE(std::filesystem::exists(tmp / "sub"));
}

TEST_F(DocsCommand, WritesFileCreatingDirectories) {
  TempDir tmp;
  // With umask 022, new directories come out 0755 and new files 0644, as the checks below expect.
  testutil::ScopedUmask umask(022);
  const std::string target = tmp / "a/b/otk.md";
  Ran r = run({"--format", "md", "--output", target});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Документация записана в " + target + "\n");
  EXPECT_EQ(slurp(target), doc(generateDocsMarkdown));
  EXPECT_EQ(mode_of(tmp / "a"), 0755u);
  EXPECT_EQ(mode_of(tmp / "a/b"), 0755u);
  EXPECT_EQ(mode_of(target), 0644u);

  // Again, over a longer file whose mode was changed: truncated, mode kept.
  testutil::spit(target, std::string(1 << 20, 'x'));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::chmod((tmp / "a/b").c_str(), 0700), 0);
  // A trailing slash makes the target a directory path rather than a file, so the write fails with
  // status 1.
  r = run({"-o", target + "/"});  // not a file name
  EXPECT_EQ(r.status, 1);
  // No --format here, so the text form replaces the 1 MiB of x's, proving the file is truncated.
  // Its 0600 mode and its directory's 0700 stay as they were.
  r = run({"-o", target});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Документация записана в " + target + "\n");
  EXPECT_EQ(slurp(target), doc(generateDocsText));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(tmp / "a/b"), 0700u);

  // The umask applies to what is created.
  testutil::ScopedUmask strict(077);
  r = run({"-f", "man", "-o", tmp / "c/otk.1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(tmp / "c"), 0700u);
  EXPECT_EQ(mode_of(tmp / "c/otk.1"), 0600u);
  EXPECT_EQ(slurp(tmp / "c/otk.1"), doc(generateDocsMan));
}

TEST_F(DocsCommand, WriteFailures) {
  TempDir tmp;
  testutil::spit(tmp / "file", "data");
  // A regular file in the middle of the path makes directory creation fail; the message names the
  // mkdir path, and the file's contents stay unchanged.
  Ran r = run({"-o", tmp / "file/sub/otk.md"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "не удалось создать каталог: mkdir " + (tmp / "file") + ": Not a directory");
  EXPECT_EQ(slurp(tmp / "file"), "data");

  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
  // An existing directory as the target fails at open, after any directory creation.
  r = run({"-o", tmp / "dir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "не удалось записать документацию: open " + (tmp / "dir") + ": Is a directory");

  // A NUL ends the path for the system: it is refused whole, and the directory its first
  // part names is not made.
  r = run({"-o", (tmp / "cut") + std::string("\0/otk.md", 8)});
  EXPECT_EQ(r.status, 1);
  // The path is quoted with the NUL shown as \x00, unlike the unquoted paths in the messages
  // above.
  EXPECT_EQ(r.err, "не удалось записать документацию: open \"" + (tmp / "cut") +
                       "\\x00/otk.md\": Invalid argument");
  EXPECT_FALSE(std::filesystem::exists(tmp / "cut"));
}

}  // namespace
}  // namespace otk::commands
