// The actions of otk's commands: each gets the parsed command line of its command and
// returns an error for main to print, or none.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "cli/context.hpp"
#include "core_aliases.hpp"

namespace otk::commands {

/// An account name from the command line in the one form the vault stores and looks up: each
/// byte that is not valid UTF-8 becomes U+FFFD, as the vault's JSON writes it. Two different
/// invalid names that would be written alike are thus one name from the start, and a name
/// that `add` accepted is found again by the same argument.
[[nodiscard]] inline std::string accountName(std::string_view arg) { return utf8::to_valid(arg); }

/// Why `otk add` refuses a name that is a key link carrying a secret: taken as the name, the
/// link, secret and all, would be shown by every listing from then on.
inline constexpr std::string_view kNameIsKeyLink =
    "вместо имени аккаунта указана ссылка otpauth; использование: otk add <имя> [секрет]";
/// Why `otk add` refuses a secret that is empty or only spaces.
inline constexpr std::string_view kEmptySecret = "секрет не может быть пустым";

/// What the secret text `text` stands for: a key link's secret and label, any other text as
/// it is. A link this program cannot use, and with `validate` a secret that breaks the
/// secret rules, fails as an invalid secret.
[[nodiscard]] inline Result<SecretText> givenSecret(std::string_view text, bool validate) {
  static constexpr std::string_view kInvalid = "некорректный секрет: %w";
  auto given = secretFromText(text);
  if (!given) {
    return fail(wrap(given.error(), kInvalid));
  }
  if (validate) {
    if (auto valid = normalizeAndValidateSecret(given->Secret.view()); !valid) {
      return fail(wrap(valid.error(), kInvalid));
    }
  }
  return given;
}

/// `otk` with no argument shows the root help; with one, prints its code (account or secret).
[[nodiscard]] Status rootAction(cli::Context& ctx);
[[nodiscard]] Status codeAction(cli::Context& ctx);
[[nodiscard]] Status listAction(cli::Context& ctx);
[[nodiscard]] Status addAction(cli::Context& ctx);
[[nodiscard]] Status removeAction(cli::Context& ctx);
[[nodiscard]] Status editAction(cli::Context& ctx);
[[nodiscard]] Status renameAction(cli::Context& ctx);
[[nodiscard]] Status rekeyAction(cli::Context& ctx);
[[nodiscard]] Status initAction(cli::Context& ctx);
[[nodiscard]] Status docsAction(cli::Context& ctx);

}  // namespace otk::commands
