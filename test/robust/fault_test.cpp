// I/O faults while the vault is written: `add`, `rename` and `rekey` on a full or failing
// file system. Every failure leaves the previous vault file byte for byte and openable,
// reports the error with its message and status 1, and leaves no temporary file behind,
// except when the rename fails for good after an empty directory that stood at the vault
// path was removed: the temporary file then holds the only copy of the vault and is kept
// and named.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "robust.hpp"

namespace otk::test {
namespace {

const std::string kNewSecret = "MZXW6YTBOI";
const std::string kPassphrase = "correct horse";

struct Command {
  std::string label;
  std::string provider;  // of the vault before the command
  std::vector<std::string> args;
  std::string provider_after;
  std::function<State(State)> change;
};

std::vector<Command> commands() {
  return {
      {"add", "plaintext", {"add", "newacct", kNewSecret}, "plaintext",
       [](State s) {
         s["newacct"] = {kNewSecret, ""};
         return s;
       }},
      {"rename", "plaintext", {"rename", "acct0001", "renamed"}, "plaintext",
       [](State s) {
         const AccountData data = s.at("acct0001");
         s.erase("acct0001");
         s["renamed"] = data;
         return s;
       }},
      {"rekey to passphrase", "plaintext", {"rekey", "--to", "passphrase"}, "passphrase",
       [](State s) { return s; }},
      {"rekey to plaintext", "passphrase", {"rekey", "--to", "plaintext"}, "plaintext",
       [](State s) { return s; }},
  };
}

bool starts_ends(const std::string& text, const std::string& head, const std::string& tail) {
  return text.size() >= head.size() + tail.size() && text.starts_with(head) &&
         text.ends_with(tail);
}

// The single temporary-file name the message shows between `head` and `tail`, checked
// against the naming pattern.
void expect_temp_named(const std::string& err, const std::string& head, const std::string& tail,
                       const std::string& dir) {
  ASSERT_TRUE(starts_ends(err, head + dir + "/", tail)) << err;
  const std::string name = err.substr(head.size() + dir.size() + 1,
                                      err.size() - head.size() - dir.size() - 1 - tail.size());
  EXPECT_TRUE(is_temp_name(name)) << err;
}

struct Fault {
  std::string setting;  // the value of OTK_FAULT
  std::string head;  // the message up to the temporary file's name, or all of it
  std::string tail;  // the message after the name; empty: `head` is the whole message
};

TEST(IoFaults, FailedWriteLeavesPreviousVault) {
  const std::string eio = std::strerror(EIO);
  const std::string enospc = std::strerror(ENOSPC);
  const std::vector<Fault> faults{
      {"write:ENOSPC", "Ошибка: не удалось записать vault: write: " + enospc + "\n", ""},
      {"write:EIO", "Ошибка: не удалось записать vault: write: " + eio + "\n", ""},
      {"fsync:EIO", "Ошибка: fsync ", ": " + eio + "\n"},
      {"create:ENOSPC", "Ошибка: не удалось создать временный файл: open ", ": " + enospc + "\n"},
      {"create:EDQUOT", "Ошибка: не удалось создать временный файл: open ",
       ": " + std::string(std::strerror(EDQUOT)) + "\n"},
      {"fchmod:EIO", "Ошибка: chmod ", ": " + eio + "\n"},
      {"close:EIO", "Ошибка: close: " + eio + "\n", ""},
  };
  for (const Command& c : commands()) {
    Sandbox sb;
    const std::string dir = sb.config_home() + "/otk";
    const State before = numbered_accounts(6);
    make_vault(sb.vault(), c.provider, before, kPassphrase);
    const std::string original = read_file(sb.vault());
    for (const Fault& f : faults) {
      SCOPED_TRACE(c.label + " with " + f.setting);
      RunResult r = sb.run(c.args, {.env = with_shim({{"OTK_FAULT", f.setting},
                                                      {"OTK_PASSPHRASE", kPassphrase}})});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      if (f.tail.empty()) {
        EXPECT_EQ(r.err, f.head);
      } else {
        expect_temp_named(r.err, f.head, f.tail, dir);
      }
      // Byte for byte the file that opened before.
      EXPECT_EQ(read_file(sb.vault()), original);
      EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
      write_file(sb.vault(), original);
    }
    SCOPED_TRACE(c.label);
    const Opened opened = open_vault(sb.vault(), kPassphrase);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.state, before);
  }
}

// A rename that fails leaves the previous vault where it was, whatever the cause: it is
// neither removed nor retried, and the temporary file goes away.
TEST(IoFaults, FailedRenameLeavesPreviousVault) {
  const struct {
    std::string setting;
    int err;
  } faults[] = {{"rename:EIO", EIO}, {"rename:EXDEV:1", EXDEV}, {"rename:EROFS", EROFS}};
  for (const Command& c : commands()) {
    Sandbox sb;
    const std::string dir = sb.config_home() + "/otk";
    const State before = numbered_accounts(6);
    make_vault(sb.vault(), c.provider, before, kPassphrase);
    const std::string original = read_file(sb.vault());
    for (const auto& f : faults) {
      SCOPED_TRACE(c.label + " with " + f.setting);
      const RunResult r = sb.run(c.args, {.env = with_shim({{"OTK_FAULT", f.setting},
                                                            {"OTK_PASSPHRASE", kPassphrase}})});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      expect_temp_named(r.err, "Ошибка: не удалось заменить файл хранилища: rename ",
                        " " + sb.vault() + ": " + std::strerror(f.err) + "\n", dir);
      EXPECT_EQ(read_file(sb.vault()), original);
      EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
    }
    const Opened opened = open_vault(sb.vault(), kPassphrase);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.state, before);
  }
}

