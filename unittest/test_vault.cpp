#include "core/vault.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/providers/providers.hpp"
#include "testutil.hpp"

namespace otk::core {
namespace {

using testutil::TempDir;

// The one existence check of init and createVault: anything at the path counts, a dangling
// link does not, and a path that cannot be looked up is an error naming the path.
TEST(VaultExists, WhatCountsAndWhatFails) {
  TempDir tmp;
  testutil::spit(tmp / "empty.json", "");
  ASSERT_EQ(::mkdir((tmp / "dir.json").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("nowhere/v.json", (tmp / "dangling.json").c_str()), 0);
  ASSERT_EQ(::symlink("loop.json", (tmp / "loop.json").c_str()), 0);
  const struct {
    const char* name;
    bool exists;
  } found[] = {{"missing.json", false}, {"empty.json", true}, {"dir.json", true},
               {"dangling.json", false}, {"none/v.json", false}};
  for (const auto& c : found) {
    SCOPED_TRACE(c.name);
    auto exists = vaultExists(locateVault(tmp / c.name));
    ASSERT_TRUE(exists) << exists.error().message();
    EXPECT_EQ(*exists, c.exists);
  }
  const struct {
    const char* name;
    int err;
  } failing[] = {{"loop.json", ELOOP}, {"empty.json/v.json", ENOTDIR}};
  for (const auto& c : failing) {
    SCOPED_TRACE(c.name);
    auto exists = vaultExists(locateVault(tmp / c.name));
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().message(), "не удалось проверить хранилище: stat " + (tmp / c.name) +
                                            ": " + std::strerror(c.err));
  }
}

// Creating refuses whatever stands at the path, before any key is made, and leaves it as
// it was; the refusal is the already-initialised sentinel with the path.
TEST(CreateVault, RefusesAnythingAtThePath) {
  TempDir tmp;
  testutil::spit(tmp / "empty.json", "");
  ASSERT_EQ(::mkdir((tmp / "dir.json").c_str(), 0700), 0);
  for (const char* name : {"empty.json", "dir.json"}) {
    SCOPED_TRACE(name);
    auto vault = createVault(locateVault(tmp / name), kProviderPlaintext, ProviderOptions{});
    ASSERT_FALSE(vault);
    EXPECT_TRUE(is(vault.error(), Errc::vault_already_initialized));
    EXPECT_EQ(vault.error().message(), "хранилище уже инициализировано: " + (tmp / name));
  }
  EXPECT_EQ(testutil::slurp(tmp / "empty.json"), "");
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "dir.json"));

  auto created =
      createVault(locateVault(tmp / "new/v.json"), kProviderPlaintext, ProviderOptions{});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(created->WasCreated());
  EXPECT_EQ(created->Path, tmp / "new/v.json");
  EXPECT_EQ(testutil::mode_of(tmp / "new/v.json"), 0600u);
}

}  // namespace
}  // namespace otk::core
