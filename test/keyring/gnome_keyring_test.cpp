// The keyring provider and the OS keyring adapter against a real Secret Service: the private
// gnome-keyring that scripts/with-secret-service.sh starts for this test binary. Entries are
// also written and read with secret-tool, libsecret's command-line client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/base64.hpp"
#include "core/providers/keyring/keyring.hpp"
#include "core/providers/keyring/keyring_probe.hpp"
#include "core/providers/keyring/keyring_store.hpp"
#include "core/providers/keyring/os_keyring.hpp"
#include "core/providers/keyring/secret_service.hpp"
#include "keyring_fixtures.hpp"

namespace otk::test {
namespace {

using core::makeKeyringProvider;
using core::osKeyring;

// The login collection's object path, which the locked-collection test expects in the refusal
// message.
const std::string kLogin = "/org/freedesktop/secrets/collection/login";

// A vault identifier no other test uses.
std::string freshID() {
  static std::atomic<int> n{0};
  // The pid keeps concurrent test processes apart, and the atomic counter keeps calls within a
  // process apart. Example: pid 4242 gives "gk4242x0", then "gk4242x1".
  return "gk" + std::to_string(::getpid()) + "x" + std::to_string(n++);
}

core::VaultHeader headerFor(const std::string& id) {
  // Only the vault identifier and the provider name are filled in; every Open in this file uses
  // headers built here.
  core::VaultHeader h;
  h.VaultID = id;
  h.Provider = "keyring";
  return h;
}

std::string lookup(const std::string& user) {
  // These are the same two attributes the adapter stores under. A nonzero exit fails the test, but
  // the output is still returned.
  const RunResult r = run_tool({"secret-tool", "lookup", "service", "otk", "username", user});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class GnomeKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp skips the test body. The same variable supplies the password that
    // GnomeKeyringLocked uses to unlock in TearDown.
    ASSERT_NE(std::getenv("TEST_KEYRING_PASSWORD"), nullptr)
        << "run under scripts/with-secret-service.sh";
  }
};

TEST_F(GnomeKeyring, CreateStoresTheKeyAndOpenReadsIt) {
  const std::string id = freshID();
  auto provider = makeKeyringProvider();
  EXPECT_EQ(provider->Name(), "keyring");
  auto created = provider->Create(id);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Key.size(), 32u);
  // The keyring entry holds the 32-byte key itself, so no KDF parameters come with it.
  EXPECT_FALSE(created->KDF.has_value());

  // What libsecret sees: the key in padded Base64, under the documented label.
  EXPECT_EQ(lookup("vault:" + id), base64::encode(created->Key.view()));
  const RunResult search =
      run_tool({"secret-tool", "search", "--all", "service", "otk", "username", "vault:" + id});
  EXPECT_NE(search.out.find("label = Password for 'vault:" + id + "' on 'otk'"),
            std::string::npos)
      << search.out << search.err;

  auto opened = provider->Open(headerFor(id));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, created->Key);
}

TEST_F(GnomeKeyring, CreateReplacesAnExistingEntry) {
  const std::string id = freshID();
  auto provider = makeKeyringProvider();
  auto first = provider->Create(id);
  ASSERT_TRUE(first) << first.error().message();
  auto second = provider->Create(id);
  ASSERT_TRUE(second) << second.error().message();
  // The two keys must differ; otherwise the Open check below could not show that the second write
  // won.
  ASSERT_NE(first->Key, second->Key);

  auto opened = provider->Open(headerFor(id));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, second->Key);
  // One item, not two.
  const RunResult search =
      run_tool({"secret-tool", "search", "--all", "service", "otk", "username", "vault:" + id});
  std::size_t items = 0;
  // secret-tool prints one "label = " line per matching item. Searching again from pos + 1 counts
  // each occurrence once.
  for (auto pos = search.out.find("label = "); pos != std::string::npos;
       pos = search.out.find("label = ", pos + 1)) {
    ++items;
  }
  EXPECT_EQ(items, 1u) << search.out;
}

