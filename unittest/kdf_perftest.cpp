// Times the vault key derivation, by default at the parameters written for new vaults.
//   otk_kdf_perftest [N [MEMORY_KIB [PASSES]]]
// derives N keys (default 1) and prints the time of each; MEMORY_KIB and PASSES default to
// the values written for new vaults (64 MiB, 3 passes), e.g. 1048576 1 for the largest
// memory a vault may ask for.
// Run alone under hyperfine or /usr/bin/time -v to compare with the argon2 command-line tool
// at the same parameters (salt "otk-bench-salt-16", passphrase "correct horse"):
//   printf %s 'correct horse' | argon2 otk-bench-salt-16 -id -t 3 -k 65536 -p 4 -l 32 -r
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/base64.hpp"
#include "core/providers/passphrase/passphrase.hpp"

int main(int argc, char** argv) {
  using namespace otk::core;
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  KDFParams params;
  params.Name = kKDFName;
  params.Salt = otk::base64::encode("otk-bench-salt-16");
  params.Time = argc > 3 ? static_cast<std::uint32_t>(std::atol(argv[3])) : kKDFTime;
  params.Memory = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : kKDFMemoryKiB;
  params.Threads = kKDFThreads;
  params.KeyLen = kKDFKeyLen;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto key = deriveKey("correct horse", params);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!key) {
      std::fprintf(stderr, "%s\n", key.error().message().c_str());
      return 1;
    }
    std::fprintf(stderr, "%.1f ms\n",
                 std::chrono::duration<double, std::milli>(took).count());
  }
  return 0;
}
