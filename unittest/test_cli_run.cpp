// The command-line reading rules and the help dispatch, run over a small tree of the same
// shape as the program's: global flags with an environment source, commands with their own
// flags, a required flag.
#include "cli/run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/finalize.hpp"
#include "cli/help.hpp"

namespace otk::cli {
namespace {

// Records one action's run: the command's full name, its positional arguments and the text of each
// watched flag that was set.
struct Seen {
  std::string command;  ///< full name of the command whose action ran
  std::vector<std::string> args;
  // Flags left unset are absent, so the "nothing" case expects an empty map even though config has
  // the default def.json.
  std::map<std::string, std::string> values;  ///< flag -> value, for flags that are set
};

// Only names the recorder tries; a name the running command has no flag for is skipped rather than
// read.
const std::vector<std::string> kWatched = {"config", "raw", "level", "desc", "force", "to"};

// The action holds seen by reference, so the optional must outlive the tree; each run overwrites
// it, and an empty Status is what lets run report status 0.
Action recorder(std::optional<Seen>& seen) {
  return [&seen](Context& ctx) -> Status {
    Seen s{ctx.full_name(), ctx.args(), {}};
    for (const std::string& name : kWatched) {
      // find is checked before is_set because is_set on a name the command lacks stops the program
      // (see the death test below).
      if (ctx.find(name).flag != nullptr && ctx.is_set(name)) {
        const Context::Found f = ctx.find(name);
        // Bool flags are stored as the words "true" or "false" so that one string map can hold
        // both kinds.
        s.values[name] = f.flag->kind == FlagKind::Bool
                             ? (ctx.boolean(name) ? "true" : "false")
                             : ctx.string(name);
      }
    }
    seen = std::move(s);
    return {};
  };
}

Flag string_flag(std::string name, std::vector<std::string> aliases, std::string def = {}) {
  Flag f;
  f.name = std::move(name);
  f.aliases = std::move(aliases);
  f.usage = "u";
  f.kind = FlagKind::String;
  f.default_value = std::move(def);
  return f;
}

// kind is left at Flag's default, and the cases below treat these flags as booleans that take no
// separate value.
Flag bool_flag(std::string name, std::vector<std::string> aliases) {
  Flag f;
  f.name = std::move(name);
  f.aliases = std::move(aliases);
  f.usage = "u";
  return f;
}

// The tree before finalize. Each action declares every flag that `recorder` may read, some
// by an alias.
Command unfinalized_tree(std::optional<Seen>& seen) {
  Command root;
  root.name = "prog";
  root.usage = "test program";
  root.version = "1.2.3";
  Flag config = string_flag("config", {"c"}, "def.json");
  config.env_vars = {"PROG_CONFIG"};
  // Only config has an environment source; level's default "x" never shows in Seen because
  // defaults do not count as set.
  root.flags = {config, bool_flag("raw", {"r"}), string_flag("level", {}, "x")};
  root.action = recorder(seen);
  // Declarations may use an alias ("r") or a long name; finalize resolves each to a flag the node
  // can read.
  root.reads = {"config", "r", "level"};

  Command add;
  add.name = "add";
  add.aliases = {"a"};
  add.usage = "add one";
  add.args_usage = "<name>";
  add.flags = {string_flag("desc", {"d"}), bool_flag("force", {"f"})};
  add.action = recorder(seen);
  // add declares the root's flags as well as its own, since the root's flags are global and
  // readable from add's context.
  add.reads = {"d", "force", "c", "raw", "level"};

  Command list;
  list.name = "list";
  list.aliases = {"ls"};
  list.action = recorder(seen);
  list.reads = {"config", "raw", "level"};

  Command rekey;
  rekey.name = "rekey";
  Flag to = string_flag("to", {});
  // A required string flag with an empty default: "--to" followed by "" satisfies it, but omitting
  // it is a usage error.
  to.required = true;
  rekey.flags = {to};
  rekey.action = recorder(seen);
  rekey.reads = {"to", "config", "raw", "level"};

  root.commands = {add, list, rekey};
  return root;
}

Command test_tree(std::optional<Seen>& seen) {
  // Kept apart from unfinalized_tree so that the death tests can change reads before finalize
  // checks them.
  Command root = unfinalized_tree(seen);
  finalize(root);
  return root;
}

struct Ran {
  Outcome outcome;
  std::string out;
  std::string err;
  std::optional<Seen> seen;
};

// A fresh tree per call gives each run an empty seen. "prog" is prepended as argv[0], and the
// environment lookup returns nullopt for absent names, which keeps unset distinct from
// set-but-empty.
Ran run_prog(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  Ran r;
  Command root = test_tree(r.seen);
  StringInput in("");
  StringOutput out;
  StringOutput err;
  Io io{in, out, err, false};
  args.insert(args.begin(), "prog");
  r.outcome = run(root, args, io, [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) {
      return std::nullopt;
    }
    return it->second;
  });
  r.out = out.text;
  r.err = err.text;
  return r;
}

using Values = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

// Each row runs a full command line and must succeed with status 0, reach exactly one action and
// write nothing to standard error. The row also fixes which command ran, its positional arguments
// and the value of each flag that was set.
TEST(CliRun, ReadingRules) {
  const struct {
    const char* name;
    Args argv;
    std::map<std::string, std::string> env;
    const char* command;
    Args args;
    Values values;
  } cases[] = {
      {"nothing", {}, {}, "prog", {}, {}},
      {"flag after positional", {"work", "--raw"}, {}, "prog", {"work"}, {{"raw", "true"}}},
      {"short alias", {"-r", "work"}, {}, "prog", {"work"}, {{"raw", "true"}}},
      {"global before command", {"-c", "/v", "add", "x"}, {}, "prog add", {"x"},
       {{"config", "/v"}}},
      {"global after command", {"add", "x", "-c", "/v"}, {}, "prog add", {"x"},
       {{"config", "/v"}}},
      {"equals value", {"add", "x", "--config=/v"}, {}, "prog add", {"x"}, {{"config", "/v"}}},
      {"equals keeps later equals", {"--config=a=b"}, {}, "prog", {}, {{"config", "a=b"}}},
      {"empty equals value", {"--config="}, {}, "prog", {}, {{"config", ""}}},
      {"two dashes on an alias", {"--c", "/v", "list"}, {}, "prog list", {}, {{"config", "/v"}}},
      {"one dash on a long name", {"-config", "/v", "list"}, {}, "prog list", {},
       {{"config", "/v"}}},
      {"alias of a command", {"ls"}, {}, "prog list", {}, {}},
      {"command word trimmed", {" add ", "x"}, {}, "prog add", {"x"}, {}},
      {"env supplies a global", {"add"}, {{"PROG_CONFIG", "/env"}}, "prog add", {},
       {{"config", "/env"}}},
      {"set but empty env", {}, {{"PROG_CONFIG", ""}}, "prog", {}, {{"config", ""}}},
      {"flag after command beats env", {"add", "-c", "/cli"}, {{"PROG_CONFIG", "/env"}},
       "prog add", {}, {{"config", "/cli"}}},
      {"flag before command beats env", {"-c", "/cli", "add"}, {{"PROG_CONFIG", "/env"}},
       "prog add", {}, {{"config", "/cli"}}},
      {"last repeated wins", {"add", "w", "--desc", "x", "-d", "y"}, {}, "prog add", {"w"},
       {{"desc", "y"}}},
      {"global repeated across levels", {"-c", "a", "add", "-c", "b"}, {}, "prog add", {},
       {{"config", "b"}}},
      {"string takes a dash word", {"add", "--desc", "--force"}, {}, "prog add", {},
       {{"desc", "--force"}}},
      {"string takes a command name", {"--level", "add"}, {}, "prog", {}, {{"level", "add"}}},
      {"string value kept untrimmed", {"add", "--desc", " a "}, {}, "prog add", {},
       {{"desc", " a "}}},
      {"flag word trimmed", {" --raw ", "x"}, {}, "prog", {"x"}, {{"raw", "true"}}},
      {"positional keeps spaces", {" x "}, {}, "prog", {" x "}, {}},
      {"bool does not consume", {"--raw", "true"}, {}, "prog", {"true"}, {{"raw", "true"}}},
      {"bool false by equals", {"-r=false", "x"}, {}, "prog", {"x"}, {{"raw", "false"}}},
      {"double dash", {"--", "-x", "--raw"}, {}, "prog", {"-x", "--raw"}, {}},
      {"double dash dropped once", {"--", "--"}, {}, "prog", {"--"}, {}},
      {"dash digit ends flags", {"-5", "--raw"}, {}, "prog", {"-5", "--raw"}, {}},
      {"dash punctuation ends flags", {"-.x", "-r"}, {}, "prog", {"-.x", "-r"}, {}},
      {"dash and a non-ASCII non-letter", {"-№1", "-r"}, {}, "prog", {"-№1", "-r"}, {}},
      {"lone dash", {"-", "-r"}, {}, "prog", {"-"}, {{"raw", "true"}}},
      {"empty argument", {""}, {}, "prog", {""}, {}},
      {"blank argument", {"  "}, {}, "prog", {"  "}, {}},
      {"command name stops reading", {"work", "add", "--raw"}, {}, "prog",
       {"work", "add", "--raw"}, {}},
      {"command after flags", {"-r", "add", "-f"}, {}, "prog add", {}, {{"raw", "true"},
                                                                      {"force", "true"}}},
      {"required given", {"rekey", "--to", ""}, {}, "prog rekey", {}, {{"to", ""}}},
      {"help word as a value", {"add", "-d", "help"}, {}, "prog add", {}, {{"desc", "help"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run_prog(c.argv, c.env);
    // On failure, the returned error, or whatever reached standard error, is printed to help find
    // the broken rule.
    ASSERT_EQ(r.outcome.status, 0) << (r.outcome.error ? r.outcome.error->message() : r.err);
    ASSERT_TRUE(r.seen.has_value());
    EXPECT_EQ(r.seen->command, c.command);
    EXPECT_EQ(r.seen->args, c.args);
    EXPECT_EQ(r.seen->values, c.values);
    EXPECT_EQ(r.err, "");
  }
}

// The false loop sets -r first and then -r=<word>, so "false" must come from the later value
// overriding the earlier one, not from the flag being unset.
TEST(CliRun, TruthValues) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    const Ran r = run_prog({std::string("--raw=") + t});
    ASSERT_TRUE(r.seen);
    EXPECT_EQ(r.seen->values.at("raw"), "true") << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    const Ran r = run_prog({"-r", std::string("-r=") + f});
    ASSERT_TRUE(r.seen);
    EXPECT_EQ(r.seen->values.at("raw"), "false") << f;
  }
}

// An unset string reads as its default, an unset bool reads as false and is_set is false. A
// first-level command's context has the root's context as its parent.
TEST(CliRun, DefaultsWhenUnset) {
  std::optional<Seen> seen;
  Command root = test_tree(seen);
  std::optional<std::string> config;
  std::optional<bool> raw_set;
  // Replacing the action after finalize keeps the reads that add declared, so "config", "r" and
  // "force" all resolve.
  root.commands[0].action = [&](Context& ctx) -> Status {
    config = ctx.string("config");
    raw_set = ctx.is_set("r");
    EXPECT_FALSE(ctx.boolean("force"));
    EXPECT_EQ(&ctx.root(), ctx.parent());
    return {};
  };
  StringInput in("");
  StringOutput out;
  StringOutput err;
  Io io{in, out, err, true};
  // An environment lookup that never finds a value, so config can only come from its default.
  const Outcome o = run(root, {"prog", "add"}, io, [](const std::string&) {
    return std::optional<std::string>();
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(config, "def.json");
  EXPECT_EQ(raw_set, false);
}

// An action that reads a flag its command does not have (a misspelt name, or another
// command's flag), one its node does not declare, or a flag as the other kind stops the
// program instead of reading "" or false, so the mistake cannot pass the tests unnoticed.
TEST(CliRunDeathTest, ReadingAFlagTheCommandLacksAborts) {
  // Every flag add may read, both its own and the root's; the last two rows narrow this list to
  // show that an undeclared read also aborts.
  const std::vector<std::string> all = {"d", "force", "c", "raw", "level"};
  const struct {
    const char* name;
    std::function<void(const Context&)> read;
    const char* message;
    std::vector<std::string> reads;  // what "add" declares
  } cases[] = {
      {"misspelt", [](const Context& c) { static_cast<void>(c.boolean("forse")); },
       "internal error: prog add reads no flag named forse", all},
      {"another command's", [](const Context& c) { static_cast<void>(c.string("to")); },
       "internal error: prog add reads no flag named to", all},
      {"is_set", [](const Context& c) { static_cast<void>(c.is_set("ext")); },
       "internal error: prog add reads no flag named ext", all},
      {"string as boolean", [](const Context& c) { static_cast<void>(c.boolean("desc")); },
       "internal error: prog add reads as a boolean the flag desc", all},
      {"boolean as string", [](const Context& c) { static_cast<void>(c.string("f")); },
       "internal error: prog add reads as a string the flag f", all},
      {"own flag, undeclared", [](const Context& c) { static_cast<void>(c.boolean("force")); },
       "internal error: prog add reads the undeclared flag force", {"desc"}},
      {"global flag, undeclared", [](const Context& c) { static_cast<void>(c.is_set("c")); },
       "internal error: prog add reads the undeclared flag c", {"desc", "force"}},
  };
  // Each row rebuilds the tree and sets reads before finalize, which validates declarations; the
  // action is swapped in afterwards so finalize never sees it.
  for (const auto& c : cases) {
    std::optional<Seen> seen;
    Command root = unfinalized_tree(seen);
    root.commands[0].reads = c.reads;
    finalize(root);
    root.commands[0].action = [&](Context& ctx) -> Status {
      c.read(ctx);
      return {};
    };
    StringInput in("");
    StringOutput out;
    StringOutput err;
    Io io{in, out, err, true};
    // EXPECT_DEATH matches c.message as a regular expression against what the dying run writes to
    // standard error.
    EXPECT_DEATH(static_cast<void>(run(root, {"prog", "add"}, io,
                                       [](const std::string&) {
                                         return std::optional<std::string>();
                                       })),
                 c.message)
        << c.name;
  }
}

// A node that declares reading a flag its action could never read stops the program as
// the tree is finalized, before anything runs: no test of the action's branch is needed.
TEST(CliRunDeathTest, FinalizeRefusesABadReadDeclaration) {
  // Each row adds a declaration that names no flag reachable from that node, and finalize must
  // stop on it. A sibling's flags, the root's non-global version flag and a subcommand's flags
  // from the parent are all refused.
  const struct {
    const char* name;
    std::function<void(Command&)> declare;
    const char* message;
  } cases[] = {
      {"misspelt", [](Command& r) { r.commands[0].reads.push_back("forse"); },
       "internal error: prog add declares reading no flag named forse"},
      {"a sibling's flag", [](Command& r) { r.commands[0].reads.push_back("to"); },
       "internal error: prog add declares reading no flag named to"},
      {"the root's version flag, which is not global",
       [](Command& r) { r.commands[1].reads.push_back("v"); },
       "internal error: prog list declares reading no flag named v"},
      {"a subcommand's flag at the root", [](Command& r) { r.reads.push_back("desc"); },
       "internal error: prog declares reading no flag named desc"},
      {"the parent's flag in a nested command",
       [](Command& r) {
         Command sub;
         sub.name = "sub";
         // "config" is accepted because root flags are global, so the refusal must come from
         // "force", which belongs to the parent add and is not inherited.
         sub.reads = {"config", "force"};
         r.commands[0].commands.push_back(sub);
       },
       "internal error: prog add sub declares reading no flag named force"},
  };
  for (const auto& c : cases) {
    std::optional<Seen> seen;
    Command root = unfinalized_tree(seen);
    c.declare(root);
    EXPECT_DEATH(finalize(root), c.message) << c.name;
  }
}

// Every usage error gives status 1 with the message as the returned error and on standard error
// after "Incorrect Usage: " plus a blank line. The action does not run, and a help screen goes to
// standard output.
TEST(CliRun, UsageErrors) {
  const struct {
    const char* name;
    Args argv;
    const char* error;
  } cases[] = {
      {"undefined long", {"--bogus"}, "flag provided but not defined: -bogus"},
      {"undefined with value", {"--bogus=1"}, "flag provided but not defined: -bogus"},
      {"combined letters", {"-rf"}, "flag provided but not defined: -rf"},
      {"undefined letter of another alphabet", {"-ж"}, "flag provided but not defined: -ж"},
      {"version under a command", {"list", "-v"}, "flag provided but not defined: -v"},
      {"other command's flag", {"list", "--desc", "x"}, "flag provided but not defined: -desc"},
      {"missing value", {"add", "--desc"}, "flag needs an argument: --desc"},
      {"missing value short", {"rekey", "-to"}, "flag needs an argument: -to"},
      {"bad truth value", {"--raw=yes"}, "invalid value \"yes\" for flag -raw: parse error"},
      {"empty truth value", {"add", "-f="}, "invalid value \"\" for flag -f: parse error"},
      {"required missing", {"rekey"}, "Required flag \"to\" not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run_prog(c.argv);
    EXPECT_EQ(r.outcome.status, 1);
    ASSERT_TRUE(r.outcome.error.has_value());
    EXPECT_EQ(r.outcome.error->message(), c.error);
    EXPECT_EQ(r.err, std::string("Incorrect Usage: ") + c.error + "\n\n");
    EXPECT_FALSE(r.seen.has_value());
    EXPECT_FALSE(r.out.empty());
  }
}

// The screen after a usage error depends on where and why it happened, as the line below states;
// each is compared against the screen rendered directly from the same tree.
TEST(CliRun, UsageErrorScreens) {
  std::optional<Seen> unused;
  const Command tree = test_tree(unused);
  const Command& add = tree.commands[0];
  const Command& rekey = tree.commands[2];
  // The root shows its own screen; a command its shorter screen after a flag error, and its
  // full screen after a missing required flag.
  EXPECT_EQ(run_prog({"--bogus"}).out, root_help(tree));
  EXPECT_EQ(run_prog({"add", "--bogus"}).out,
            command_help(tree, add, "prog add", UsageForm::UsageError));
  EXPECT_EQ(run_prog({"rekey"}).out, command_help(tree, rekey, "prog rekey", UsageForm::Help));
  EXPECT_EQ(run_prog({"rekey", "--to"}).out,
            command_help(tree, rekey, "prog rekey", UsageForm::UsageError));
}

// Help and version requests produce no returned error and never run an action. An unknown topic
// named through the help command gives status 3 with the text on standard error. Named through the
// help flag, it instead becomes a returned error with status 1 and nothing printed.
TEST(CliRun, HelpDispatch) {
  std::optional<Seen> unused;
  const Command tree = test_tree(unused);
  const std::string add_help = command_help(tree, tree.commands[0], "prog add", UsageForm::Help);
  const std::string root_screen = root_help(tree);
  const struct {
    const char* name;
    Args argv;
    int status;
    std::string out;
    std::string err;
    std::optional<std::string> error;
  } cases[] = {
      {"help command", {"help"}, 0, root_screen, "", {}},
      {"help alias", {"h"}, 0, root_screen, "", {}},
      {"help flag", {"-h"}, 0, root_screen, "", {}},
      {"help about a command", {"help", "add"}, 0, add_help, "", {}},
      {"help about an alias", {"help", "a"}, 0, add_help, "", {}},
      {"help flag on a command", {"add", "--help"}, 0, add_help, "", {}},
      {"help flag before a command", {"-h", "add"}, 0, add_help, "", {}},
      {"help command of a command", {"add", "help"}, 0, add_help, "", {}},
      {"help command with its own help flag", {"help", "-h", "add"}, 0, add_help, "", {}},
      {"help beats required", {"rekey", "-h"}, 0,
       command_help(tree, tree.commands[2], "prog rekey", UsageForm::Help), "", {}},
      {"help beats version", {"-v", "-h"}, 0, root_screen, "", {}},
      {"help about the help command", {"help", "help"}, 0,
       command_help(tree, tree.commands.back(), "prog help", UsageForm::Help), "", {}},
      {"unknown topic by command", {"help", "nothing"}, 3, "", "No help topic for 'nothing'\n",
       {}},
      {"unknown topic of a command", {"add", "h", "SECRET"}, 3, "",
       "No help topic for 'SECRET'\n", {}},
      {"unknown topic by flag", {"nothing", "--help"}, 1, "", "", "No help topic for 'nothing'"},
      {"positional as topic by flag", {"add", "work", "--help"}, 1, "", "",
       "No help topic for 'work'"},
      {"help read before the error", {"-h", "--bogus"}, 0, root_screen, "", {}},
      {"help read before a command's error", {"add", "-h", "--bogus"}, 0,
       command_help(tree, tree.commands[0], "prog add", UsageForm::UsageError), "", {}},
      {"help switched off before the error", {"-h", "--help=false", "--bogus"}, 1, root_screen,
       "Incorrect Usage: flag provided but not defined: -bogus\n\n",
       "flag provided but not defined: -bogus"},
      {"error before help", {"--bogus", "-h"}, 1, root_screen,
       "Incorrect Usage: flag provided but not defined: -bogus\n\n",
       "flag provided but not defined: -bogus"},
      {"version", {"--version"}, 0, "prog version 1.2.3\n", "", {}},
      {"version alias after positional", {"x", "-v"}, 0, "prog version 1.2.3\n", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run_prog(c.argv);
    EXPECT_EQ(r.outcome.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Compared as optionals so that a missing error and an error with an empty message stay
    // distinct.
    EXPECT_EQ(r.outcome.error ? std::optional(r.outcome.error->message()) : std::nullopt,
              c.error);
    EXPECT_FALSE(r.seen.has_value());
  }
}

// When an action fails, its error comes back with status 1, and run writes nothing to either
// stream.
TEST(CliRun, ActionErrorsPassThroughUnprinted) {
  std::optional<Seen> unused;
  Command root = test_tree(unused);
  root.action = [](Context&) -> Status { return fail("сломалось"); };
  StringInput in("");
  StringOutput out;
  StringOutput err;
  Io io{in, out, err, false};
  // Called without an environment lookup, so run also has an overload that takes none.
  const Outcome o = run(root, {"prog", "x"}, io);
  EXPECT_EQ(o.status, 1);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message(), "сломалось");
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "");
}

}  // namespace
}  // namespace otk::cli