TEST_F(GnomeKeyring, CleanupRemovesTheEntryAndAMissingEntryIsSuccess) {
  const std::string id = freshID();
  auto provider = makeKeyringProvider();
  ASSERT_TRUE(provider->Create(id));
  auto cleaned = provider->Cleanup(id);
  ASSERT_TRUE(cleaned) << cleaned.error().message();

  auto opened = provider->Open(headerFor(id));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "ключ vault не найден в keyring (возможно, файл перенесён с другой машины)");
  // The error must also carry the keyring_not_found code, not only the message.
  EXPECT_TRUE(is(opened.error(), Errc::keyring_not_found));

  auto again = provider->Cleanup(id);
  EXPECT_TRUE(again) << again.error().message();
  auto never = provider->Cleanup(freshID());
  EXPECT_TRUE(never) << never.error().message();
}

TEST_F(GnomeKeyring, StoreReportsAMissingEntryAsNotFound) {
  auto store = osKeyring();
  const std::string user = "vault:" + freshID();
  auto got = store->Get("otk", user);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), Errc::keyring_not_found)) << got.error().message();
  auto deleted = store->Delete("otk", user);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(is(deleted.error(), Errc::keyring_not_found)) << deleted.error().message();
}

TEST_F(GnomeKeyring, OpenRejectsDamagedValues) {
  const std::string notBase64 = "this is not base64!";
  const std::string sixteen = base64::encode(std::string(16, '\x5a'));
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"outside the alphabet", notBase64,
       "повреждённый ключ в keyring: " + base64::decode(notBase64).error().message()},
      {"16 bytes", sixteen, "неверная длина ключа в keyring: 16"},
      {"empty", "", "неверная длина ключа в keyring: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = freshID();
    // Set writes the raw text straight into the store, bypassing the provider's encoding.
    ASSERT_TRUE(osKeyring()->Set("otk", "vault:" + id, c.value));
    auto opened = makeKeyringProvider()->Open(headerFor(id));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.want);
  }
}

TEST_F(GnomeKeyring, EntriesAreSharedWithSecretTool) {
  // Identifiers that are not hexadecimal name their entries unchanged.
  for (const std::string& id : {freshID(), "Не hex/id: " + freshID(), "sp ace'quote" + freshID()}) {
    SCOPED_TRACE(id);
    const std::string key(32, '\x07');
    // The key goes to secret-tool on standard input, in Base64, under an arbitrary label.
    const RunResult stored =
        run_tool({"secret-tool", "store", "--label=x", "service", "otk", "username", "vault:" + id},
                 base64::encode(key));
    ASSERT_EQ(stored.status, 0) << stored.err;
    auto opened = makeKeyringProvider()->Open(headerFor(id));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, key);

    // Replacing an item that secret-tool made keeps one item with the new value.
    auto created = makeKeyringProvider()->Create(id);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(lookup("vault:" + id), base64::encode(created->Key.view()));
  }
}

// Identifiers that a D-Bus string cannot carry whole: every operation on them fails and the
// entry of the vault named by what comes before the bad byte is neither read, replaced nor
// deleted.
TEST_F(GnomeKeyring, NamesThatCannotTravelWholeTouchNoEntry) {
  const std::string id = freshID();
  auto provider = makeKeyringProvider();
  auto created = provider->Create(id);
  ASSERT_TRUE(created) << created.error().message();
  // This value is saved so that every case can check that the real entry was never touched.
  const std::string stored = lookup("vault:" + id);

  const struct {
    const char* name;
    std::string id;
    std::string fault;
  } cases[] = {
      {"NUL", id + std::string("\0b", 2), "D-Bus message: text holds a NUL character"},
      {"NUL at the end", id + std::string(1, '\0'), "D-Bus message: text holds a NUL character"},
      {"invalid UTF-8", id + "\xff", "D-Bus message: text is not valid UTF-8"},
      {"surrogate", id + "\xed\xa0\x80", "D-Bus message: text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = provider->Open(headerFor(c.id));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "не удалось получить ключ из keyring: " + c.fault);
    auto replaced = provider->Create(c.id);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), "не удалось сохранить ключ в keyring: " + c.fault);
    // Open and Create prefix their errors, but Cleanup passes the bare fault through.
    auto cleaned = provider->Cleanup(c.id);
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error().message(), c.fault);

    // Below the store's own check, the messages to the service refuse such text as well.
    auto ss = core::SecretService::connect();
    ASSERT_TRUE(ss) << ss.error().message();
    const std::string collection = ss->collection();
    auto found = ss->search(collection, "otk", "vault:" + c.id);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), c.fault);
    // The session opens normally, because only item attributes carry the bad text, and it is
    // closed even though createItem failed.
    auto session = ss->openSession();
    ASSERT_TRUE(session) << session.error().message();
    auto item = ss->createItem(collection, "otk", "vault:" + c.id, *session, "x");
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().message(), c.fault);
    EXPECT_TRUE(ss->closeSession(*session));

    // secret-tool and the provider must both still see the key from before the case.
    EXPECT_EQ(lookup("vault:" + id), stored);
    auto still = provider->Open(headerFor(id));
    ASSERT_TRUE(still) << still.error().message();
    EXPECT_EQ(*still, created->Key);
  }
}

