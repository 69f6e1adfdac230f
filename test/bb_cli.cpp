// The command line as a user meets it: help screens (compared byte for byte with the files
// in data/help, where {{CONFIG}} stands for the default vault path), the version line,
// usage errors, help topics, exit statuses, and codes of raw secrets.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace otk::test {
namespace {

// Reads a help screen from the data directory and puts config in place of every placeholder.
// Moving past the inserted text keeps a path that itself holds the placeholder from being replaced
// again. An empty result is reported as a test failure but still returned.
std::string golden(const std::string& name, const std::string& config) {
  std::string text = read_file(std::string(OTK_TEST_DATA) + "/help/" + name);
  EXPECT_FALSE(text.empty()) << name;
  const std::string placeholder = "{{CONFIG}}";
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), config);
    at += config.size();
  }
  return text;
}

// How a usage error appears on standard error: the message, a blank line, then the same message in
// the prefixed error form; "x" gives "Incorrect Usage: x\n\nОшибка: x\n".
std::string usage_error(const std::string& error) {
  return "Incorrect Usage: " + error + "\n\nОшибка: " + error + "\n";
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out_file;  ///< golden file for standard output, or empty
  std::string out;       ///< literal standard output when there is no golden file
  std::string err;
  int status;
  // Variables to set, or with nullopt to remove, for this case only.
  std::map<std::string, std::optional<std::string>> env = {};
};

