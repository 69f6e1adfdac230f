// Shell completion scripts for bash, zsh and fish, written from a finalized command tree.
// The scripts know every command with its aliases, every flag with its aliases and whether
// it takes a value, which flags are readable under which command, and where flag reading
// ends; they walk the words typed so far with the parser's rules to find the command being
// completed. A program adds what the tree cannot say: the words a string flag accepts, the
// flags that take file names, and optionally a shell function that lists the names the
// first positional argument of some commands refers to.
//
// Nothing here knows which program it describes; a small build-time tool feeds it the tree.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace otk::cli {

struct CompletionHints {
  /// Words offered as the value of a string flag, by the flag's name. Each word must be
  /// named in the flag's usage text, so the list cannot silently drift from the program.
  std::map<std::string, std::vector<std::string>> flag_values;
  /// String flags whose value is a file name.
  std::set<std::string> file_flags;
  /// Commands, by their full path below the root ("" for the root itself, "code" for a
  /// command), whose first positional argument is one of the names that `names_sh` and
  /// `names_fish` print.
  std::set<std::string> name_commands;
  /// The string flag whose last value on the line is passed to the name lister (for
  /// example the flag that names a data file); "" for none.
  std::string name_lister_flag;
  /// Body of a bash/zsh function that gets that flag's value (or "") as $1 and prints
  /// completable names one a line. It must never prompt or block.
  std::string names_sh;
  /// The same as a fish function body; the value is $argv[1].
  std::string names_fish;
};

/// The bash completion script for `root` (finalized), or an error when `hints` refer to
/// flags or commands the tree does not have.
[[nodiscard]] Result<std::string> bash_completion(const Command& root, const CompletionHints& hints);
/// The zsh completion function file (`#compdef`) for `root`.
[[nodiscard]] Result<std::string> zsh_completion(const Command& root, const CompletionHints& hints);
/// The fish completion script for `root`.
[[nodiscard]] Result<std::string> fish_completion(const Command& root, const CompletionHints& hints);

}  // namespace otk::cli
