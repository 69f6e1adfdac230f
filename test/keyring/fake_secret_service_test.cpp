// The OS keyring adapter against fake_secret_service.py: what a Secret Service may do that
// gnome-keyring does not do headless. Prompts that are accepted, accepted right after the
// Prompt reply, dismissed, answered by a foreign connection first, or cut short by the
// service leaving the bus; prompts on CreateItem and Delete; collection lists without
// "login". Also what the adapter leaves in the service: the item's label, attributes and
// content type, and no open session.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/providers/keyring/keyring.hpp"
#include "core/providers/keyring/keyring_store.hpp"
#include "core/providers/keyring/os_keyring.hpp"
#include "keyring_fixtures.hpp"

namespace otk::test {
namespace {

using core::osKeyring;

const std::string kRefused =
    "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'";
constexpr std::chrono::seconds kLimit{20};

// Set, then Get, each of which must end well within the limit.
void expectRoundTrip(const std::string& user, const std::string& value) {
  bool finished = finishes_within(kLimit, [&] {
    auto set = osKeyring()->Set("otk", user, value);
    ASSERT_TRUE(set) << set.error().message();
    auto got = osKeyring()->Get("otk", user);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, value);
  });
  EXPECT_TRUE(finished);
}

TEST(FakeSecretService, ItemCarriesLabelAttributesAndContentType) {
  FakeSecretService fake({});
  expectRoundTrip("vault:abc", "dmFsdWU=");
  // Replaced in place, not duplicated.
  expectRoundTrip("vault:abc", "bmV3");
  const auto items = fake.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Password for 'vault:abc' on 'otk'");
  const std::map<std::string, std::string> attrs{{"service", "otk"}, {"username", "vault:abc"}};
  EXPECT_EQ(items[0].attributes, attrs);
  EXPECT_EQ(items[0].content_type, "text/plain; charset=utf8");
  EXPECT_EQ(items[0].value, "bmV3");
  EXPECT_TRUE(fake.open_sessions().empty());

  ASSERT_TRUE(osKeyring()->Delete("otk", "vault:abc"));
  EXPECT_TRUE(fake.items().empty());
}

TEST(FakeSecretService, CollectionFallsBackToTheDefaultAlias) {
  for (const char* collections : {"no-login", "unreadable"}) {
    SCOPED_TRACE(collections);
    FakeSecretService fake({"--collections", collections});
    expectRoundTrip("vault:alias", "YWxpYXM=");
  }
}

TEST(FakeSecretService, AcceptedUnlockPromptLetsTheOperationGoOn) {
  // "immediate" completes the prompt as soon as the reply to Prompt has gone out: a client
  // that subscribed only after that reply would wait for ever.
  for (const char* mode : {"accept", "immediate"}) {
    SCOPED_TRACE(mode);
    FakeSecretService fake({"--locked", "--prompt", mode});
    expectRoundTrip("vault:locked", "bG9ja2Vk");
    EXPECT_TRUE(fake.open_sessions().empty());
  }
}

TEST(FakeSecretService, CompletedFromAnotherConnectionIsIgnored) {
  // Another connection sends Completed(dismissed) for the prompt, to everyone and to the
  // client itself, before the service accepts it.
  FakeSecretService fake({"--locked", "--prompt", "forge"});
  expectRoundTrip("vault:forged", "Zm9yZ2Vk");
}

TEST(FakeSecretService, UnlockThatDoesNotCompleteFails) {
  struct Case {
    const char* mode;
    std::string want;
  };
  const Case cases[] = {
      {"dismiss", kRefused},
      {"other", kRefused},  // a signal other than Completed ends the wait, unlocking nothing
      {"vanish", "the Secret Service left the bus while its prompt was open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeSecretService fake({"--locked", "--prompt", c.mode});
    EXPECT_TRUE(finishes_within(kLimit, [&] {
      // Set opens its session before unlocking; it must be closed all the same.
      auto set = osKeyring()->Set("otk", "vault:x", "eA==");
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(), c.want);
    }));
    if (std::string(c.mode) != "vanish") {
      EXPECT_TRUE(fake.open_sessions().empty());
      auto got = osKeyring()->Get("otk", "vault:x");
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(FakeSecretService, PromptsOfCreateAndDelete) {
  {
    FakeSecretService fake({"--change-prompts", "--prompt", "accept"});
    expectRoundTrip("vault:p", "cA==");
    ASSERT_EQ(fake.items().size(), 1u);
    auto deleted = osKeyring()->Delete("otk", "vault:p");
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_TRUE(fake.items().empty());
  }
  {
    // A dismissed prompt means nothing was stored or deleted: neither may pass as success.
    FakeSecretService fake({"--change-prompts", "--prompt", "dismiss"});
    auto set = osKeyring()->Set("otk", "vault:p", "cA==");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "the Secret Service prompt was dismissed");
    EXPECT_TRUE(fake.items().empty());
    EXPECT_TRUE(fake.open_sessions().empty());

    auto created = core::makeKeyringProvider()->Create("p");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(),
              "не удалось сохранить ключ в keyring: the Secret Service prompt was dismissed");
  }
}

}  // namespace
}  // namespace otk::test