// Another program puts an empty directory at the vault path just before the rename: the
// directory is removed and the rename tried once more. When that fails too, the temporary
// file holds the only copy of the vault and is kept and named; moved into place, it opens.
TEST(IoFaults, EmptyDirectoryAtVaultPathIsReplaced) {
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    const std::string dir = sb.config_home() + "/otk";
    const State before = numbered_accounts(6);
    make_vault(sb.vault(), c.provider, before, kPassphrase);
    const std::string original = read_file(sb.vault());
    const std::string needle = "\"provider\": \"" + c.provider_after + "\"";

    RunResult r = sb.run(c.args, {.env = with_shim({{"OTK_FAULT_DIR_AT_RENAME", "1"},
                                                    {"OTK_PASSPHRASE", kPassphrase}})});
    EXPECT_EQ(r.status, 0) << r.err;
    Opened opened = open_vault(sb.vault(), kPassphrase);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.state, c.change(before));
    EXPECT_NE(read_file(sb.vault()).find(needle), std::string::npos);
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{});

    write_file(sb.vault(), original);
    r = sb.run(c.args, {.env = with_shim({{"OTK_FAULT_DIR_AT_RENAME", "1"},
                                          {"OTK_FAULT", "rename:EIO:2"},
                                          {"OTK_PASSPHRASE", kPassphrase}})});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto temps = temp_files(dir);
    ASSERT_EQ(temps.size(), 1u);
    const std::string temp = dir + "/" + temps[0];
    EXPECT_EQ(r.err, "Ошибка: не удалось заменить файл хранилища: rename " + temp + " " +
                         sb.vault() + ": " + std::strerror(EIO) +
                         " (данные хранилища сохранены в " + temp + ")\n");
    EXPECT_FALSE(exists(sb.vault()));
    EXPECT_EQ(mode_of(temp), 0600u);
    std::filesystem::rename(temp, sb.vault());
    opened = open_vault(sb.vault(), kPassphrase);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.state, c.change(before));
    EXPECT_NE(read_file(sb.vault()).find(needle), std::string::npos);
  }
}

