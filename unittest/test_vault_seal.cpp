// Sealing and opening the payload: sizes, tampering, key and nonce checks, the order of
// the checks, and a cross-check against Python's AES-GCM.
#include "core/vault_seal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "base/base64.hpp"
#include "core/store_json.hpp"
#include "core/vault_format.hpp"
#include "datetime_printer.hpp"

namespace otk::core {
namespace {

// Thirty-two bytes, the key length the AES-256-GCM paths accept; lengths 0, 16, 31 and 33 are
// refused below.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";
// Outer message for the authentication failures tested below; its cause carries kAuthFailedText.
constexpr const char* kAuthFailed =
    "не удалось расшифровать хранилище (неверный пароль или повреждённый файл): "
    "cipher: message authentication failed";

// Cipher is "none" only for plaintext, and a KDF is set only for passphrase. Nonce and Ciphertext
// stay empty for encryptPayload to fill. Provider is moved in last because the lines above still
// read it.
VaultHeader header(std::string provider) {
  VaultHeader h;
  h.Version = 1;
  h.VaultID = "00112233445566778899aabbccddeeff";
  h.Cipher = provider == "plaintext" ? "none" : "aes-256-gcm";
  if (provider == "passphrase") {
    h.KDF = KDFParams{"argon2id", "AAECAwQFBgcICQoLDA0ODw==", 3, 65536, 4, 32};
  }
  h.Provider = std::move(provider);
  return h;
}

// Two accounts that differ only in Favorite, with names in two scripts, a '<' in the description
// to exercise escaping, and nanoseconds in CreatedAt.
Payload sample_payload() {
  Payload p = newPayload();
  Account a;
  a.Secret = SecretBytes("JBFHX9CSUMMI2IFV");
  a.Description = "рабочая <почта>";
  a.Favorite = true;
  a.CreatedAt = DateTime::from_unix(1714558830, 123456789);
  a.UpdatedAt = DateTime::from_unix(1714558831, 0);
  p.Accounts->emplace("mail", a);
  a.Favorite = false;
  p.Accounts->emplace("Банк", a);
  return p;
}

// A failed seal is reported through EXPECT_TRUE, but the header is returned anyway so the calling
// test can go on.
VaultHeader sealed(std::string provider, const Payload& p = newPayload()) {
  VaultHeader h = header(std::move(provider));
  const Status st = encryptPayload(h, p, kKey);
  EXPECT_TRUE(st) << st.error().message();
  return h;
}

TEST(Seal, EmptyPayloadSizes) {
  for (const char* provider : {"keyring", "passphrase"}) {
    SCOPED_TRACE(provider);
    const VaultHeader h = sealed(provider);
    EXPECT_EQ(h.Ciphertext.size(), 44u);  // 15 bytes of JSON + 16 of tag
    // The nonce's 16 Base64 characters with no padding carry 12 bytes, so kNonceSize is 12. The
    // 44-character ciphertext is 31 bytes rounded up to 11 groups of 4.
    EXPECT_EQ(base64::decode(h.Nonce)->size(), kNonceSize);
    EXPECT_EQ(h.Nonce.size(), 16u);
  }
  VaultHeader plain = header("plaintext");
  plain.Nonce = "AAAAAAAAAAAAAAAA";
  plain.KDF = KDFParams{"x", "", 1, 2, 3, 4};
  // For plaintext the ciphertext is only the Base64 of the JSON: 15 bytes become 20 characters. A
  // stale nonce is cleared and the KDF left as it was.
  ASSERT_TRUE(encryptPayload(plain, newPayload(), ""));
  EXPECT_EQ(plain.Ciphertext, base64::encode(R"({"accounts":{}})"));
  EXPECT_EQ(plain.Ciphertext.size(), 20u);
  EXPECT_EQ(plain.Nonce, "");
  EXPECT_EQ(plain.KDF, (KDFParams{"x", "", 1, 2, 3, 4}));  // not touched
}

// Reading one account refuses what reading them all refuses, with the same message.
void expectSameRefusal(const VaultHeader& h, std::string_view key, const Error& whole) {
  auto one = decryptAccount(h, key, "mail");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), whole.message());
}

