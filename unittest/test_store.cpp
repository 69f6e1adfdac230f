// The accounts payload: name rules, the operations and their errors, listing order.
#include "core/store.hpp"

#include <gtest/gtest.h>

#include "datetime_printer.hpp"

#include <functional>
#include <string>
#include <vector>

namespace otk::core {
namespace {

// A valid Base32 secret in canonical form. Add and Update are expected to turn spaced, lowercase
// or padded input into this exact string.
constexpr const char* kSecret = "JBFHX9CSUMMI2IFV";
constexpr const char* kOther = "GEZDGNBVGY3TQOJQ";

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

// Works for both Status and Result. It gives the error text, or a marker that cannot match any
// expected message when the call succeeded.
template <class R>
std::string message(const R& r) {
  return r ? std::string("<no error>") : r.error().message();
}

// validateAccountName applies its checks in a fixed order: empty, then a leading '-', then length,
// then a scan of the characters. The length limit counts characters, not bytes. For example, 128
// two-byte Cyrillic letters pass, and each invalid byte counts as one character, so 128 0xff bytes
// pass and 129 fail. In the scan, whichever comes first, a blank or a control character, decides
// the message. U+0085 counts as a blank here.
TEST(ValidateAccountName, RulesInOrder) {
  const struct {
    const char* name;
    std::string in;
    const char* want;  // nullptr: valid
  } cases[] = {
      {"plain", "mail", nullptr},
      {"empty", "", "имя аккаунта не может быть пустым"},
      {"leading hyphen", "-mail", "имя аккаунта не может начинаться с '-'"},
      {"lone hyphen", "-", "имя аккаунта не может начинаться с '-'"},
      {"hyphen inside", "my-mail-", nullptr},
      {"leading em dash", "\u2014mail", nullptr},
      {"128 Cyrillic letters", repeat("я", 128), nullptr},
      {"129 ASCII letters", repeat("a", 129), "имя аккаунта слишком длинное (максимум 128 символов)"},
      {"129 with a blank", repeat("a", 128) + " ",
       "имя аккаунта слишком длинное (максимум 128 символов)"},
      {"hyphen beats length", "-" + repeat("a", 200), "имя аккаунта не может начинаться с '-'"},
      {"128 invalid bytes", std::string(128, '\xff'), nullptr},
      {"129 invalid bytes", std::string(129, '\xff'),
       "имя аккаунта слишком длинное (максимум 128 символов)"},
      {"space", "my mail", "имя аккаунта не может содержать пробелы"},
      {"tab", "my\tmail", "имя аккаунта не может содержать пробелы"},
      {"line feed", "my\nmail", "имя аккаунта не может содержать пробелы"},
      {"U+0085", "a\u0085", "имя аккаунта не может содержать пробелы"},
      {"no-break space", "a\u00a0b", "имя аккаунта не может содержать пробелы"},
      {"ideographic space", "a\u3000b", "имя аккаунта не может содержать пробелы"},
      {"bell", "a\ab", "имя аккаунта содержит недопустимые символы"},
      {"NUL", std::string("a\0b", 3), "имя аккаунта содержит недопустимые символы"},
      {"DEL", "a\x7f", "имя аккаунта содержит недопустимые символы"},
      {"U+009F", "a\u009f", "имя аккаунта содержит недопустимые символы"},
      {"control before blank", "a\a b", "имя аккаунта содержит недопустимые символы"},
      {"blank before control", "a \ab", "имя аккаунта не может содержать пробелы"},
      {"zero-width space", "a\u200bb", nullptr},
      {"invalid UTF-8", "a\xff\xc3", nullptr},
      {"symbols and letters", "Почта@work.com:äöü/日本", nullptr},
      {"command name", "list", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status st = validateAccountName(c.in);
    // A nullptr want means the name must pass; on failure the message is streamed so the trace
    // shows why.
    if (c.want == nullptr) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      EXPECT_EQ(message(st), c.want);
    }
  }
}

// Each test starts from a fresh payload holding "mail" (description "work", marked favourite) and
// "bank" (no description). Tests that need an untouched copy take one before they change p.
class PayloadTest : public ::testing::Test {
 protected:
  // "mail" with a description and a favourite mark, and "bank".
  void SetUp() override {
    p = newPayload();
    ASSERT_TRUE(p.Add("mail", kSecret, std::string("work"), false));
    ASSERT_TRUE(p.SetFavorite("mail", true));
    ASSERT_TRUE(p.Add("bank", kOther, std::nullopt, false));
  }
  // Looks up a name that the test expects to exist.
  const Account& at(const std::string& name) { return p.Accounts->at(name); }

