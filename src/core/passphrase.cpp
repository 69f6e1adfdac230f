#include "core/passphrase.hpp"

#include <argon2.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>

#include "base/base64.hpp"
#include "base/wipe.hpp"
#include "core/random.hpp"
#include "core/secret_input.hpp"

namespace otk::core {
namespace {

// The Argon2 memory (up to 1 GiB) comes straight from the kernel: mapped once, on
// huge-page boundaries so that it is faulted in 2 MiB at a time, kept out of core dumps,
// and returned with munmap. libargon2 wipes it before handing it back.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

int mapArgon2Memory(std::uint8_t** memory, std::size_t bytes) {
  const std::size_t span = bytes + kHugePage;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::size_t head = aligned - start;
  const std::size_t tail = span - head - bytes;
  auto* base = reinterpret_cast<std::uint8_t*>(aligned);
  // Argon2 memory is a whole number of 1 KiB blocks times four times the lanes, so both
  // cuts fall on page boundaries.
  if (head != 0) {
    ::munmap(mapped, head);
  }
  if (tail != 0) {
    ::munmap(base + bytes, tail);
  }
  // Advice only: without huge pages or with core dumps enabled the derivation still works.
  ::madvise(base, bytes, MADV_HUGEPAGE);
  ::madvise(base, bytes, MADV_DONTDUMP);
  *memory = base;
  return ARGON2_OK;
}

void unmapArgon2Memory(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

std::string number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

Result<std::string> validateKDFParams(const std::optional<KDFParams>& params) {
  if (!params || params->Name != kKDFName) {
    return fail("в vault отсутствуют корректные параметры KDF");
  }
  const KDFParams& p = *params;
  if (p.KeyLen != kKDFKeyLen) {
    return fail("неподдерживаемая длина ключа KDF: " + number(p.KeyLen));
  }
  if (p.Time < kKDFMinTime || p.Time > kKDFMaxTime) {
    return fail("недопустимое число итераций KDF: " + number(p.Time));
  }
  if (p.Threads < kKDFMinThreads || p.Threads > kKDFMaxThreads) {
    return fail("недопустимое число потоков KDF: " + number(p.Threads));
  }
  if (p.Memory < kKDFMinMemoryKiB || p.Memory > kKDFMaxMemoryKiB) {
    return fail("недопустимый объём памяти KDF: " + number(p.Memory) + " КиБ");
  }
  auto salt = base64::decode(p.Salt);
  if (!salt) {
    return fail(wrap(salt.error(), "повреждённая соль KDF: %w"));
  }
  if (salt->size() < kKDFMinSaltLen || salt->size() > kKDFMaxSaltLen) {
    return fail("недопустимая длина соли KDF: " + number(salt->size()) + " байт");
  }
  return salt;
}

Result<std::string> deriveKey(std::string_view passphrase, const std::optional<KDFParams>& params) {
  OTK_TRY_ASSIGN(std::string salt, validateKDFParams(params));

  std::string key(params->KeyLen, '\0');
  argon2_context ctx{};
  ctx.out = reinterpret_cast<std::uint8_t*>(key.data());
  ctx.outlen = params->KeyLen;
  // libargon2 writes to the password only when asked to clear it, which it is not: the
  // caller owns the passphrase and wipes it.
  ctx.pwd = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(passphrase.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params->Time;
  ctx.m_cost = params->Memory;
  ctx.lanes = params->Threads;
  ctx.threads = params->Threads;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = mapArgon2Memory;
  ctx.free_cbk = unmapArgon2Memory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    wipe(key);
    return fail(std::string("не удалось вычислить ключ Argon2id: ") + argon2_error_message(rc));
  }
  return key;
}

Status passphraseProvider::Cleanup(const std::string& /*vaultID*/) { return {}; }

std::string passphraseProvider::Name() const { return std::string(kProviderPassphrase); }

Result<CreatedKey> passphraseProvider::Create(const std::string& /*vaultID*/) {
  OTK_TRY_ASSIGN(std::string passphrase, readPassphrase(opts_, kNewPassphrasePrompt, true));
  WipeOnExit wipePassphrase(passphrase);
  OTK_TRY_ASSIGN(const std::string salt, randomBytes(kKDFSaltLen));
  KDFParams params;
  params.Name = kKDFName;
  params.Salt = base64::encode(salt);
  params.Time = kKDFTime;
  params.Memory = kKDFMemoryKiB;
  params.Threads = kKDFThreads;
  params.KeyLen = kKDFKeyLen;
  OTK_TRY_ASSIGN(std::string key, deriveKey(passphrase, params));
  return CreatedKey{std::move(key), std::move(params)};
}

Result<std::string> passphraseProvider::Open(const VaultHeader& header) {
  OTK_TRY_ASSIGN(std::string passphrase, readPassphrase(opts_, kPassphrasePrompt, false));
  WipeOnExit wipePassphrase(passphrase);
  return deriveKey(passphrase, header.KDF);
}

std::unique_ptr<KeyProvider> makePassphraseProvider(const ProviderOptions& opts) {
  return std::make_unique<passphraseProvider>(opts);
}

}  // namespace otk::core
