// Hand-made passphrase vault files: unsealed ones with any "kdf" members for the tests of
// the KDF parameter checks, and sealed ones at the lowest accepted cost for every other test
// that needs a passphrase vault.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace otk::test {

/// The "kdf" members of a passphrase vault as raw JSON values, so that out-of-range numbers
/// can be written as well. The defaults are the values written for new vaults.
struct KdfMembers {
  std::string name = "\"argon2id\"";
  std::string salt = "\"c2l4dGVlbiBieXRlIHNsdA==\"";  // 16 bytes
  std::string time = "3";
  std::string memory = "65536";
  std::string threads = "4";
  std::string key_len = "32";
};

/// The text of a passphrase vault file in the indented layout of the vault, with `kdf`
/// (absent: no "kdf" member). The nonce and ciphertext are well-formed Base64 of the right
/// lengths but seal nothing, so opening such a file gets past reading the header and fails
/// at the key derivation or, when the parameters pass, at decryption.
inline std::string passphraseVaultText(const std::optional<KdfMembers>& kdf,
                                       const std::string& vaultID =
                                           "00112233445566778899aabbccddeeff") {
  std::string text = "{\n  \"version\": 1,\n  \"vault_id\": \"" + vaultID +
                     "\",\n  \"provider\": \"passphrase\",\n  \"cipher\": \"aes-256-gcm\",\n"
                     "  \"nonce\": \"AAAAAAAAAAAAAAAA\",\n";
  if (kdf) {
    text += "  \"kdf\": {\n    \"name\": " + kdf->name + ",\n    \"salt\": " + kdf->salt +
            ",\n    \"time\": " + kdf->time + ",\n    \"memory\": " + kdf->memory +
            ",\n    \"threads\": " + kdf->threads + ",\n    \"key_len\": " + kdf->key_len +
            "\n  },\n";
  }
  text += "  \"ciphertext\": \"" + std::string(44 - 4, 'A') + "AAA=\"\n}\n";
  return text;
}

/// An account of a vault written by `writeCheapPassphraseVault`.
struct FixtureAccount {
  std::string name;
  std::string secret;  ///< Base32, normalised as `otk add` would
  std::string description;
};

/// Writes a passphrase vault to `path` that holds `accounts`, sealed under `passphrase` as
/// otk seals a vault but with the lowest Argon2id cost that otk accepts on opening (one pass
/// over 8 MiB in one lane) instead of the cost it writes for new vaults, so that each otk run
/// on it derives its key in milliseconds. For tests whose subject is not the key derivation;
/// those about the derivation, `init`, rekeying to the passphrase or its prompts let otk make
/// the vault. Throws when the vault cannot be made.
void writeCheapPassphraseVault(const std::string& path, const std::string& passphrase,
                               const std::vector<FixtureAccount>& accounts = {});

}  // namespace otk::test
