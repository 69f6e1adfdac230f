// Shared pieces of the crash, I/O-fault, concurrency and secret-leak tests: vault fixtures
// built through the library, the accounts a vault holds as plain values, the temporary
// files a write may leave, the fault-injection preload library and unsupervised runs that
// a test may kill at any moment.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "harness.hpp"
#include "spawn.hpp"

namespace otk::test {

/// What a test compares: every account's secret and description, by name.
struct AccountData {
  std::string secret;
  std::string description;
  bool operator==(const AccountData&) const = default;
};
using State = std::map<std::string, AccountData>;

/// The outcome of opening a vault file with the library.
struct Opened {
  bool missing = false;  ///< no vault file (the not-initialised error)
  bool ok = false;       ///< opened; `state` holds the accounts
  std::string error;     ///< the error text otherwise
  State state;
};

/// Opens the vault at `path` with the provider its header names (the passphrase is used only
/// by a passphrase vault).
Opened open_vault(const std::string& path, const std::string& passphrase = "");

/// Creates a vault with `provider` ("plaintext" or "passphrase") holding `accounts`; a
/// passphrase vault at the lowest accepted cost (`writeCheapPassphraseVault`).
void make_vault(const std::string& path, const std::string& provider, const State& accounts,
                const std::string& passphrase = "");

/// `n` accounts named acct0000, acct0001, ... with valid secrets and short descriptions.
State numbered_accounts(int n);

/// The names in `dir` that begin like the vault's temporary files.
std::vector<std::string> temp_files(const std::string& dir);
/// True when `name` is ".accounts-" a 32-bit unsigned decimal number ".tmp".
bool is_temp_name(const std::string& name);
/// Every entry of `dir` that is neither a temporary file nor one of `known`.
std::vector<std::string> unexpected_files(const std::string& dir,
                                          const std::vector<std::string>& known);
void remove_temp_files(const std::string& dir);

/// The path of the fault-injection preload library.
std::string fault_shim();
/// `env` with the preload library added and the variables `fault` set (OTK_FAULT and friends).
std::map<std::string, std::optional<std::string>> with_shim(
    std::map<std::string, std::optional<std::string>> fault);

/// Starts otk with `args` and exactly `env`, standard streams on /dev/null.
Process spawn_otk(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);

/// How many runs a test makes: `normal`, or a quarter of it (at least one) in the
/// sanitizer build, or the number in the environment variable `env_name` when that is set.
int run_count(const char* env_name, int normal);

}  // namespace otk::test
