// Printing the current code for one argument: the name of a stored account, or a Base32
// secret or key link (otpauth://) typed on the command line.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "cli/context.hpp"

namespace otk::commands {

/// Prints the code for `arg`. With --raw the argument is the secret and the vault is not
/// touched; otherwise the account of that exact name is looked up, and when `allowRaw` is
/// true a valid Base32 argument or key link that names no account is used as the secret.
[[nodiscard]] Status codeForArg(cli::Context& ctx, std::string_view arg, bool allowRaw);

/// Writes the current six-digit code of `secret` (Base32 text or a key link) and a line
/// break to standard output.
[[nodiscard]] Status printCode(cli::Context& ctx, std::string_view secret);

}  // namespace otk::commands
