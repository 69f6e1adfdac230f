/*
 * Opens, creates, saves and rekeys vaults by joining the header reader, the key providers, payload
 * sealing and the atomic file writer. Each open reads the header, checks the requested provider
 * against the one the header names, and takes the key from a key derived ahead when it still fits,
 * else from the provider; it then decrypts the payload. The resulting Vault keeps the location,
 * key and provider, so that Save and rekeyVault can seal and replace the file later. Creation and
 * rekey make a new key with the provider first. They hand it back through Cleanup when sealing or
 * writing fails, unless the failed write kept its only copy.
 */
#include "core/vault.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/quote.hpp"
#include "core/providers/providers.hpp"
#include "core/random.hpp"
#include "core/vault_file.hpp"
#include "core/vault_seal.hpp"

namespace otk::core {

// Members initialise in declaration order, and `Path` is declared before `location_`, so
// `location.Path` is read here before `location` is moved away below.
Vault::Vault(VaultLocation location, VaultHeader header, core::Payload payload, SecretBytes key,
             std::unique_ptr<KeyProvider> provider, bool created)
    : Path(location.Path),
      Header(std::move(header)),
      Payload(std::move(payload)),
      location_(std::move(location)),
      key_(std::move(key)),
      provider_(std::move(provider)),
      created_(created) {}

Status Vault::Save() {
  // A sealing failure returns here, before any write, so the file on disk stays as it was.
  OTK_TRY(encryptPayload(Header, Payload, key_.view()));
  // A vault this command made may stand where a failed replacement kept its only copy.
  return writeVaultFile(location_, Header,
                        created_ ? StaleTempFiles::keep : StaleTempFiles::remove);
}

// A function-local static is built once, so every call returns the same sentinel carrying
// `Errc::vault_already_initialized`.
const Error& ErrVaultAlreadyInitialized() {
  static const Error err("хранилище уже инициализировано", Errc::vault_already_initialized);
  return err;
}

// Each byte becomes two digits, high nibble first: the byte 0xA7 gives "a" then "7", so 16 bytes
// give 32 characters.
Result<std::string> newVaultID() {
  OTK_TRY_ASSIGN(const std::string raw, randomBytes(16));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0F]);
  }
  return id;
}

namespace {

// A vault's header with its provider and the key the provider produced.
struct Unlocked {
  VaultHeader header;
  std::unique_ptr<KeyProvider> provider;
  SecretBytes key;
};

// The header of the vault at `path` with its provider and key: the key of `ahead` when it
// fits the header, else the one the provider gives now.
Result<Unlocked> unlockVault(const std::string& path, std::string_view requested,
                             const ProviderOptions& opts, const KeyAhead* ahead = nullptr) {
  // A missing file fails here with the vault_not_initialized error that openOrCreateVault looks
  // for.
  OTK_TRY_ASSIGN(VaultHeader header, ReadVaultHeader(path));
  // An empty or automatic request accepts whatever the header names. A named provider that differs
  // is refused rather than opened: a header saying "keyring" with "passphrase" requested fails,
  // because changing providers is rekey's job.
  if (!requested.empty() && requested != kProviderAuto && requested != header.Provider) {
    return fail("vault использует провайдер " + quote(header.Provider) + ", а указан " +
                quote(requested) + "; для смены провайдера используйте otk rekey");
  }
  // The provider is built from the header's name, not from the request.
  OTK_TRY_ASSIGN(std::unique_ptr<KeyProvider> provider, newKeyProvider(header.Provider, opts));
  if (ahead != nullptr && ahead->fits(header)) {
    // `ahead` points to const, so its key is copied and the caller's KeyAhead keeps its own.
    return Unlocked{std::move(header), std::move(provider), ahead->Key};
  }
  OTK_TRY_ASSIGN(SecretBytes key, provider->Open(header));
  return Unlocked{std::move(header), std::move(provider), std::move(key)};
}

}  // namespace

// `stat` follows links, so a link to a missing target counts as absent.
Result<bool> vaultExists(const VaultLocation& location) {
  struct stat st{};
  if (::stat(location.Path.c_str(), &st) == 0) {
    return true;
  }
  // Any failure other than ENOENT, such as a permission error on a parent directory, is reported
  // instead of being read as "absent".
  if (errno != ENOENT) {
    return fail(wrap(Error::from_errno(errno, "stat " + location.Path),
                     "не удалось проверить хранилище: %w"));
  }
  return false;
}

Result<Vault> openVault(const VaultLocation& location, std::string_view requested,
                        const ProviderOptions& opts) {
  // A null `ahead` means the key always comes from the provider.
  return openVault(location, requested, opts, nullptr);
}

bool KeyAhead::fits(const VaultHeader& header) const {
  // The KDF optionals compare by value, so two absent ones match, and a new salt after a
  // passphrase change makes the key not fit.
  return header.VaultID == VaultID && header.Provider == Provider && header.KDF == KDF;
}

std::optional<KeyAhead> deriveKeyAhead(const VaultLocation& location,
                                       const ProviderOptions& opts) {
  auto header = ReadVaultHeader(location.Path);
  // Only passphrase vaults are derived ahead, and every failure gives nothing, so the later open
  // under the lock reports it.
  if (!header || header->Provider != kProviderPassphrase) {
    return std::nullopt;
  }
  auto provider = newKeyProvider(header->Provider, opts);
  if (!provider) {
    return std::nullopt;
  }
  auto key = (*provider)->Open(*header);
  if (!key) {
    return std::nullopt;
  }
  return KeyAhead{std::move(header->VaultID), std::move(header->Provider),
                  std::move(header->KDF), std::move(*key)};
}

