// The Markdown document of a program, generated from its finalized command tree: name,
// synopsis, description, usage block, global options and every command with its aliases,
// usage line and flags, depth first. The same document, with a title line, is the source
// of the man page; converted by markdownToText it is the plain-text document.
#pragma once

#include <string>

#include "cli/command.hpp"

namespace otk::docs {

/// The document for `root`. With `section` above 0 it begins with the title line
/// "% <name> <section>" that the man page needs; with 0 it begins with "# NAME".
/// Flag lines are sorted by their text; hidden commands are left out.
[[nodiscard]] std::string markdown_document(const cli::Command& root, int section);

/// A flag's names as documented: the name, then the aliases, each trimmed and written with
/// "-" in front when one character long and "--" otherwise.
[[nodiscard]] std::string flag_synopsis(const cli::Flag& flag);  ///< "[--config|-c]=[value]\n"
[[nodiscard]] std::string flag_option(const cli::Flag& flag);    ///< "**--config, -c**=\"\": ...\n"

}  // namespace otk::docs