TEST(Seal, RoundTripsWithFreshNonces) {
  const Payload p = sample_payload();
  for (const char* provider : {"keyring", "passphrase", "plaintext"}) {
    SCOPED_TRACE(provider);
    const VaultHeader a = sealed(provider, p);
    const VaultHeader b = sealed(provider, p);
    // Plaintext sealing gives the same output twice, so only encrypted vaults must differ between
    // two seals, through a fresh nonce.
    if (std::string(provider) != "plaintext") {
      EXPECT_NE(a.Nonce, b.Nonce);
      EXPECT_NE(a.Ciphertext, b.Ciphertext);
    }
    for (const VaultHeader& h : {a, b}) {
      auto opened = decryptPayload(h, kKey);
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_EQ(opened->Accounts, p.Accounts);
      // One account alone, as `otk NAME` reads it.
      for (const char* name : {"mail", "Банк", "нет"}) {
        // A name absent from the payload, such as "нет", is a success holding nullopt, not an
        // error.
        auto one = decryptAccount(h, kKey, name);
        ASSERT_TRUE(one) << one.error().message();
        EXPECT_EQ(*one, p.Accounts->contains(name) ? std::optional(p.Accounts->at(name))
                                                   : std::nullopt);
      }
    }
  }
  // Only "nonce" and "ciphertext" change.
  VaultHeader h = header("passphrase");
  const VaultHeader before = h;
  ASSERT_TRUE(encryptPayload(h, p, kKey));
  h.Nonce = before.Nonce;
  h.Ciphertext = before.Ciphertext;
  EXPECT_EQ(h, before);
}

// Each authenticated input is varied in turn: each AAD member, the nonce, a body byte, a tag byte,
// the length and the key. All must fail with the same outer message, which therefore does not say
// which part was altered.
TEST(Open, AnyChangeFailsAuthentication) {
  const VaultHeader good = sealed("passphrase", sample_payload());
  // flip XORs the low bit of the byte at_from_end places from the end of the decoded data. 0 hits
  // the last byte, inside the 16-byte tag; 20 lands before the tag, in the sealed JSON.
  auto flip = [](std::string b64, std::size_t at_from_end) {
    std::string raw = base64::decode(b64).value();
    raw[raw.size() - 1 - at_from_end] ^= 0x01;
    return base64::encode(raw);
  };
  const struct {
    const char* name;
    std::function<void(VaultHeader&)> change;
    std::string key = kKey;
  } cases[] = {
      {"vault_id", [](VaultHeader& h) { h.VaultID[0] = '1'; }},
      {"provider", [](VaultHeader& h) { h.Provider = "keyring"; }},
      {"version", [](VaultHeader& h) { h.Version = 2; }},
      {"kdf value", [](VaultHeader& h) { h.KDF->Time = 4; }},
      {"kdf removed", [](VaultHeader& h) { h.KDF.reset(); }},
      {"another nonce", [](VaultHeader& h) { h.Nonce = base64::encode("twelve bytes"); }},
      {"ciphertext byte", [&](VaultHeader& h) { h.Ciphertext = flip(h.Ciphertext, 20); }},
      {"tag byte", [&](VaultHeader& h) { h.Ciphertext = flip(h.Ciphertext, 0); }},
      {"shorter than a tag", [](VaultHeader& h) { h.Ciphertext = base64::encode("fifteen bytes!!"); }},
      {"empty ciphertext", [](VaultHeader& h) { h.Ciphertext.clear(); }},
      {"wrong key", [](VaultHeader&) {}, "0123456789abcdef0123456789ABCDEX"},
  };
  // Fifteen bytes, one short of a tag, and an empty ciphertext fail as authentication too, not as
  // a separate length error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultHeader h = good;
    c.change(h);
    auto opened = decryptPayload(h, c.key);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), kAuthFailed);
    expectSameRefusal(h, c.key, opened.error());
    ASSERT_NE(opened.error().cause(), nullptr);
    EXPECT_EQ(opened.error().cause()->message(), kAuthFailedText);
  }
  // The file's layout does not matter: a header read back from its file opens.
  auto reread = parseVaultHeader(marshalVaultHeaderFile(good).value());
  ASSERT_TRUE(reread);
  EXPECT_TRUE(decryptPayload(*reread, kKey));
}

