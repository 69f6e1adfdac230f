// Interrupted writes: SIGINT, SIGTERM and SIGHUP sent while the temporary file of a write
// exists (the preload library holds the write in its fsync for a while) end otk with that
// signal only after the file was renamed or removed: the directory holds the vault, whole,
// and its lock file, nothing else. What an uncatchable SIGKILL leaves, or a file planted
// under a temporary file's name, goes with the next write, a rekey's included.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "robust.hpp"

namespace otk::test {
namespace {

const std::string kNewSecret = "MZXW6YTBOI";
const std::string kPassphrase = "correct horse";
const std::vector<std::string> kKnown = {"accounts.json", "accounts.json.lock"};

// Waits until a temporary file appears in `dir`; false after 20 seconds.
bool waitForTempFile(const std::string& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (temp_files(dir).empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts `args` on the vault of `sb` with every fsync of the temporary file held for 1.5 s,
// sends `sig` once the temporary file exists, and gives the exit status.
int interruptedRun(const Sandbox& sb, const std::vector<std::string>& args, int sig) {
  auto env = sb.base_env();
  env["OTK_PASSPHRASE"] = kPassphrase;
  for (const auto& [k, v] : with_shim({{"OTK_FAULT_FSYNC_DELAY_MS", "1500"}})) {
    env[k] = *v;
  }
  Process otk = spawn_otk(args, env);
  const std::string dir = std::filesystem::path(sb.vault()).parent_path().string();
  if (!waitForTempFile(dir)) {
    ADD_FAILURE() << "no temporary file appeared";
  }
  otk.kill(sig);
  return otk.wait();
}

TEST(Signals, InterruptedWriteLeavesOnlyTheVault) {
  const State before = numbered_accounts(40);
  State added = before;
  added["newacct"] = {kNewSecret, ""};
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox sb;
    const std::string dir = std::filesystem::path(sb.vault()).parent_path().string();
    make_vault(sb.vault(), "plaintext", before);
    EXPECT_EQ(interruptedRun(sb, {"add", "newacct", kNewSecret}, sig), 128 + sig);
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
    EXPECT_EQ(unexpected_files(dir, kKnown), std::vector<std::string>{});
    const Opened opened = open_vault(sb.vault());
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_TRUE(opened.state == before || opened.state == added);
  }
}

// A rekey from plaintext interrupted, a plaintext copy killed beside the vault and one
// planted by hand: after the rekey to a passphrase no copy of the plaintext vault is left.
TEST(Signals, NoPlaintextCopyOutlivesRekey) {
  const State before = numbered_accounts(40);
  Sandbox sb;
  const std::string dir = std::filesystem::path(sb.vault()).parent_path().string();
  make_vault(sb.vault(), "plaintext", before);
  const std::string plaintext = read_file(sb.vault());

  EXPECT_EQ(interruptedRun(sb, {"rekey", "--to", "passphrase"}, SIGTERM), 128 + SIGTERM);
  EXPECT_EQ(unexpected_files(dir, kKnown), std::vector<std::string>{});
  EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
  Opened opened = open_vault(sb.vault(), kPassphrase);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.state, before);
  write_file(sb.vault(), plaintext);

  // SIGKILL cannot be held back: it leaves the temporary file, here with every secret.
  EXPECT_EQ(interruptedRun(sb, {"add", "newacct", kNewSecret}, SIGKILL), 128 + SIGKILL);
  ASSERT_EQ(temp_files(dir).size(), 1u);
  write_file(dir + "/.accounts-123.tmp", plaintext);
  write_file(dir + "/.accounts-0123.tmp", plaintext);  // not a name otk gives: not otk's

  const RunResult r =
      sb.run({"rekey", "--to", "passphrase"}, {.env = {{"OTK_PASSPHRASE", kPassphrase}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(temp_files(dir), std::vector<std::string>{".accounts-0123.tmp"});
  std::filesystem::remove(dir + "/.accounts-0123.tmp");
  EXPECT_EQ(unexpected_files(dir, kKnown), std::vector<std::string>{});
  opened = open_vault(sb.vault(), kPassphrase);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.state, before);
}

// The next `otk add` removes a temporary file planted by hand; one that a failed creation
// may have kept as the only copy of a vault stays while the new vault is made.
TEST(Signals, NextAddRemovesStaleTempFiles) {
  Sandbox sb;
  const std::string dir = std::filesystem::path(sb.vault()).parent_path().string();
  std::filesystem::create_directories(dir);
  write_file(dir + "/.accounts-7.tmp", "kept copy");
  RunResult r = sb.run({"-k", "plaintext", "add", "first", kNewSecret});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(temp_files(dir), std::vector<std::string>{".accounts-7.tmp"});

  write_file(dir + "/.accounts-4000000000.tmp", "stale");
  r = sb.run({"add", "second", kNewSecret});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
  EXPECT_EQ(unexpected_files(dir, kKnown), std::vector<std::string>{});
  EXPECT_EQ(open_vault(sb.vault()).state.size(), 2u);
}

}  // namespace
}  // namespace otk::test
