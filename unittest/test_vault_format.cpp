// The vault file's header: its layout on disk, reading it back, the additional
// authenticated data, and the provider/cipher check.
#include "core/vault_format.hpp"

#include <gtest/gtest.h>

namespace otk::core {
namespace {

// Thirty-two hex characters, used as VaultID in every header built below.
constexpr const char* kID = "0123456789abcdef0123456789abcdef";

// Base header: keyring provider with nonce and ciphertext set and no KDF. The passphrase and
// plaintext builders start from it and differ only in what they change.
VaultHeader keyring_header() {
  VaultHeader h;
  h.Version = 1;
  h.VaultID = kID;
  h.Provider = "keyring";
  h.Cipher = "aes-256-gcm";
  h.Nonce = "AAECAwQFBgcICQoL";
  h.Ciphertext = "c2VhbGVk";
  return h;
}

VaultHeader passphrase_header() {
  VaultHeader h = keyring_header();
  h.Provider = "passphrase";
  // Field order is name, salt, time, memory, threads, key_len, as the expected JSON below shows.
  h.KDF = KDFParams{"argon2id", "AAECAwQFBgcICQoLDA0ODw==", 3, 65536, 4, 32};
  return h;
}

VaultHeader plaintext_header() {
  VaultHeader h = keyring_header();
  h.Provider = "plaintext";
  h.Cipher = "none";
  // Clearing the nonce drops the "nonce" member from the written file, so the plaintext layout has
  // 7 lines against 8 for keyring.
  h.Nonce.clear();
  return h;
}

TEST(VaultAAD, ExactBytes) {
  // The AAD is compact JSON with a fixed member order: version, vault_id, provider, cipher, then
  // kdf only when present. Nonce and ciphertext are not part of it.
  const std::string keyring = aad(keyring_header()).value();
  EXPECT_EQ(keyring, std::string(R"({"version":1,"vault_id":")") + kID +
                         R"(","provider":"keyring","cipher":"aes-256-gcm"})");
  // 103 bytes: 25 before the identifier, 32 of identifier, 46 after it.
  EXPECT_EQ(keyring.size(), 103u);
  const std::string passphrase = aad(passphrase_header()).value();
  EXPECT_EQ(passphrase,
            std::string(R"({"version":1,"vault_id":")") + kID +
                R"(","provider":"passphrase","cipher":"aes-256-gcm","kdf":{"name":"argon2id",)"
                R"("salt":"AAECAwQFBgcICQoLDA0ODw==","time":3,"memory":65536,"threads":4,"key_len":32}})");
  EXPECT_EQ(passphrase.size(), 215u);
}

// The AAD is rebuilt from parsed values, so member order, whitespace, CRLF, the case of member
// names and unknown members in the file leave it unchanged.
TEST(VaultAAD, DependsOnValuesNotOnTheFileLayout) {
  const std::string want = aad(passphrase_header()).value();
  const char* variants[] = {
      // Reordered, no whitespace, unknown members.
      R"({"ciphertext":"x","kdf":{"key_len":32,"threads":4,"memory":65536,"time":3,)"
      R"("salt":"AAECAwQFBgcICQoLDA0ODw==","name":"argon2id"},"cipher":"aes-256-gcm",)"
      R"("provider":"passphrase","vault_id":"0123456789abcdef0123456789abcdef","version":1,"x":[]})",
      // Capitalised names, odd indentation, CRLF line ends.
      "{\r\n\t\"VERSION\" : 1 ,\r\n\"Vault_Id\":\"0123456789abcdef0123456789abcdef\",\r\n"
      "      \"Provider\":\"passphrase\",\"CIPHER\":\"aes-256-gcm\",\"Nonce\":\"\",\r\n"
      "\"KDF\":{\"Name\":\"argon2id\",\"SALT\":\"AAECAwQFBgcICQoLDA0ODw==\",\"Time\":3,"
      "\"Memory\":65536,\"Threads\":4,\"Key_Len\":32}}\r\n",
      // "kdf" given twice: the later object merges into the earlier one.
      R"({"version":1,"vault_id":"0123456789abcdef0123456789abcdef","provider":"passphrase",)"
      R"("cipher":"aes-256-gcm","kdf":{"name":"argon2id","salt":"AAECAwQFBgcICQoLDA0ODw==",)"
      R"("time":9,"memory":65536},"kdf":{"time":3,"threads":4,"key_len":32}})",
  };
  for (const char* text : variants) {
    SCOPED_TRACE(text);
    // In the third variant the later "kdf" sets time from 9 to 3 and adds threads and key_len,
    // giving the same record as passphrase_header.
    auto h = parseVaultHeader(text);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(aad(*h).value(), want);
  }
}

// Written files use two-space indentation with one member per line, omit an empty nonce and an
// absent kdf, put ciphertext last and end with a newline. The line counts catch stray blank lines,
// and parsing the text back must give the original header.
TEST(VaultHeaderFile, Layout) {
  const struct {
    const char* name;
    VaultHeader header;
    std::string want;
    int lines;
  } cases[] = {
      {"keyring", keyring_header(),
       "{\n"
       "  \"version\": 1,\n"
       "  \"vault_id\": \"0123456789abcdef0123456789abcdef\",\n"
       "  \"provider\": \"keyring\",\n"
       "  \"cipher\": \"aes-256-gcm\",\n"
       "  \"nonce\": \"AAECAwQFBgcICQoL\",\n"
       "  \"ciphertext\": \"c2VhbGVk\"\n"
       "}\n",
       8},
      {"plaintext", plaintext_header(),
       "{\n"
       "  \"version\": 1,\n"
       "  \"vault_id\": \"0123456789abcdef0123456789abcdef\",\n"
       "  \"provider\": \"plaintext\",\n"
       "  \"cipher\": \"none\",\n"
       "  \"ciphertext\": \"c2VhbGVk\"\n"
       "}\n",
       7},
      {"passphrase", passphrase_header(),
       "{\n"
       "  \"version\": 1,\n"
       "  \"vault_id\": \"0123456789abcdef0123456789abcdef\",\n"
       "  \"provider\": \"passphrase\",\n"
       "  \"cipher\": \"aes-256-gcm\",\n"
       "  \"nonce\": \"AAECAwQFBgcICQoL\",\n"
       "  \"kdf\": {\n"
       "    \"name\": \"argon2id\",\n"
       "    \"salt\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
       "    \"time\": 3,\n"
       "    \"memory\": 65536,\n"
       "    \"threads\": 4,\n"
       "    \"key_len\": 32\n"
       "  },\n"
       "  \"ciphertext\": \"c2VhbGVk\"\n"
       "}\n",
       16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = marshalVaultHeaderFile(c.header);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(*file, c.want);
    EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), c.lines);
    auto back = parseVaultHeader(*file);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.header);
  }
}