TEST(Seal, KeyAndCipherChecks) {
  // Key length is checked on seal and open alike, and the message gives the length; a failed seal
  // leaves the header unchanged. Below, the cipher name is compared with its case, and plaintext
  // needs no key at all.
  for (const std::size_t n : {0, 16, 31, 33}) {
    SCOPED_TRACE(n);
    const std::string want = "неверная длина ключа шифрования: " + std::to_string(n);
    VaultHeader h = header("keyring");
    const VaultHeader before = h;
    const Status st = encryptPayload(h, newPayload(), std::string(n, 'k'));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), want);
    EXPECT_EQ(h, before);
    auto opened = decryptPayload(sealed("keyring"), std::string(n, 'k'));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), want);
  }
  VaultHeader h = header("keyring");
  h.Cipher = "AES-256-GCM";
  const VaultHeader before = h;
  const Status st = encryptPayload(h, newPayload(), kKey);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "неподдерживаемый шифр \"AES-256-GCM\"");
  EXPECT_EQ(h, before);
  h.Ciphertext = sealed("keyring").Ciphertext;
  // Opening reaches the cipher check because this ciphertext is valid Base64 and the ciphertext
  // check comes first.
  EXPECT_EQ(decryptPayload(h, kKey).error().message(), "неподдерживаемый шифр \"AES-256-GCM\"");

  // Plaintext vaults need no key.
  VaultHeader plain = header("plaintext");
  ASSERT_TRUE(encryptPayload(plain, sample_payload(), ""));
  auto opened = decryptPayload(plain, "");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->Accounts, sample_payload().Accounts);
}

TEST(Seal, UnwritablePayloadLeavesTheHeader) {
  Payload p = sample_payload();
  p.Accounts->at("mail").CreatedAt = DateTime::from_unix(-62167219201, 0);  // year -1
  // The serialisation error is raised for encrypted and plaintext providers alike, and the header
  // must still equal its copy afterwards.
  for (const char* provider : {"keyring", "plaintext"}) {
    VaultHeader h = header(provider);
    const VaultHeader before = h;
    const Status st = encryptPayload(h, p, kKey);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "не удалось сериализовать хранилище: json: created_at: date-time year outside "
              "of range [0,9999]");
    EXPECT_EQ(h, before);
  }
}

// Checks run in this order: ciphertext Base64, cipher name, key length, nonce Base64, nonce
// length, then authentication. Several cases break two checks at once, and the earlier one must be
// reported, by decryptAccount as well.
TEST(Open, ChecksInOrder) {
  const VaultHeader good = sealed("keyring");
  const std::string short_key(16, 'k');
  const struct {
    const char* name;
    std::function<void(VaultHeader&)> change;
    std::string key;
    const char* want;
  } cases[] = {
      {"ciphertext first, also for an unknown cipher",
       [](VaultHeader& h) { h.Ciphertext = "!!!!"; h.Cipher = "rot13"; }, kKey,
       "повреждённое поле ciphertext: illegal base64 data at input byte 0"},
      {"ciphertext first, also for none",
       [](VaultHeader& h) { h.Ciphertext = "eyJ9\nx"; h.Cipher = "none"; }, "",
       "повреждённое поле ciphertext: illegal base64 data at input byte 5"},
      {"cipher before key", [](VaultHeader& h) { h.Cipher = "none "; }, short_key,
       "неподдерживаемый шифр \"none \""},
      {"key before nonce", [](VaultHeader& h) { h.Nonce = "!!"; }, short_key,
       "неверная длина ключа шифрования: 16"},
      {"nonce not Base64", [](VaultHeader& h) { h.Nonce = "AAAAAAAAAAAAAAA*"; }, kKey,
       "повреждённое поле nonce: illegal base64 data at input byte 15"},
      {"nonce of 8 bytes", [](VaultHeader& h) { h.Nonce = base64::encode("8 bytes!"); }, kKey,
       "неверная длина nonce"},
      {"nonce of 16 bytes", [](VaultHeader& h) { h.Nonce = base64::encode("sixteen bytes!!!"); },
       kKey, "неверная длина nonce"},
      {"empty nonce", [](VaultHeader& h) { h.Nonce.clear(); }, kKey, "неверная длина nonce"},
      {"nonce length before authentication",
       [](VaultHeader& h) { h.Nonce.clear(); h.Ciphertext.clear(); }, kKey,
       "неверная длина nonce"},
  };
  // The nonce must decode to kNonceSize bytes; 8, 16 and 0 bytes all get one message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultHeader h = good;
    c.change(h);
    auto opened = decryptPayload(h, c.key);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.want);
    expectSameRefusal(h, c.key, opened.error());
  }
}