// Mounts a 256 KiB tmpfs at `mnt` (created first) in a private mount namespace of this test
// process. Returns why it could not (an unprivileged container), or "" when mounted.
std::string mount_private_tmpfs(const std::string& mnt) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("no private mount namespace here: ") + std::strerror(errno);
  }
  std::filesystem::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
    return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
  return {};
}

struct Unmount {
  std::string at;
  ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
};

// A real full file system: a small tmpfs in a private mount namespace, filled up after the
// vault was written. Where the test may not mount (an unprivileged container), the
// preload library's ENOSPC cases above stand in for it.
TEST(IoFaults, FullTmpfs) {
  Sandbox sb;
  const std::string mnt = sb.dir() + "/small";
  if (const std::string why = mount_private_tmpfs(mnt); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Unmount unmount{mnt};

  const std::string vault = mnt + "/accounts.json";
  const State before = numbered_accounts(6);
  const std::string enospc = std::strerror(ENOSPC);
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(mnt + "/filler");
    std::filesystem::remove(vault);
    make_vault(vault, c.provider, before, kPassphrase);
    const std::string original = read_file(vault);
    {
      std::ofstream filler(mnt + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    std::vector<std::string> args{"--config", vault};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = sb.run(args, {.env = {{"OTK_PASSPHRASE", kPassphrase}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Ошибка: не удалось записать vault: write: " + enospc + "\n");
    EXPECT_EQ(read_file(vault), original);
    const Opened opened = open_vault(vault, kPassphrase);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.state, before);
    EXPECT_EQ(temp_files(mnt), std::vector<std::string>{});

    // With room again the same command goes through.
    std::filesystem::remove(mnt + "/filler");
    r = sb.run(args, {.env = {{"OTK_PASSPHRASE", kPassphrase}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(open_vault(vault, kPassphrase).state, c.change(before));
  }
}

// A vault on a read-only file system: the reading commands go on (under a shared lock when
// an earlier run left the lock file, without one otherwise), a changing command fails at
// the lock file. Where the test may not mount, it is skipped like the one above.
TEST(IoFaults, ReadOnlyFileSystem) {
  Sandbox sb;
  const std::string mnt = sb.dir() + "/media";
  if (const std::string why = mount_private_tmpfs(mnt); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Unmount unmount{mnt};

  const std::string vault = mnt + "/accounts.json";
  const State accounts = numbered_accounts(2);
  const std::string secret = accounts.at("acct0001").secret;
  for (const bool lock_left : {true, false}) {
    SCOPED_TRACE(lock_left ? "lock file left" : "no lock file");
    ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT, "size=256k,mode=0700"), 0);
    std::filesystem::remove(vault);
    std::filesystem::remove(vault + ".lock");
    make_vault(vault, "plaintext", accounts);
    if (lock_left) {
      ASSERT_EQ(sb.run({"--config", vault, "list"}).status, 0);
    }
    ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    RunResult r = sb.run({"--config", vault, "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "acct0000\nacct0001\n");
    const std::string code_before = sb.run({"--raw", secret}).out;
    r = sb.run({"--config", vault, "code", "acct0001"});
    const std::string code_after = sb.run({"--raw", secret}).out;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == code_before || r.out == code_after) << r.out;

    r = sb.run({"--config", vault, "add", "newacct", kNewSecret});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Ошибка: не удалось открыть файл блокировки: open " + vault +
                         ".lock: " + std::strerror(EROFS) + "\n");
    EXPECT_EQ(exists(vault + ".lock"), lock_left);
    EXPECT_EQ(open_vault(vault).state, accounts);
    if (lock_left) {
      // The lock file still orders readers after a writer that reaches the vault through
      // another, writable mount.
      const int fd = ::open((vault + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      r = sb.run({"--config", vault, "list"}, {.timeout = std::chrono::milliseconds(1500)});
      EXPECT_TRUE(r.timed_out);
      ::close(fd);
    }
  }
}

}  // namespace
}  // namespace otk::test
