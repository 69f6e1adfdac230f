// Help screens and the tree that finalize prepares for them.
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include "cli/finalize.hpp"

namespace otk::cli {
namespace {

// Copies each argument into a fresh Flag; def defaults to empty, so a caller that passes no
// default gets the empty string.
Flag make_flag(std::string name, std::vector<std::string> aliases, FlagKind kind,
               std::string usage, std::string def = {}) {
  Flag f;
  f.name = std::move(name);
  f.aliases = std::move(aliases);
  f.kind = kind;
  f.usage = std::move(usage);
  f.default_value = std::move(def);
  return f;
}

// Names outside ASCII: columns must count code points, not bytes.
Command cyrillic_tree() {
  Command root;
  root.name = "инстр";
  root.usage = "пример";
  root.usage_text = "инстр <что>\n   инстр <команда>";
  root.version = "2.0";
  root.description = "Описание.";
  // The default holds a tilde, a space and double quotes, so the screens can show how a default is
  // quoted and escaped; both env_vars appear in order as [$A, $B].
  Flag path = make_flag("путь", {"п"}, FlagKind::String, "файл", "~/ф \"x\"");
  path.env_vars = {"A", "B"};
  root.flags = {path, make_flag("x", {}, FlagKind::Bool, "икс")};
  Command go;
  go.name = "идти";
  go.aliases = {"и"};
  go.usage = "пойти";
  go.args_usage = "<куда>";
  Flag to = make_flag("до", {}, FlagKind::String, "цель", "не показывается");
  // Being required hides the default: the command screen lists "--до string  цель" with no
  // "(default: ...)" part.
  to.required = true;
  go.flags = {to};
  Command hidden;
  hidden.name = "тайная";
  // A hidden command is left out of the COMMANDS section of the root screen.
  hidden.hidden = true;
  root.commands = {go, hidden};
  // finalize adds the help command and the help and version flags, which the expected screens list
  // after the tree's own entries.
  finalize(root);
  return root;
}

// Each option row is padded to the widest entry plus two spaces. The widest is "--путь string, -п
// string", which is 24 code points, so "-x" is followed by 24 spaces; counting bytes would double
// each Cyrillic letter and shift every column. Each line of usage_text gets the section's
// three-space indent on top of its own, and the default's inner quotes come out escaped as \".
TEST(Help, RootScreenCountsCodePoints) {
  const Command root = cyrillic_tree();
  EXPECT_EQ(root_help(root),
            "NAME:\n"
            "   инстр - пример\n"
            "\n"
            "USAGE:\n"
            "   инстр <что>\n"
            "      инстр <команда>\n"
            "\n"
            "VERSION:\n"
            "   2.0\n"
            "\n"
            "DESCRIPTION:\n"
            "   Описание.\n"
            "\n"
            "COMMANDS:\n"
            "   идти, и  пойти\n"
            "   help, h  Shows a list of commands or help for one command\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   --путь string, -п string  файл (default: \"~/ф \\\"x\\\"\") [$A, $B]\n"
            "   -x                        икс\n"
            "   --help, -h                show help\n"
            "   --version, -v             print the version\n");
}

// Both forms share the same NAME, OPTIONS and GLOBAL OPTIONS text and differ only in the usage
// line: Help inserts "[options]" before args_usage, UsageError does not. The root's help and
// version flags are not listed under the command's GLOBAL OPTIONS.
TEST(Help, CommandScreens) {
  const Command root = cyrillic_tree();
  const Command& go = root.commands[0];
  const std::string tail =
      "\n"
      "OPTIONS:\n"
      "   --до string  цель\n"
      "   --help, -h   show help\n"
      "\n"
      "GLOBAL OPTIONS:\n"
      "   --путь string, -п string  файл (default: \"~/ф \\\"x\\\"\") [$A, $B]\n"
      "   -x                        икс\n";
  EXPECT_EQ(command_help(root, go, "инстр идти", UsageForm::Help),
            "NAME:\n   инстр идти - пойти\n\nUSAGE:\n   инстр идти [options] <куда>\n" + tail);
  EXPECT_EQ(command_help(root, go, "инстр идти", UsageForm::UsageError),
            "NAME:\n   инстр идти - пойти\n\nUSAGE:\n   инстр идти <куда>\n" + tail);
  EXPECT_EQ(version_line(root), "инстр version 2.0\n");
}

// Repeated finalize calls must not add a second help or version flag, nor another help command or
// help subcommand. The appended help command comes last, with alias "h", usage "[command]", and no
// flags or subcommands of its own.
TEST(Finalize, AddsHelpAndVersionOnceEach) {
  Command root = cyrillic_tree();
  const Command once = root;
  finalize(root);
  finalize(root);
  EXPECT_EQ(root_help(root), root_help(once));
  ASSERT_EQ(root.flags.size(), 4u);
  EXPECT_EQ(root.flags[2].name, "help");
  EXPECT_EQ(root.flags[3].name, "version");
  ASSERT_EQ(root.commands.size(), 3u);
  const Command& help = root.commands.back();
  EXPECT_TRUE(help.help_command);
  EXPECT_EQ(help.aliases, std::vector<std::string>{"h"});
  EXPECT_EQ(help.args_usage, "[command]");
  EXPECT_TRUE(help.flags.empty());
  EXPECT_TRUE(help.commands.empty());
  for (std::size_t i = 0; i + 1 < root.commands.size(); ++i) {
    const Command& c = root.commands[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.commands.size(), 1u);
    EXPECT_TRUE(c.commands[0].help_command);
    ASSERT_FALSE(c.flags.empty());
    EXPECT_EQ(c.flags.back().name, "help");
    // Comparing against the copy made after the first finalize proves the extra calls added no
    // flags.
    EXPECT_EQ(c.flags.size(), once.commands[i].flags.size());
  }
}

// With an empty version, finalize adds only the help flag.
TEST(Finalize, NoVersionFlagWithoutVersion) {
  Command root;
  root.name = "p";
  finalize(root);
  ASSERT_EQ(root.flags.size(), 1u);
  EXPECT_EQ(root.flags[0].name, "help");
}

}  // namespace
}  // namespace otk::cli
