#include "cli/completion.hpp"

#include <algorithm>
#include <functional>

#include "cli/context.hpp"
#include "cli/finalize.hpp"

namespace otk::cli {

namespace {

/// A command with its key: the names from the root down, joined by blanks ("" for the root).
struct Node {
  const Command* command;
  const Command* parent;
  std::string key;
};

std::string join_key(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + " " + name;
}

void collect(const Command& c, const Command* parent, const std::string& key,
             std::vector<Node>& out) {
  out.push_back({&c, parent, key});
  for (const Command& sub : c.commands) {
    if (!sub.hidden) {
      collect(sub, &c, join_key(key, sub.name), out);
    }
  }
}

/// The names the scripts handle go into case patterns and word lists of three shells; they
/// are kept to letters, digits, "-" and "_" so that no quoting or globbing rule of any of
/// them can bite.
bool plain_name(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '_';
  });
}

/// `s` in single quotes for bash, zsh and fish alike (none of `s`'s characters need more).
std::string sq(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

/// `s` in single quotes for fish, where a backslash inside quotes escapes too.
std::string fish_sq(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'' || ch == '\\') {
      out += '\\';
    }
    out += ch;
  }
  return out + "'";
}

std::string dashed(const std::string& name) {
  return (name.size() == 1 ? "-" : "--") + name;
}

std::vector<std::string> names_of(const std::string& name, const std::vector<std::string>& aliases) {
  std::vector<std::string> out{name};
  out.insert(out.end(), aliases.begin(), aliases.end());
  return out;
}

/// The tree with everything the scripts need, checked against the hints.
class Model {
 public:
  Model(const Command& root, const CompletionHints& hints) : root_(root), hints_(hints) {
    collect(root, nullptr, "", nodes_);
  }

  Status check() const {
    for (const Node& n : nodes_) {
      for (const std::string& name : names_of(n.command->name, n.command->aliases)) {
        if (!plain_name(name)) {
          return std::unexpected(Error("completion: unusable command name \"" + name + "\""));
        }
      }
      for (const Flag& f : n.command->flags) {
        for (const std::string& name : names_of(f.name, f.aliases)) {
          if (!plain_name(name)) {
            return std::unexpected(Error("completion: unusable flag name \"" + name + "\""));
          }
        }
      }
    }
    for (const auto& [name, words] : hints_.flag_values) {
      const Flag* f = string_flag(name);
      if (f == nullptr) {
        return std::unexpected(Error("completion: no string flag \"" + name + "\" for values"));
      }
      for (const std::string& w : words) {
        if (!plain_name(w) || f->usage.find(w) == std::string::npos) {
          return std::unexpected(
              Error("completion: value \"" + w + "\" is not named in the usage of --" + name));
        }
      }
    }
    for (const std::string& name : hints_.file_flags) {
      if (string_flag(name) == nullptr) {
        return std::unexpected(Error("completion: no string flag \"" + name + "\" for files"));
      }
    }
    if (!hints_.name_lister_flag.empty() && string_flag(hints_.name_lister_flag) == nullptr) {
      return std::unexpected(
          Error("completion: no string flag \"" + hints_.name_lister_flag + "\" for names"));
    }
    for (const std::string& key : hints_.name_commands) {
      if (find(key) == nullptr) {
        return std::unexpected(Error("completion: no command \"" + key + "\" for names"));
      }
    }
    return {};
  }

  const std::vector<Node>& nodes() const { return nodes_; }
  const CompletionHints& hints() const { return hints_; }
  const Command& root() const { return root_; }

  /// The global flags: the root's, less the help and version flags.
  std::vector<const Flag*> globals() const {
    std::vector<const Flag*> out;
    for (const Flag& f : root_.flags) {
      if (is_global(f)) {
        out.push_back(&f);
      }
    }
    return out;
  }

