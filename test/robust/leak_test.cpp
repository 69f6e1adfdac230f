// Secrets never leak: every error path the command line can reach is run with one known
// account secret and one known passphrase (and a known wrong one). Neither appears, whole
// or in part, on standard output or standard error; nor in the sealed vault file, also not
// Base64-encoded; nor in the lock file, which stays empty; nor in a temporary file kept
// after a failed rename.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "passphrase_vault.hpp"
#include "robust.hpp"

namespace otk::test {
namespace {

const std::string kSecret = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";
const std::string kSecretTyped = "mfrg gzdf mztw q2lk nnwg 23tp obyx e43u";
const std::string kBadSecret = kSecret + "1";
const std::string kLinkStart = "otpauth://totp/Ex:me?issuer=Ex&secret=";
const std::string kLink = kLinkStart + kSecret;
const std::string kPassphrase = "Tr0ub4dor&3 leak probe";
const std::string kWrong = "wrong guess 9876 zz";

// Every window of `len` bytes of `text`; a leak of any of them counts.
std::vector<std::string> windows(const std::string& text, std::size_t len) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i + len <= text.size(); ++i) {
    parts.push_back(text.substr(i, len));
  }
  return parts;
}

std::vector<std::string> needles() {
  std::string lower = kSecret;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  std::vector<std::string> all;
  for (const auto& text : {kSecret, lower}) {
    const auto parts = windows(text, 10);
    all.insert(all.end(), parts.begin(), parts.end());
  }
  for (const auto& text : {kPassphrase, kWrong}) {
    const auto parts = windows(text, 8);
    all.insert(all.end(), parts.begin(), parts.end());
  }
  return all;
}

// The first needle found in `text`, or nothing.
std::string leaked(const std::string& text) {
  for (const auto& needle : needles()) {
    if (text.find(needle) != std::string::npos) {
      return needle;
    }
  }
  return "";
}

// Checks a sealed vault file: no needle, and no Base64 form of the secret at any alignment.
void expect_sealed_clean(const std::string& path) {
  const std::string text = read_file(path);
  ASSERT_FALSE(text.empty()) << path;
  EXPECT_EQ(leaked(text), "") << path;
  for (std::size_t offset = 0; offset < 3; ++offset) {
    const std::string encoded = base64::encode(kSecret.substr(offset));
    EXPECT_EQ(text.find(encoded.substr(0, encoded.size() - 4)), std::string::npos) << path;
  }
}

struct Case {
  std::string label;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::string input;
  bool fails = true;  // false: a warning path that still succeeds
};

