// keyringAvailable and the OS keyring adapter where there is no keyring to talk to: no session
// bus at all, a bus without a Secret Service, a bus that stopped answering, a service whose
// unlock prompt never ends, no libsystemd. The probe must say false within its two seconds,
// and a probe it abandoned must not hold up or break the end of the process. The probe's
// reading of the store's answers is checked with stand-in stores.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/dbus_api.hpp"
#include "core/providers/keyring/keyring.hpp"
#include "core/providers/keyring/keyring_probe.hpp"
#include "core/providers/keyring/keyring_store.hpp"
#include "core/providers/keyring/os_keyring.hpp"
#include "keyring_fixtures.hpp"

namespace otk::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr double kProbeLimitMs = 2000;

// Probes, prints how long it took under `what`, and gives the answer and the time.
std::pair<bool, double> timedProbe(const char* what) {
  const auto start = steady_clock::now();
  const bool available = core::keyringAvailable();
  const double ms = ms_since(start);
  std::printf("probe %s: %.2f ms\n", what, ms);
  return {available, ms};
}

TEST(KeyringUnavailable, NoSessionBus) {
  TempDir dir;  // an empty XDG_RUNTIME_DIR: no $XDG_RUNTIME_DIR/bus to fall back on
  struct Case {
    const char* name;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"address of a missing socket", "unix:path=" + dir.path() + "/missing"},
      {"no address", std::nullopt},
      {"address that is not one", "not-an-address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", dir.path());
    if (c.address) {
      env.set("DBUS_SESSION_BUS_ADDRESS", *c.address);
    } else {
      env.unset("DBUS_SESSION_BUS_ADDRESS");
    }
    const auto [available, ms] = timedProbe((std::string("without a bus, ") + c.name).c_str());
    EXPECT_FALSE(available);
    EXPECT_LT(ms, kProbeLimitMs);

    auto got = core::osKeyring()->Get("otk", "vault:x");
    ASSERT_FALSE(got);
    EXPECT_FALSE(is(got.error(), Errc::keyring_not_found));
    EXPECT_EQ(got.error().message().rfind(
                  "keyring not available: cannot connect to the D-Bus session bus: ", 0),
              0u)
        << got.error().message();
  }
}

TEST(KeyringUnavailable, BusWithoutSecretService) {
  PrivateBus bus;
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const auto [available, ms] = timedProbe("with a bus and no Secret Service");
  EXPECT_FALSE(available);
  EXPECT_LT(ms, kProbeLimitMs);

  // The bus's own error comes through unchanged.
  auto created = core::makeKeyringProvider()->Create("id");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(),
            "не удалось сохранить ключ в keyring: The name org.freedesktop.secrets was not "
            "provided by any .service files");
}

TEST(KeyringUnavailable, BusThatStoppedAnswering) {
  PrivateBus bus;
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ASSERT_EQ(::kill(bus.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{bus.pid()};

  const auto [available, ms] = timedProbe("with a stopped bus");
  EXPECT_FALSE(available);
  EXPECT_GE(ms, kProbeLimitMs - 50);
  EXPECT_LT(ms, kProbeLimitMs + 500);

  // Outside the probe, the connection gives up after its own time limit.
  const auto start = steady_clock::now();
  auto got = core::osKeyring()->Get("otk", "vault:x");
  const double getMs = ms_since(start);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "keyring not available: cannot connect to the D-Bus session bus: Connection timed "
            "out");
  EXPECT_LT(getMs, 8000);
}

TEST(KeyringUnavailable, UnlockPromptThatNeverEnds) {
  FakeSecretService fake({"--locked", "--prompt", "never"});
  const auto [available, ms] = timedProbe("with an unlock prompt that never ends");
  EXPECT_FALSE(available);
  EXPECT_GE(ms, kProbeLimitMs - 50);
  EXPECT_LT(ms, kProbeLimitMs + 500);
}

TEST(KeyringUnavailable, AbandonedProbeDoesNotHoldUpTheExit) {
  // The child process ends (static destructors and all) while its probe thread is still
  // inside a keyring call, waiting for the prompt's end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeSecretService fake({"--locked", "--prompt", "never"});
  const auto start = steady_clock::now();
  EXPECT_EXIT(
      {
        const bool available = core::keyringAvailable();
        std::exit(available ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // Starting the child takes its share; a probe that held up the exit would never end.
  EXPECT_LT(ms_since(start), 10000);
}

TEST(KeyringUnavailable, MissingClientLibrary) {
  auto missing = dbus::load_api("libotk-no-such-library.so.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("D-Bus client library unavailable: ", 0), 0u);
  auto wrong = dbus::load_api("libc.so.6");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "D-Bus client library unavailable: libc.so.6 has no sd_bus_open_user");
}

// A store that answers the probe with a fixed result after a delay, and records the entry
// it was asked for.
class StandInStore final : public core::KeyringStore {
 public:
  StandInStore(Result<std::string> answer, milliseconds delay)
      : answer_(std::move(answer)), delay_(delay) {}
  Status Delete(const std::string&, const std::string&) override { return fail("unused"); }
  Result<SecretBytes> Get(const std::string& service, const std::string& user) override {
    asked_ = service + "/" + user;
    std::this_thread::sleep_for(delay_);
    if (!answer_) {
      return fail(answer_.error());
    }
    return SecretBytes(*answer_);
  }
  Status Set(const std::string&, const std::string&, std::string_view) override {
    return fail("unused");
  }
  std::string asked_;

 private:
  Result<std::string> answer_;
  milliseconds delay_;
};

TEST(KeyringProbe, ReadsTheStoresAnswer) {
  const Error notFound("secret not found", Errc::keyring_not_found);
  struct Case {
    const char* name;
    Result<std::string> answer;
    milliseconds delay;
    bool want;
  };
  const Case cases[] = {
      {"entry exists", std::string("x"), milliseconds(0), true},
      {"entry missing", std::unexpected(notFound), milliseconds(0), true},
      {"missing, wrapped", std::unexpected(wrap(notFound, "outer: %w")), milliseconds(0), true},
      {"other error", std::unexpected(Error("no bus")), milliseconds(0), false},
      {"answer after the limit", std::string("x"), milliseconds(3000), false},
  };
  const auto previous = core::keyringStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<StandInStore>(c.answer, c.delay);
    core::setKeyringStore(store);
    const auto start = steady_clock::now();
    EXPECT_EQ(core::keyringAvailable(), c.want);
    EXPECT_LT(ms_since(start), kProbeLimitMs + 500);
    if (c.delay.count() == 0) {
      EXPECT_EQ(store->asked_, "otk/probe:availability");
    }
  }
  core::setKeyringStore(previous);
}

}  // namespace
}  // namespace otk::test
