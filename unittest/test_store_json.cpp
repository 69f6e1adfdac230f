// The payload as JSON: what is written, and how any payload text is read.
#include "core/store_json.hpp"

#include <gtest/gtest.h>

#include "datetime_printer.hpp"

namespace otk::core {
namespace {

// Both times keep what the writer must reproduce: a fractional second and a non-UTC offset. The
// Layout test expects each back exactly as written here.
const DateTime kCreated = DateTime::parse_rfc3339("2024-05-01T10:20:30.5Z").value();
// 00:00 at +03:00 is 21:00 UTC the day before. The "full record" case reads
// "2024-05-01T21:00:00.000+00:00" and expects it to equal this value, so DateTime equality
// compares the instant, not the offset or the precision.
const DateTime kUpdated = DateTime::parse_rfc3339("2024-05-02T00:00:00+03:00").value();

// Description defaults to empty and favorite to false, the two values the writer leaves out.
// Either default gives a record that is only secret plus the two fixed times.
Account account(std::string secret, std::string description = {}, bool favorite = false) {
  Account a;
  a.Secret = std::move(secret);
  a.Description = std::move(description);
  a.Favorite = favorite;
  a.CreatedAt = kCreated;
  a.UpdatedAt = kUpdated;
  return a;
}

TEST(MarshalPayload, Layout) {
  const std::string times =
      R"("created_at":"2024-05-01T10:20:30.5Z","updated_at":"2024-05-02T00:00:00+03:00")";
  Payload full = newPayload();
  full.Accounts->emplace("mail", account("S", "d", true));
  full.Accounts->emplace("bank", account("T"));
  // "Zed" is expected before "bank" because names are ordered by byte. 'Z' (0x5A) sorts below 'b'
  // (0x62), and the UTF-8 "я" starts with a byte above 0x7F, so it comes last.
  full.Accounts->emplace("Zed", account("U", "", true));
  full.Accounts->emplace("я", account("V"));
  Payload zero_times = newPayload();
  // Default-constructed times are still written, as year 1, and are never dropped like an empty
  // description.
  zero_times.Accounts->emplace("a", Account{SecretBytes("S"), "", false, {}, {}});
  Payload html = newPayload();
  html.Accounts->emplace("<a&b>", account("S", "x<y>&z"));

  const struct {
    const char* name;
    Payload payload;
    std::string want;
  } cases[] = {
      {"empty", newPayload(), R"({"accounts":{}})"},
      {"absent map", Payload{}, R"({"accounts":null})"},
      {"order, omitted members, byte order of names", full,
       R"({"accounts":{"Zed":{"secret":"U","favorite":true,)" + times +
           R"(},"bank":{"secret":"T",)" + times +
           R"(},"mail":{"secret":"S","description":"d","favorite":true,)" + times +
           R"(},"я":{"secret":"V",)" + times + "}}}"},
      {"zero times are written", zero_times,
       R"({"accounts":{"a":{"secret":"S","created_at":"0001-01-01T00:00:00Z",)"
       R"("updated_at":"0001-01-01T00:00:00Z"}}})"},
      {"HTML characters escaped", html,
       R"({"accounts":{"\u003ca\u0026b\u003e":{"secret":"S","description":"x\u003cy\u003e\u0026z",)" +
           times + "}}}"},
  };
  // Each case is checked in both directions. The exact text is compared first, then reparsed. The
  // reparse must give back the same map, including null for an absent map rather than an empty
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = marshalPayload(c.payload);
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_EQ(*json, c.want);
    auto back = parsePayload(json->view());
    ASSERT_TRUE(back) << back.error().message();
    // Only Accounts is compared, so the round trip is judged on the map alone.
    EXPECT_EQ(back->Accounts, c.payload.Accounts);
  }
  // Fifteen is the byte length of {"accounts":{}}, the smallest output of a fresh payload.
  EXPECT_EQ(marshalPayload(newPayload())->size(), 15u);
}

TEST(MarshalPayload, UnwritableDateTime) {
  Payload p = newPayload();
  Account a = account("S");
  // A time past year 9999 cannot be written in RFC 3339. The marshal then fails as a whole, and
  // the error is prefixed with the member's name.
  a.UpdatedAt = DateTime::from_unix(253402300800, 0);  // year 10000
  p.Accounts->emplace("a", a);
  auto json = marshalPayload(p);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message(),
            "json: updated_at: date-time year outside of range [0,9999]");
}

