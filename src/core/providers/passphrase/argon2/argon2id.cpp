#include "core/providers/passphrase/argon2/argon2id.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "base/wipe.hpp"
#include "core/providers/passphrase/argon2/blake2b.hpp"

namespace otk::core::argon2 {
namespace {

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;
constexpr std::uint32_t kSlices = 4;
constexpr std::uint32_t kAddressesPerBlock = kBlockWords;
constexpr std::size_t kH0Bytes = 64;
constexpr std::size_t kHugePage = kAlignmentSlack;

// The block memory, straight from the kernel: mapped on huge-page boundaries so that it
// is faulted in 2 MiB at a time, kept out of core dumps, and returned with munmap.
//
// Huge pages save a fifth of the CPU time at 64 MiB (fewer faults, and the reference
// blocks are read without TLB misses). The memory is not populated up front: MAP_POPULATE
// faults it in before the advice, with small pages, and MADV_POPULATE_WRITE after it
// gains nothing, because the first pass faults each lane's pages in on the thread that
// fills it, in parallel.
//
// Every block is derived from the passphrase, so the memory is wiped before it is unmapped:
// freed pages keep their bytes until the kernel reuses them. The small buffers below that
// hold passphrase-derived bytes (H0, the seed and last blocks, the working blocks, the tag)
// are wiped too.
class BlockMemory {
 public:
  BlockMemory() = default;
  BlockMemory(const BlockMemory&) = delete;
  BlockMemory& operator=(const BlockMemory&) = delete;
  BlockMemory(BlockMemory&& other) noexcept
      : blocks_(std::exchange(other.blocks_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  BlockMemory& operator=(BlockMemory&&) = delete;
  ~BlockMemory() {
    if (blocks_ != nullptr) {
      wipe(blocks_, bytes_);
      // munmap fails only for an invalid range, which this one is not.
      std::ignore = ::munmap(blocks_, bytes_);
    }
  }

  /// Maps `count` blocks; `count` must be at most kMaxBlocks.
  [[nodiscard]] static Result<BlockMemory> map(std::size_t count) {
    const std::size_t bytes = count * kBlockBytes;
    const std::size_t span = bytes + kHugePage;
    void* mapped =
        ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      return fail(Error("Memory allocation error", Errc::none, errno));
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::size_t head = aligned - start;
    auto* base = reinterpret_cast<std::uint8_t*>(aligned);
    // The memory is a multiple of 4 KiB (four blocks times the lanes per segment); the
    // rounding up to the page size matters only for larger pages.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t kept = (bytes + page - 1) / page * page;
    if (head != 0) {
      std::ignore = ::munmap(mapped, head);
    }
    if (span - head > kept) {
      std::ignore = ::munmap(base + kept, span - head - kept);
    }
    // Advice only: without huge pages or with core dumps enabled the derivation still works.
    std::ignore = ::madvise(base, kept, MADV_HUGEPAGE);
    std::ignore = ::madvise(base, kept, MADV_DONTDUMP);
    BlockMemory m;
    m.blocks_ = reinterpret_cast<Block*>(base);
    m.bytes_ = kept;
    return m;
  }

  [[nodiscard]] Block* blocks() const noexcept { return blocks_; }

 private:
  Block* blocks_ = nullptr;
  std::size_t bytes_ = 0;
};

void loadBlock(Block& b, const std::uint8_t* bytes) noexcept {
  for (std::size_t k = 0; k < kBlockWords; ++k) {
    std::uint64_t w = 0;
    for (std::size_t i = 8; i-- > 0;) {
      w = (w << 8) | bytes[8 * k + i];
    }
    b.v[k] = w;
  }
}

void storeBlock(std::uint8_t* bytes, const Block& b) noexcept {
  for (std::size_t k = 0; k < kBlockWords; ++k) {
    for (std::size_t i = 0; i < 8; ++i) {
      bytes[8 * k + i] = static_cast<std::uint8_t>(b.v[k] >> (8 * i));
    }
  }
}

// A barrier for the threads that fill the lanes, one crossing per slice. The last thread
// to arrive hands out the next slice's lanes afresh.
class SliceBarrier {
 public:
  void setParticipants(std::uint32_t n) {
    std::lock_guard lock(mutex_);
    participants_ = n;
    started_ = true;
    cv_.notify_all();
  }

  void waitForStart() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return started_; });
  }

