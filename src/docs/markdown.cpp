/*
 * Renders a command tree as one Markdown string by appending to a single output buffer in a fixed
 * order: optional title, NAME, SYNOPSIS, DESCRIPTION, a fenced usage block, GLOBAL OPTIONS, then
 * COMMANDS. Flag lines come from flag_synopsis or flag_option and pass through sorted_lines, so
 * their order follows the rendered text rather than declaration order. command_entries recurses
 * into subcommands, adding one "#" to the heading per level and skipping a hidden command together
 * with everything beneath it.
 */
#include "docs/markdown.hpp"

#include <algorithm>
#include <vector>

#include "base/utf8.hpp"

namespace otk::docs {

namespace {

constexpr std::string_view kFenceLine = "```\n";

// Trimming comes before the length check, and length counts UTF-8 characters, so " c " becomes
// "-c", a single multibyte letter also gets one dash, and "config" becomes "--config". The name
// always comes first, then the aliases in their given order.
std::vector<std::string> dashed_names(const cli::Flag& flag) {
  std::vector<std::string> names;
  auto add = [&](std::string_view name) {
    const std::string_view trimmed = utf8::trim_space(name);
    names.push_back((utf8::length(trimmed) == 1 ? "-" : "--") + std::string(trimmed));
  };
  add(flag.name);
  for (const std::string& alias : flag.aliases) {
    add(alias);
  }
  return names;
}

// The separator goes only between parts; no parts give an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += parts[i];
  }
  return out;
}

// A string flag shows its default when it has one; a boolean flag always shows its value,
// which for the flags a tree can hold is false.
std::string default_text(const cli::Flag& flag) {
  // Every kind other than String falls through to "false", so flag_option prints "(default:
  // false)" for each such flag, while a String flag with an empty default shows no default at all.
  if (flag.kind == cli::FlagKind::String) {
    return flag.default_value;
  }
  return "false";
}

template <class Fn>
std::vector<std::string> sorted_lines(const std::vector<cli::Flag>& flags, Fn line) {
  std::vector<std::string> lines;
  lines.reserve(flags.size());
  for (const cli::Flag& f : flags) {
    lines.push_back(line(f));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A usage text block of a command: one line as a quote, several as an indented block.
void usage_text_block(std::string& out, std::string_view text) {
  const std::size_t first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) {
    return;
  }
  // Only newlines are stripped, at both ends; the last non-newline must exist because the first
  // search found one. Empty or all-newline text writes nothing.
  text = text.substr(first, text.find_last_not_of('\n') - first + 1);
  // A single line is written as ">text", with no blank after the marker.
  if (text.find('\n') == std::string_view::npos) {
    out += '>';
    out += text;
    out += '\n';
    return;
  }
  // Interior empty lines become lines of four blanks: "a\n\nb" gives "    a\n    \n    b\n".
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    out += "    ";
    out += text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += '\n';
    if (nl == std::string_view::npos) {
      return;
    }
    start = nl + 1;
  }
}

void command_entries(std::string& out, const std::vector<cli::Command>& commands, int level) {
  for (const cli::Command& c : commands) {
    if (c.hidden) {
      continue;
    }
    std::vector<std::string> names{c.name};
    names.insert(names.end(), c.aliases.begin(), c.aliases.end());
    out += '\n';
    // Level 0 writes "##", one below the "#" sections; each nested call adds one more.
    out.append(static_cast<std::size_t>(level) + 2, '#');
    out += ' ';
    out += join(names, ", ");
    out += "\n\n";
    if (!c.usage.empty()) {
      out += c.usage;
      out += '\n';
      // The blank separator appears only when both a usage line and a usage text are present.
      if (!c.usage_text.empty()) {
        out += '\n';
      }
    }
    if (!c.usage_text.empty()) {
      usage_text_block(out, c.usage_text);
    }
    if (!c.flags.empty()) {
      out += '\n';
      // Each option line already ends in a newline, so joining with "\n" leaves a blank line
      // between options.
      out += join(sorted_lines(c.flags, flag_option), "\n");
    }
    command_entries(out, c.commands, level + 1);
  }
}

}  // namespace

std::string flag_synopsis(const cli::Flag& flag) {
  std::string line = "[" + join(dashed_names(flag), "|") + "]";
  if (flag.kind == cli::FlagKind::String) {
    line += "=[value]";
  }
  line += '\n';
  return line;
}

std::string flag_option(const cli::Flag& flag) {
  std::string line = "**" + join(dashed_names(flag), ", ") + "**";
  if (flag.kind == cli::FlagKind::String) {
    line += "=\"\"";
  }
  line += ": ";
  line += flag.usage;
  if (const std::string def = default_text(flag); !def.empty()) {
    line += " (default: " + def + ")";
  }
  line += '\n';
  return line;
}

std::string markdown_document(const cli::Command& root, int section) {
  std::string out;
  if (section > 0) {
    out += "% " + root.name + " " + std::to_string(section) + "\n\n";
  }
  out += "# NAME\n\n" + root.name;
  if (!root.usage.empty()) {
    out += " - " + root.usage;
  }
  out += "\n\n# SYNOPSIS\n\n" + root.name + "\n";
  if (!root.flags.empty()) {
    out += '\n';
    out += kFenceLine;
    for (const std::string& line : sorted_lines(root.flags, flag_synopsis)) {
      out += line;
    }
    out += kFenceLine;
  }
  if (!root.description.empty()) {
    out += "\n# DESCRIPTION\n\n" + root.description + "\n";
  }
  // The usage block is always written; without usage_text it holds a generic template built from
  // the root name.
  out += "\n**Usage**:\n\n";
  out += kFenceLine;
  if (!root.usage_text.empty()) {
    out += root.usage_text;
  } else {
    out += root.name + " [GLOBAL OPTIONS] [command [COMMAND OPTIONS]] [ARGUMENTS...]";
  }
  out += '\n';
  out += kFenceLine;
  if (!root.flags.empty()) {
    out += "\n# GLOBAL OPTIONS\n";
    // A newline before every option line separates the options by blank lines, as command_entries
    // does.
    for (const std::string& line : sorted_lines(root.flags, flag_option)) {
      out += '\n';
      out += line;
    }
    out += '\n';
  }
  if (!root.commands.empty()) {
    out += "\n# COMMANDS\n";
    command_entries(out, root.commands, 0);
  }
  return out;
}

}  // namespace otk::docs
