// The own Argon2id and its BLAKE2b: known answers, and a cross-check against libargon2
// (linked into the tests only) over lanes, passes, memory sizes, salts, passphrases, tag
// lengths, thread counts and both compression kernels.
#include <argon2.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/providers/passphrase/argon2/argon2id.hpp"
#include "core/providers/passphrase/argon2/blake2b.hpp"

namespace otk::core::argon2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// libargon2's tag for the same inputs; empty when it refuses them.
Bytes oracle(std::size_t tagLen, const Inputs& in, std::uint32_t passes, std::uint32_t memoryKiB,
             std::uint32_t lanes) {
  Bytes tag(tagLen);
  Bytes pwd(in.password.begin(), in.password.end());
  Bytes salt(in.salt.begin(), in.salt.end());
  Bytes secret(in.secret.begin(), in.secret.end());
  Bytes ad(in.associatedData.begin(), in.associatedData.end());
  argon2_context ctx{};
  ctx.out = tag.data();
  ctx.outlen = static_cast<std::uint32_t>(tag.size());
  ctx.pwd = pwd.data();
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = secret.data();
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = ad.data();
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = passes;
  ctx.m_cost = memoryKiB;
  ctx.lanes = lanes;
  ctx.threads = lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  return rc == ARGON2_OK ? tag : Bytes{};
}

std::string ours(std::size_t tagLen, const Inputs& in, const Params& p) {
  Bytes tag(tagLen);
  const Status st = argon2id(tag, in, p);
  EXPECT_TRUE(st) << st.error().message();
  return hex(tag);
}