TEST(CliBlackBox, ScreensAndStatuses) {
  const std::string decode_error =
      "Ошибка: ошибка декодирования секретного ключа: illegal base32 data at input byte 0\n";
  // A help flag before an unknown flag wins, while one after it is never reached. An unknown topic
  // asked through the help command exits 3 unprefixed, but through --help exits 1 as a prefixed
  // error.
  const std::vector<Case> cases = {
      {"no arguments", {}, "root.txt", "", "", 0},
      {"help command", {"help"}, "root.txt", "", "", 0},
      {"help flag", {"-h"}, "root.txt", "", "", 0},
      {"help beats a later error", {"-h", "--bogus"}, "root.txt", "", "", 0},
      {"help after the error is too late", {"--bogus", "-h"}, "root.txt", "",
       usage_error("flag provided but not defined: -bogus"), 1},
      {"undefined root flag", {"--bogus"}, "root.txt", "",
       usage_error("flag provided but not defined: -bogus"), 1},
      {"version", {"--version"}, "", "otk version 0.1.0\n", "", 0},
      {"version alias", {"-v"}, "", "otk version 0.1.0\n", "", 0},
      {"version only at the root", {"list", "-v"}, "list-usage-error.txt", "",
       usage_error("flag provided but not defined: -v"), 1},
      {"required flag missing", {"rekey"}, "rekey.txt", "",
       usage_error("Required flag \"to\" not set"), 1},
      {"required flag without value", {"rekey", "--to"}, "rekey-usage-error.txt", "",
       usage_error("flag needs an argument: --to"), 1},
      {"undefined command flag", {"add", "--bogus"}, "add-usage-error.txt", "",
       usage_error("flag provided but not defined: -bogus"), 1},
      {"help about add", {"help", "add"}, "add.txt", "", "", 0},
      {"help about an alias", {"h", "a"}, "add.txt", "", "", 0},
      {"help flag of add", {"add", "--help"}, "add.txt", "", "", 0},
      {"help command of add", {"add", "help"}, "add.txt", "", "", 0},
      {"help about rekey", {"help", "rekey"}, "rekey.txt", "", "", 0},
      {"help about list", {"help", "ls"}, "list.txt", "", "", 0},
      {"help about edit", {"edit", "-h"}, "edit.txt", "", "", 0},
      {"help about code", {"help", "code"}, "code.txt", "", "", 0},
      {"help about docs", {"docs", "h"}, "docs.txt", "", "", 0},
      {"unknown help topic", {"help", "nothing"}, "", "", "No help topic for 'nothing'\n", 3},
      {"unknown topic of add", {"add", "h", "JBSWY3DPEHPK3PXP"}, "", "",
       "No help topic for 'JBSWY3DPEHPK3PXP'\n", 3},
      {"unknown topic by flag", {"nothing", "--help"}, "", "",
       "Ошибка: No help topic for 'nothing'\n", 1},
      {"positional taken as topic", {"add", "work", "--help"}, "", "",
       "Ошибка: No help topic for 'work'\n", 1},
      {"screens show the built-in default", {"help"}, "root.txt", "", "", 0,
       {{"OTK_CONFIG", "/elsewhere/v.json"}}},
      {"command screen shows the built-in default", {"help", "add"}, "add.txt", "", "", 0,
       {{"OTK_CONFIG", "/elsewhere/v.json"}}},
      {"raw secret that is not Base32", {"--raw", "0000"}, "", "", decode_error, 1},
      {"double dash makes a positional", {"--raw", "--", "-x"}, "", "", decode_error, 1},
      {"dash digit is a positional", {"-r", "-5"}, "", "", decode_error, 1},
      {"blank argument", {"--raw", " \t"}, "", "", "Ошибка: пустой аргумент\n", 1},
      {"blank argument to code", {"code", "-r", ""}, "", "", "Ошибка: пустой аргумент\n", 1},
      {"too many arguments", {"x", "y"}, "", "",
       "Ошибка: ожидается один аргумент: имя аккаунта или Base32-секрет\n", 1},
      {"code without argument", {"code"}, "", "",
       "Ошибка: использование: otk code <аккаунт|секрет>\n", 1},
      {"code with two arguments", {"g", "--raw", "a", "b"}, "", "",
       "Ошибка: использование: otk code <аккаунт|секрет>\n", 1},
  };
  // One sandbox serves all cases, since none of them creates a vault.
  Sandbox sb;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions opts;
    opts.env = c.env;
    const RunResult r = sb.run(c.args, opts);
    // Golden screens get the sandbox's default path even where OTK_CONFIG is set, because screens
    // show the built-in default.
    EXPECT_EQ(r.out, c.out_file.empty() ? c.out : golden(c.out_file, sb.vault()));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(CliBlackBox, FallbackDefaultPathInHelp) {
  Sandbox sb;
  RunOptions opts;
  // With neither variable set, the screen falls back to the literal path expected below.
  opts.env = {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
  const RunResult r = sb.run({"help", "add"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, golden("add.txt", "~/.config/otk/accounts.json"));
}

// The code from the reference TOTP tool under /usr/bin, run with a minimal PATH; a failing run is
// reported but its output is still returned.
std::string oathtool(const std::string& secret) {
  const RunResult r = run_process({"/usr/bin/oathtool", "--totp", "-b", secret},
                                  {{"PATH", "/usr/bin:/bin"}}, {});
  EXPECT_EQ(r.status, 0) << "oathtool is needed: " << r.err;
  return r.out;
}

TEST(CliBlackBox, RawCodesMatchOathtool) {
  Sandbox sb;
  // Five spellings of one request: flag before or after, the command by full and short name, lower
  // case with blanks, padding, and an explicit boolean value.
  const std::vector<std::vector<std::string>> spellings = {
      {"--raw", "JBSWY3DPEHPK3PXP"},
      {"code", "--raw", "jbsw y3dp ehpk 3pxp"},
      {"--raw", "code", "JBSWY3DPEHPK3PXP"},
      {"JBSWY3DPEHPK3PXP=", "-r"},
      {"c", "JBSWY3DPEHPK3PXP", "--raw=true"},
  };
  // Retry when a 30-second step boundary falls between the reference and our runs.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string before = oathtool("JBSWY3DPEHPK3PXP");
    std::vector<RunResult> runs;
    for (const auto& args : spellings) {
      runs.push_back(sb.run(args));
    }
    // A changed reference code means a step boundary passed during the runs, so this attempt is
    // discarded.
    if (oathtool("JBSWY3DPEHPK3PXP") != before) {
      continue;
    }
    // Six digits and a newline.
    ASSERT_EQ(before.size(), 7u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(spellings[i][0] + " " + spellings[i][1]);
      EXPECT_EQ(runs[i].out, before);
      EXPECT_EQ(runs[i].err, "");
      EXPECT_EQ(runs[i].status, 0);
    }
    // The vault is never touched: not even its directory appears.
    EXPECT_FALSE(exists(sb.config_home() + "/otk"));
    return;
  }
  // Reached only when all three attempts straddled a step boundary.
  FAIL() << "the code changed during every attempt";
}

}  // namespace
}  // namespace otk::test
