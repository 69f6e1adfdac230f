// What an action receives: the command that was selected, the contexts of the commands above
// it, its positional arguments, the values of its flags and of the root's global flags, and
// the process's standard streams. Contexts are made by cli::run (one per command on the way
// from the root to the selected command) and live until the action returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/stream.hpp"
#include "cli/command.hpp"

namespace otk::cli {

/// The process's standard streams and whether standard input is a terminal (tested once at
/// start). Tests put in-memory streams here.
struct Io {
  Input& in;
  Output& out;
  Output& err;
  bool stdin_is_tty;
};

class Context {
 public:
  /// A context for `command`, below `parent` (nullptr for the root). `io` must outlive it.
  Context(const Command& command, const Context* parent, Io& io);

  [[nodiscard]] const Command& command() const { return *command_; }
  /// The context of the command above, or nullptr at the root.
  [[nodiscard]] const Context* parent() const { return parent_; }
  /// The context of the root command.
  [[nodiscard]] const Context& root() const;
  /// The positional arguments, exactly as typed.
  [[nodiscard]] const std::vector<std::string>& args() const { return args_; }

  /// The value of the string flag named `flag` (name or alias): the last value given on the
  /// command line, else the one from its environment variable, else its default.
  ///
  /// `string`, `boolean` and `is_set` read only flags of this context's command and the
  /// root's global flags; a name that no such flag has (or a string flag read as a boolean)
  /// is a bug in the program and aborts with an "internal error" line on standard error.
  [[nodiscard]] std::string string(std::string_view flag) const;
  /// True when the boolean flag named `flag` was given as true.
  [[nodiscard]] bool boolean(std::string_view flag) const;
  /// True when the flag named `flag` was given on the command line or by its environment
  /// variable, whatever the value.
  [[nodiscard]] bool is_set(std::string_view flag) const;

  [[nodiscard]] Io& io() const { return *io_; }

  /// The names of the commands from the root down to this one, joined by spaces ("otk add").
  [[nodiscard]] std::string full_name() const;

  /// The flag named `flag` that this context reads (its command's own flags, then the root's
  /// global flags) and the context that holds its value; {nullptr, nullptr} when none.
  struct Found {
    const Flag* flag;
    const Context* owner;
  };
  [[nodiscard]] Found find(std::string_view flag) const;

  // Filled in by the parser.
  void set_args(std::vector<std::string> args) { args_ = std::move(args); }
  /// Records `value` for `flag` (one of this context's command's flags) as set.
  void set_value(const Flag& flag, std::string value);
  /// The value recorded for `flag`, or nullptr when it was not set.
  [[nodiscard]] const std::string* value(const Flag& flag) const;

 private:
  [[nodiscard]] Found readable(std::string_view flag, bool boolean) const;

  struct Slot {
    const Flag* flag;
    std::string value;
  };

  const Command* command_;
  const Context* parent_;
  Io* io_;
  std::vector<std::string> args_;
  std::vector<Slot> slots_;
};

/// True when `name` is the flag's name or one of its aliases.
[[nodiscard]] bool names_flag(const Flag& flag, std::string_view name);

/// The root's flags that every command reads as well: all of them but the help and version
/// flags, which belong to the root alone.
[[nodiscard]] bool is_global(const Flag& flag);

}  // namespace otk::cli