TEST_F(GnomeKeyring, ProbeAnswersTrue) {
  // Without the probe's entry, and with it.
  for (bool withEntry : {false, true}) {
    SCOPED_TRACE(withEntry);
    if (withEntry) {
      // The probe's own entry is written with an arbitrary value; the probe must answer true
      // whether or not it exists.
      ASSERT_TRUE(osKeyring()->Set("otk", core::kKeyringProbeUser, "anything"));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(core::keyringAvailable());
    // The time is printed only, never asserted.
    std::printf("probe with gnome-keyring (%s entry): %.1f ms\n", withEntry ? "with" : "no",
                ms_since(start));
  }
  // This removes the probe entry, so a later run again starts without it.
  ASSERT_TRUE(osKeyring()->Delete("otk", core::kKeyringProbeUser));
}

// The login collection locked, as after a screen lock; unlocked again afterwards.
class GnomeKeyringLocked : public GnomeKeyring {
 protected:
  void SetUp() override {
    GnomeKeyring::SetUp();
    id_ = freshID();
    // The entry is created before locking, so TearDown can use it to prove the collection was
    // unlocked again.
    ASSERT_TRUE(makeKeyringProvider()->Create(id_));
    const RunResult r = run_tool({"/usr/bin/python3", keyring_test_dir() + "/gnome_keyring.py", "lock"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override {
    // Unlocking with the test password, and then reading the entry, make sure later tests do not
    // inherit a locked collection.
    const RunResult r = run_tool({"/usr/bin/python3", keyring_test_dir() + "/gnome_keyring.py",
                                  "unlock", std::getenv("TEST_KEYRING_PASSWORD")});
    EXPECT_EQ(r.status, 0) << r.err;
    auto opened = makeKeyringProvider()->Open(headerFor(id_));
    EXPECT_TRUE(opened) << "still locked: " << opened.error().message();
  }
  std::string id_;
};

TEST_F(GnomeKeyringLocked, DismissedUnlockPromptFailsTheOperation) {
  // Headless, gnome-keyring's prompt cannot show and ends dismissed.
  const std::string refused = "failed to unlock correct collection '" + kLogin + "'";
  auto opened = makeKeyringProvider()->Open(headerFor(id_));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "не удалось получить ключ из keyring: " + refused);

  auto created = makeKeyringProvider()->Create(freshID());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "не удалось сохранить ключ в keyring: " + refused);

  // As in the tests above, Cleanup reports the refusal without a prefix.
  auto cleaned = makeKeyringProvider()->Cleanup(id_);
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().message(), refused);

  const auto start = std::chrono::steady_clock::now();
  // While the collection is locked the probe must answer false, since its unlock prompt ends
  // dismissed.
  EXPECT_FALSE(core::keyringAvailable());
  std::printf("probe with gnome-keyring locked: %.1f ms\n", ms_since(start));
}

}  // namespace
}  // namespace otk::test