TEST(Blake2b, KnownAnswers) {
  // RFC 7693, appendix A.
  Blake2b s;
  blake2bInit(s, 64);
  blake2bUpdate(s, bytesOf("abc"));
  std::uint8_t digest[64];
  blake2bFinal(s, digest);
  EXPECT_EQ(hex(digest),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");

  // A message fed in pieces across the 128-byte block boundaries hashes like one piece:
  // the last full block must wait for the final flag.
  for (const std::size_t total : {127u, 128u, 129u, 256u, 300u}) {
    SCOPED_TRACE(total);
    Bytes msg(total);
    for (std::size_t i = 0; i < total; ++i) {
      msg[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    Blake2b whole;
    blake2bInit(whole, 32);
    blake2bUpdate(whole, msg);
    std::uint8_t want[32];
    blake2bFinal(whole, want);
    Blake2b pieces;
    blake2bInit(pieces, 32);
    for (std::size_t at = 0; at < total; at += 61) {
      blake2bUpdate(pieces, std::span(msg).subspan(at, std::min<std::size_t>(61, total - at)));
    }
    std::uint8_t got[32];
    blake2bFinal(pieces, got);
    EXPECT_EQ(hex(got), hex(want));
  }
}

// RFC 9106, section 5.3, with the secret and associated data, on both kernels.
TEST(Argon2id, KnownAnswer) {
  const Bytes password(32, 0x01);
  const Bytes salt(16, 0x02);
  const Bytes secret(8, 0x03);
  const Bytes ad(12, 0x04);
  const Inputs in{password, salt, secret, ad};
  for (const Kernel kernel : {Kernel::automatic, Kernel::portable}) {
    SCOPED_TRACE(kernel == Kernel::portable ? "portable" : "automatic");
    EXPECT_EQ(ours(32, in, {.passes = 3, .memoryKiB = 32, .lanes = 4, .kernel = kernel}),
              "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  }
}

// Each row against libargon2, computed with the AVX2 kernel (when the processor has it)
// and with the portable one. Memory below 8 MiB and odd thread counts are outside what
// vaults use, and are here for the edges of the algorithm: two blocks per segment, lanes
// shared unevenly by threads, more than one address block per segment.
TEST(Argon2id, MatchesLibargon2) {
  const std::string nul("pa\0ss\0", 6);
  const std::string longPass(1000, 'L');
  const struct {
    const char* name;
    std::uint32_t lanes;
    std::uint32_t passes;
    std::uint32_t memoryKiB;
    std::size_t saltLen;
    std::string passphrase;
    std::uint32_t threads;
    std::size_t tagLen;
  } cases[] = {
      {"1 lane, 1 pass, 8 MiB", 1, 1, 8192, 16, "correct horse", 0, 32},
      {"2 lanes, 2 passes, empty passphrase", 2, 2, 8192, 17, "", 0, 32},
      {"3 lanes, memory rounded down to 8184", 3, 3, 8195, 64, "x", 0, 32},
      {"4 lanes, 3 passes, 64 MiB", 4, 3, 65536, 16, "correct horse battery staple", 0, 32},
      {"4 lanes on one thread", 4, 2, 8192, 16, "one thread", 1, 32},
      {"5 lanes on three threads, memory rounded", 5, 1, 8210, 16, nul, 3, 32},
      {"16 lanes, long passphrase", 16, 2, 8192, 64, longPass, 0, 32},
      {"16 lanes, memory rounded down", 16, 3, 8255, 17, "sixteen", 0, 32},
      {"two blocks per segment", 4, 3, 32, 16, "tiny", 0, 32},
      {"two blocks per segment, 1 lane", 1, 2, 8, 16, "tiny", 0, 32},
      {"tag of 4 bytes", 2, 1, 64, 16, "tag", 0, 4},
      {"tag of 64 bytes", 2, 1, 64, 16, "tag", 0, 64},
      {"tag of 65 bytes", 2, 1, 64, 16, "tag", 0, 65},
      {"tag of 200 bytes", 2, 1, 64, 16, "tag", 0, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes salt(c.saltLen);
    for (std::size_t i = 0; i < salt.size(); ++i) {
      salt[i] = static_cast<std::uint8_t>(0xa5 ^ i);
    }
    const Bytes password = bytesOf(c.passphrase);
    const Inputs in{password, salt, {}, {}};
    const std::string want = hex(oracle(c.tagLen, in, c.passes, c.memoryKiB, c.lanes));
    for (const Kernel kernel : {Kernel::automatic, Kernel::portable}) {
      SCOPED_TRACE(kernel == Kernel::portable ? "portable" : "automatic");
      const Params p{c.passes, c.memoryKiB, c.lanes, c.threads, kernel};
      EXPECT_EQ(ours(c.tagLen, in, p), want);
    }
  }
  if (!avx2Available()) {
    std::printf("note: no AVX2 here, only the portable kernel was checked\n");
  }
}

TEST(Argon2id, Refusals) {
  const Bytes salt(16, 1);
  const Inputs in{{}, salt, {}, {}};
  const struct {
    const char* name;
    Params params;
    std::size_t tagLen;
    std::string want;
  } cases[] = {
      {"no passes", {.passes = 0, .memoryKiB = 64, .lanes = 1}, 32, "invalid parameters"},
      {"no lanes", {.passes = 1, .memoryKiB = 64, .lanes = 0}, 32, "invalid parameters"},
      {"under 8 KiB per lane", {.passes = 1, .memoryKiB = 31, .lanes = 4}, 32,
       "invalid parameters"},
      {"tag of 3 bytes", {.passes = 1, .memoryKiB = 64, .lanes = 1}, 3, "invalid parameters"},
      // About 4 TiB: more than the machine can promise, unless it promises everything.
      {"no memory", {.passes = 1, .memoryKiB = 0xffffffff, .lanes = 1}, 32,
       "Memory allocation error"},
  };
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int overcommitMode = 0;
  overcommit >> overcommitMode;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.params.memoryKiB == 0xffffffff && overcommitMode == 1) {
      std::printf("note: the kernel overcommits always, the allocation failure is not tried\n");
      continue;
    }
    Bytes tag(c.tagLen);
    const Status st = argon2id(tag, in, c.params);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
  }
}

// Lengths and sizes that would wrap around are refused before anything is read or mapped.
TEST(Argon2id, SizeBounds) {
  // An input of 2^32 bytes: address space only, never readable, so a derivation that went
  // on to hash it would crash rather than pass.
  const std::size_t big = std::size_t{1} << 32;
  void* const region =
      ::mmap(nullptr, big, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(region), big);
  const Bytes salt(16, 1);
  const Params p{.passes = 1, .memoryKiB = 64, .lanes = 1};
  Bytes tag(32);
  for (const Inputs& in : {Inputs{huge, salt, {}, {}}, Inputs{{}, huge, {}, {}},
                           Inputs{{}, salt, huge, {}}, Inputs{{}, salt, {}, huge}}) {
    const Status st = argon2id(tag, in, p);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "invalid parameters");
  }
  // A tag of 2^32 bytes likewise.
  const std::span<std::uint8_t> hugeTag(static_cast<std::uint8_t*>(region), big);
  const Status st = argon2id(hugeTag, Inputs{{}, salt, {}, {}}, p);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid parameters");
  ::munmap(region, big);

  // The block count is the memory rounded down to whole segments of every lane, counted
  // without overflow up to the largest memory size.
  EXPECT_EQ(blockCount({.passes = 1, .memoryKiB = 8195, .lanes = 4}), 8192u);
  EXPECT_EQ(blockCount({.passes = 1, .memoryKiB = 0xffffffff, .lanes = 1}), 0xfffffffcu);
  EXPECT_EQ(blockCount({.passes = 1, .memoryKiB = 0xffffffff, .lanes = 0xffffff}),
            std::uint64_t{0xffffffffu / (4 * 0xffffffu)} * 4 * 0xffffffu);
  // With 64 bits the bound on the mapped bytes refuses no memory size the algorithm allows.
  if constexpr (sizeof(std::size_t) >= 8) {
    EXPECT_GE(kMaxBlocks, blockCount({.passes = 1, .memoryKiB = 0xffffffff, .lanes = 1}));
  }
}

}  // namespace
}  // namespace otk::core::argon2
