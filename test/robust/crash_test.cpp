// Crash safety: `otk add` and `otk rename` killed with SIGKILL, once at every file call of
// the write (through the fault-injection preload library) and hundreds of times at random
// moments. After every kill the vault must open and hold exactly the accounts of before or
// of after the command; the only debris allowed is one temporary file named like the
// vault's temporary files, which a process killed during the write may leave and the next
// completed write removes.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "robust.hpp"

namespace otk::test {
namespace {

const std::string kNewSecret = "MZXW6YTBOI";

State with_added(State s, const std::string& name) {
  s[name] = {kNewSecret, ""};
  return s;
}

State with_renamed(State s, const std::string& from, const std::string& to) {
  const AccountData data = s.at(from);
  s.erase(from);
  s[to] = data;
  return s;
}

std::string dir_of(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// The file events of one run, from the preload library's log: "event N OP" lines.
std::vector<std::string> read_events(const std::string& log) {
  std::vector<std::string> ops;
  std::istringstream in(read_file(log));
  std::string word;
  long n = 0;
  std::string op;
  while (in >> word >> n >> op) {
    ops.push_back(op);
  }
  return ops;
}

// The file calls of a write do not depend on the key provider (sealing comes before
// them), so the cases use plaintext vaults, which open without a key derivation.
struct KillCase {
  std::string label;
  bool create;  // the vault does not exist before the command
  std::vector<std::string> args;
};

// Kills the command once before and once after each of its file events, on a fresh copy
// of the same vault each time. The state expected after a kill follows from the renames
// that had completed: none gives the state before, each further one the next written state.
TEST(Crash, KillAtEveryFileCall) {
  int kill_points = 0;
  for (const KillCase& c : std::vector<KillCase>{
           {"add", false, {"add", "newacct", kNewSecret}},
           {"rename", false, {"rename", "acct0007", "renamed"}},
           {"add creating the vault", true,
            {"--key-provider", "plaintext", "add", "newacct", kNewSecret}},
       }) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    const std::string dir = dir_of(sb.vault());
    State before;
    if (!c.create) {
      before = numbered_accounts(40);
      make_vault(sb.vault(), "plaintext", before);
    }
    const std::string original = c.create ? "" : read_file(sb.vault());
    auto restore = [&] {
      remove_temp_files(dir);
      std::filesystem::remove(sb.vault());
      if (!c.create) {
        write_file(sb.vault(), original);
      }
    };
    // The states the file may hold, by the number of completed renames: the create case
    // writes the empty vault first, then the vault with the account.
    std::vector<std::optional<State>> states{c.create ? std::nullopt : std::optional(before)};
    if (c.create) {
      states.push_back(State{});
    }
    states.push_back(c.args[c.args.size() - 3] == "rename"
                         ? with_renamed(before, "acct0007", "renamed")
                         : with_added(before, "newacct"));

    const std::string log = sb.dir() + "/events.log";
    RunResult r = sb.run(c.args, {.env = with_shim({{"OTK_FAULT_LOG", log}})});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> events = read_events(log);
    ASSERT_EQ(std::count(events.begin(), events.end(), "rename"),
              static_cast<long>(states.size() - 1));
    ASSERT_EQ(open_vault(sb.vault()).state, states.back());

    for (std::size_t k = 1; k <= events.size(); ++k) {
      for (const bool after : {false, true}) {
        SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " event " +
                     std::to_string(k) + " (" + events[k - 1] + ")");
        restore();
        r = sb.run(c.args, {.env = with_shim({{"OTK_FAULT_KILL_AT", std::to_string(k)},
                                              {"OTK_FAULT_KILL_WHEN", after ? "after" : "before"}})});
        ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
        ++kill_points;

        const auto past_end = events.begin() + static_cast<long>(k - (after ? 0 : 1));
        const auto done =
            static_cast<std::size_t>(std::count(events.begin(), past_end, "rename"));
        // A temporary file stays exactly when the kill fell between its creation and the
        // rename that consumed it.
        const auto created =
            static_cast<std::size_t>(std::count(events.begin(), past_end, "create"));
        const Opened opened = open_vault(sb.vault());
        if (!states[done]) {
          EXPECT_TRUE(opened.missing) << opened.error;
        } else {
          ASSERT_TRUE(opened.ok) << opened.error;
          EXPECT_EQ(opened.state, *states[done]);
        }
        EXPECT_EQ(temp_files(dir).size(), created - done);
        EXPECT_EQ(unexpected_files(dir, {"accounts.json", "accounts.json.lock"}),
                  std::vector<std::string>{});
      }
    }
    // A run that is not killed finds the lock free and a sound vault.
    restore();
    r = sb.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
  }
  RecordProperty("kill_points", kill_points);
  std::printf("kill points: %d\n", kill_points);
}

// Hundreds of adds and renames on one vault, each killed after a random delay spread over
// the command's usual run time; every outcome is checked, the next run starts from it.
TEST(Crash, KillAtRandomMoments) {
  const int runs = run_count("OTK_CRASH_RUNS", 400);
  Sandbox sb;
  const std::string dir = dir_of(sb.vault());
  State state = numbered_accounts(500);
  make_vault(sb.vault(), "plaintext", state);
  const auto env = sb.base_env();
  std::mt19937 rng(20261216);

  auto timed_run = [&](const std::vector<std::string>& args, long delay_us, int& status) {
    const auto start = std::chrono::steady_clock::now();
    Process otk = spawn_otk(args, env);
    if (delay_us >= 0) {
      const timespec ts{delay_us / 1000000, (delay_us % 1000000) * 1000};
      ::nanosleep(&ts, nullptr);
      otk.kill(SIGKILL);
    }
    status = otk.wait();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  };

  // The usual run time of an add on this vault, from a few runs that are left alone.
  std::vector<long> durations;
  for (int i = 0; i < 5; ++i) {
    int status = 0;
    const std::string name = "warmup" + std::to_string(i);
    durations.push_back(timed_run({"add", name, kNewSecret}, -1, status));
    ASSERT_EQ(status, 0);
    state = with_added(state, name);
  }
  std::sort(durations.begin(), durations.end());
  const long window = durations[2] * 5 / 4;

  int unchanged = 0;
  int changed_by_killed = 0;
  int completed = 0;
  std::uniform_int_distribution<long> delay(0, window);
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> args;
    State after;
    if (i % 2 == 0) {
      const std::string name = "new" + std::to_string(i);
      args = {"add", name, kNewSecret};
      after = with_added(state, name);
    } else {
      auto it = state.begin();
      std::advance(it, static_cast<long>(rng() % state.size()));
      const std::string from = it->first;
      const std::string to = "ren" + std::to_string(i);
      args = {"rename", from, to};
      after = with_renamed(state, from, to);
    }
    SCOPED_TRACE("run " + std::to_string(i) + ": " + args[0] + " " + args[1]);
    int status = 0;
    const auto temps_before = temp_files(dir).size();
    timed_run(args, delay(rng), status);
    const Opened opened = open_vault(sb.vault());
    ASSERT_TRUE(opened.ok) << opened.error;
    if (status == 128 + SIGKILL) {
      ASSERT_TRUE(opened.state == state || opened.state == after)
          << "a killed " << args[0] << " left a vault of " << opened.state.size() << " accounts";
      ASSERT_LE(temp_files(dir).size(), temps_before + 1);
      (opened.state == state ? unchanged : changed_by_killed) += 1;
    } else {
      ASSERT_EQ(status, 0);
      ASSERT_EQ(opened.state, after);
      // A write that completes removes what the killed ones left.
      ASSERT_EQ(temp_files(dir), std::vector<std::string>{});
      ++completed;
    }
    for (const auto& name : temp_files(dir)) {
      ASSERT_TRUE(is_temp_name(name)) << name;
    }
    ASSERT_EQ(unexpected_files(dir, {"accounts.json", "accounts.json.lock"}),
              std::vector<std::string>{});
    state = opened.state;
  }
  RecordProperty("runs", runs);
  RecordProperty("killed_unchanged", unchanged);
  RecordProperty("killed_changed", changed_by_killed);
  RecordProperty("completed", completed);
  std::printf("runs %d (window %ld us): killed with the old state %d, killed with the new state "
              "%d, completed %d, temporary files left %zu\n",
              runs, window, unchanged, changed_by_killed, completed, temp_files(dir).size());
}

}  // namespace
}  // namespace otk::test
