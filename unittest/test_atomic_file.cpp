#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

bool interruptsBlocked() {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return ::sigismember(&now, SIGINT) == 1 && ::sigismember(&now, SIGTERM) == 1 &&
         ::sigismember(&now, SIGHUP) == 1 && ::sigismember(&now, SIGQUIT) == 1;
}

// The signals that end a process from outside are held back exactly while a temporary file
// exists: from its making to its rename, its removal or a failed making, across a move.
TEST(AtomicFile, HoldsSignalsWhileTheTemporaryFileExists) {
  TempDir tmp;
  const VaultLocation location = locateVault(tmp / "v.json");
  ASSERT_FALSE(interruptsBlocked());
  {
    auto file = AtomicFile::create(location);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE(interruptsBlocked());
    AtomicFile moved = std::move(*file);
    EXPECT_TRUE(interruptsBlocked());
    ASSERT_TRUE(moved.write("new\n"));
    ASSERT_TRUE(moved.commit());
    EXPECT_FALSE(interruptsBlocked());
  }
  {
    auto file = AtomicFile::create(location);
    ASSERT_TRUE(file);
    EXPECT_TRUE(interruptsBlocked());
  }
  EXPECT_FALSE(interruptsBlocked());
  ASSERT_FALSE(AtomicFile::create(locateVault(tmp / "none/v.json")));
  EXPECT_FALSE(interruptsBlocked());
  EXPECT_EQ(tempFiles(tmp.path()), std::vector<std::string>{});
}

// Only regular files under the exact name of a temporary file go; everything else in the
// directory stays, a link and what it points to included.
TEST(AtomicFile, RemoveStaleTempFiles) {
  TempDir tmp;
  const VaultLocation location = locateVault(tmp / "sub/v.json");
  std::filesystem::create_directory(tmp / "sub");
  const std::vector<std::string> stale = {".accounts-0.tmp", ".accounts-17.tmp",
                                          ".accounts-4294967295.tmp"};
  const std::vector<std::string> others = {
      "v.json", "v.json.lock", ".accounts-4294967296.tmp", ".accounts-017.tmp",
      ".accounts-.tmp", ".accounts-1x.tmp", ".accounts-12.tmp.bak", "accounts-3.tmp",
      ".accounts-+5.tmp"};
  for (const auto& name : stale) {
    testutil::spit(tmp / ("sub/" + name), "{}\n");
    EXPECT_TRUE(isTempFileName(name)) << name;
  }
  for (const auto& name : others) {
    testutil::spit(tmp / ("sub/" + name), "x");
  }
  for (const auto& name : others) {
    EXPECT_FALSE(isTempFileName(name)) << name;
  }
  std::filesystem::create_directory(tmp / "sub/.accounts-5.tmp");
  // A write of another vault in this directory holds its temporary file's lock.
  testutil::spit(tmp / "sub/.accounts-8.tmp", "in progress");
  const int held = ::open((tmp / "sub/.accounts-8.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  testutil::spit(tmp / "elsewhere", "keep");
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "sub/.accounts-6.tmp").c_str()), 0);

  removeStaleTempFiles(location);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "sub")) {
    left.push_back(e.path().filename().string());
  }
  std::vector<std::string> want = others;
  want.insert(want.end(), {".accounts-5.tmp", ".accounts-6.tmp", ".accounts-8.tmp"});
  std::sort(left.begin(), left.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(testutil::slurp(tmp / "elsewhere"), "keep");
  ::close(held);
  removeStaleTempFiles(location);
  EXPECT_FALSE(std::filesystem::exists(tmp / "sub/.accounts-8.tmp"));
  removeStaleTempFiles(locateVault(tmp / "missing/v.json"));  // no directory: nothing to do
}

}  // namespace
}  // namespace otk::core
