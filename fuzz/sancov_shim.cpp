// Coverage for libFuzzer from code that GCC instruments with -fsanitize-coverage=trace-pc:
// every basic block calls __sanitizer_cov_trace_pc(), which bumps one of 64K 8-bit counters
// chosen by the block's address. The counters are registered as an inline counter region,
// which the engine clears before each input and reads as coverage after it.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 16;
alignas(4096) std::uint8_t counters[kCounters];

__attribute__((constructor)) void register_counters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
}

}  // namespace

extern "C" __attribute__((no_sanitize_address)) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 16)) & (kCounters - 1)];
}

// GCC also reports floating-point comparisons, which the engine has no use for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