  /// Flags readable under `n`: its own, then the global ones it does not shadow. A help
  /// command reads a help flag without defining one.
  std::vector<Flag> readable(const Node& n) const {
    std::vector<Flag> out = n.command->flags;
    if (n.command->help_command) {
      Flag help;
      help.name = std::string(kHelpFlagName);
      help.aliases = {"h"};
      help.usage = "show help";
      out.push_back(help);
    }
    if (n.parent != nullptr) {
      for (const Flag* g : globals()) {
        out.push_back(*g);
      }
    }
    return out;
  }

  /// Words for the first positional argument of `n`, with descriptions: the commands it may
  /// select, or for a help command at the root the topics it takes. Help commands below the
  /// root are left out: every command has one, and offering it everywhere is noise.
  std::vector<std::pair<std::string, std::string>> first_words(const Node& n) const {
    const Command* source = n.command;
    if (n.command->help_command) {
      if (n.parent != &root_) {
        return {};
      }
      source = &root_;
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const Command& sub : source->commands) {
      if (sub.hidden || (sub.help_command && source != &root_)) {
        continue;
      }
      for (const std::string& name : names_of(sub.name, sub.aliases)) {
        out.emplace_back(name, sub.usage);
      }
    }
    return out;
  }

 private:
  const Flag* string_flag(const std::string& name) const {
    for (const Node& n : nodes_) {
      for (const Flag& f : n.command->flags) {
        if (f.name == name && f.kind == FlagKind::String) {
          return &f;
        }
      }
    }
    return nullptr;
  }

  const Node* find(const std::string& key) const {
    for (const Node& n : nodes_) {
      if (n.key == key) {
        return &n;
      }
    }
    return nullptr;
  }

  const Command& root_;
  const CompletionHints& hints_;
  std::vector<Node> nodes_;
};

std::string words_list(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += (out.empty() ? "" : " ") + sq(w);
  }
  return out;
}

std::string flag_words(const std::vector<Flag>& flags) {
  std::vector<std::string> words;
  for (const Flag& f : flags) {
    for (const std::string& name : names_of(f.name, f.aliases)) {
      words.push_back(dashed(name));
    }
  }
  return words_list(words);
}

