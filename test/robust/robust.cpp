/*
 * Helpers for the robustness tests. They build fixture vaults through the core API or a cheap
 * passphrase writer, read a vault back into a plain map of name to secret and description,
 * recognise the temporary files the program leaves in the vault directory, and start the binary
 * with the fault shim preloaded.
 */
#include "robust.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "base/error.hpp"
#include "core/api.hpp"
#include "passphrase_vault.hpp"

namespace otk::test {

namespace {

// An empty passphrase leaves PassphraseSet false, so the provider gets no passphrase rather than
// an empty one.
core::ProviderOptions options(const std::string& passphrase) {
  core::ProviderOptions opts;
  if (!passphrase.empty()) {
    opts.Passphrase = SecretBytes(passphrase);
    opts.PassphraseSet = true;
  }
  return opts;
}

// Accounts take these secrets in turn by index, so accounts 0 and 4 share a secret once n exceeds
// 4.
const char* const kSecrets[] = {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK",
                                "KRUGS4ZANFZSAYJAOR2GK43U"};

}  // namespace

Opened open_vault(const std::string& path, const std::string& passphrase) {
  Opened result;
  // Opens with provider "auto". On failure, missing tells an uninitialised vault apart from every
  // other error, and state stays empty.
  auto vault = core::OpenVault(core::LocateVault(path), "auto", options(passphrase));
  if (!vault) {
    result.missing = is(vault.error(), Errc::vault_not_initialized);
    result.error = vault.error().message();
    return result;
  }
  result.ok = true;
  // A vault without an accounts map still counts as ok, with an empty state.
  if (vault->Payload.Accounts) {
    for (const auto& [name, account] : *vault->Payload.Accounts) {
      result.state[name] = {std::string(account.Secret.view()), account.Description};
    }
  }
  return result;
}

void make_vault(const std::string& path, const std::string& provider, const State& accounts,
                const std::string& passphrase) {
  // Passphrase vaults skip CreateVault and go through the cheap fixture writer, so they open
  // quickly. Every other failure here throws, so a broken fixture stops the test instead of
  // skewing it.
  if (provider == "passphrase") {
    std::vector<FixtureAccount> fixture;
    for (const auto& [name, data] : accounts) {
      fixture.push_back({name, data.secret, data.description});
    }
    writeCheapPassphraseVault(path, passphrase, fixture);
    return;
  }
  auto vault = core::CreateVault(core::LocateVault(path), provider, options(passphrase));
  if (!vault) {
    throw std::runtime_error("creating the fixture vault: " + vault.error().message());
  }
  for (const auto& [name, data] : accounts) {
    auto added = vault->Payload.Add(name, data.secret, data.description, false);
    if (!added) {
      throw std::runtime_error("adding to the fixture vault: " + added.error().message());
    }
  }
  if (auto saved = vault->Save(); !saved) {
    throw std::runtime_error("saving the fixture vault: " + saved.error().message());
  }
}

State numbered_accounts(int n) {
  State state;
  for (int i = 0; i < n; ++i) {
    char name[32];
    // For example, i = 7 gives "acct0007", the secret kSecrets[3] and "описание 7". When i = 3,
    // the description is empty because i % 3 == 0.
    std::snprintf(name, sizeof name, "acct%04d", i);
    state[name] = {kSecrets[i % 4], i % 3 == 0 ? "" : "описание " + std::to_string(i)};
  }
  return state;
}

bool is_temp_name(const std::string& name) {
  const std::string prefix = ".accounts-";
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  // The middle part must be a decimal number with no leading zero, so "0" passes and "007" does
  // not. Capping it at 10 digits before stoull keeps the conversion from overflowing; the value
  // must then fit in 32 bits.
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0')) {
    return false;
  }
  return std::stoull(digits) <= UINT32_MAX;
}

std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // This prefix match is looser than is_temp_name, so a leftover with a malformed name is still
    // reported. A missing directory sets ec and yields an empty list.
    if (name.starts_with(".accounts-")) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> unexpected_files(const std::string& dir,
                                          const std::vector<std::string>& known) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Leaves out well-formed temporary names as well as the known files.
    if (!is_temp_name(name) && std::find(known.begin(), known.end(), name) == known.end()) {
      names.push_back(name);
    }
  }
  return names;
}

void remove_temp_files(const std::string& dir) {
  for (const auto& name : temp_files(dir)) {
    std::filesystem::remove(std::filesystem::path(dir) / name);
  }
}

std::string fault_shim() { return OTK_FAULT_SHIM; }

std::map<std::string, std::optional<std::string>> with_shim(
    std::map<std::string, std::optional<std::string>> fault) {
  fault["LD_PRELOAD"] = fault_shim();
  // The sanitizer runtime insists on coming first; the shim only wraps libc calls.
  fault["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=1";
  return fault;
}

Process spawn_otk(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{otk_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child's standard input, output and error all go to kDevNull.
  return spawn(ExecArgs(std::move(argv), env),
               {.stdin_fd = kDevNull, .stdout_fd = kDevNull, .stderr_fd = kDevNull});
}

int run_count(const char* env_name, int normal) {
  // A nonempty variable overrides the count, with a floor of 1, so a non-numeric value gives 1.
  // Sanitized builds run a quarter of the normal count instead, for example 10 becomes 2 and 3
  // becomes 1.
  if (const char* value = std::getenv(env_name); value != nullptr && *value != '\0') {
    return std::max(1, std::atoi(value));
  }
#ifdef OTK_ROBUST_SANITIZED
  return std::max(1, normal / 4);
#else
  return normal;
#endif
}

}  // namespace otk::test
