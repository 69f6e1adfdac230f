// Codes end to end: which texts count as secrets wherever one comes in.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "bb_support.hpp"
#include "harness.hpp"

namespace otk::test {
namespace {

// A plaintext vault holding `payload`, as an older otk could have written it.
void writePlaintextVault(const Sandbox& sb, const std::string& payload) {
  write_file(sb.vault(), "{\n  \"version\": 1,\n  \"vault_id\": \"fixture\",\n"
                         "  \"provider\": \"plaintext\",\n  \"cipher\": \"none\",\n"
                         "  \"ciphertext\": \"" + base64::encode(payload) + "\"\n}\n");
}

// "GITHUB" and its like decode to no key byte: a last group of 1, 3 or 6 characters.
TEST(Codes, SecretsWithoutKeyBytesAreEmpty) {
  enum class Vault { none, keyless, damaged };
  const std::string empty = "Ошибка: секретный ключ не может быть пустым\n";
  const std::string invalid = "Ошибка: некорректный секрет: секретный ключ не может быть пустым\n";
  const struct {
    const char* title;
    Vault vault;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // the whole of standard error, or its start for a damaged vault
  } cases[] = {
      {"--raw", Vault::none, {"--raw", "A"}, "", empty},
      {"code --raw, lower case", Vault::none, {"code", "--raw", "abc"}, "", empty},
      {"no vault: not a raw secret", Vault::none, {"GITHUB"}, "",
       "Ошибка: аккаунт \"GITHUB\" не найден, хранилище не инициализировано (otk init); для "
       "сырого секрета используйте --raw\n"},
      {"vault without the name: not a raw secret", Vault::keyless, {"GITHUB"}, "",
       "Ошибка: аккаунт \"GITHUB\" не найден; список аккаунтов: otk list (для сырого секрета "
       "используйте --raw)\n"},
      {"damaged vault: the open error, no warning", Vault::damaged, {"GITHUB"}, "",
       "Ошибка: повреждённый файл хранилища: "},
      {"add", Vault::none, {"-k", "plaintext", "add", "x", "GITHUB"}, "", invalid},
      {"add from standard input", Vault::none, {"-k", "plaintext", "add", "x", "--secret-stdin"},
       "a b c===\n", invalid},
      {"edit", Vault::keyless, {"edit", "keyless", "--secret", "A"}, "", invalid},
      {"stored account", Vault::keyless, {"keyless"}, "", empty},
      {"stored account through code", Vault::keyless, {"code", "keyless"}, "", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Sandbox sb;
    if (c.vault == Vault::keyless) {
      writePlaintextVault(sb, R"({"accounts":{"keyless":{"secret":"GITHUB",)"
                              R"("created_at":"2024-01-01T00:00:00Z",)"
                              R"("updated_at":"2024-01-01T00:00:00Z"}}})");
    } else if (c.vault == Vault::damaged) {
      write_file(sb.vault(), "{not json");
    }
    const std::string before = exists(sb.vault()) ? read_file(sb.vault()) : "";
    const RunResult r = sb.run(c.args, {.input = c.input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.vault == Vault::damaged) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(exists(sb.vault()) ? read_file(sb.vault()) : "", before);
  }
}

}  // namespace
}  // namespace otk::test
