/*
 * Builds the help screens as strings. Sections are appended through heading, append_indented and
 * append_columns, and flag rows are formatted by flag_names and flag_usage. help_for chooses the
 * root or command screen from a context, and show_help writes it to standard output. The root
 * screen lists every root flag under GLOBAL OPTIONS, while a command screen lists its own flags
 * and only the root's global ones.
 */
#include "cli/help.hpp"

#include <vector>

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "cli/context.hpp"

namespace otk::cli {

namespace {

constexpr std::string_view kIndent = "   ";

/// Lines of `text` prefixed by the indent.
void append_indented(std::string& out, std::string_view text) {
  // Each newline-separated piece becomes its own indented line, and the last piece ends with a
  // line break too: "a\nb" gives "   a\n   b\n". An empty text gives one line holding only the
  // indent.
  while (true) {
    const std::size_t nl = text.find('\n');
    out += kIndent;
    out += text.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) {
      return;
    }
    text.remove_prefix(nl + 1);
  }
}

std::string flag_names(const Flag& flag) {
  std::string cell;
  auto add = [&](const std::string& name) {
    if (!cell.empty()) {
      cell += ", ";
    }
    // A name of one code point takes one dash and a longer name two. A string flag repeats "
    // string" after every name, so a string flag "account" with alias "a" reads "--account string,
    // -a string".
    cell += utf8::length(name) > 1 ? "--" : "-";
    cell += name;
    if (flag.kind == FlagKind::String) {
      cell += " string";
    }
  };
  add(flag.name);
  for (const std::string& a : flag.aliases) {
    add(a);
  }
  return cell;
}

std::string flag_usage(const Flag& flag) {
  std::string text = flag.usage;
  // The default is shown only for an optional string flag with a non-empty default.
  if (flag.kind == FlagKind::String && !flag.required && !flag.default_value.empty()) {
    text += " (default: " + quote(flag.default_value) + ")";
  }
  // Environment variables follow as "[$A, $B]", in declared order.
  if (!flag.env_vars.empty()) {
    text += " [";
    for (std::size_t i = 0; i < flag.env_vars.size(); ++i) {
      if (i > 0) {
        text += ", ";
      }
      text += "$" + flag.env_vars[i];
    }
    text += "]";
  }
  return text;
}

/// Rows of (left cell, right text) with the right texts aligned two spaces after the widest
/// left cell.
void append_columns(std::string& out,
                    const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) {
    width = std::max(width, utf8::length(row.first));
  }
  for (const auto& [left, right] : rows) {
    out += kIndent;
    out += left;
    // Padding is counted in code points so that cells with multibyte names still align. With a
    // widest left cell of 6, a cell of 2 code points gets 6 spaces and the widest gets 2.
    out.append(width - utf8::length(left) + 2, ' ');
    out += right;
    out += '\n';
  }
}

void append_flags(std::string& out, const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(flags.size());
  for (const Flag* f : flags) {
    rows.emplace_back(flag_names(*f), flag_usage(*f));
  }
  append_columns(out, rows);
}

/// Starts a section: an empty line before every section but the first, then the heading.
void heading(std::string& out, std::string_view title) {
  // An empty buffer marks the first section, so these helpers must write into a string that starts
  // empty.
  if (!out.empty()) {
    out += '\n';
  }
  out += title;
  out += ":\n";
}

std::vector<const Flag*> global_flags(const Command& root) {
  std::vector<const Flag*> flags;
  for (const Flag& f : root.flags) {
    if (is_global(f)) {
      flags.push_back(&f);
    }
  }
  return flags;
}

}  // namespace

std::string root_help(const Command& root) {
  std::string out;
  heading(out, "NAME");
  out += kIndent;
  out += root.name;
  if (!root.usage.empty()) {
    out += " - " + root.usage;
  }
  out += '\n';

  heading(out, "USAGE");
  if (!root.usage_text.empty()) {
    append_indented(out, root.usage_text);
  } else {
    // The built line, such as "prog [global options] command [command options] [arguments...]", is
    // used only when usage_text is empty.
    std::string line = root.name + " [global options]";
    if (!root.commands.empty()) {
      line += " command [command options]";
    }
    line += root.args_usage.empty() ? " [arguments...]" : " " + root.args_usage;
    append_indented(out, line);
  }

  if (!root.version.empty()) {
    heading(out, "VERSION");
    append_indented(out, root.version);
  }
  if (!root.description.empty()) {
    heading(out, "DESCRIPTION");
    append_indented(out, root.description);
  }

  std::vector<std::pair<std::string, std::string>> commands;
  for (const Command& c : root.commands) {
    // Hidden commands are left out, and the aliases of the others follow the name, as in "help,
    // h".
    if (c.hidden) {
      continue;
    }
    std::string names = c.name;
    for (const std::string& a : c.aliases) {
      names += ", " + a;
    }
    commands.emplace_back(std::move(names), c.usage);
  }
  if (!commands.empty()) {
    heading(out, "COMMANDS");
    append_columns(out, commands);
  }

  if (!root.flags.empty()) {
    heading(out, "GLOBAL OPTIONS");
    std::vector<const Flag*> flags;
    for (const Flag& f : root.flags) {
      flags.push_back(&f);
    }
    append_flags(out, flags);
  }
  return out;
}

std::string command_help(const Command& root, const Command& command, std::string_view full_name,
                         UsageForm form) {
  std::string out;
  heading(out, "NAME");
  out += kIndent;
  out += full_name;
  if (!command.usage.empty()) {
    out += " - " + command.usage;
  }
  out += '\n';

  heading(out, "USAGE");
  std::string line(full_name);
  // The usage-error form leaves out " [options]". In both forms a command's own usage_text
  // replaces the built line.
  if (form == UsageForm::Help && !command.flags.empty()) {
    line += " [options]";
  }
  if (!command.args_usage.empty()) {
    line += " " + command.args_usage;
  }
  append_indented(out, command.usage_text.empty() ? line : command.usage_text);

  if (!command.flags.empty()) {
    heading(out, "OPTIONS");
    std::vector<const Flag*> flags;
    for (const Flag& f : command.flags) {
      flags.push_back(&f);
    }
    append_flags(out, flags);
  }
  // The root's help and version flags are not global, so they never appear on a command's screen.
  const std::vector<const Flag*> globals = global_flags(root);
  if (!globals.empty()) {
    heading(out, "GLOBAL OPTIONS");
    append_flags(out, globals);
  }
  return out;
}

std::string version_line(const Command& root) {
  return root.name + " version " + root.version + "\n";
}

std::string help_for(const Context& ctx, UsageForm form) {
  // The root screen is the same in both forms, so `form` is not used here.
  if (ctx.parent() == nullptr) {
    return root_help(ctx.command());
  }
  return command_help(ctx.root().command(), ctx.command(), ctx.full_name(), form);
}

Status show_help(const Context& ctx) { return ctx.io().out.write(help_for(ctx, UsageForm::Help)); }

}  // namespace otk::cli
