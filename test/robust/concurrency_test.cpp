// Many processes on one vault at once: 50 writers, each adding a few accounts of its own
// names one after the other, while 8 readers list the accounts and print a code in loops. No write may be lost, no reader
// may fail or see an account disappear, and nothing is left behind but the vault and its
// lock file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "robust.hpp"

namespace otk::test {
namespace {

const std::string kSecret = "JBSWY3DPEHPK3PXP";

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.insert(line);
  }
  return lines;
}

TEST(Concurrency, WritersAndReadersOnOneVault) {
  constexpr int kWriters = 50;
  constexpr int kReaders = 8;
  // Four adds per writer; one in the sanitizer build, where every run is slow.
  const int adds_per_writer = run_count("OTK_CONCURRENCY_ADDS", 4);
  Sandbox sb;
  make_vault(sb.vault(), "plaintext", {{"seed", {kSecret, ""}}});

  // A run may wait for the lock behind every other writer.
  const RunOptions patient{.timeout = std::chrono::minutes(5)};
  std::mutex mu;
  std::vector<std::string> problems;
  auto problem = [&](const std::string& what) {
    const std::lock_guard lock(mu);
    problems.push_back(what);
  };
  std::atomic<bool> writers_done{false};
  std::atomic<int> reads{0};

  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      std::set<std::string> seen;
      const std::regex code("[0-9]{6}\n");
      for (int round = 0; !writers_done || round < 3; ++round) {
        RunResult r = sb.run(i % 2 == 0 ? std::vector<std::string>{"list"}
                                        : std::vector<std::string>{"list", "--ext"},
                             patient);
        std::set<std::string> names;
        for (const auto& line : lines_of(r.out)) {
          names.insert(line.substr(0, line.find(' ')));
        }
        names.erase("NAME");
        if (r.status != 0 || !r.err.empty() || !names.contains("seed")) {
          problem("reader " + std::to_string(i) + ": status " + std::to_string(r.status) +
                  ", " + r.err);
        }
        if (!std::includes(names.begin(), names.end(), seen.begin(), seen.end())) {
          problem("reader " + std::to_string(i) + " saw accounts disappear");
        }
        seen = std::move(names);
        r = sb.run({"seed"}, patient);
        if (r.status != 0 || !r.err.empty() || !std::regex_match(r.out, code)) {
          problem("reader " + std::to_string(i) + " code: " + r.out + r.err);
        }
        reads += 2;
      }
    });
  }

  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      for (int j = 0; j < adds_per_writer; ++j) {
        char name[16];
        std::snprintf(name, sizeof name, "w%02d-%d", i, j);
        const RunResult r = sb.run({"add", name, kSecret, "--desc", name}, patient);
        if (r.status != 0 || r.out != "Аккаунт \"" + std::string(name) + "\" добавлен.\n" ||
            !r.err.empty()) {
          problem(std::string("writer ") + name + ": status " + std::to_string(r.status) +
                  ", " + r.err);
        }
      }
    });
  }
  for (auto& t : writers) {
    t.join();
  }
  writers_done = true;
  for (auto& t : readers) {
    t.join();
  }

  EXPECT_EQ(problems, std::vector<std::string>{});
  const Opened opened = open_vault(sb.vault());
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.state.size(), static_cast<std::size_t>(kWriters * adds_per_writer + 1));
  for (int i = 0; i < kWriters; ++i) {
    for (int j = 0; j < adds_per_writer; ++j) {
      char name[16];
      std::snprintf(name, sizeof name, "w%02d-%d", i, j);
      EXPECT_EQ(opened.state.count(name), 1u) << name << " was lost";
    }
  }
  EXPECT_EQ(unexpected_files(sb.config_home() + "/otk", {"accounts.json", "accounts.json.lock"}),
            std::vector<std::string>{});
  EXPECT_EQ(temp_files(sb.config_home() + "/otk"), std::vector<std::string>{});
  EXPECT_EQ(read_file(sb.vault() + ".lock"), "");
  std::printf("%d writers with %d adds each, %d readers, %d reader runs\n", kWriters,
              adds_per_writer, kReaders, reads.load());
}

}  // namespace
}  // namespace otk::test