/// The data functions that bash and zsh share (their case and array syntax agree):
///   _P_sub KEY WORD     REPLY: key of the subcommand WORD names under KEY, else status 1
///   _P_flag KEY NAME    REPLY: "string NAME" or "bool NAME" (canonical name), else status 1
///   _P_flags KEY        reply: flag words offered under KEY
///   _P_cmds KEY         reply: words for KEY's first positional argument
///   _P_names_at KEY     status 0 when KEY's first positional argument is a listed name
///   _P_values FLAG      reply: words FLAG accepts, else status 1
///   _P_file_flag FLAG   status 0 when FLAG takes a file name
///   _P_names ARG        the program's name lister
std::string sh_data(const Model& m, const std::string& p) {
  std::string s;
  s += "_" + p + "_sub() {\n  case \"$1|$2\" in\n";
  for (const Node& n : m.nodes()) {
    for (const Command& sub : n.command->commands) {
      if (sub.hidden) {
        continue;
      }
      std::string pats;
      for (const std::string& name : names_of(sub.name, sub.aliases)) {
        pats += (pats.empty() ? "" : "|") + sq(n.key + "|" + name);
      }
      s += "    " + pats + ") REPLY=" + sq(join_key(n.key, sub.name)) + " ;;\n";
    }
  }
  s += "    *) return 1 ;;\n  esac\n}\n\n";

  s += "_" + p + "_flag() {\n  case \"$1|$2\" in\n";
  // A global flag matches under any key; a command's own flag only under its key.
  auto flag_case = [&](const std::string* key, const Flag& f) {
    std::string pats;
    for (const std::string& name : names_of(f.name, f.aliases)) {
      pats += (pats.empty() ? "" : "|") + (key != nullptr ? sq(*key + "|" + name) : "*" + sq("|" + name));
    }
    const char* kind = f.kind == FlagKind::String ? "string " : "bool ";
    s += "    " + pats + ") REPLY=" + sq(kind + f.name) + " ;;\n";
  };
  for (const Node& n : m.nodes()) {
    std::vector<Flag> own = n.command->flags;
    if (n.command->help_command) {
      own = m.readable(n);
      own.resize(own.size() - m.globals().size());
    }
    for (const Flag& f : own) {
      flag_case(&n.key, f);
    }
  }
  for (const Flag* g : m.globals()) {
    flag_case(nullptr, *g);
  }
  s += "    *) return 1 ;;\n  esac\n}\n\n";

  s += "_" + p + "_flags() {\n  case $1 in\n";
  for (const Node& n : m.nodes()) {
    s += "    " + sq(n.key) + ") reply=(" + flag_words(m.readable(n)) + ") ;;\n";
  }
  s += "    *) reply=() ;;\n  esac\n}\n\n";

  s += "_" + p + "_cmds() {\n  case $1 in\n";
  for (const Node& n : m.nodes()) {
    std::vector<std::string> words;
    for (const auto& [w, desc] : m.first_words(n)) {
      words.push_back(w);
    }
    if (!words.empty()) {
      s += "    " + sq(n.key) + ") reply=(" + words_list(words) + ") ;;\n";
    }
  }
  s += "    *) reply=() ;;\n  esac\n}\n\n";

  s += "_" + p + "_names_at() {\n  case $1 in\n";
  std::string pats;
  for (const std::string& key : m.hints().name_commands) {
    pats += (pats.empty() ? "" : "|") + sq(key);
  }
  if (!pats.empty()) {
    s += "    " + pats + ") return 0 ;;\n";
  }
  s += "    *) return 1 ;;\n  esac\n}\n\n";

  s += "_" + p + "_values() {\n  case $1 in\n";
  for (const auto& [name, words] : m.hints().flag_values) {
    s += "    " + sq(name) + ") reply=(" + words_list(words) + ") ;;\n";
  }
  s += "    *) return 1 ;;\n  esac\n}\n\n";

  s += "_" + p + "_file_flag() {\n  case $1 in\n";
  pats.clear();
  for (const std::string& name : m.hints().file_flags) {
    pats += (pats.empty() ? "" : "|") + sq(name);
  }
  if (!pats.empty()) {
    s += "    " + pats + ") return 0 ;;\n";
  }
  s += "    *) return 1 ;;\n  esac\n}\n\n";

  s += "_" + p + "_names() {\n";
  s += m.hints().names_sh.empty() ? "  return 0\n" : m.hints().names_sh;
  s += "}\n\n";
  return s;
}

