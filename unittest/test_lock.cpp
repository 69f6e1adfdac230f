/*
 * Tests WithVaultLock, which takes a flock on the vault path plus ".lock", creating missing
 * directories and the lock file, runs an action while holding it, and then releases it. Holding
 * and release are checked from a second open file description through can_lock. Waiting is forced
 * by holding the lock from the test and freeing it from a thread. The tests also check the modes
 * of created paths and the error messages for bad paths. Within a test, cases reuse one lock file,
 * so each case relies on the previous one having released it.
 */
#include "core/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testutil.hpp"

namespace otk::core {
namespace {

using testutil::TempDir;

// Whether another open file description could take the lock right now.
bool can_lock(const std::string& lock_path, bool exclusive) {
  // A fresh open gives a separate open file description, so flock conflicts with the lock
  // WithVaultLock holds even inside this process. Without O_CREAT, a missing lock file fails the
  // EXPECT instead of being created.
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  // LOCK_NB makes the probe return at once instead of waiting. flock returns 0 only when it got
  // the lock.
  return ::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

// Only shared under shared is admitted. For example, row {true, false, false} runs the action
// under an exclusive lock, and a shared probe then fails.
TEST(WithVaultLock, ModesConflictAsFlockDoes) {
  TempDir tmp;
  // The nested directories do not exist yet, so the first case also exercises directory creation.
  const std::string vault = tmp / "sub/dir/accounts.json";
  const std::string lock = vault + ".lock";
  const struct {
    bool held_exclusive;
    bool probe_exclusive;
    bool admitted;
  } cases[] = {{false, false, true}, {false, true, false}, {true, false, false}, {true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held_exclusive ? "ex" : "sh") + "/" + (c.probe_exclusive ? "ex" : "sh"));
    bool ran = false;
    // The probe runs inside the action, so it sees the lock while it is held.
    auto st = WithVaultLock(locateVault(vault), c.held_exclusive, [&]() -> Status {
      ran = true;
      EXPECT_EQ(can_lock(lock, c.probe_exclusive), c.admitted);
      return {};
    });
    EXPECT_TRUE(st);
    EXPECT_TRUE(ran);
    // Released on the way out.
    EXPECT_TRUE(can_lock(lock, true));
  }
}

// `on_busy` runs once before a wait for another holder, and only then.
TEST(WithVaultLock, OnBusyOnlyWhenItMustWait) {
  TempDir tmp;
  const std::string vault = tmp / "accounts.json";
  // This call with no action creates the lock file, which the holder below opens without O_CREAT.
  ASSERT_TRUE(WithVaultLock(locateVault(vault), false, nullptr));
  const struct {
    bool held_exclusive;
    bool exclusive;
    bool waits;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held_exclusive ? "ex" : "sh") + "/" + (c.exclusive ? "ex" : "sh"));
    // The holder takes the lock blocking, which succeeds because no call is running at this point.
    const Fd holder(::open((vault + ".lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), c.held_exclusive ? LOCK_EX : LOCK_SH), 0);
    // The release after 100 ms bounds how long a conflicting WithVaultLock call waits. A
    // shared/shared call passes at once.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::flock(holder.get(), LOCK_UN);
    });
    int busy = 0;
    const auto st = WithVaultLock(
        locateVault(vault), c.exclusive, [] { return Status{}; }, [&] { ++busy; });
    // Join before the iteration ends, because the thread uses holder by reference and holder
    // leaves scope with the iteration.
    release.join();
    EXPECT_TRUE(st);
    EXPECT_EQ(busy, c.waits ? 1 : 0);
  }
}

TEST(WithVaultLock, CreatesDirectoryAndLockFileWithModes) {
  TempDir tmp;
  // With umask 022, the created modes 0700 and 0600 cannot come from default modes cut by the
  // umask, which would give 0755 and 0644.
  testutil::ScopedUmask mask(022);
  const std::string vault = tmp / "a/b/accounts.json";
  ASSERT_TRUE(WithVaultLock(locateVault(vault), false, nullptr));
  EXPECT_EQ(testutil::mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(testutil::mode_of(tmp / "a/b"), 0700u);
  EXPECT_EQ(testutil::mode_of(vault + ".lock"), 0600u);
  EXPECT_EQ(testutil::slurp(vault + ".lock"), "");
  // An existing lock file keeps its content and mode.
  testutil::spit(vault + ".lock", "keep");
  ::chmod((vault + ".lock").c_str(), 0640);
  // This time the lock is exclusive on an existing file, which must not be truncated or re-moded.
  ASSERT_TRUE(WithVaultLock(locateVault(vault), true, nullptr));
  EXPECT_EQ(testutil::slurp(vault + ".lock"), "keep");
  EXPECT_EQ(testutil::mode_of(vault + ".lock"), 0640u);
}

TEST(WithVaultLock, ErrorsAndActionResult) {
  TempDir tmp;
  // An empty path is refused before any lock is taken.
  auto empty = WithVaultLock(locateVault(""), true, [] { return Status{}; });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "путь к хранилищу не указан");

  const Error sentinel("хранилище не инициализировано", Errc::vault_not_initialized);
  // The action's error comes back unchanged, keeping both its message and its code, and the lock
  // is still released afterwards.
  auto passed = WithVaultLock(locateVault(tmp / "v.json"), false,
                              [&]() -> Status { return fail(sentinel); });
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().message(), sentinel.message());
  EXPECT_TRUE(is(passed.error(), Errc::vault_not_initialized));
  EXPECT_TRUE(can_lock(tmp / "v.json.lock", true));

  testutil::spit(tmp / "file", "x");
  // "file" is a regular file, so making a directory beneath it fails. rfind(prefix, 0) == 0 checks
  // that the message starts with the prefix.
  auto no_dir = WithVaultLock(locateVault(tmp / "file/v.json"), false, nullptr);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message().rfind("не удалось создать каталог блокировки: ", 0), 0u)
      << no_dir.error().message();

  ::mkdir((tmp / "v2.json.lock").c_str(), 0700);
  // A directory stands where the lock file should be, so opening the lock file fails.
  auto no_open = WithVaultLock(locateVault(tmp / "v2.json"), false, nullptr);
  ASSERT_FALSE(no_open);
  EXPECT_EQ(no_open.error().message().rfind("не удалось открыть файл блокировки: ", 0), 0u);
}

}  // namespace
}  // namespace otk::core