TEST(SecretLeak, ErrorPathsNeverShowSecretOrPassphrase) {
  Sandbox sb;
  const std::string other = sb.dir() + "/other/accounts.json";
  const std::string tampered = sb.dir() + "/tampered/accounts.json";
  const std::map<std::string, std::optional<std::string>> right{{"OTK_PASSPHRASE", kPassphrase}};
  const std::map<std::string, std::optional<std::string>> wrong{{"OTK_PASSPHRASE", kWrong}};

  // The vault: a passphrase vault, into which the program itself puts the secret. It opens
  // at the lowest accepted cost, so that the many runs below stay quick.
  writeCheapPassphraseVault(sb.vault(), kPassphrase);
  RunResult r = sb.run({"-k", "passphrase", "add", "work", kSecretTyped, "--desc", "почта"},
                       {.env = right});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(leaked(r.out + r.err), "");
  // A copy whose ciphertext is damaged in its first Base64 digit.
  std::string text = read_file(sb.vault());
  const auto at = text.find("\"ciphertext\": \"") + 15;
  text[at] = text[at] == 'A' ? 'B' : 'A';
  write_file(tampered, text);

  const std::vector<Case> cases{
      {"add over an existing account", {"add", "work", kSecret}, right, ""},
      {"add over it, typed form", {"add", "work", kSecretTyped}, right, ""},
      {"secret both ways", {"add", "work2", kSecret, "--secret-stdin"}, right, kSecret + "\n"},
      {"empty name", {"add", "", kSecret}, right, ""},
      {"name with a control character", {"add", "a\x01" "b", kSecret}, right, ""},
      {"invalid secret", {"add", "work2", kBadSecret}, right, ""},
      {"invalid secret on stdin", {"add", "work2", "--secret-stdin"}, right, kBadSecret + "\n"},
      {"wrong passphrase", {"add", "work2", kSecret}, wrong, ""},
      {"wrong passphrase on stdin", {"add", "work2", kSecret, "--passphrase-stdin"}, {},
       kWrong + "\n"},
      {"secret and wrong passphrase on stdin",
       {"add", "work2", "--secret-stdin", "--passphrase-stdin"}, {},
       kSecret + "\n" + kWrong + "\n"},
      {"empty passphrase on stdin", {"add", "work2", kSecret, "--passphrase-stdin"}, {}, "\n"},
      {"no passphrase at all", {"add", "work2", kSecret}, {}, ""},
      {"provider mismatch, keyring", {"-k", "keyring", "add", "work2", kSecret}, right, ""},
      {"provider mismatch, plaintext", {"-k", "plaintext", "add", "work2", kSecret}, right, ""},
      {"unknown provider", {"-k", "vault", "add", "work2", kSecret}, right, ""},
      {"too many arguments", {"add", "work2", kSecret, "extra"}, right, ""},
      {"unknown flag", {"add", "work2", kSecret, "--bogus"}, right, ""},
      {"flag without value", {"add", "work2", kSecret, "--desc"}, right, ""},
      {"edit with invalid secret", {"edit", "work", "--secret", kBadSecret}, right, ""},
      {"edit with secret both ways", {"edit", "work", "--secret", kSecret, "--secret-stdin"},
       right, kSecret + "\n"},
      {"edit of a missing account", {"edit", "missing", "--secret", kSecret}, right, ""},
      {"edit with wrong passphrase", {"edit", "work", "--secret", kSecret}, wrong, ""},
      {"edit with invalid secret on stdin", {"edit", "work", "--secret-stdin"}, right,
       kBadSecret + "\n"},
      {"raw invalid secret", {"--raw", kBadSecret}, {}, ""},
      {"key link with 8 digits", {"add", "work2", kLink + "&digits=8"}, right, ""},
      {"key link with the secret twice", {"edit", "work", "--secret", kLink + "&secret=" + kSecret},
       right, ""},
      {"key link with an invalid secret, raw", {"--raw", kLinkStart + kBadSecret}, {}, ""},
      {"key link without \"?\", raw fallback", {"otpauth://totp/x&secret=" + kSecret}, right, ""},
      {"key link naming no account", {"code", kLink}, right, ""},
      {"raw with two arguments", {"--raw", kSecret, kSecret}, {}, ""},
      {"code with wrong passphrase, raw fallback", {"work"}, wrong, "", false},
      {"code command with wrong passphrase", {"code", "work"}, wrong, ""},
      {"list with wrong passphrase", {"list"}, wrong, ""},
      {"remove with wrong passphrase", {"remove", "work"}, wrong, ""},
      {"rename with wrong passphrase", {"rename", "work", "work3"}, wrong, ""},
      {"rename onto itself", {"rename", "work", "work"}, right, ""},
      {"rekey to the same provider", {"rekey", "--to", "passphrase"}, right, ""},
      {"rekey to an unavailable keyring", {"rekey", "--to", "keyring"}, right, ""},
      {"rekey with wrong passphrase", {"rekey", "--to", "plaintext"}, wrong, ""},
      {"init over the vault", {"init"}, right, "", false},
      {"damaged ciphertext, raw fallback", {"--config", tampered, "work"}, right, "", false},
      {"damaged ciphertext, add", {"--config", tampered, "add", "work2", kSecret}, right, ""},
      {"new vault, keyring unavailable",
       {"--config", other, "-k", "keyring", "add", "x", kSecret}, right, ""},
      {"new vault, empty passphrase",
       {"--config", other, "-k", "passphrase", "add", "x", kSecret, "--passphrase-stdin"}, {},
       "\n"},
      {"disk full", {"add", "work2", kSecret},
       with_shim({{"OTK_FAULT", "write:ENOSPC"}, {"OTK_PASSPHRASE", kPassphrase}}), ""},
      {"fsync fails", {"add", "work2", kSecret},
       with_shim({{"OTK_FAULT", "fsync:EIO"}, {"OTK_PASSPHRASE", kPassphrase}}), ""},
      {"rekey, disk full", {"rekey", "--to", "plaintext"},
       with_shim({{"OTK_FAULT", "write:ENOSPC"}, {"OTK_PASSPHRASE", kPassphrase}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    r = sb.run(c.args, {.input = c.input, .env = c.env});
    if (c.fails) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find("Ошибка: "), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(leaked(r.out), "") << r.out;
    EXPECT_EQ(leaked(r.err), "") << r.err;
    expect_sealed_clean(sb.vault());
  }

  // A rename that fails after the vault path was emptied keeps the sealed content in the
  // temporary file: sealed all the same.
  r = sb.run({"add", "work2", kSecret},
             {.env = with_shim({{"OTK_FAULT_DIR_AT_RENAME", "1"},
                                {"OTK_FAULT", "rename:EIO:2"},
                                {"OTK_PASSPHRASE", kPassphrase}})});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(leaked(r.out + r.err), "");
  const auto temps = temp_files(sb.config_home() + "/otk");
  ASSERT_EQ(temps.size(), 1u);
  const std::string kept = sb.config_home() + "/otk/" + temps[0];
  expect_sealed_clean(kept);
  std::filesystem::rename(kept, sb.vault());

  // The vault still holds the secret under the passphrase; the lock files stayed empty.
  const Opened opened = open_vault(sb.vault(), kPassphrase);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.state.at("work").secret, kSecret);
  expect_sealed_clean(sb.vault());
  for (const auto& lock : {sb.vault() + ".lock", other + ".lock", tampered + ".lock"}) {
    EXPECT_TRUE(exists(lock)) << lock;
    EXPECT_EQ(read_file(lock), "") << lock;
  }
}

}  // namespace
}  // namespace otk::test
