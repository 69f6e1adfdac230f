// Microbenchmarks (Google Benchmark) of the work behind every otk command: a TOTP code,
// reading and writing the accounts payload JSON, and sealing and opening the payload with
// AES-256-GCM. Payloads hold 10 or 10,000 accounts shaped like bench/make_vault.py's.
//   build/unittest/otk_micro_perftest [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
// Not a test: it asserts nothing about time. Build it in a release configuration to get
// figures worth comparing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/store.hpp"
#include "core/store_json.hpp"
#include "core/totp.hpp"
#include "core/vault_header.hpp"
#include "core/vault_seal.hpp"

namespace {

using namespace otk;
using namespace otk::core;

const std::string kKey = "0123456789abcdef0123456789ABCDEF";

template <typename T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::abort();
  }
  return std::move(*r);
}

void must(const Status& st) {
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    std::abort();
  }
}

Payload payload(std::int64_t count) {
  Payload p = newPayload();
  const DateTime stamp = DateTime::from_unix(1767225600, 0);
  for (std::int64_t i = 0; i < count; ++i) {
    Account a;
    a.Secret = SecretBytes("JBSWY3DPEHPK3PXP");
    a.CreatedAt = stamp;
    a.UpdatedAt = stamp;
    p.Accounts->emplace("bench-" + std::to_string(i), a);
  }
  return p;
}

VaultHeader keyringHeader() {
  VaultHeader h;
  h.Version = kVaultFormatVersion;
  h.VaultID = "00112233445566778899aabbccddeeff";
  h.Provider = "keyring";
  h.Cipher = "aes-256-gcm";
  return h;
}

void BM_TOTP(benchmark::State& state) {
  const auto at = std::chrono::sys_seconds(std::chrono::seconds(1767225600));
  for (auto _ : state) {
    benchmark::DoNotOptimize(must(generateTOTPAt("JBSWY3DPEHPK3PXP", at)));
  }
}
BENCHMARK(BM_TOTP);

void BM_PayloadRead(benchmark::State& state) {
  const std::string json(must(marshalPayload(payload(state.range(0)))).view());
  for (auto _ : state) {
    benchmark::DoNotOptimize(must(parsePayload(json)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_PayloadRead)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PayloadWrite(benchmark::State& state) {
  const Payload p = payload(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    const SecretBytes json = must(marshalPayload(p));
    size = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_PayloadWrite)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Sealing: payload to JSON, a fresh nonce, AES-256-GCM, Base64.
void BM_Seal(benchmark::State& state) {
  const Payload p = payload(state.range(0));
  VaultHeader h = keyringHeader();
  for (auto _ : state) {
    must(encryptPayload(h, p, kKey));
    benchmark::DoNotOptimize(h.Ciphertext.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(h.Ciphertext.size()));
}
BENCHMARK(BM_Seal)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Opening: Base64, AES-256-GCM with the tag check, JSON to payload.
void BM_Open(benchmark::State& state) {
  VaultHeader h = keyringHeader();
  must(encryptPayload(h, payload(state.range(0)), kKey));
  for (auto _ : state) {
    benchmark::DoNotOptimize(must(decryptPayload(h, kKey)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(h.Ciphertext.size()));
}
BENCHMARK(BM_Open)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
