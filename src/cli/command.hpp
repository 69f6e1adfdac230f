// The command tree of a command-line program: commands with aliases, typed flags with
// aliases, defaults, environment sources and a required mark, and an action per command
// with the flags it reads.
// The tree is plain data; the parser, the help screens and the documentation generators
// all walk the same tree. Nothing here knows which program it describes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace otk::cli {

class Context;

enum class FlagKind { String, Bool };

struct Flag {
  std::string name;                   ///< long name, without dashes
  std::vector<std::string> aliases;   ///< further names, in order
  std::string usage;                  ///< one-line description
  FlagKind kind = FlagKind::Bool;
  std::string default_value;          ///< string flags only
  std::vector<std::string> env_vars;  ///< variables that supply the value, in order
  bool required = false;
};

/// What a command runs once selected: gets the parsed command, returns an error or none.
using Action = std::function<Status(Context&)>;

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;         ///< one-line description shown after the names
  std::string usage_text;    ///< full usage block replacing the generated usage line
  std::string args_usage;    ///< shown after the command in the usage line
  std::string version;       ///< root only
  std::string description;   ///< root only
  std::vector<Flag> flags;
  std::vector<Command> commands;
  Action action;
  /// The flags `action` reads, each by its name or an alias: the command's own flags and
  /// the root's global ones. `finalize` stops the program when one names no such flag, and
  /// the action may read no flag that is not named here, so the list cannot drift from the
  /// code that reads.
  std::vector<std::string> reads;
  bool hidden = false;
  bool help_command = false;  ///< set by cli::finalize on the help commands it adds
};

}  // namespace otk::cli