// null, a null "accounts" and {} all open to a present, empty account map. Unknown members such as
// "x" and "version" are accepted on reading, and JSON errors are wrapped in the damaged-data
// message.
TEST(Open, PlaintextPayloadForms) {
  const struct {
    const char* json;
    std::size_t accounts;  // SIZE_MAX: refused
    const char* want_error = nullptr;
  } cases[] = {
      {"null", 0},
      {R"({"accounts":null})", 0},
      {"{}", 0},
      {R"({"accounts":{"a":{"secret":"S","x":1}},"version":7})", 1},
      {"{", SIZE_MAX, "повреждённые данные хранилища: json: unexpected end of input"},
      {"[]", SIZE_MAX, "повреждённые данные хранилища: json: want an object, got an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    VaultHeader h = header("plaintext");
    h.Ciphertext = base64::encode(c.json);
    auto opened = decryptPayload(h, "");
    if (c.want_error != nullptr) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), c.want_error);
      expectSameRefusal(h, "", opened.error());
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->Accounts);
    EXPECT_EQ(opened->Accounts->size(), c.accounts);
    // Unknown members are dropped when the payload is sealed again.
    ASSERT_TRUE(encryptPayload(h, *opened, ""));
    // The resealed plaintext is decoded again to check that neither dropped member came back.
    const std::string again = base64::decode(h.Ciphertext).value();
    EXPECT_EQ(again.find("\"x\""), std::string::npos);
    EXPECT_EQ(again.find("version"), std::string::npos);
  }
}

// CTest gives this suite a time limit of its own (unittest/CMakeLists.txt): reading a text
// of a million escapes must take one pass over it, where rescanning the rest of the text at
// every escape runs for many minutes.
TEST(LinearTime, TextOfEscapesOpens) {
  Payload p = newPayload();
  Account a;
  a.Secret = SecretBytes("JBFHX9CSUMMI2IFV");
  a.Description = std::string(1'000'000, '<');  // written as \u003c each
  p.Accounts->emplace("escapes", a);
  VaultHeader h = header("plaintext");
  ASSERT_TRUE(encryptPayload(h, p, ""));
  ASSERT_GT(h.Ciphertext.size(), 8'000'000u);
  auto opened = decryptPayload(h, "");
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(opened->Accounts->size(), 1u);
  EXPECT_TRUE(opened->Accounts->at("escapes").Description == a.Description);
}

// ---- Cross-check against Python's cryptography package ----------------------------------

