// Names and descriptions from a vault that carry control characters (an imported or crafted
// vault can hold any text): on a terminal `list` and `list --ext` show every C0 and C1
// control and every bidi embedding, override or isolate character escaped, so no escape
// sequence reaches the terminal; into a pipe names stay byte for byte, so scripts can hand
// them back to otk, while descriptions still have their controls escaped. Messages quote
// names with the same escapes. The stored text never changes.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "bb_support.hpp"
#include "harness.hpp"

namespace otk::test {
namespace {

const std::string kSecret = "JBSWY3DPEHPK3PXP";

// The payload, as JSON writes it: ESC is "\u001b", the rest stands raw.
const std::string kPayload =
    "{\"accounts\":{"
    "\"clear\\u001b[2J\":{\"secret\":\"" + kSecret + "\",\"description\":"
    "\"clip\\u001b]52;c;aGk=\\u0007 end\",\"created_at\":\"2026-01-01T00:00:00Z\","
    "\"updated_at\":\"2026-01-01T00:00:00Z\"},"
    "\"csi\xc2\x9b" "31m\":{\"secret\":\"" + kSecret + "\",\"description\":"
    "\"a\\nb\\tc\xc2\x9d" "0;t\\u0007 \xe2\x80\xae" "fdp.exe\",\"created_at\":\"2026-01-01T00:00:00Z\","
    "\"updated_at\":\"2026-01-01T00:00:00Z\"},"
    "\"rtl\xe2\x80\xae" "gpj\xe2\x81\xa6\":{\"secret\":\"" + kSecret + "\","
    "\"created_at\":\"2026-01-01T00:00:00Z\",\"updated_at\":\"2026-01-01T00:00:00Z\"}}}";

const std::string kClear = "clear\x1b[2J";
const std::string kCsi = "csi\xc2\x9b" "31m";
const std::string kRtl = "rtl\xe2\x80\xae" "gpj\xe2\x81\xa6";

void writePlaintextVault(const Sandbox& sb, const std::string& payload) {
  std::filesystem::create_directories(std::filesystem::path(sb.vault()).parent_path());
  write_file(sb.vault(), "{\n  \"version\": 1,\n  \"vault_id\": \"fixture\",\n"
                         "  \"provider\": \"plaintext\",\n  \"cipher\": \"none\",\n"
                         "  \"ciphertext\": \"" + base64::encode(payload) + "\"\n}\n");
}

// What otk writes to its standard output when that is the terminal.
std::string onTerminal(const Sandbox& sb, const std::vector<std::string>& args) {
  TerminalRun run(sb, args, {}, [] { ::dup2(STDIN_FILENO, STDOUT_FILENO); });
  const RunResult r = run.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  std::string shown = run.screen();
  for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) {
    shown.replace(at, 2, "\n");  // the terminal's own line ends
  }
  return shown;
}

TEST(Display, ListOnTerminalAndIntoPipe) {
  Sandbox sb;
  writePlaintextVault(sb, kPayload);
  const std::string stored = read_file(sb.vault());

  // Into a pipe: names as stored, descriptions with their controls escaped, the bidi
  // override left in place, line feed and tab still blanks. Columns are counted in code
  // points of what is shown.
  RunResult r = sb.run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kClear + "\n" + kCsi + "\n" + kRtl + "\n");
  r = sb.run({"list", "--ext"});
  EXPECT_EQ(r.out,
            "NAME       DESCRIPTION\n" +
            kClear + "  clip\\x1b]52;c;aGk=\\a end\n" +
            kCsi + "    a b c\\u009d0;t\\a \xe2\x80\xae" "fdp.exe\n" +
            kRtl + "   -\n");
  // A listed name goes back to otk as it is.
  EXPECT_TRUE(printsCodeOf(sb, kSecret, [&] { return sb.run({kCsi}); }));

  // On a terminal nothing raw: every control and bidi character escaped.
  EXPECT_EQ(onTerminal(sb, {"list"}),
            "clear\\x1b[2J\ncsi\\u009b31m\nrtl\\u202egpj\\u2066\n");
  EXPECT_EQ(onTerminal(sb, {"list", "--ext"}),
            "NAME                DESCRIPTION\n"
            "clear\\x1b[2J        clip\\x1b]52;c;aGk=\\a end\n"
            "csi\\u009b31m        a b c\\u009d0;t\\a \\u202efdp.exe\n"
            "rtl\\u202egpj\\u2066  -\n");
  EXPECT_EQ(read_file(sb.vault()), stored);
}

// Messages quote a name with the same escapes, wherever they go.
TEST(Display, MessagesEscapeNames) {
  Sandbox sb;
  writePlaintextVault(sb, kPayload);
  RunResult r = sb.run({"rename", kCsi, kRtl});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ошибка: аккаунт \"rtl\\u202egpj\\u2066\" уже существует\n");
  r = sb.run({"remove", kClear});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"clear\\x1b[2J\" удалён.\n");
  r = sb.run({"edit", kCsi, "--desc", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"csi\\u009b31m\" обновлён.\n");
}

}  // namespace
}  // namespace otk::test
