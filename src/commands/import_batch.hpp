// otk-import-batch: a checked batch of accounts from standard input put into the vault in one
// transaction. One lock, one open (one passphrase, one key derivation or keyring look-up),
// every entry checked on its own as `otk add` checks it, the accepted ones merged by the
// payload import and saved in one write; a verdict line per entry. Not a command of otk:
// a helper program of its own that the importer runs.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/stream.hpp"

namespace otk::commands {

/// The program's command line.
struct BatchOptions {
  std::optional<std::string> Config;  ///< -c/--config; none: OTK_CONFIG, else the default
  bool Force = false;                 ///< replace present accounts
  bool DryRun = false;                ///< compute the verdicts, write nothing
  bool PassphraseStdin = false;       ///< the first input line is the vault passphrase
};

/// The usage line, for errors of the command line.
inline constexpr std::string_view kImportBatchUsage =
    "использование: otk-import-batch [-c PATH | --config PATH] [--force] [--dry-run] "
    "[--passphrase-stdin]";

/// The options of `args` (the program name left out); anything else fails with the usage.
[[nodiscard]] Result<BatchOptions> parseBatchOptions(std::span<const std::string> args);

/// Runs the batch read from `in`: gives the verdict lines to print ("add", "replace", "skip",
/// "refuse\t<reason>", one per entry in order), or the error of the whole. `err` gets the
/// note that the vault is busy, once, when another process holds its lock. A passphrase
/// vault's key is derived as soon as the passphrase is known, before the batch is read, so
/// that the importer may start this program early and send the batch when it has it; the
/// end of `in` where the batch would start (nothing but white space) means there is nothing
/// to do: no verdicts, no error, the vault neither locked nor written.
[[nodiscard]] Result<std::string> importBatch(const BatchOptions& options, Input& in,
                                              Output& err);

}  // namespace otk::commands