std::string hex(std::string_view bytes) {
  // Each byte becomes two lowercase digits, high nibble first. The cast to unsigned char keeps
  // bytes of 0x80 and above from giving negative indexes.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// status is the script's exit code, or -1 when popen fails or the child does not exit normally;
// out is its standard output without trailing newlines.
struct PythonRun {
  int status;
  std::string out;
};

// Runs the Python AES-GCM with arguments that are hexadecimal or Base64 only.
PythonRun python_aesgcm(const std::string& mode, std::string_view key, const std::string& nonce_b64,
                  std::string_view aad_bytes, const std::string& data_b64) {
  // Every argument is hexadecimal or Base64, so the command line needs no shell quoting. Standard
  // input comes from /dev/null, and the script lives in the directory named by OTK_TEST_SCRIPTS.
  const std::string cmd = std::string("/usr/bin/python3 ") + OTK_TEST_SCRIPTS +
                          "/aesgcm_crosscheck.py " + mode + " " + hex(key) + " " + nonce_b64 +
                          " " + hex(aad_bytes) + " " + data_b64 + " </dev/null";
  // The unique_ptr closes the pipe with pclose if the function returns early. release() below
  // hands the pipe over, so pclose runs once and its status is kept.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) {
    return {-1, {}};
  }
  std::string out;
  char buf[4096];
  // fread returns 0 at the end of output or on error, which ends the loop.
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) {
    out.append(buf, n);
  }
  const int status = ::pclose(pipe.release());
  while (!out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(SealCrossCheck, PythonOpensOurSeal) {
  const Payload p = sample_payload();
  for (const char* provider : {"keyring", "passphrase"}) {
    SCOPED_TRACE(provider);
    const VaultHeader h = sealed(provider, p);
    const std::string additional = aad(h).value();
    // Python opens our seal with the AAD we compute and must return exactly the bytes
    // marshalPayload gives, so nonce, AAD and ciphertext are stored in the form AES-GCM expects.
    const PythonRun run = python_aesgcm("open", kKey, h.Nonce, additional, h.Ciphertext);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(base64::decode(run.out).value(), marshalPayload(p).value());

    // The same seal under another vault identifier does not open.
    VaultHeader other = h;
    // Changing the identifier's last character changes the AAD, so the script must refuse; the
    // test expects exit status 2 for that.
    other.VaultID[31] = '0';
    EXPECT_EQ(python_aesgcm("open", kKey, h.Nonce, aad(other).value(), h.Ciphertext).status, 2);
  }
}

TEST(SealCrossCheck, WeOpenPythonSeal) {
  const std::string json =
      R"({"accounts":{"почта":{"secret":"JBSWY3DPEHPK3PXP","description":"a\u003cb",)"
      R"("favorite":true,"created_at":"2024-05-01T10:20:30.5Z","updated_at":"2024-05-01T10:20:31Z"}}})";
  VaultHeader h = header("passphrase");
  // A fixed nonce of 12 characters, Base64-encoded, so Python seals under a known nonce.
  h.Nonce = base64::encode("nonce:twelve");
  const PythonRun run = python_aesgcm("seal", kKey, h.Nonce, aad(h).value(), base64::encode(json));
  ASSERT_EQ(run.status, 0) << run.out;
  h.Ciphertext = run.out;
  // The sealed output is the JSON length plus kTagSize.
  EXPECT_EQ(base64::decode(h.Ciphertext)->size(), json.size() + kTagSize);
  auto opened = decryptPayload(h, kKey);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(opened->Accounts->size(), 1u);
  const Account& a = opened->Accounts->at("почта");
  EXPECT_EQ(a.Secret, "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(a.Description, "a<b");
  EXPECT_TRUE(a.Favorite);
  // The fraction .5 in created_at reads as 500000000 nanoseconds.
  EXPECT_EQ(a.CreatedAt, DateTime::from_unix(1714558830, 500000000));
  // Sealed data that is not a payload opens but is refused as damaged.
  const PythonRun junk = python_aesgcm("seal", kKey, h.Nonce, aad(h).value(), base64::encode("nope"));
  ASSERT_EQ(junk.status, 0);
  h.Ciphertext = junk.out;
  EXPECT_EQ(decryptPayload(h, kKey).error().message(),
            "повреждённые данные хранилища: json: syntax error at byte 1: invalid value");
}

}  // namespace
}  // namespace otk::core
