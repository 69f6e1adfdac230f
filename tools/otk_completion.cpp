// Build-time tool: writes otk's shell completion scripts for bash, zsh and fish from the
// same command tree the program parses with, so they cannot drift from the command line.
//
//   otk_completion BASH_FILE ZSH_FILE FISH_FILE
//
// Account names are completed only from plaintext vaults. A passphrase vault would have to
// ask for its passphrase and a keyring vault may make the desktop show an unlock prompt;
// neither may happen on a tab key, so for those vaults only commands and flags complete.
// The scripts read the header's provider themselves and run nothing for other vaults; when
// they do run otk, it is with --key-provider plaintext (which refuses any other vault
// before a key is asked for), standard input from /dev/null and a two-second timeout (the
// vault lock may be held by a command waiting for input).
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "cli/completion.hpp"
#include "cli/finalize.hpp"
#include "commands/app.hpp"
#include "commands/flag_names.hpp"
#include "core_aliases.hpp"

namespace {

constexpr const char* kNamesSh = R"(  local vault=$1
  [ -n "$vault" ] || vault=${OTK_CONFIG-}
  if [ -z "$vault" ]; then
    case ${XDG_CONFIG_HOME-} in
      /*) vault=$XDG_CONFIG_HOME/otk/accounts.json ;;
      *) vault='~/.config/otk/accounts.json' ;;
    esac
  fi
  case $vault in
    '~' | '~/'*)
      [ -n "${HOME-}" ] || return 0
      vault=$HOME${vault#'~'}
      ;;
  esac
  [ -f "$vault" ] && [ -r "$vault" ] || return 0
  grep -Eq '"provider": *"plaintext"' "$vault" 2>/dev/null || return 0
  command -v timeout >/dev/null 2>&1 || return 0
  timeout 2 otk --config "$vault" --key-provider plaintext list </dev/null 2>/dev/null
)";

constexpr const char* kNamesFish = R"(    set -l path $argv[1]
    test -n "$path"; or set path "$OTK_CONFIG"
    if test -z "$path"
        if string match -q -- '/*' "$XDG_CONFIG_HOME"
            set path $XDG_CONFIG_HOME/otk/accounts.json
        else
            set path '~/.config/otk/accounts.json'
        end
    end
    if test "$path" = '~'; or string match -q -- '~/*' $path
        test -n "$HOME"; or return 0
        set path $HOME(string sub -s 2 -- $path)
    end
    test -f "$path" -a -r "$path"; or return 0
    string match -qr '"provider": *"plaintext"' <$path; or return 0
    command -q timeout; or return 0
    timeout 2 otk --config $path --key-provider plaintext list </dev/null 2>/dev/null
)";

bool write_file(const char* path, const std::string& text) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: otk_completion BASH_FILE ZSH_FILE FISH_FILE\n", stderr);
    return 2;
  }
  otk::cli::Command root = otk::commands::newApp();
  otk::cli::finalize(root);

  namespace flag = otk::commands::flag;
  std::vector<std::string> providers;
  std::vector<std::string> requests = {std::string(otk::commands::kProviderAuto)};
  for (const otk::commands::ProviderRow& row : otk::commands::keyProviders()) {
    providers.emplace_back(row.Name);
    requests.emplace_back(row.Name);
  }
  otk::cli::CompletionHints hints;
  hints.flag_values = {
      {std::string(flag::kKeyProvider), std::move(requests)},
      {std::string(flag::kTo), std::move(providers)},
      {std::string(flag::kFormat), {"text", "markdown", "md", "man"}},
  };
  hints.file_flags = {std::string(flag::kConfig), std::string(flag::kOutput)};
  // The commands whose first argument is an existing account (the root's may also be a
  // raw secret; add's is a new name).
  hints.name_commands = {"", "code", "remove", "edit", "rename"};
  hints.name_lister_flag = std::string(flag::kConfig);
  hints.names_sh = kNamesSh;
  hints.names_fish = kNamesFish;

  const otk::Result<std::string> scripts[] = {
      otk::cli::bash_completion(root, hints),
      otk::cli::zsh_completion(root, hints),
      otk::cli::fish_completion(root, hints),
  };
  for (int i = 0; i < 3; ++i) {
    if (!scripts[i]) {
      std::fprintf(stderr, "otk_completion: %s\n", scripts[i].error().message().c_str());
      return 1;
    }
    if (!write_file(argv[i + 1], *scripts[i])) {
      return 1;
    }
  }
  return 0;
}
