#include "core/atomic_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "testutil.hpp"

namespace otk::core {
namespace {

using testutil::TempDir;

std::vector<std::string> tempFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".accounts-") && name.ends_with(".tmp")) {
      names.push_back(name);
    }
  }
  return names;
}

// Dropped without a commit, the temporary file goes and the target keeps its bytes; a move
// hands the file over without removing it early. The temporary file is 0600 even under a
// file-creation mask that takes the owner's bits away.
TEST(AtomicFile, UncommittedLeavesTargetAndNoTemp) {
  TempDir tmp;
  const VaultLocation location = locateVault(tmp / "v.json");
  testutil::spit(location.Target, "old\n");
  {
    const testutil::ScopedUmask mask(0377);
    auto created = AtomicFile::create(location);
    ASSERT_TRUE(created) << created.error().message();
    const auto temps = tempFiles(tmp.path());
    ASSERT_EQ(temps.size(), 1u);
    const std::string temp = tmp / temps[0];
    EXPECT_EQ(testutil::mode_of(temp), 0600u);
    ASSERT_TRUE(created->write("new\n"));
    AtomicFile moved = std::move(*created);
    EXPECT_TRUE(std::filesystem::exists(temp));
    { AtomicFile gone = std::move(*created); }  // a moved-from file owns nothing to remove
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_EQ(testutil::slurp(temp), "new\n");
  }
  EXPECT_EQ(tempFiles(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(testutil::slurp(location.Target), "old\n");
}

TEST(AtomicFile, CommitReplacesWithMode0600) {
  TempDir tmp;
  const VaultLocation location = locateVault(tmp / "v.json");
  testutil::spit(location.Target, "old");
  ::chmod(location.Target.c_str(), 0644);
  auto file = AtomicFile::create(location);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->write("one, "));
  ASSERT_TRUE(file->write("two\n"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(testutil::slurp(location.Target), "one, two\n");
  EXPECT_EQ(testutil::mode_of(location.Target), 0600u);
  EXPECT_EQ(tempFiles(tmp.path()), std::vector<std::string>{});
}

// What stands at the target when the rename fails: an empty directory is cleared and the
// rename tried once more; anything else stays, and the temporary file goes.
TEST(AtomicFile, DirectoryAtTarget) {
  TempDir tmp;
  const VaultLocation location = locateVault(tmp / "v.json");
  ASSERT_EQ(::mkdir(location.Target.c_str(), 0700), 0);
  auto file = AtomicFile::create(location);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("data"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(testutil::slurp(location.Target), "data");
  EXPECT_EQ(tempFiles(tmp.path()), std::vector<std::string>{});

  const VaultLocation full = locateVault(tmp / "full.json");
  ASSERT_EQ(::mkdir(full.Target.c_str(), 0700), 0);
  testutil::spit(full.Target + "/inner", "keep");
  {
    auto refused = AtomicFile::create(full);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->write("data"));
    auto st = refused->commit();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("не удалось заменить файл хранилища: rename "))
        << st.error().message();
    EXPECT_FALSE(is(st.error(), Errc::vault_copy_kept));
  }
  EXPECT_EQ(testutil::slurp(full.Target + "/inner"), "keep");
  EXPECT_EQ(tempFiles(tmp.path()), std::vector<std::string>{});
}

TEST(AtomicFile, MissingDirectoryIsNotMade) {
  TempDir tmp;
  auto file = AtomicFile::create(locateVault(tmp / "none/v.json"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message().rfind("не удалось создать временный файл: open " +
                                             (tmp / "none/.accounts-"),
                                         0),
            0u)
      << file.error().message();
  EXPECT_FALSE(std::filesystem::exists(tmp / "none"));
}

}  // namespace
}  // namespace otk::core