Result<Vault> openVault(const VaultLocation& location, std::string_view requested,
                        const ProviderOptions& opts, const KeyAhead* ahead) {
  OTK_TRY_ASSIGN(Unlocked u, unlockVault(location.Path, requested, opts, ahead));
  auto payload = decryptPayload(u.header, u.key.view());
  // A wrong key shows up here as the decryption error, passed on unchanged.
  if (!payload) {
    return fail(payload.error());
  }
  // `created` is false, so Save removes stale temporary files before writing.
  return Vault(location, std::move(u.header), std::move(*payload), std::move(u.key),
               std::move(u.provider), false);
}

Result<std::optional<Account>> lookupAccount(const VaultLocation& location,
                                             std::string_view requested,
                                             const ProviderOptions& opts, std::string_view name) {
  // No Vault is built, and only the named account is decrypted out of the payload.
  OTK_TRY_ASSIGN(Unlocked u, unlockVault(location.Path, requested, opts));
  return decryptAccount(u.header, u.key.view(), name);
}

Result<Vault> createVault(const VaultLocation& location, std::string_view requested,
                          const ProviderOptions& opts) {
  OTK_TRY_ASSIGN(const bool exists, vaultExists(location));
  // Anything at the path, even a directory, blocks creation.
  if (exists) {
    return fail(wrap(ErrVaultAlreadyInitialized(), "%w: " + location.Path));
  }
  OTK_TRY_ASSIGN(const std::string name, resolveProvider(requested));
  OTK_TRY_ASSIGN(const std::string id, newVaultID());
  OTK_TRY_ASSIGN(std::unique_ptr<KeyProvider> provider, newKeyProvider(name, opts));
  // Cleanup is only needed from here on: failures before `Create` leave the provider with nothing
  // to remove.
  OTK_TRY_ASSIGN(CreatedKey created, provider->Create(id));

  VaultHeader header;
  header.Version = kVaultFormatVersion;
  header.VaultID = id;
  header.Provider = name;
  // The cipher comes from the provider's name, which is the pairing validateVaultHeader later
  // checks.
  header.Cipher = std::string(cipherFor(name));
  header.KDF = created.KDF;
  core::Payload payload = newPayload();
  auto stored = encryptPayload(header, payload, created.Key.view());
  if (stored) {
    // Written only when sealing succeeded, with stale temporary files kept, since one may be a
    // kept copy.
    stored = writeVaultFile(location, header);
  }
  if (!stored) {
    // A kept copy is sealed under the new key, so removing that key would make it unreadable.
    if (!is(stored.error(), Errc::vault_copy_kept)) {
      static_cast<void>(provider->Cleanup(id));  // the first error is what the user needs
    }
    return fail(stored.error());
  }
  return Vault(location, std::move(header), std::move(payload), std::move(created.Key),
               std::move(provider), true);
}

Result<Vault> openOrCreateVault(const VaultLocation& location, std::string_view requested,
                                const ProviderOptions& opts) {
  // Only a missing vault falls through to creation; a wrong passphrase or a damaged file is
  // returned as it is.
  auto opened = openVault(location, requested, opts);
  if (opened || !is(opened.error(), Errc::vault_not_initialized)) {
    return opened;
  }
  return createVault(location, requested, opts);
}

Status rekeyVault(Vault& vault, std::string_view target, const ProviderOptions& opts) {
  if (target == vault.Header.Provider) {
    return fail("vault уже использует провайдер " + quote(target));
  }
  OTK_TRY_ASSIGN(const std::string name, resolveProvider(target));
  // The resolved name is checked again, since `resolveProvider` may map `target` to a name that is
  // still the current provider.
  if (name == vault.Header.Provider) {
    return fail("vault уже использует провайдер " + quote(name));
  }
  OTK_TRY_ASSIGN(std::unique_ptr<KeyProvider> provider, newKeyProvider(name, opts));
  // The new key is made for the same vault identifier, which the header keeps.
  OTK_TRY_ASSIGN(CreatedKey created, provider->Create(vault.Header.VaultID));

  VaultHeader header = vault.Header;
  header.Provider = name;
  header.KDF = created.KDF;
  header.Cipher = std::string(cipherFor(name));
  // Nonce and ciphertext are cleared so nothing from the old sealing carries into the new header.
  header.Nonce.clear();
  header.Ciphertext.clear();
  auto stored = encryptPayload(header, vault.Payload, created.Key.view());
  if (stored) {
    // Left-over temporary files may hold the payload under the old key, or in plain text.
    stored = writeVaultFile(vault.location_, header, StaleTempFiles::remove);
  }
  if (!stored) {
    // A kept copy of the vault is sealed under the new key: removing it would lose the vault.
    if (!is(stored.error(), Errc::vault_copy_kept)) {
      static_cast<void>(provider->Cleanup(vault.Header.VaultID));
    }
    return fail(stored.error());
  }
  // The old key is removed only after the new file is in place, so an earlier failure leaves the
  // vault openable with the old provider.
  if (auto cleaned = vault.provider_->Cleanup(vault.Header.VaultID); !cleaned && opts.Stderr) {
    // The new file is in place; a stale old key is only worth a warning.
    static_cast<void>(opts.Stderr->write("Предупреждение: не удалось удалить старый ключ: " +
                                         cleaned.error().message() + "\n"));
  }
  // The Vault changes only after success, so a failed rekey leaves it saveable under its old
  // header, key and provider.
  vault.Header = std::move(header);
  vault.key_ = std::move(created.Key);
  vault.provider_ = std::move(provider);
  return {};
}

}  // namespace otk::core
