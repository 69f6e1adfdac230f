// Importing payloads and bringing them into stored form.
#include <gtest/gtest.h>

#include "core/store.hpp"
#include "datetime_printer.hpp"

namespace otk::core {
namespace {

// A valid Base32 secret in canonical form. Imported entries given as spaced or lowercase text must
// end up as this string.
constexpr const char* kSecret = "JBFHX9CSUMMI2IFV";
constexpr const char* kOther = "GEZDGNBVGY3TQOJQ";

// Builds a UTC time from whole Unix seconds, so records get fixed, comparable timestamps.
DateTime at(std::int64_t s) { return DateTime::from_unix(s, 0); }

// Builds a record with no favourite mark. A default DateTime is the zero time that Import and
// NormalizeAndValidate fill in.
Account account(std::string secret, DateTime created = {}, DateTime updated = {},
                std::string description = {}) {
  Account a;
  a.Secret = std::move(secret);
  a.Description = std::move(description);
  a.CreatedAt = created;
  a.UpdatedAt = updated;
  return a;
}

Payload payload(std::initializer_list<std::pair<const std::string, Account>> entries) {
  Payload p;
  p.Accounts.emplace(entries);
  return p;
}

// Import returns its counts together with a status. A null source is an error and leaves the
// counts at zero and the map as it was. An absent or empty source is a successful no-op.
TEST(Import, AbsentAndEmptySources) {
  Payload p = payload({{"a", account(kSecret, at(1), at(2))}});
  const Payload before = p;
  auto [stats, st] = p.Import(nullptr, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "нет данных для импорта");
  EXPECT_EQ(stats, ImportStats{});
  EXPECT_EQ(p.Accounts, before.Accounts);

  for (const Payload& empty : {Payload{}, newPayload()}) {
    auto [s2, st2] = p.Import(&empty, false);
    EXPECT_TRUE(st2);
    EXPECT_EQ(s2, ImportStats{});
    EXPECT_EQ(p.Accounts, before.Accounts);
  }
}

TEST(Import, CountsWithAndWithoutOverwrite) {
  // ImportStats holds three counts, which the cases below fix in this order: added, replaced,
  // skipped. Without overwrite, new1, new2 and New3 are added and old1 and old2 are skipped,
  // giving {3, 0, 2}. With overwrite, the result is {3, 2, 0}.
  const Payload source = payload({
      {"new1", account(kSecret)},
      {"new2", account(kSecret)},
      {"New3", account(kSecret)},  // "new3" is present; case makes a new name
      {"old1", account(kOther, at(100))},
      {"old2", account(kOther)},
  });
  const Payload receiving = payload({
      {"old1", account(kSecret, at(1), at(2), "keep?")},
      {"old2", account(kSecret, at(1), at(2))},
      {"new3", account(kSecret, at(1), at(2))},
  });
  {
    Payload p = receiving;
    auto [stats, st] = p.Import(&source, false);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(stats, (ImportStats{3, 0, 2}));
    // A skipped entry leaves the receiving record untouched, including its description and times.
    EXPECT_EQ(p.Accounts->at("old1"), receiving.Accounts->at("old1"));
    EXPECT_EQ(p.Accounts->size(), 6u);
  }
  {
    Payload p = receiving;
    const DateTime before = DateTime::now_utc();
    auto [stats, st] = p.Import(&source, true);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(stats, (ImportStats{3, 2, 0}));
    // Nothing of a replaced record survives.
    const Account& old1 = p.Accounts->at("old1");
    EXPECT_EQ(old1.Secret, kOther);
    EXPECT_EQ(old1.Description, "");
    EXPECT_EQ(old1.CreatedAt, at(100));
    EXPECT_EQ(old1.UpdatedAt, at(100));
    const Account& old2 = p.Accounts->at("old2");
    EXPECT_LE(before, old2.CreatedAt);  // the import time
    EXPECT_EQ(old2.UpdatedAt, old2.CreatedAt);
  }
}

// Import normalises each copied entry. A zero UpdatedAt takes CreatedAt, as with "created" at 5. A
// zero CreatedAt takes the time read once per call, even when UpdatedAt is set, as with
// "only-updated", which keeps 9.
TEST(Import, NormalisesEntries) {
  const Payload source = payload({
      {"lower", account("jbsw y3dp\tehpk 3pxp==")},
      {"created", account(kSecret, at(5))},
      {"both", account(kSecret, at(5), at(7))},
      {"none", account(kSecret)},
      {"only-updated", account(kSecret, {}, at(9))},
  });
  Payload p;
  auto [stats, st] = p.Import(&source, false);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(stats, (ImportStats{5, 0, 0}));
  const AccountMap& got = *p.Accounts;
  EXPECT_EQ(got.at("lower").Secret, kSecret);
  EXPECT_EQ(got.at("created").UpdatedAt, at(5));
  EXPECT_EQ(got.at("both").CreatedAt, at(5));
  EXPECT_EQ(got.at("both").UpdatedAt, at(7));
  EXPECT_FALSE(got.at("none").CreatedAt.is_zero());
  EXPECT_EQ(got.at("none").CreatedAt, got.at("none").UpdatedAt);
  // One call reads the clock once: every filled-in time is the same.
  EXPECT_EQ(got.at("none").CreatedAt, got.at("lower").CreatedAt);
  EXPECT_EQ(got.at("only-updated").UpdatedAt, at(9));
  EXPECT_EQ(got.at("none").CreatedAt, got.at("only-updated").CreatedAt);
  EXPECT_EQ(source.Accounts->at("lower").Secret, "jbsw y3dp\tehpk 3pxp==");  // source unchanged
}

// Every source entry is validated, even one that would be skipped as present, like "-mail". The
// error quotes the name, with any otpauth secret masked, and puts it before the rule's message.
// The rule's message is kept as the cause. With one entry per source, the counts stay zero and
// nothing is merged.
TEST(Import, StopsAtTheFirstBadEntry) {
  const struct {
    const char* name;
    Payload source;
    const char* want;
    const char* cause;
  } cases[] = {
      {"name rule, even when present and skipped",
       payload({{"-mail", account(kSecret)}}),
       "аккаунт \"-mail\": имя аккаунта не может начинаться с '-'",
       "имя аккаунта не может начинаться с '-'"},
      {"blank in name", payload({{"my mail", account(kSecret)}}),
       "аккаунт \"my mail\": имя аккаунта не может содержать пробелы",
       "имя аккаунта не может содержать пробелы"},
      {"empty secret", payload({{"x", account("  ")}}),
       "аккаунт \"x\": секретный ключ не может быть пустым",
       "секретный ключ не может быть пустым"},
      {"a key link's secret in the name is not shown",
       payload({{"otpauth://totp/x?secret=JBSW Y3DP", account(kSecret)}}),
       "аккаунт \"otpauth://totp/x?secret=***\": имя аккаунта не может содержать пробелы",
       "имя аккаунта не может содержать пробелы"},
      {"bad secret", payload({{"x", account("ABC1")}}),
       "аккаунт \"x\": ошибка декодирования секретного ключа: illegal base32 data at input byte 3",
       "ошибка декодирования секретного ключа: illegal base32 data at input byte 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p = payload({{"-mail", account(kSecret, at(1), at(1))}});
    const Payload before = p;
    auto [stats, st] = p.Import(&c.source, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
    ASSERT_NE(st.error().cause(), nullptr);
    EXPECT_EQ(st.error().cause()->message(), c.cause);
    EXPECT_EQ(stats, ImportStats{});
    EXPECT_EQ(p.Accounts, before.Accounts);
  }
}

// There is no rollback. Entries merged before the failing one stay, and the counts include them:
// "a" is added and "b" is skipped, giving {1, 0, 1}. "d" is never reached.
TEST(Import, KeepsWhatWasMergedBeforeAFailure) {
  // Entries are visited in name order: "a" and "b" come before the bad "c".
  const Payload source = payload({{"a", account(kSecret)}, {"b", account(kSecret)},
                                  {"c", account("")}, {"d", account(kSecret)}});
  Payload p = payload({{"b", account(kOther, at(1), at(1))}});
  auto [stats, st] = p.Import(&source, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(stats, (ImportStats{1, 0, 1}));
  EXPECT_TRUE(p.Accounts->contains("a"));
  EXPECT_FALSE(p.Accounts->contains("d"));
  EXPECT_EQ(p.Accounts->at("b").Secret, kOther);
}

// Fixes each record in place, in the same way as Import: it normalises the secret and fills zero
// times. A record that is already in stored form, favourite mark included, is left exactly as it
// was. A second run finds nothing to change.
TEST(NormalizeAndValidate, RepairsInPlaceAndIsIdempotent) {
  Payload p = payload({
      {"a", account("jbsw y3dp ehpk 3pxp", at(3), {}, "d")},
      {"b", account(kOther, at(1), at(2))},
      {"c", account(kSecret)},
  });
  p.Accounts->at("b").Favorite = true;
  const Payload original = p;
  ASSERT_TRUE(p.NormalizeAndValidate());
  EXPECT_EQ(p.Accounts->at("a"), account(kSecret, at(3), at(3), "d"));
  EXPECT_EQ(p.Accounts->at("b"), original.Accounts->at("b"));
  EXPECT_FALSE(p.Accounts->at("c").CreatedAt.is_zero());
  const Payload once = p;
  ASSERT_TRUE(p.NormalizeAndValidate());
  EXPECT_EQ(p.Accounts, once.Accounts);

  // An absent map counts as empty: the call succeeds and leaves an engaged, empty map.
  Payload absent;
  EXPECT_TRUE(absent.NormalizeAndValidate());
  ASSERT_TRUE(absent.Accounts);
  EXPECT_TRUE(absent.Accounts->empty());
}

// Records are visited in name order, and the first invalid name stops the run without undoing
// earlier repairs. So "a" is normalised, while "d" keeps its raw secret and its zero time.
TEST(NormalizeAndValidate, ReportsTheBadEntry) {
  Payload p = payload({{"a", account("jbsw y3dp ehpk 3pxp")}, {"b c", account(kSecret)},
                       {"d", account("jbsw y3dp ehpk 3pxp")}});
  const Status st = p.NormalizeAndValidate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "аккаунт \"b c\": имя аккаунта не может содержать пробелы");
  // Visited before the failure: normalised; after: as it was.
  EXPECT_EQ(p.Accounts->at("a").Secret, kSecret);
  EXPECT_EQ(p.Accounts->at("d").Secret, "jbsw y3dp ehpk 3pxp");
  EXPECT_TRUE(p.Accounts->at("d").CreatedAt.is_zero());
}

}  // namespace
}  // namespace otk::core
