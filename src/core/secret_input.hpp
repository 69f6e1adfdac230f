// Reading account secrets and vault passphrases: hidden input with a prompt on an
// interactive terminal, one plain line from a pipe, a file or on request, or a passphrase
// from OTK_PASSPHRASE or from the caller. Every read takes exactly one line, one byte per
// read, so a secret and a passphrase can follow each other on one input.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"
#include "base/wipe.hpp"
#include "core/providers/keyprovider.hpp"

namespace otk::core {

/// The prompt before the second entry of a confirmed hidden value.
inline constexpr std::string_view kConfirmPrompt = "Повторите ввод: ";
/// The environment variable that holds a vault passphrase.
inline constexpr const char* kPassphraseEnv = "OTK_PASSPHRASE";

/// The core's entry for account secrets; exactly readHiddenOrLine. An empty value is
/// returned as it is: the caller decides about it.
[[nodiscard]] Result<SecretBytes> ReadSecretValue(const ProviderOptions& opts,
                                                  std::string_view prompt, bool confirm,
                                                  bool forceLine);

/// A vault passphrase: `opts.Passphrase` when `opts.PassphraseSet`, else a non-empty
/// OTK_PASSPHRASE (no prompt, no input read), else readHiddenOrLine with
/// `opts.PassphraseStdin` as `forceLine`. An empty passphrase fails with
/// "пароль не может быть пустым".
[[nodiscard]] Result<SecretBytes> readPassphrase(const ProviderOptions& opts,
                                                 std::string_view prompt, bool confirm);

/// One value from `opts.Stdin` (absent: fd 0). A plain line (no prompt) when `forceLine`,
/// when `opts.StdinIsTTY` is false or when the stream has no descriptor; otherwise hidden
/// input on the stream's descriptor with prompts on `opts.Stderr` (absent: fd 2).
[[nodiscard]] Result<SecretBytes> readHiddenOrLine(const ProviderOptions& opts,
                                                   std::string_view prompt, bool confirm,
                                                   bool forceLine);

/// Hidden input on terminal `fd`: `prompt` on `out`, one line read with echo off, then a
/// newline on `out`; with `confirm` the value is asked a second time after kConfirmPrompt
/// and must match ("значения не совпадают"). A failed read, or a failed newline after it,
/// gives "не удалось прочитать скрытый ввод: %w"; the end of input on an empty line has the
/// cause "EOF" (Errc::eof). A failed prompt write is returned unchanged.
[[nodiscard]] Result<SecretBytes> readPasswordFromTerminal(int fd, Output& out,
                                                           std::string_view prompt, bool confirm);

/// One line from `in`, read a byte at a time so nothing after its newline is consumed.
/// The newline is dropped, and so is one carriage return before it; the end of input ends
/// the line (an empty input gives an empty value). A read error is returned unchanged.
[[nodiscard]] Result<SecretBytes> readLine(Input& in);

}  // namespace otk::core
