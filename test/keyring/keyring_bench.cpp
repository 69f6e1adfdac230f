// Times the keyring read of a vault key: the whole Get flow of the OS keyring adapter
// (connect, collection, unlock, search, session, secret, close), and the provider's Open on
// top of it. Against a private service:
//   scripts/with-secret-service.sh build/test/otk_keyring_bench [RUNS]
// times RUNS reads in one process (after storing the entry "vault:bench"), and
//   otk_keyring_bench --once
// reads that entry once and exits, for a comparison of whole processes with
//   hyperfine -N 'otk_keyring_bench --once' 'secret-tool lookup service otk username vault:bench'
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/providers/keyring/keyring.hpp"
#include "core/providers/keyring/keyring_store.hpp"
#include "core/providers/keyring/os_keyring.hpp"

namespace {

struct Stats {
  double min, median, max;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace otk::core;
  if (argc > 1 && std::string(argv[1]) == "--once") {
    VaultHeader header;
    header.VaultID = "bench";
    return makeKeyringProvider()->Open(header) ? 0 : 1;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  if (runs <= 0) {
    return 2;
  }

  // The first call also loads libsystemd; time it on its own.
  auto first = std::chrono::steady_clock::now();
  auto provider = makeKeyringProvider();
  auto created = provider->Create("bench");
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    return 1;
  }
  const double firstMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();

  VaultHeader header;
  header.VaultID = "bench";
  std::vector<double> gets;
  std::vector<double> opens;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto value = osKeyring()->Get(kKeyringService, "vault:bench");
    auto mid = std::chrono::steady_clock::now();
    auto key = provider->Open(header);
    auto end = std::chrono::steady_clock::now();
    if (!value || !key || *key != created->Key) {
      std::fprintf(stderr, "read failed\n");
      return 1;
    }
    gets.push_back(std::chrono::duration<double, std::milli>(mid - start).count());
    opens.push_back(std::chrono::duration<double, std::milli>(end - mid).count());
  }
  const Stats g = stats(gets);
  const Stats o = stats(opens);
  std::printf("first call (loads libsystemd, Set): %.2f ms\n", firstMs);
  std::printf("osKeyring Get, %d runs:   min %.2f  median %.2f  max %.2f ms\n", runs, g.min,
              g.median, g.max);
  std::printf("provider Open, %d runs:   min %.2f  median %.2f  max %.2f ms\n", runs, o.min,
              o.median, o.max);
  return 0;
}
