// Completion scripts: what the tree and the hints put into them, and the hints the
// generator refuses because they do not fit the tree. The scripts themselves are run by
// bash, zsh and fish in test/install/install_test.sh.
#include "cli/completion.hpp"

#include <gtest/gtest.h>

#include "cli/finalize.hpp"

namespace otk::cli {
namespace {

// Builds a Flag from the four given fields and leaves every other field at its default.
Flag flag(std::string name, std::vector<std::string> aliases, FlagKind kind, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.aliases = std::move(aliases);
  f.kind = kind;
  f.usage = std::move(usage);
  return f;
}

// finalize runs before the tree is returned. The scripts checked below offer help and version
// entries that this tree does not declare, so finalize adds them.
Command tree() {
  Command root;
  root.name = "tool";
  root.version = "1.0";
  root.flags = {flag("file", {"f"}, FlagKind::String, "data file"),
                flag("mode", {}, FlagKind::String, "mode: fast, slow")};
  Command show;
  show.name = "show";
  show.aliases = {"s"};
  show.usage = "show one";
  show.flags = {flag("all", {"a"}, FlagKind::Bool, "everything")};
  Command hidden;
  hidden.name = "secretcmd";
  hidden.hidden = true;
  root.commands = {show, hidden};
  finalize(root);
  return root;
}

// The bash case labels join the command path and the word with '|'. So the alias s leads to the
// same reply as show, and a root flag matches at any depth through the '*' patterns.
TEST(Completion, ScriptsCarryTheTree) {
  CompletionHints hints;
  hints.flag_values = {{"mode", {"fast", "slow"}}};
  hints.file_flags = {"file"};
  hints.name_commands = {"show"};
  hints.name_lister_flag = "file";
  hints.names_sh = "  echo one\n";
  hints.names_fish = "    echo one\n";
  const Command root = tree();

  const Result<std::string> bash = bash_completion(root, hints);
  ASSERT_TRUE(bash) << bash.error().message();
  for (const char* want : {"'|show'|'|s') REPLY='show' ;;", "'show|help'|'show|h') REPLY='show help' ;;",
                           "'show|all'|'show|a') REPLY='bool all' ;;",
                           "*'|file'|*'|f') REPLY='string file' ;;",
                           "'mode') reply=('fast' 'slow') ;;", "'show') return 0 ;;",
                           "  echo one\n", "complete -F _tool tool\n"}) {
    EXPECT_NE(bash->find(want), std::string::npos) << want;
  }
  // Hidden commands and the version flag below the root are not offered.
  EXPECT_EQ(bash->find("secretcmd"), std::string::npos);
  // The root offers its own flags, then help and version. show offers its own flags and help, then
  // the root's --file, -f and --mode, but not --version.
  EXPECT_NE(bash->find("'') reply=('--file' '-f' '--mode' '--help' '-h' '--version' '-v') ;;"),
            std::string::npos);
  EXPECT_NE(bash->find("'show') reply=('--all' '-a' '--help' '-h' '--file' '-f' '--mode') ;;"),
            std::string::npos);

  const Result<std::string> zsh = zsh_completion(root, hints);
  ASSERT_TRUE(zsh) << zsh.error().message();
  // The zsh script has to start with the #compdef line that names the command.
  EXPECT_EQ(zsh->rfind("#compdef tool\n", 0), 0U);
  EXPECT_NE(zsh->find("_tool_main \"$@\""), std::string::npos);

  const Result<std::string> fish = fish_completion(root, hints);
  ASSERT_TRUE(fish) << fish.error().message();
  EXPECT_NE(fish->find("        case '|show' '|s'\n            echo 'show'\n"), std::string::npos);
  EXPECT_NE(fish->find("echo 'show\tshow one'"), std::string::npos);
  EXPECT_NE(fish->find("complete -c tool -f -a '(__tool_complete)'"), std::string::npos);
}

// Each hint must name something the tree has. A value must appear in that flag's usage text, and a
// Bool flag does not count as a string flag.
TEST(Completion, HintsThatDoNotFitTheTreeAreRefused) {
  struct Case {
    const char* what;
    void (*set)(CompletionHints&);
    const char* message;
  };
  const Case cases[] = {
      {"value not in the usage", [](CompletionHints& h) { h.flag_values = {{"mode", {"fast", "turbo"}}}; },
       "completion: value \"turbo\" is not named in the usage of --mode"},
      {"values for an unknown flag", [](CompletionHints& h) { h.flag_values = {{"speed", {"fast"}}}; },
       "completion: no string flag \"speed\" for values"},
      {"values for a boolean flag", [](CompletionHints& h) { h.flag_values = {{"all", {"every"}}}; },
       "completion: no string flag \"all\" for values"},
      {"files for an unknown flag", [](CompletionHints& h) { h.file_flags = {"path"}; },
       "completion: no string flag \"path\" for files"},
      {"names for an unknown command", [](CompletionHints& h) { h.name_commands = {"list"}; },
       "completion: no command \"list\" for names"},
      {"lister flag unknown", [](CompletionHints& h) { h.name_lister_flag = "db"; },
       "completion: no string flag \"db\" for names"},
  };
  const Command root = tree();
  for (const Case& c : cases) {
    // Each generator gets fresh hints and must refuse them with the same message as the others.
    for (const auto& gen : {bash_completion, zsh_completion, fish_completion}) {
      CompletionHints hints;
      c.set(hints);
      const Result<std::string> got = gen(root, hints);
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message(), c.message) << c.what;
    }
  }
}

// An alias containing '*' makes generation fail with an error that quotes the alias.
TEST(Completion, NamesOutsideThePlainSetAreRefused) {
  Command root = tree();
  root.commands[0].aliases.push_back("sh*w");
  const Result<std::string> got = bash_completion(root, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "completion: unusable command name \"sh*w\"");
}

}  // namespace
}  // namespace otk::cli
