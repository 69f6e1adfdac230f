// What an action receives: the command that was selected, the contexts of the commands above
// it, its positional arguments, the values of its flags and of the root's global flags, and
// the process's standard streams. Contexts are made by cli::run (one per command on the way
// from the root to the selected command) and live until the action returns.
#pragma once

#include <optional>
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
  /// `string`, `boolean` and `is_set` are how an action reads its flags. They read only the
  /// flags the command declares (`Command::reads`), which are its own flags or the root's
  /// global flags; any other name, or a flag read as the other kind, is a bug in the
  /// program and aborts with an "internal error" line on standard error.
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

  // Filled in by the parser, and read by the platform itself (the help and version flags),
  // by flag rather than by name.
  void set_args(std::vector<std::string> args) { args_ = std::move(args); }
  /// Records `value` for the string flag `flag` (one of this context's command's flags).
  void set_string(const Flag& flag, std::string value);
  /// Records `on` for the boolean flag `flag` (one of this context's command's flags).
  void set_bool(const Flag& flag, bool on);
  /// True when a value was recorded for `flag`.
  [[nodiscard]] bool has_value(const Flag& flag) const { return slot(flag) != nullptr; }
  /// True when the boolean flag `flag` was recorded as true.
  [[nodiscard]] bool is_on(const Flag& flag) const;

 private:
  struct Slot {
    const Flag* flag;
    std::string text;  ///< a string flag's value
    bool on = false;   ///< a boolean flag's value
  };

  /// The flag named `flag` for an action to read as `kind` (nullopt: either); aborts when
  /// it may not.
  [[nodiscard]] Found readable(std::string_view flag, std::optional<FlagKind> kind) const;
  [[nodiscard]] const Slot* slot(const Flag& flag) const;
  Slot& slot_for(const Flag& flag);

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

/// The flag named `name` that `command` can read: one of its own, else, when `command` is
/// not `root`, one of `root`'s global flags; nullptr when there is none. `global` tells
/// which of the two it is.
struct FlagLookup {
  const Flag* flag;
  bool global;
};
[[nodiscard]] FlagLookup find_flag(const Command& command, const Command& root,
                                   std::string_view name);

/// Writes "internal error: `what`" and a line break to standard error and aborts: for a bug
/// in the program's tree or actions, which no input can cause.
[[noreturn]] void internal_error(std::string_view what);

}  // namespace otk::cli