  Payload p;
};

TEST_F(PayloadTest, AddNewAccount) {
  const DateTime before = DateTime::now_utc();
  // Add normalises the secret: the blanks are removed, the letters are upper-cased and the '='
  // padding is dropped. The result is the bare form kSecret.
  auto replaced = p.Add("new", " jbsw y3dp ehpk 3pxp==", std::nullopt, false);
  const DateTime after = DateTime::now_utc();
  ASSERT_TRUE(replaced) << replaced.error().message();
  // Add's result is true when an existing record was replaced and false when the name was new.
  EXPECT_FALSE(*replaced);
  const Account& a = at("new");
  EXPECT_EQ(a.Secret, kSecret);
  EXPECT_EQ(a.Description, "");
  EXPECT_FALSE(a.Favorite);
  // Both times are stored in UTC with offset zero, and they fall between the two clock reads taken
  // around the call.
  EXPECT_EQ(a.CreatedAt.offset_seconds(), 0);
  EXPECT_EQ(a.UpdatedAt.offset_seconds(), 0);
  EXPECT_LE(before, a.CreatedAt);
  EXPECT_LE(a.CreatedAt, a.UpdatedAt);
  EXPECT_LE(a.UpdatedAt, after);
}

TEST_F(PayloadTest, AddOverPresentName) {
  const Payload before = p;
  // Without force, a present name is refused, the message suggests --force, and the map is left
  // exactly as before.
  auto refused = p.Add("mail", kOther, std::nullopt, false);
  EXPECT_EQ(message(refused),
            "аккаунт \"mail\" уже существует (используйте --force для перезаписи)");
  EXPECT_EQ(p.Accounts, before.Accounts);

  const Account old = at("mail");
  // With force, the record keeps its CreatedAt, its favourite mark and, when the description is
  // nullopt, its description. The secret is replaced and normalised from lowercase.
  auto replaced = p.Add("mail", "gezdgnbvgy3tqojq", std::nullopt, true);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_TRUE(*replaced);
  EXPECT_EQ(at("mail").Secret, kOther);
  EXPECT_EQ(at("mail").Description, "work");  // none given: kept
  EXPECT_TRUE(at("mail").Favorite);
  EXPECT_EQ(at("mail").CreatedAt, old.CreatedAt);
  EXPECT_LE(old.UpdatedAt, at("mail").UpdatedAt);

  ASSERT_TRUE(p.Add("mail", kSecret, std::string(), true));
  EXPECT_EQ(at("mail").Description, "");  // an empty one clears it
  ASSERT_TRUE(p.Add("mail", kSecret, std::string("new"), true));
  EXPECT_EQ(at("mail").Description, "new");
}

// Each case runs one operation on a copy of the fixture and expects a given message with the
// copy's map unchanged. The cases also fix the order of the checks. Add checks the name before the
// secret, and Update checks that the account exists before the secret. Rename checks old == new
// first, then the new name's rules, then the old name's existence, then a clash with an existing
// name.
TEST_F(PayloadTest, FailuresChangeNothing) {
  const std::string bad_secret = "некорректный секрет: ошибка декодирования секретного ключа: ";
  const struct {
    const char* name;
    std::function<std::string(Payload&)> op;
    std::string want;
  } cases[] = {
      {"add: name tested before secret",
       [](Payload& q) { return message(q.Add("a b", "!!", std::nullopt, false)); },
       "имя аккаунта не может содержать пробелы"},
      {"add: bad secret",
       [](Payload& q) { return message(q.Add("x", "1", std::nullopt, false)); },
       bad_secret + "illegal base32 data at input byte 0"},
      {"add: empty secret",
       [](Payload& q) { return message(q.Add("x", " \t", std::nullopt, false)); },
       "некорректный секрет: секретный ключ не может быть пустым"},
      {"add: present, bad secret, force",
       [](Payload& q) { return message(q.Add("mail", "1", std::string("d"), true)); },
       bad_secret + "illegal base32 data at input byte 0"},
      {"update: missing name tested before secret",
       [](Payload& q) { return message(q.Update("Mail", std::string("1"), std::nullopt)); },
       "аккаунт \"Mail\" не найден"},
      {"update: bad secret keeps the description too",
       [](Payload& q) { return message(q.Update("mail", std::string("1"), std::string("x"))); },
       bad_secret + "illegal base32 data at input byte 0"},
      {"rename: to itself, name missing",
       [](Payload& q) { return message(q.Rename("nope", "nope")); },
       "новое имя совпадает со старым"},
      {"rename: bad new name, old missing",
       [](Payload& q) { return message(q.Rename("nope", "-x")); },
       "имя аккаунта не может начинаться с '-'"},
      {"rename: missing old to present new",
       [](Payload& q) { return message(q.Rename("nope", "bank")); },
       "аккаунт \"nope\" не найден"},
      {"rename: onto present",
       [](Payload& q) { return message(q.Rename("mail", "bank")); },
       "аккаунт \"bank\" уже существует"},
      {"remove: missing", [](Payload& q) { return message(q.Remove("MAIL")); },
       "аккаунт \"MAIL\" не найден"},
      {"favorite: missing",
       [](Payload& q) { return message(q.SetFavorite("x\"y\n", true)); },
       "аккаунт \"x\\\"y\\n\" не найден"},
      {"a key link as the name: quoted, its secret masked",
       [](Payload& q) { return message(q.Remove("otpauth://totp/\"x\"?secret=JBSWY3DP")); },
       "аккаунт \"otpauth://totp/\\\"x\\\"?secret=***\" не найден"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case, so a partial change left by one failed case cannot hide a change in
    // the next.
    Payload q = p;
    EXPECT_EQ(c.op(q), c.want);
    EXPECT_EQ(q.Accounts, p.Accounts);
  }
}

// The secret error wraps the decoding error as its cause. The outer message adds its own prefix to
// the cause's text.
TEST_F(PayloadTest, SecretErrorStaysTheCause) {
  auto r = p.Add("x", "1", std::nullopt, false);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(),
            "ошибка декодирования секретного ключа: illegal base32 data at input byte 0");
}

TEST_F(PayloadTest, Update) {
  const Account old = at("mail");
  // Passing nullopt for both the secret and the description still counts as an update.
  ASSERT_TRUE(p.Update("mail", std::nullopt, std::nullopt));
  Account want = old;
  want.UpdatedAt = at("mail").UpdatedAt;
  EXPECT_EQ(at("mail"), want);  // only the update time moved
  EXPECT_LE(old.UpdatedAt, at("mail").UpdatedAt);

  // A new secret is normalised in the same way as in Add, and a nullopt description keeps the old
  // one. An empty string, by contrast, clears it.
  ASSERT_TRUE(p.Update("mail", std::string("gezd gnbv gy3t qojq"), std::nullopt));
  EXPECT_EQ(at("mail").Secret, kOther);
  EXPECT_EQ(at("mail").Description, "work");
  ASSERT_TRUE(p.Update("mail", std::nullopt, std::string()));
  EXPECT_EQ(at("mail").Description, "");
  EXPECT_EQ(at("mail").CreatedAt, old.CreatedAt);
  EXPECT_TRUE(at("mail").Favorite);
}

// Names are case-sensitive, so a rename that only changes case is a real move. The record keeps
// all its fields except UpdatedAt, which may not go back, and the count stays at two.
TEST_F(PayloadTest, RenameMovesTheRecord) {
  const Account old = at("mail");
  ASSERT_TRUE(p.Rename("mail", "Mail"));  // differs only in case
  EXPECT_FALSE(p.Accounts->contains("mail"));
  const Account& moved = at("Mail");
  EXPECT_EQ(moved.Secret, old.Secret);
  EXPECT_EQ(moved.Description, old.Description);
  EXPECT_EQ(moved.Favorite, old.Favorite);
  EXPECT_EQ(moved.CreatedAt, old.CreatedAt);
  EXPECT_LE(old.UpdatedAt, moved.UpdatedAt);
  EXPECT_EQ(p.Accounts->size(), 2u);
}

// Get is an exact lookup: a different case or a trailing blank finds nothing, just like a removed
// name.
TEST_F(PayloadTest, RemoveFavoriteGet) {
  ASSERT_TRUE(p.Remove("bank"));
  EXPECT_FALSE(p.Get("bank"));
  const DateTime before = at("mail").UpdatedAt;
  ASSERT_TRUE(p.SetFavorite("mail", true));  // unchanged mark still moves the time
  EXPECT_LE(before, at("mail").UpdatedAt);
  ASSERT_TRUE(p.SetFavorite("mail", false));
  EXPECT_FALSE(at("mail").Favorite);
  auto got = p.Get("mail");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Secret, kSecret);
  EXPECT_FALSE(p.Get("MAIL"));
  EXPECT_FALSE(p.Get("mail "));
}

std::vector<std::string> names(const std::vector<AccountInfo>& list) {
  std::vector<std::string> out;
  for (const auto& info : list) {
    out.push_back(info.Name);
  }
  return out;
}

// The expected order compares names by their lowercase code points, reading the invalid byte as
// U+FFFD. Among names that are equal that way, the capitalised one comes first, so "Bank" precedes
// "bank" and "Ёж" precedes "ёж".
TEST(PayloadList, Order) {
  Payload p;
  // A default Payload lists as empty, and after that call Accounts holds a map.
  EXPECT_TRUE(p.List().empty());  // absent map
  EXPECT_TRUE(p.Accounts.has_value());
  for (const char* name : {"zeta", "bank", "Bank", "apple", "_x", "9", "Яндекс", "ёж", "Ёж",
                           "a\xff", "ÄPFEL", "äpfel", "Zeta"}) {
    ASSERT_TRUE(p.Add(name, kSecret, std::nullopt, false)) << name;
  }
  // U+FFFD sorts after every ASCII letter, and я (U+044F) before ё (U+0451).
  const std::vector<std::string> want = {"9",    "_x",   "apple", "a\xff",  "Bank",
                                         "bank", "Zeta", "zeta",  "ÄPFEL",  "äpfel",
                                         "Яндекс", "Ёж", "ёж"};
  EXPECT_EQ(names(p.List()), want);
  // A second call gives the same order, so listing does not depend on earlier calls.
  EXPECT_EQ(names(p.List()), want);
  ASSERT_TRUE(p.SetFavorite("zeta", true));
  ASSERT_TRUE(p.SetFavorite("Bank", true));
  ASSERT_TRUE(p.SetFavorite("9", true));
  // Favorites keeps List's order and only filters by the mark.
  EXPECT_EQ(names(p.Favorites()), (std::vector<std::string>{"9", "Bank", "zeta"}));
  const auto list = p.List();
  // Each listed entry carries its secret and favourite flag. Entry 0 is "9", which is marked
  // above.
  EXPECT_EQ(list[0].Secret, kSecret);
  EXPECT_TRUE(list[0].Favorite);
}

// newPayload starts with an engaged, empty map. A default Payload behaves the same for lookups,
// and after Get its Accounts also holds a value.
TEST(PayloadList, EmptyPayloads) {
  Payload fresh = newPayload();
  ASSERT_TRUE(fresh.Accounts);
  EXPECT_TRUE(fresh.Accounts->empty());
  EXPECT_TRUE(fresh.List().empty());
  EXPECT_TRUE(fresh.Favorites().empty());
  Payload absent;
  EXPECT_FALSE(absent.Get("x"));
  EXPECT_TRUE(absent.Accounts.has_value());
}

}  // namespace
}  // namespace otk::core
