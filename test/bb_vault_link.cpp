// The vault file reached through symbolic links, and the lock file that no link may redirect:
// a linked vault stays linked and its target changes, the link and the target share one
// lock, and a link planted at the lock path is refused.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace otk::test {
namespace {

namespace fs = std::filesystem;

const std::string kSecret = "JBSWY3DPEHPK3PXP";
const std::string kOther = "GEZDGNBVGY3TQOJQ";
const std::string kLoop = "Too many levels of symbolic links";

std::vector<std::string> temp_files_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".accounts-")) {
      names.push_back(name);
    }
  }
  return names;
}

// Where each kind of link leads: `vault` is the path given to otk, `target` the file it names.
struct LinkCase {
  std::string label;
  std::function<void(const Sandbox&)> make;
  std::string vault;   // relative to the sandbox
  std::string target;  // relative to the sandbox
};

std::vector<LinkCase> link_cases() {
  return {
      {"default path, relative target",
       [](const Sandbox& sb) {
         fs::create_directories(sb.config_home() + "/otk");
         fs::create_directories(sb.dir() + "/sync");
         fs::create_symlink("../../sync/accounts.json", sb.vault());
       },
       "config/otk/accounts.json", "sync/accounts.json"},
      {"chain of absolute and relative links",
       [](const Sandbox& sb) {
         fs::create_directories(sb.dir() + "/sync");
         fs::create_symlink("b.json", sb.dir() + "/a.json");
         fs::create_symlink(sb.dir() + "/sync/v.json", sb.dir() + "/b.json");
       },
       "a.json", "sync/v.json"},
      // ".." after a linked directory leaves the directory the link points to.
      {"relative target under a linked directory",
       [](const Sandbox& sb) {
         fs::create_directories(sb.dir() + "/sync/sub");
         fs::create_directory_symlink(sb.dir() + "/sync/sub", sb.dir() + "/ln");
         fs::create_symlink("../v.json", sb.dir() + "/sync/sub/v.json");
       },
       "ln/v.json", "sync/v.json"},
      {"target directory missing",
       [](const Sandbox& sb) { fs::create_symlink("sync/new/v.json", sb.dir() + "/v.json"); },
       "v.json", "sync/new/v.json"},
  };
}

TEST(VaultLink, ChangesReachTheTargetAndKeepTheLink) {
  for (const LinkCase& c : link_cases()) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    c.make(sb);
    const std::string vault = sb.dir() + "/" + c.vault;
    const std::string target = sb.dir() + "/" + c.target;
    const fs::path link_text = fs::read_symlink(vault);

    RunResult r = sb.run({"-c", vault, "-k", "plaintext", "add", "work", kSecret});
    ASSERT_EQ(r.status, 0) << r.err;
    r = sb.run({"-c", vault, "add", "mail", kOther});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_TRUE(fs::is_symlink(vault));
    EXPECT_EQ(fs::read_symlink(vault), link_text);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(sb.run({"-c", target, "list"}).out, "mail\nwork\n");
    EXPECT_EQ(sb.run({"-c", vault, "list"}).out, "mail\nwork\n");
    // The lock and the temporary files live beside the target only.
    EXPECT_TRUE(exists(target + ".lock"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(vault + ".lock")));
    EXPECT_EQ(temp_files_in(fs::path(target).parent_path()), std::vector<std::string>{});
    EXPECT_EQ(temp_files_in(fs::path(vault).parent_path()), std::vector<std::string>{});
  }
}

// A dangling link is a vault that does not exist yet: reading says so, and creating it
// makes the file the link names.
TEST(VaultLink, DanglingLinkIsAMissingVault) {
  Sandbox sb;
  const std::string link = sb.dir() + "/v.json";
  const std::string target = sb.dir() + "/sync/v.json";
  fs::create_symlink("sync/v.json", link);

  RunResult r = sb.run({"-c", link, "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Хранилище не инициализировано. Выполните: otk init\n");

  r = sb.run({"-c", link, "init", "-k", "plaintext"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Хранилище создано.\nПуть: " + link + "\nПровайдер: plaintext\n"))
      << r.out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_regular_file(target));

  r = sb.run({"-c", link, "init"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Хранилище уже инициализировано.\nПуть: " + link +
                       "\nПровайдер: plaintext\nАккаунтов: 0\n");
}

// A link that leads back to itself names no file: each command reports the loop and
// nothing is created or replaced.
TEST(VaultLink, LoopIsReported) {
  Sandbox sb;
  const std::string link = sb.dir() + "/loop.json";
  fs::create_symlink("loop.json", link);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"init", "-k", "plaintext"},
       "Ошибка: не удалось проверить хранилище: stat " + link + ": " + kLoop + "\n"},
      {{"-k", "plaintext", "add", "work", kSecret},
       "Ошибка: не удалось прочитать хранилище: open " + link + ": " + kLoop + "\n"},
      {{"list"}, "Ошибка: не удалось прочитать хранилище: open " + link + ": " + kLoop + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{"-c", link};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = sb.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::read_symlink(link), "loop.json");
  }
}

// One process holds the target's lock as a reader: a reader through the link runs beside
// it, a writer through the link waits for it.
TEST(VaultLink, LinkAndTargetShareTheLock) {
  Sandbox sb;
  const std::string target = sb.dir() + "/sync/v.json";
  const std::string link = sb.dir() + "/v.json";
  fs::create_directories(sb.dir() + "/sync");
  fs::create_symlink(target, link);
  ASSERT_EQ(sb.run({"-c", target, "-k", "plaintext", "add", "work", kSecret}).status, 0);
  const std::string before = read_file(target);

  const int fd = ::open((target + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  RunResult r = sb.run({"-c", link, "list"});
  EXPECT_EQ(r.out, "work\n");
  r = sb.run({"-c", link, "add", "mail", kOther}, {.timeout = std::chrono::milliseconds(1500)});
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(read_file(target), before);
  ::close(fd);

  r = sb.run({"-c", link, "add", "mail", kOther});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.run({"-c", target, "list"}).out, "mail\nwork\n");
}

// A link at the lock path, dangling or not, is never followed: the command fails with the
// lock error, and what the link names is neither created nor changed.
TEST(LockFile, LinkAtLockPathIsRefused) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    Sandbox sb;
    ASSERT_EQ(sb.run({"-k", "plaintext", "add", "work", kSecret}).status, 0);
    const std::string before = read_file(sb.vault());
    const std::string lock = sb.vault() + ".lock";
    const std::string victim = sb.dir() + "/victim";
    if (!dangling) {
      write_file(victim, "keep");
      ::chmod(victim.c_str(), 0644);
    }
    fs::remove(lock);
    fs::create_symlink(victim, lock);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"add", "mail", kOther}}) {
      SCOPED_TRACE(args[0]);
      const RunResult r = sb.run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Ошибка: не удалось открыть файл блокировки: open " + lock + ": " + kLoop +
                           "\n");
    }
    EXPECT_EQ(read_file(sb.vault()), before);
    if (dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    } else {
      EXPECT_EQ(read_file(victim), "keep");
      EXPECT_EQ(mode_of(victim), 0644u);
    }
  }
}

}  // namespace
}  // namespace otk::test