  void arriveAndWait(std::atomic<std::uint32_t>& nextLane) {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = generation_;
    if (++arrived_ == participants_) {
      arrived_ = 0;
      nextLane.store(0, std::memory_order_relaxed);
      ++generation_;
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint32_t participants_ = 1;
  std::uint32_t arrived_ = 0;
  std::uint64_t generation_ = 0;
  bool started_ = false;
};

// What all the threads share while the memory is filled.
struct LaneFill {
  Block* memory;
  std::uint32_t lanes;
  std::uint32_t passes;
  std::uint32_t segmentLength;
  std::uint32_t laneLength;
  CompressFn compress;
  std::atomic<std::uint32_t> nextLane{0};
  SliceBarrier barrier;
};

// One thread's working blocks: the pseudo-random addresses of the data-independent
// segments, the block they are made from and the step between, and G's scratch.
struct Work {
  Block zero;
  Block input;
  Block half;
  Block addresses;
  Block scratch;
};

void nextAddresses(const LaneFill& f, Work& w) {
  ++w.input.v[6];
  f.compress(w.zero, w.input, w.half, w.scratch, Fill::overwrite, nullptr);
  f.compress(w.zero, w.half, w.addresses, w.scratch, Fill::overwrite, nullptr);
}

// The position in its lane of the block that block `index` of the segment (pass, slice)
// takes as reference, from the pseudo-random `j1`.
std::uint32_t referencePosition(const LaneFill& f, std::uint32_t pass, std::uint32_t slice,
                                std::uint32_t index, std::uint32_t j1, bool sameLane) {
  // The blocks it may take: all finished ones of the lane (or, in another lane, all but its
  // current segment), without the previous block.
  std::uint32_t area = (pass == 0 ? slice * f.segmentLength : f.laneLength - f.segmentLength);
  if (sameLane) {
    area += index - 1;
  } else if (index == 0) {
    area -= 1;
  }
  const std::uint64_t x = (std::uint64_t{j1} * j1) >> 32;
  const std::uint64_t y = (area * x) >> 32;
  const std::uint64_t relative = area - 1 - y;
  const std::uint64_t start =
      pass != 0 && slice != kSlices - 1 ? std::uint64_t{slice + 1} * f.segmentLength : 0;
  return static_cast<std::uint32_t>((start + relative) % f.laneLength);
}

// Where block `index` of a segment takes its reference from, given its pseudo-random word.
struct Position {
  const LaneFill* f;
  std::uint32_t pass;
  std::uint32_t slice;
  std::uint32_t lane;

  [[nodiscard]] const Block& reference(std::uint32_t index, std::uint64_t random) const {
    const std::uint32_t refLane = pass == 0 && slice == 0
                                      ? lane
                                      : static_cast<std::uint32_t>((random >> 32) % f->lanes);
    const std::uint32_t at = referencePosition(*f, pass, slice, index,
                                               static_cast<std::uint32_t>(random), refLane == lane);
    return f->memory[std::size_t{refLane} * f->laneLength + at];
  }
};

void prefetch(const Block& b) noexcept {
  const auto* bytes = reinterpret_cast<const char*>(&b);
  for (std::size_t at = 0; at < kBlockBytes; at += 64) {
    __builtin_prefetch(bytes + at);
  }
}

// The lookahead of a data-dependent segment: the block G is computing picks the next one's
// reference, which is fetched while G finishes.
struct NextReference {
  Position where;
  std::uint32_t nextIndex;
};

void prefetchNextReference(const void* context, std::uint64_t word0) noexcept {
  const auto& n = *static_cast<const NextReference*>(context);
  prefetch(n.where.reference(n.nextIndex, word0));
}

void fillSegment(const LaneFill& f, Work& w, std::uint32_t pass, std::uint32_t slice,
                 std::uint32_t lane) {
  // Argon2id: addresses independent of the data in the first half of the first pass.
  const bool independent = pass == 0 && slice < kSlices / 2;
  const std::uint32_t first = pass == 0 && slice == 0 ? 2 : 0;
  if (independent) {
    std::fill(std::begin(w.input.v), std::end(w.input.v), 0);
    w.input.v[0] = pass;
    w.input.v[1] = lane;
    w.input.v[2] = slice;
    w.input.v[3] = std::uint64_t{f.laneLength} * f.lanes;
    w.input.v[4] = f.passes;
    w.input.v[5] = kTypeId;
    if (first != 0) {
      nextAddresses(f, w);
    }
  }
  const Position where{&f, pass, slice, lane};
  NextReference next{where, 0};
  const Lookahead lookahead{prefetchNextReference, &next};
  Block* laneStart = f.memory + std::size_t{lane} * f.laneLength;
  const Fill mode = pass == 0 ? Fill::overwrite : Fill::xorInto;
  for (std::uint32_t i = first; i < f.segmentLength; ++i) {
    const std::uint32_t position = slice * f.segmentLength + i;
    const Block& prev = laneStart[position == 0 ? f.laneLength - 1 : position - 1];
    const bool last = i + 1 == f.segmentLength;
    std::uint64_t random;
    if (independent) {
      if (i % kAddressesPerBlock == 0) {
        nextAddresses(f, w);
      }
      random = w.addresses.v[i % kAddressesPerBlock];
      if (!last && (i + 1) % kAddressesPerBlock != 0) {
        prefetch(where.reference(i + 1, w.addresses.v[(i + 1) % kAddressesPerBlock]));
      }
    } else {
      random = prev.v[0];
    }
    next.nextIndex = i + 1;
    f.compress(prev, where.reference(i, random), laneStart[position], w.scratch, mode,
               independent || last ? nullptr : &lookahead);
  }
}

// The loop every thread runs: each slice's lanes are taken one at a time by whichever
// thread is free, and no thread starts a slice before all have finished the one before.
void fillLanes(LaneFill& f) {
  Wiped<Work> work;
  for (std::uint32_t pass = 0; pass < f.passes; ++pass) {
    for (std::uint32_t slice = 0; slice < kSlices; ++slice) {
      for (;;) {
        const std::uint32_t lane = f.nextLane.fetch_add(1, std::memory_order_relaxed);
        if (lane >= f.lanes) {
          break;
        }
        fillSegment(f, *work, pass, slice, lane);
      }
      f.barrier.arriveAndWait(f.nextLane);
    }
  }
}

void* helperMain(void* arg) {
  auto& f = *static_cast<LaneFill*>(arg);
  f.barrier.waitForStart();
  fillLanes(f);
  return nullptr;
}

// The helper threads, joined when it goes. Those that could not be created are simply
// missing: the lanes are then shared by fewer threads, down to the calling one alone.
class Helpers {
 public:
  Helpers(LaneFill& f, std::uint32_t wanted) {
    threads_.reserve(wanted);
    for (std::uint32_t i = 0; i < wanted; ++i) {
      pthread_t t;
      if (::pthread_create(&t, nullptr, helperMain, &f) != 0) {
        break;
      }
      threads_.push_back(t);
    }
    f.barrier.setParticipants(static_cast<std::uint32_t>(threads_.size()) + 1);
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  ~Helpers() {
    for (const pthread_t t : threads_) {
      std::ignore = ::pthread_join(t, nullptr);
    }
  }

 private:
  std::vector<pthread_t> threads_;
};

std::uint32_t threadCount(const Params& p) {
  if (p.threads != 0) {
    return std::min(p.threads, p.lanes);
  }
  // The processors this process may run on (taskset, cgroups' cpusets), else those online.
  long cpus = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    cpus = CPU_COUNT(&allowed);
  }
  if (cpus <= 0) {
    cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  }
  return std::min(static_cast<std::uint32_t>(std::max(1L, cpus)), p.lanes);
}

bool validParams(std::size_t tagBytes, const Inputs& inputs, const Params& params) {
  // Lengths enter H0 as 32-bit numbers.
  constexpr std::uint64_t kMaxLength = 0xffffffff;
  for (const auto field : {inputs.password, inputs.salt, inputs.secret, inputs.associatedData}) {
    if (field.size() > kMaxLength) {
      return false;
    }
  }
  return params.passes != 0 && params.lanes != 0 && params.lanes <= 0xffffff &&
         params.memoryKiB / 8 >= params.lanes && tagBytes >= 4 && tagBytes <= kMaxLength &&
         blockCount(params) <= kMaxBlocks;
}

}  // namespace

std::uint64_t blockCount(const Params& params) {
  if (params.lanes == 0) {
    return 0;
  }
  return std::uint64_t{params.memoryKiB / (kSlices * params.lanes)} * kSlices * params.lanes;
}

Status argon2id(std::span<std::uint8_t> tag, const Inputs& inputs, const Params& params) {
  if (!validParams(tag.size(), inputs, params)) {
    return fail("invalid parameters");
  }
  const std::uint32_t segmentLength = params.memoryKiB / (kSlices * params.lanes);
  const std::uint32_t laneLength = segmentLength * kSlices;
  OTK_TRY_ASSIGN(BlockMemory memory,
                 BlockMemory::map(std::size_t{laneLength} * params.lanes));

  {
    Wiped<Blake2b> h;
    Wiped<std::array<std::uint8_t, kH0Bytes>> h0;
    const auto length = [](std::span<const std::uint8_t> s) {
      return static_cast<std::uint32_t>(s.size());
    };
    blake2bInit(*h, kH0Bytes);
    for (const std::uint32_t v : {params.lanes, static_cast<std::uint32_t>(tag.size()),
                                  params.memoryKiB, params.passes, kVersion, kTypeId}) {
      blake2bUpdateLE32(*h, v);
    }
    for (const auto field :
         {inputs.password, inputs.salt, inputs.secret, inputs.associatedData}) {
      blake2bUpdateLE32(*h, length(field));
      blake2bUpdate(*h, field);
    }
    blake2bFinal(*h, h0->data());

    Wiped<std::array<std::uint8_t, kBlockBytes>> seed;
    for (std::uint32_t lane = 0; lane < params.lanes; ++lane) {
      for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint8_t indices[8] = {
            static_cast<std::uint8_t>(i),         0, 0, 0,
            static_cast<std::uint8_t>(lane),      static_cast<std::uint8_t>(lane >> 8),
            static_cast<std::uint8_t>(lane >> 16), static_cast<std::uint8_t>(lane >> 24)};
        hashLong(*seed, *h0, indices);
        loadBlock(memory.blocks()[std::size_t{lane} * laneLength + i], seed->data());
      }
    }
  }

  LaneFill f{memory.blocks(), params.lanes, params.passes, segmentLength, laneLength,
             compressFor(params.kernel), {}, {}};
  {
    Helpers helpers(f, threadCount(params) - 1);
    fillLanes(f);
  }

  Wiped<Block> last;
  *last = memory.blocks()[laneLength - 1];
  for (std::uint32_t lane = 1; lane < params.lanes; ++lane) {
    const Block& b = memory.blocks()[std::size_t{lane} * laneLength + laneLength - 1];
    for (std::size_t k = 0; k < kBlockWords; ++k) {
      last->v[k] ^= b.v[k];
    }
  }
  Wiped<std::array<std::uint8_t, kBlockBytes>> bytes;
  storeBlock(bytes->data(), *last);
  hashLong(tag, {}, *bytes);
  return {};
}

}  // namespace otk::core::argon2
