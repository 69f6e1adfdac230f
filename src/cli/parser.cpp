/*
 * Reads one command's part of the command line. classify decides from a trimmed word whether it is
 * positional, a flag or a stop. read_args then walks the words, records each flag value in the
 * context that owns the flag, and returns the positionals with the first usage error. The runner
 * also uses parse_truth and find_subcommand, for environment values and for selecting the
 * subcommand.
 */
#include "cli/parser.hpp"

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "cli/finalize.hpp"

namespace otk::cli {

namespace {

enum class Word { Positional, EndOfFlags, PositionalEndOfFlags, Flag };

/// What `word` (already trimmed) is; for a flag, `body` is what follows its dashes.
Word classify(std::string_view word, std::string_view& body) {
  if (word.empty() || word == "-" || word[0] != '-') {
    return Word::Positional;
  }
  if (word == "--") {
    return Word::EndOfFlags;
  }
  // At this point the word starts with "-" and is not "-" alone, so it has at least two bytes and
  // word[1] exists; "--x" yields body "x".
  if (word[1] == '-') {
    body = word.substr(2);
    return Word::Flag;
  }
  const utf8::Decoded d = utf8::decode(word.substr(1));
  // A single dash must be followed by a letter for the word to be a flag. "-5", or bytes that are
  // not valid UTF-8, make this word and every later one positional.
  if (!d.valid || !utf8::is_letter(d.cp)) {
    return Word::PositionalEndOfFlags;
  }
  body = word.substr(1);
  return Word::Flag;
}

}  // namespace

std::optional<bool> parse_truth(std::string_view text) {
  // The match is exact and case-sensitive, so "yes" or "tRUE" give nullopt.
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

const Command* find_subcommand(const Command& command, std::string_view name) {
  for (const Command& c : command.commands) {
    if (c.name == name) {
      return &c;
    }
    for (const std::string& a : c.aliases) {
      if (a == name) {
        return &c;
      }
    }
  }
  return nullptr;
}

ReadResult read_args(Context& ctx, Context& root, std::span<const std::string> args) {
  ReadResult result;
  const Command& command = ctx.command();
  std::size_t i = 0;
  // The remaining words are copied raw and untrimmed, exactly as typed.
  auto rest_positional = [&](std::size_t from) {
    result.positionals.insert(result.positionals.end(), args.begin() + static_cast<long>(from),
                              args.end());
  };
  for (; i < args.size(); ++i) {
    const std::string& raw = args[i];
    const std::string_view word = utf8::trim_space(raw);
    std::string_view body;
    switch (classify(word, body)) {
      case Word::Positional:
        // The subcommand's word stays first in the positionals, and the runner trims it and looks
        // it up again to select the child.
        if (!word.empty() && find_subcommand(command, word) != nullptr) {
          rest_positional(i);
          return result;
        }
        result.positionals.push_back(raw);
        continue;
      case Word::EndOfFlags:
        rest_positional(i + 1);
        return result;
      case Word::PositionalEndOfFlags:
        rest_positional(i);
        return result;
      case Word::Flag:
        break;
    }

    // The split is at the first "=", so "--n=a=b" gives flag n the value "a=b".
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    const bool has_value = eq != std::string_view::npos;
    const std::string_view inline_value =
        has_value ? body.substr(eq + 1) : std::string_view();

    const Context::Found found = ctx.find(name);
    if (found.flag == nullptr) {
      // A help command declares no help flag, yet "--help" and "-h" are still accepted there and
      // reported through help_flag.
      const bool implicit_help =
          command.help_command && (name == kHelpFlagName || name == "h");
      if (!implicit_help) {
        result.error = Error("flag provided but not defined: -" + std::string(name));
        return result;
      }
      std::optional<bool> truth = has_value ? parse_truth(inline_value) : true;
      if (!truth) {
        result.error = Error("invalid value " + quote(inline_value) + " for flag -" +
                             std::string(name) + ": parse error");
        return result;
      }
      result.help_flag = *truth;
      continue;
    }
    // A global flag found through the root is recorded in the root's context, not in this one.
    Context& owner = found.owner == &ctx ? ctx : root;
    const Flag& flag = *found.flag;
    if (flag.kind == FlagKind::String) {
      if (has_value) {
        owner.set_string(flag, std::string(inline_value));
      } else if (i + 1 < args.size()) {
        // The next raw word is taken whatever it looks like, so "--name --x" sets name to "--x",
        // and the loop skips that word.
        owner.set_string(flag, args[++i]);
      } else {
        result.error = Error("flag needs an argument: " + std::string(word));
        return result;
      }
      continue;
    }
    std::optional<bool> truth = has_value ? parse_truth(inline_value) : true;
    if (!truth) {
      result.error = Error("invalid value " + quote(inline_value) + " for flag -" +
                           std::string(name) + ": parse error");
      return result;
    }
    owner.set_bool(flag, *truth);
  }
  return result;
}

}  // namespace otk::cli