TEST(ParsePayload, Rules) {
  const std::string t = R"("created_at":"2024-05-01T10:20:30.5Z")";
  // Only Secret is set, so every case using it checks that absent members stay at their zero
  // values, times included.
  Account only_secret;
  only_secret.Secret = SecretBytes("S");
  const struct {
    const char* name;
    std::string input;
    // nullopt stands for a null or missing accounts map. An empty AccountMap is a present map with
    // no entries.
    std::optional<AccountMap> want;
  } cases[] = {
      {"top-level null", "null", std::nullopt},
      {"no accounts member", R"({"other":1})", std::nullopt},
      {"accounts null", R"({"accounts":null})", std::nullopt},
      {"accounts null after an object", R"({"accounts":{"a":{}},"accounts":null})",
       std::nullopt},
      {"empty accounts", R"({"accounts":{}})", AccountMap{}},
      {"account null is a zero record", R"({"accounts":{"a":null}})", AccountMap{{"a", {}}}},
      {"unknown members ignored",
       R"({"x":[{}],"accounts":{"a":{"secret":"S","totp":{"digits":8},"note":null}}})",
       AccountMap{{"a", only_secret}}},
      {"capitalised members", R"({"Accounts":{"a":{"SECRET":"S"}}})",
       AccountMap{{"a", only_secret}}},
      {"a repeated name replaces the whole record",
       R"({"accounts":{"a":{"secret":"X","description":"d","favorite":true},"a":{"secret":"S"}}})",
       AccountMap{{"a", only_secret}}},
      {"a repeated accounts member replaces the map",
       R"({"accounts":{"b":{"secret":"S"}},"accounts":{"a":{"secret":"S"}}})",
       AccountMap{{"a", only_secret}}},
      {"invalid UTF-8 in a name", "{\"accounts\":{\"a\xff\":{\"secret\":\"S\"}}}",
       AccountMap{{"a\xef\xbf\xbd", only_secret}}},
      {"escaped name", R"({"accounts":{"\u003c\u0430":{"secret":"S"}}})",
       AccountMap{{"<а", only_secret}}},
      {"full record",
       R"({"accounts":{"m":{"secret":"S","description":"d","favorite":true,)"
       R"("created_at":"2024-05-01T10:20:30.5Z","updated_at":"2024-05-01T21:00:00.000+00:00"}}})",
       AccountMap{{"m", Account{SecretBytes("S"), "d", true, kCreated, kUpdated}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every input here is accepted. Case differences, unknown members and repeats change what is
    // kept, not whether parsing succeeds.
    auto p = parsePayload(c.input);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->Accounts, c.want);
  }
}

TEST(ParsePayload, Refusals) {
  const struct {
    const char* name;
    std::string input;
    const char* want;
  } cases[] = {
      {"empty", "", "json: unexpected end of input"},
      {"array", "[]", "json: want an object, got an array"},
      {"accounts array", R"({"accounts":[]})", "json: accounts: want an object, got an array"},
      {"account string", R"({"accounts":{"a":"S"}})", "json: accounts: want an object, got a string"},
      {"secret number", R"({"accounts":{"a":{"secret":1}}})",
       "json: accounts: secret: want a string, got a number"},
      {"favorite string", R"({"accounts":{"a":{"favorite":"true"}}})",
       "json: accounts: favorite: want a boolean, got a string"},
      {"date without zone", R"({"accounts":{"a":{"created_at":"2024-05-01T10:20:30"}}})",
       "json: accounts: created_at: invalid RFC 3339 date-time"},
      {"date as number", R"({"accounts":{"a":{"updated_at":0}}})",
       "json: accounts: updated_at: want an RFC 3339 date-time string, got a number"},
      {"trailing data", R"({"accounts":{}}x)", "json: syntax error at byte 15: data after the value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "trailing data" fails at byte 15 because the object ends after its fifteenth byte, so the
    // offset points at the 'x'.
    auto p = parsePayload(c.input);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), c.want);
    // Reading one account checks the whole payload alike, whichever name it keeps.
    for (const std::string_view name : {"a", "b"}) {
      // Both names must fail with the payload-wide error. That holds whether or not the faulty
      // account is the one asked for, so the whole text is validated before any account is picked
      // out.
      auto one = parsePayloadAccount(std::string(c.input), name);
      ASSERT_FALSE(one) << name;
      EXPECT_EQ(one.error().message(), c.want) << name;
    }
  }
}

TEST(ParsePayloadAccount, KeepsOnlyTheNamedOne) {
  const std::string times =
      R"("created_at":"2024-05-01T10:20:30.5Z","updated_at":"2024-05-02T00:00:00+03:00")";
  // Three accounts with b in the middle carrying every field, so a wrong pick or a field copied
  // across shows up.
  const std::string three = R"({"accounts":{"a":{"secret":"S",)" + times + R"(},"b":{"secret":"T","description":"d","favorite":true,)" + times + R"(},"c":{"secret":"U",)" + times + "}}}";
  const struct {
    const char* name;
    std::string input;
    std::string_view wanted;
    // nullopt means no such account, or no map at all. A null account gives a zero Account
    // instead.
    std::optional<Account> want;
  } cases[] = {
      {"first", three, "a", account("S")},
      {"middle, every field", three, "b", account("T", "d", true)},
      {"last", three, "c", account("U")},
      {"absent", three, "d", std::nullopt},
      {"letter case counts", three, "B", std::nullopt},
      // A repeated name is read afresh: nothing of the earlier record stays.
      {"repeated: the later wins", R"({"accounts":{"a":{"secret":"S","description":"old"},"a":{"secret":"T"}}})",
       "a", Account{SecretBytes("T"), "", false, {}, {}}},
      {"fields of another account do not leak", R"({"accounts":{"a":{"secret":"S","description":"x","favorite":true},"b":{"secret":"T"}}})",
       "b", Account{SecretBytes("T"), "", false, {}, {}}},
      {"null map", R"({"accounts":null})", "a", std::nullopt},
      {"no map", "{}", "a", std::nullopt},
      {"null account", R"({"accounts":{"a":null}})", "a", Account{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Letter case counts here, unlike member names. "B" does not find "b", which the "capitalised
    // members" rule in ParsePayload does not extend to.
    auto got = parsePayloadAccount(std::string(c.input), c.wanted);
    ASSERT_TRUE(got) << got.error().message();
    // Comparing the whole optional Account also catches fields left over from a repeated or
    // neighbouring record.
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace otk::core