TEST(VaultHeaderFile, ReadingRules) {
  {
    // A "kdf" in a keyring vault is kept: authenticated and written again.
    VaultHeader h = keyring_header();
    // Even a record with only the name "x" and zero values is emitted in both the AAD and the
    // file.
    h.KDF = KDFParams{"x", "", 0, 0, 0, 0};
    EXPECT_NE(aad(h)->find(R"("kdf":{"name":"x")"), std::string::npos);
    EXPECT_NE(marshalVaultHeaderFile(h)->find(R"("kdf": {)"), std::string::npos);
  }
  {
    // Member names match without regard to case and the later duplicate wins, so "Provider"
    // overrides "KEYRING". The unknown "future" object is skipped.
    auto h = parseVaultHeader(R"({"provider":"KEYRING","Provider":"keyring","future":{"a":1}})");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Provider, "keyring");
    EXPECT_EQ(h->Version, 0);  // missing
  }
  {
    // A later null for kdf clears the record set by the earlier object, leaving KDF empty.
    auto h = parseVaultHeader(R"({"kdf":{"name":"a"},"kdf":null})");
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->KDF);
  }
  {
    // An empty "kdf" object is a present, all-zero record: written back and authenticated.
    auto h = parseVaultHeader(R"({"kdf":{}})");
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->KDF);
    EXPECT_EQ(*h->KDF, KDFParams{});
    EXPECT_NE(aad(*h)->find("\"kdf\":{\"name\":\"\",\"salt\":\"\",\"time\":0"), std::string::npos);
  }
  {
    // A JSON null document parses to a default header rather than an error.
    auto h = parseVaultHeader("null");
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, VaultHeader{});
  }
  // An unknown member is gone after the next write.
  auto h = parseVaultHeader(R"({"version":1,"vault_id":"v","provider":"plaintext",)"
                            R"("cipher":"none","ciphertext":"","extra":"x"})");
  ASSERT_TRUE(h);
  EXPECT_EQ(marshalVaultHeaderFile(*h)->find("extra"), std::string::npos);

  // Each refusal names the member path, such as "kdf: threads". Numbers are range-checked against
  // the field's width, so threads stops at 255 (uint8) and memory at 4294967295 (uint32), and
  // negatives are refused for unsigned fields. Empty and truncated input give the same
  // end-of-input error.
  const struct {
    const char* input;
    const char* want;
  } refusals[] = {
      {R"({"version":"1"})", "json: version: want an integer, got a string"},
      {R"({"version":1.5})", "json: version: number is not an integer"},
      {R"({"kdf":{"threads":256}})", "json: kdf: threads: number out of range for uint8"},
      {R"({"kdf":{"time":-1}})", "json: kdf: time: number out of range for uint32"},
      {R"({"kdf":{"memory":4294967296}})", "json: kdf: memory: number out of range for uint32"},
      {R"({"kdf":[]})", "json: kdf: want an object, got an array"},
      {R"({"kdf":"argon2id"})", "json: kdf: want an object, got a string"},
      {R"({"nonce":false})", "json: nonce: want a string, got a boolean"},
      {"", "json: unexpected end of input"},
      {"{\"version\":1,", "json: unexpected end of input"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.input);
    auto got = parseVaultHeader(c.input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// Provider and cipher are matched exactly, with no case folding or trimming. An unknown provider
// gets the unsupported-provider message; a known provider with another cipher gets the
// incompatible-pair message naming both.
TEST(ValidateVaultHeader, ProviderAndCipher) {
  const struct {
    const char* provider;
    const char* cipher;
    const char* want;  // nullptr: accepted
  } cases[] = {
      {"keyring", "aes-256-gcm", nullptr},
      {"passphrase", "aes-256-gcm", nullptr},
      {"plaintext", "none", nullptr},
      {"plaintext", "aes-256-gcm",
       "несовместимые провайдер и шифр vault: \"plaintext\"/\"aes-256-gcm\""},
      {"keyring", "none", "несовместимые провайдер и шифр vault: \"keyring\"/\"none\""},
      {"passphrase", "AES-256-GCM",
       "несовместимые провайдер и шифр vault: \"passphrase\"/\"AES-256-GCM\""},
      {"keyring", "", "несовместимые провайдер и шифр vault: \"keyring\"/\"\""},
      {"Keyring", "aes-256-gcm", "неподдерживаемый провайдер ключа vault: \"Keyring\""},
      {" keyring", "aes-256-gcm", "неподдерживаемый провайдер ключа vault: \" keyring\""},
      {"", "none", "неподдерживаемый провайдер ключа vault: \"\""},
      {"кошелёк\n", "none", "неподдерживаемый провайдер ключа vault: \"кошелёк\\n\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + "/" + c.cipher);
    VaultHeader h = keyring_header();
    h.Provider = c.provider;
    h.Cipher = c.cipher;
    const Status st = validateVaultHeader(h);
    if (c.want == nullptr) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
      // These refusals carry no cause. The provider text is quoted with escapes, so a newline
      // appears in the message as backslash-n.
      EXPECT_EQ(st.error().cause(), nullptr);
    }
  }
  // Members other than provider and cipher are not looked at.
  VaultHeader odd = plaintext_header();
  odd.Nonce = "not base64!";
  odd.KDF = KDFParams{};
  EXPECT_TRUE(validateVaultHeader(odd));
}

}  // namespace
}  // namespace otk::core