/// Replaces every "@P@" in `text` by `p` and every "@L@" by `lister`.
std::string fill(std::string text, const std::string& p, const std::string& lister) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"@P@", p}, {"@L@", lister}}) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// The walk over the words before the cursor follows the parser: "--" ends flag reading, a
// "-" followed by a non-letter makes the rest positional, "-name" and "--name" are the same
// flag, a string flag without "=" takes the next word, and a word naming a subcommand
// selects it only as the command's first positional argument. Bash splits "--flag=value"
// into three words at "=", zsh and fish keep it as one.
constexpr const char* kBashDriver = R"SH(_@P@() {
  local cur=${COMP_WORDS[COMP_CWORD]} key= pos=0 ended= value_of= lister_arg= i=1 w name REPLY
  local -a reply=()
  COMPREPLY=()
  while ((i < COMP_CWORD)); do
    w=${COMP_WORDS[i]}
    i=$((i + 1))
    if [[ -z $ended && $w == -* && $w != - ]]; then
      if [[ $w == -- ]]; then
        ended=1
        continue
      fi
      if [[ $w != --* && ${w:1:1} != [[:alpha:]] ]]; then
        ended=1
        pos=$((pos + 1))
        continue
      fi
      name=${w#-}
      name=${name#-}
      REPLY=
      _@P@_flag "$key" "${name%%=*}"
      if [[ $name == *=* ]]; then
        [[ $REPLY == 'string @L@' ]] && lister_arg=${name#*=}
      elif [[ ${COMP_WORDS[i]} == = ]]; then
        if ((i + 1 >= COMP_CWORD)) && [[ $REPLY == string* ]]; then
          value_of=${REPLY#* }
          ((i == COMP_CWORD)) && cur=
        fi
        [[ $REPLY == 'string @L@' ]] && lister_arg=${COMP_WORDS[i + 1]}
        i=$((i + 2))
      elif [[ $REPLY == string* ]]; then
        ((i == COMP_CWORD)) && value_of=${REPLY#* }
        [[ $REPLY == 'string @L@' ]] && lister_arg=${COMP_WORDS[i]}
        i=$((i + 1))
      fi
      continue
    fi
    if [[ -z $ended ]] && ((pos == 0)) && _@P@_sub "$key" "$w"; then
      key=$REPLY
      continue
    fi
    pos=$((pos + 1))
  done

  # "--flag=value" in one word, when "=" is not among the word breaks
  local prefix=
  if [[ -z $value_of && -z $ended && $cur == -*=* ]]; then
    name=${cur#-}
    name=${name#-}
    if _@P@_flag "$key" "${name%%=*}" && [[ $REPLY == string* ]]; then
      value_of=${REPLY#* }
      prefix=${cur%%=*}=
      cur=${cur#*=}
    fi
  fi
  if [[ -n $value_of ]]; then
    if _@P@_file_flag "$value_of"; then
      [[ -n $prefix ]] || compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    elif _@P@_values "$value_of"; then
      mapfile -t COMPREPLY < <(compgen -W "${reply[*]}" -- "$cur")
    fi
    ((${#COMPREPLY[@]} == 0)) || COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    return 0
  fi
  if [[ -z $ended && $cur == -* ]]; then
    _@P@_flags "$key"
    mapfile -t COMPREPLY < <(compgen -W "${reply[*]}" -- "$cur")
    return 0
  fi
  ((pos == 0)) || return 0
  if [[ -z $ended ]]; then
    _@P@_cmds "$key"
    mapfile -t COMPREPLY < <(compgen -W "${reply[*]}" -- "$cur")
  fi
  if _@P@_names_at "$key"; then
    local n
    while IFS= read -r n; do
      [[ -n $n && $n == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$n")")
    done < <(_@P@_names "$lister_arg")
  fi
  return 0
}
complete -F _@P@ @P@
)SH";

constexpr const char* kZshDriver = R"SH(_@P@_main() {
  emulate -L zsh
  local cur=${words[CURRENT]} key= pos=0 ended= value_of= lister_arg= i=2 w name REPLY
  local -a reply names
  while (( i < CURRENT )); do
    w=${words[i]}
    (( i++ ))
    if [[ -z $ended && $w == -* && $w != - ]]; then
      if [[ $w == -- ]]; then
        ended=1
        continue
      fi
      if [[ $w != --* && ${w[2]} != [[:alpha:]] ]]; then
        ended=1
        (( pos++ ))
        continue
      fi
      name=${w#-}
      name=${name#-}
      REPLY=
      _@P@_flag "$key" "${name%%=*}"
      if [[ $name == *=* ]]; then
        [[ $REPLY == 'string @L@' ]] && lister_arg=${name#*=}
      elif [[ $REPLY == string* ]]; then
        (( i == CURRENT )) && value_of=${REPLY#* }
        [[ $REPLY == 'string @L@' ]] && lister_arg=${words[i]}
        (( i++ ))
      fi
      continue
    fi
    if [[ -z $ended ]] && (( pos == 0 )) && _@P@_sub "$key" "$w"; then
      key=$REPLY
      continue
    fi
    (( pos++ ))
  done

  if [[ -z $value_of && -z $ended && $cur == -*=* ]]; then
    name=${cur#-}
    name=${name#-}
    if _@P@_flag "$key" "${name%%=*}" && [[ $REPLY == string* ]]; then
      value_of=${REPLY#* }
      compset -P '*='
    fi
  fi
  if [[ -n $value_of ]]; then
    if _@P@_file_flag "$value_of"; then
      _files
    elif _@P@_values "$value_of"; then
      compadd -a reply
    fi
    return
  fi
  if [[ -z $ended && $cur == -* ]]; then
    _@P@_flags "$key"
    compadd -a reply
    return
  fi
  (( pos == 0 )) || return 1
  if [[ -z $ended ]]; then
    _@P@_cmds "$key"
    compadd -a reply
  fi
  if _@P@_names_at "$key"; then
    names=("${(@f)$(_@P@_names "$lister_arg")}")
    names=(${names:#})
    compadd -a names
  fi
}

_@P@_main "$@"
)SH";

constexpr const char* kFishDriver = R"SH(# Prints the candidates for the word under the cursor, with descriptions after a tab.
function __@P@_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l cur (commandline -ct)
    set -l key ''
    set -l pos 0
    set -l ended 0
    set -l value_of ''
    set -l lister_arg ''
    set -l take ''
    for w in $words
        if test -n "$take"
            if test "$take" = '@L@'
                set lister_arg $w
            end
            set take ''
            continue
        end
        if test $ended = 0; and string match -q -- '-?*' $w
            if test "$w" = --
                set ended 1
                continue
            end
            if not string match -q -- '--*' $w; and not string match -qr -- '^-\p{L}' $w
                set ended 1
                set pos (math $pos + 1)
                continue
            end
            set -l name (string replace -r -- '^--?' '' $w)
            set -l kind (__@P@_flag $key (string replace -r -- '=.*' '' $name))
            if string match -q -- '*=*' $name
                if test "$kind" = 'string @L@'
                    set lister_arg (string replace -r -- '^[^=]*=' '' $name)
                end
            else if string match -q -- 'string *' "$kind"
                set take (string replace -- 'string ' '' $kind)
            end
            continue
        end
        if test $ended = 0; and test $pos = 0
            set -l sub (__@P@_sub $key $w)
            and begin
                set key $sub
                continue
            end
        end
        set pos (math $pos + 1)
    end

    set -l prefix ''
    if test -n "$take"
        set value_of $take
    else if test $ended = 0; and string match -q -- '-*=*' $cur
        set -l name (string replace -r -- '^--?' '' $cur)
        set -l kind (__@P@_flag $key (string replace -r -- '=.*' '' $name))
        if string match -q -- 'string *' "$kind"
            set value_of (string replace -- 'string ' '' $kind)
            set prefix (string replace -r -- '=.*' '=' $cur)
            set cur (string replace -r -- '^[^=]*=' '' $cur)
        end
    end
    if test -n "$value_of"
        if __@P@_file_flag $value_of
            for f in (__fish_complete_path $cur)
                echo $prefix$f
            end
        else
            for v in (__@P@_values $value_of)
                echo $prefix$v
            end
        end
        return
    end
    if test $ended = 0; and string match -q -- '-*' $cur
        __@P@_flags $key
        return
    end
    test $pos = 0; or return
    if test $ended = 0
        __@P@_cmds $key
    end
    if __@P@_names_at $key
        __@P@_names $lister_arg
    end
end

complete -c @P@ -f -a '(__@P@_complete)'
)SH";

std::string fish_case(const std::vector<std::string>& patterns) {
  std::string out = "        case";
  for (const std::string& pat : patterns) {
    out += " " + fish_sq(pat);
  }
  return out + "\n";
}

// A fish function that succeeds when its argument is one of `keys`.
template <class Keys>
std::string fish_member_function(const std::string& name, const Keys& keys) {
  std::string s = "function " + name + "\n    switch \"$argv[1]\"\n";
  if (!keys.empty()) {
    s += fish_case(std::vector<std::string>(keys.begin(), keys.end())) + "            return 0\n";
  }
  return s + "    end\n    return 1\nend\n\n";
}

std::string fish_data(const Model& m, const std::string& p) {
  std::string s;
  s += "function __" + p + "_sub\n    switch \"$argv[1]|$argv[2]\"\n";
  for (const Node& n : m.nodes()) {
    for (const Command& sub : n.command->commands) {
      if (sub.hidden) {
        continue;
      }
      std::vector<std::string> pats;
      for (const std::string& name : names_of(sub.name, sub.aliases)) {
        pats.push_back(n.key + "|" + name);
      }
      s += fish_case(pats) + "            echo " + fish_sq(join_key(n.key, sub.name)) + "\n";
    }
  }
  s += "        case '*'\n            return 1\n    end\nend\n\n";

  s += "function __" + p + "_flag\n    switch \"$argv[1]|$argv[2]\"\n";
  auto flag_case = [&](const std::string& key_pat, const Flag& f) {
    std::vector<std::string> pats;
    for (const std::string& name : names_of(f.name, f.aliases)) {
      pats.push_back(key_pat + "|" + name);
    }
    const char* kind = f.kind == FlagKind::String ? "string " : "bool ";
    s += fish_case(pats) + "            echo " + fish_sq(kind + f.name) + "\n";
  };
  for (const Node& n : m.nodes()) {
    std::vector<Flag> own = n.command->flags;
    if (n.command->help_command) {
      own = m.readable(n);
      own.resize(own.size() - m.globals().size());
    }
    for (const Flag& f : own) {
      flag_case(n.key, f);
    }
  }
  for (const Flag* g : m.globals()) {
    flag_case("*", *g);
  }
  s += "        case '*'\n            return 1\n    end\nend\n\n";

  s += "function __" + p + "_flags\n    switch \"$argv[1]\"\n";
  for (const Node& n : m.nodes()) {
    s += fish_case({n.key});
    for (const Flag& f : m.readable(n)) {
      for (const std::string& name : names_of(f.name, f.aliases)) {
        s += "            echo " + fish_sq(dashed(name) + "\t" + f.usage) + "\n";
      }
    }
  }
  s += "    end\nend\n\n";

  s += "function __" + p + "_cmds\n    switch \"$argv[1]\"\n";
  for (const Node& n : m.nodes()) {
    const auto words = m.first_words(n);
    if (words.empty()) {
      continue;
    }
    s += fish_case({n.key});
    for (const auto& [w, desc] : words) {
      s += "            echo " + fish_sq(w + "\t" + desc) + "\n";
    }
  }
  s += "    end\nend\n\n";

  s += fish_member_function("__" + p + "_names_at", m.hints().name_commands);

  s += "function __" + p + "_values\n    switch \"$argv[1]\"\n";
  for (const auto& [name, words] : m.hints().flag_values) {
    s += fish_case({name});
    for (const std::string& w : words) {
      s += "            echo " + fish_sq(w) + "\n";
    }
  }
  s += "    end\nend\n\n";

  s += fish_member_function("__" + p + "_file_flag", m.hints().file_flags);

  s += "function __" + p + "_names\n";
  s += m.hints().names_fish.empty() ? "    return 0\n" : m.hints().names_fish;
  s += "end\n\n";
  return s;
}

std::string header(const std::string& shell, const std::string& program) {
  return "# " + shell + " completion for " + program +
         ", generated at build time from the program's command tree; do not edit.\n\n";
}

}  // namespace

Result<std::string> bash_completion(const Command& root, const CompletionHints& hints) {
  const Model m(root, hints);
  OTK_TRY(m.check());
  return header("bash", root.name) + sh_data(m, root.name) +
         fill(kBashDriver, root.name, hints.name_lister_flag);
}

Result<std::string> zsh_completion(const Command& root, const CompletionHints& hints) {
  const Model m(root, hints);
  OTK_TRY(m.check());
  return "#compdef " + root.name + "\n\n" + header("zsh", root.name) +
         sh_data(m, root.name) + fill(kZshDriver, root.name, hints.name_lister_flag);
}

Result<std::string> fish_completion(const Command& root, const CompletionHints& hints) {
  const Model m(root, hints);
  OTK_TRY(m.check());
  return header("fish", root.name) + fish_data(m, root.name) +
         fill(kFishDriver, root.name, hints.name_lister_flag);
}

}  // namespace otk::cli
