// What the running process lets out: while otk waits for a passphrase, other processes of
// the same user cannot read its memory (it is not dumpable), and a crash
// would write no core file.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

#include "bb_support.hpp"

namespace otk::test {
namespace {

// Whether this process, without CAP_SYS_PTRACE in its effective set, may open
// /proc/<pid>/mem: when `pid` is dumpable and holds no capability this process lacks. This
// thread gives up the capability for the attempt and takes it up again afterwards (it stays
// in the permitted set).
bool mayReadMemory(pid_t pid) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) {
    ADD_FAILURE() << "capget failed";
    return false;
  }
  __user_cap_data_struct without[_LINUX_CAPABILITY_U32S_3]{};
  std::copy(std::begin(data), std::end(data), std::begin(without));
  without[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
  if (::syscall(SYS_capset, &header, without) != 0) {
    ADD_FAILURE() << "capset failed";
    return false;
  }
  const std::string path = "/proc/" + std::to_string(pid) + "/mem";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int err = errno;
  EXPECT_EQ(::syscall(SYS_capset, &header, data), 0);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  EXPECT_TRUE(err == EACCES || err == EPERM) << err;
  return false;
}

// In a child before it executes a program: the program runs without CAP_SYS_PTRACE, as a
// process of another user than root would, so that mayReadMemory depends on it being
// dumpable alone.
void withoutPtraceCapability() { ::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0); }

// The soft and hard limits of the core file size in /proc/<pid>/limits, as "soft hard".
std::string coreLimit(pid_t pid) {
  const std::string name = "Max core file size";
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) == 0) {
      std::istringstream fields(line.substr(name.size()));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "";
}

TEST(Process, SecretsStayInside) {
  // Core files allowed for what this test starts, so that otk's own limit is what shows.
  struct CoreLimit {
    CoreLimit() {
      EXPECT_EQ(::getrlimit(RLIMIT_CORE, &saved), 0);
      const rlimit allowed{saved.rlim_max, saved.rlim_max};
      EXPECT_EQ(::setrlimit(RLIMIT_CORE, &allowed), 0);
    }
    ~CoreLimit() { ::setrlimit(RLIMIT_CORE, &saved); }
    rlimit saved{};
  } core;

  // The probe itself: an ordinary program is open to it.
  Process plain = spawn(ExecArgs({"sleep", "20"}, current_env()),
                        {.search_path = true, .before_exec = withoutPtraceCapability});
  ASSERT_TRUE(testing::waitUntil(
      [&] { return coreLimit(plain.pid()) != "" && mayReadMemory(plain.pid()); }));
  const std::string plainLimit = coreLimit(plain.pid());
  plain.kill(SIGKILL);
  plain.wait();

  Sandbox sb;
  TerminalRun t(sb, {"init", "-k", "passphrase"}, {}, withoutPtraceCapability);
  ASSERT_TRUE(t.waitForPrompt("Новый пароль vault: "));
  EXPECT_FALSE(mayReadMemory(t.pid()));
  EXPECT_EQ(coreLimit(t.pid()), "0 0");
  if (core.saved.rlim_max != 0) {
    EXPECT_NE(plainLimit, "0 0");
  }
  ASSERT_TRUE(t.typeHidden("\x03"));
  EXPECT_EQ(t.finish().status, 128 + SIGINT);
}

}  // namespace
}  // namespace otk::test
