// Key links (otpauth://totp/...) given wherever a secret is taken: what is stored, which
// code is printed, which description a new account gets, and the refusals, which store
// nothing and never show the secret.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "bb_support.hpp"
#include "harness.hpp"

namespace otk::test {
namespace {

const std::string kExample =
    "otpauth://totp/Example:alice@google.com?secret=JBSWY3DPEHPK3PXP&issuer=Example";
const std::string kAcme =
    "otpauth://totp/ACME%20Co:john.doe@email.com?secret=HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ"
    "&issuer=ACME%20Co&algorithm=SHA1&digits=6&period=30";
const std::string kCyrillic =
    "OTPAUTH://TOTP/%D0%91%D0%B0%D0%BD%D0%BA:%D0%B8%D0%B2%D0%B0%D0%BD?image=https%3A%2F%2Fx"
    "&period=30&secret=mfrg%20gzdf&color=red";

RunResult plain(const Sandbox& sb, std::vector<std::string> args, RunOptions opts = {}) {
  args.insert(args.begin(), {"--key-provider", "plaintext"});
  return sb.run(args, opts);
}

// The payload JSON of the plaintext vault of `sb`.
std::string payloadOf(const Sandbox& sb) {
  auto payload = base64::decode(member(read_file(sb.vault()), "ciphertext").value_or(""));
  EXPECT_TRUE(payload) << read_file(sb.vault());
  return payload.value_or("");
}

TEST(KeyLinks, AddStoresTheSecretAndDescribesByLabel) {
  struct Case {
    const char* title;
    std::vector<std::string> args;
    std::string input;
    std::string secret;  // what the account's code must be computed from
    std::string row;     // its line in list --ext
  };
  const std::vector<Case> cases = {
      {"documented example", {"add", "bank", kExample}, "", "JBSWY3DPEHPK3PXP",
       "bank  Example:alice@google.com"},
      {"every parameter given, read from stdin", {"add", "bank", "--secret-stdin"}, kAcme + "\n",
       "HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ", "bank  ACME Co:john.doe@email.com"},
      {"upper-case scheme, Cyrillic label, unknown parameters, line without --secret-stdin",
       {"add", "bank"}, kCyrillic + "\r\n", "MFRGGZDF", "bank  Банк:иван"},
      {"an empty --desc wins over the label", {"add", "bank", kExample, "--desc", ""}, "",
       "JBSWY3DPEHPK3PXP", "bank  -"},
      {"--desc wins over the label", {"add", "bank", kExample, "--desc", "Почта"}, "",
       "JBSWY3DPEHPK3PXP", "bank  Почта"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Sandbox sb;
    RunResult r = plain(sb, c.args, {.input = c.input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Аккаунт \"bank\" добавлен.\n");
    EXPECT_EQ(sb.run({"list", "--ext"}).out, "NAME  DESCRIPTION\n" + c.row + "\n");
    EXPECT_TRUE(printsCodeOf(sb, c.secret, [&] { return sb.run({"bank"}); }));
    // The normalised secret is what the vault holds, never the link.
    const std::string payload = payloadOf(sb);
    EXPECT_NE(payload.find("\"" + c.secret + "\""), std::string::npos) << payload;
    EXPECT_EQ(payload.find("otpauth"), std::string::npos) << payload;
    EXPECT_EQ(payload.find("OTPAUTH"), std::string::npos) << payload;
  }
}

// Replacing with --force keeps the existing description unless --desc gives one, as for a
// bare secret; the label is only for a new account.
TEST(KeyLinks, ForceKeepsTheDescription) {
  Sandbox sb;
  ASSERT_EQ(plain(sb, {"add", "work", "GEZDGNBV", "--desc", "старое"}).status, 0);
  RunResult r = sb.run({"add", "work", kExample, "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"work\" обновлён.\n");
  EXPECT_EQ(sb.run({"list", "-e"}).out, "NAME  DESCRIPTION\nwork  старое\n");
  EXPECT_TRUE(printsCodeOf(sb, "JBSWY3DPEHPK3PXP", [&] { return sb.run({"work"}); }));
  ASSERT_EQ(sb.run({"add", "work", kAcme, "--force", "--desc", "новое"}).status, 0);
  EXPECT_EQ(sb.run({"list", "-e"}).out, "NAME  DESCRIPTION\nwork  новое\n");
}

// Every other way a secret is taken: the code printed is the code of the bare secret.
TEST(KeyLinks, CodesAndEditsFromLinks) {
  const std::string secret = "HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ";
  struct Case {
    const char* title;
    bool vault;  // a plaintext vault holding "other"
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"--raw", false, {"--raw", kAcme}, ""},
      {"code --raw", true, {"code", "--raw", kAcme}, ""},
      {"root fallback, no vault", false, {kAcme}, ""},
      {"root fallback, no such account", true, {kAcme}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Sandbox sb;
    if (c.vault) {
      ASSERT_EQ(plain(sb, {"add", "other", "GEZDGNBV"}).status, 0);
    }
    EXPECT_TRUE(printsCodeOf(sb, secret, [&] { return sb.run(c.args, {.input = c.input}); }));
  }

  Sandbox sb;
  ASSERT_EQ(plain(sb, {"add", "work", "GEZDGNBV", "--desc", "d"}).status, 0);
  RunResult r = sb.run({"edit", "work", "--secret", kExample});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(printsCodeOf(sb, "JBSWY3DPEHPK3PXP", [&] { return sb.run({"work"}); }));
  r = sb.run({"edit", "work", "--secret-stdin"}, {.input = kAcme + "\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(printsCodeOf(sb, secret, [&] { return sb.run({"code", "work"}); }));
  // edit changes the secret only: the description stays.
  EXPECT_EQ(sb.run({"list", "-e"}).out, "NAME  DESCRIPTION\nwork  d\n");
  EXPECT_EQ(payloadOf(sb).find("otpauth"), std::string::npos);
}

TEST(KeyLinks, HiddenInputOnTheTerminal) {
  Sandbox sb;
  ASSERT_EQ(sb.run({"init", "-k", "plaintext"}).status, 0);
  TerminalRun t(sb, {"add", "acme"});
  ASSERT_TRUE(t.answer("Секрет (Base32): ", kAcme + "\n"));
  ASSERT_TRUE(t.answer("Повторите ввод: ", kAcme + "\n"));
  const RunResult r = t.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(t.screen(), "");
  EXPECT_EQ(sb.run({"list", "-e"}).out, "NAME  DESCRIPTION\nacme  ACME Co:john.doe@email.com\n");
  EXPECT_TRUE(printsCodeOf(sb, "HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ",
                           [&] { return sb.run({"acme"}); }));
}

// Each refusal, through every way in: nothing is stored, and no part of the secret shows.
TEST(KeyLinks, RefusalsStoreNothingAndHideTheSecret) {
  const std::string s = "MFRGGZDFMZTWQ2LKNNWG23TP";
  const auto leaks = [&](const std::string& text) {
    for (std::size_t i = 0; i + 6 <= s.size(); ++i) {
      if (text.find(s.substr(i, 6)) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const struct {
    std::string link;
    std::string why;  // the message after "ссылка otpauth: "
  } cases[] = {
      {"otpauth://totp/x?secret=" + s + "&algorithm=SHA256",
       "алгоритм \"SHA256\" не поддерживается (только SHA1)"},
      {"otpauth://totp/x?digits=8&secret=" + s,
       "длина кода \"8\" не поддерживается (только 6 цифр)"},
      {"otpauth://totp/x?secret=" + s + "&period=60",
       "период \"60\" не поддерживается (только 30 секунд)"},
      {"otpauth://hotp/x?secret=" + s + "&counter=3",
       "тип hotp (по счётчику) не поддерживается, только totp"},
      {"otpauth://totp/x?issuer=Ex", "нет параметра secret"},
      {"otpauth://totp/x?secret=" + s + "&secret=" + s,
       "параметр secret указан больше одного раза"},
      {"otpauth://totp/x?secret=" + s + "%2", "неверная %-последовательность в параметре secret"},
      {"otpauth://totp/x&secret=" + s, "нет параметров после \"?\" (нужен хотя бы secret)"},
      {"otpauth://totp/x?secret=" + s.substr(0, 9) + "8" + s.substr(9),
       "параметр secret: ошибка декодирования секретного ключа: illegal base32 data at input "
       "byte 9"},
  };
  Sandbox sb;
  ASSERT_EQ(plain(sb, {"add", "work", "GEZDGNBV"}).status, 0);
  const std::string before = read_file(sb.vault());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string why = "ссылка otpauth: " + c.why;
    const struct {
      std::vector<std::string> args;
      std::string input;
      std::string err;
    } ways[] = {
        {{"add", "new", c.link}, "", "Ошибка: некорректный секрет: " + why + "\n"},
        {{"add", "new", "--secret-stdin"}, c.link + "\n",
         "Ошибка: некорректный секрет: " + why + "\n"},
        {{"edit", "work", "--secret", c.link}, "", "Ошибка: некорректный секрет: " + why + "\n"},
        {{"--raw", c.link}, "", "Ошибка: " + why + "\n"},
        {{c.link}, "", "Ошибка: " + why + "\n"},
    };
    for (const auto& w : ways) {
      SCOPED_TRACE(w.args.front());
      const RunResult r = sb.run(w.args, {.input = w.input});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, w.err);
      EXPECT_FALSE(leaks(r.err));
    }
    EXPECT_EQ(read_file(sb.vault()), before);
  }

  // A link in the name's place would become a name that shows the secret everywhere.
  for (const auto& args : std::vector<std::vector<std::string>>{{"add", kExample},
                                                                {"add", kExample, "GEZDGNBV"}}) {
    const RunResult r = sb.run(args, {.input = "GEZDGNBV\n"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Ошибка: вместо имени аккаунта указана ссылка otpauth; использование: otk add "
              "<имя> [секрет]\n");
  }
  // Nor may rename make one of an existing account.
  {
    const RunResult r = sb.run({"rename", "work", kExample});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Ошибка: вместо нового имени указана ссылка otpauth; использование: otk rename "
              "<старое имя> <новое имя>\n");
  }
  EXPECT_EQ(read_file(sb.vault()), before);

  // Without --raw, code only looks accounts up; its messages show the link without secret.
  const std::string link = "otpauth://totp/Ex:a?secret=" + s + "&issuer=Ex";
  RunResult r = sb.run({"code", link});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Ошибка: аккаунт \"otpauth://totp/Ex:a?secret=***&issuer=Ex\" не найден; список "
            "аккаунтов: otk list (для сырого секрета используйте --raw)\n");
  Sandbox empty;
  r = empty.run({"code", link});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Ошибка: аккаунт \"otpauth://totp/Ex:a?secret=***&issuer=Ex\" не найден, хранилище "
            "не инициализировано (otk init); для сырого секрета используйте --raw\n");
}

// A key link typed where a name goes: no message shows its secret, whichever command and
// whichever of its names; the link is refused as a new name, and stores nothing.
TEST(KeyLinks, NamesNeverShowTheSecret) {
  const std::string secret = "GEZDGNBVGY3TQOJQ";
  const std::string link = "otpauth://totp/Bank:me?secret=" + secret + "&issuer=Bank";
  const std::string not_found =
      "Ошибка: аккаунт \"otpauth://totp/Bank:me?secret=***&issuer=Bank\" не найден\n";
  const std::string add_refused =
      "Ошибка: вместо имени аккаунта указана ссылка otpauth; использование: otk add <имя> "
      "[секрет]\n";
  const std::string rename_refused =
      "Ошибка: вместо нового имени указана ссылка otpauth; использование: otk rename "
      "<старое имя> <новое имя>\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{"remove", link}, "", not_found},
      {{"edit", link, "--desc", "x"}, "", not_found},
      {{"edit", link, "--secret-stdin"}, secret + "\n", not_found},
      {{"rename", link, "new"}, "", not_found},
      {{"rename", link, "work"}, "", not_found},
      {{"rename", "work", link}, "", rename_refused},
      {{"rename", link, link}, "", rename_refused},
      {{"add", link, secret}, "", add_refused},
      {{"add", link, "--secret-stdin", "--force"}, secret + "\n", add_refused},
      // A link otk could not use still carries a secret.
      {{"add", "otpauth://totp/x?digits=8&Secret=" + secret, secret}, "", add_refused},
  };
  Sandbox sb;
  ASSERT_EQ(plain(sb, {"add", "work", "JBSWY3DPEHPK3PXP"}).status, 0);
  const std::string before = read_file(sb.vault());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const RunResult r = sb.run(c.args, {.input = c.input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos);
    EXPECT_EQ(read_file(sb.vault()), before);
  }
}

// Only a link carrying a secret is refused as a name: any other name that begins with
// "otpauth:", a link without a secret among them, is a name like any, through every command.
TEST(KeyLinks, NamesBeginningWithTheSchemeAreNames) {
  const std::string secret = "GEZDGNBVGY3TQOJQ";
  for (const std::string name : {"otpauth:work", "OTPAUTH://totp/Bank:me?issuer=Bank"}) {
    SCOPED_TRACE(name);
    const std::string shown = "\"" + name + "\"";
    const std::string renamed = name + "&x=2";
    Sandbox sb;
    RunResult r = plain(sb, {"add", name, secret});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Аккаунт " + shown + " добавлен.\n");
    EXPECT_TRUE(printsCodeOf(sb, secret, [&] { return sb.run({name}); }));
    EXPECT_TRUE(printsCodeOf(sb, secret, [&] { return sb.run({"code", name}); }));
    r = sb.run({"add", name, secret});
    EXPECT_EQ(r.err, "Ошибка: аккаунт " + shown +
                         " уже существует (используйте --force для перезаписи)\n");
    r = sb.run({"edit", name, "--desc", "d"});
    EXPECT_EQ(r.out, "Аккаунт " + shown + " обновлён.\n") << r.err;
    EXPECT_EQ(sb.run({"list", "-e"}).out, "NAME" + std::string(name.size() - 2, ' ') +
                                              "DESCRIPTION\n" + name + "  d\n");
    r = sb.run({"rename", name, renamed});
    EXPECT_EQ(r.out, "Аккаунт " + shown + " переименован в \"" + renamed + "\".\n") << r.err;
    EXPECT_TRUE(printsCodeOf(sb, secret, [&] { return sb.run({renamed}); }));
    r = sb.run({"remove", renamed});
    EXPECT_EQ(r.out, "Аккаунт \"" + renamed + "\" удалён.\n") << r.err;
    EXPECT_EQ(sb.run({"list"}).err, "Список аккаунтов пуст. Добавьте: otk add <имя>\n");
  }
}

}  // namespace
}  // namespace otk::test
