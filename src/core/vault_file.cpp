#include "core/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/fd.hpp"
#include "base/json_reader.hpp"
#include "base/filesystem.hpp"
#include "core/atomic_file.hpp"
#include "core/vault_format.hpp"

namespace otk::core {

namespace {

// What kind of file `mode` is, when it is not a regular file; empty for a regular file.
std::string otherKind(mode_t mode) {
  if (S_ISREG(mode)) {
    return {};
  }
  if (S_ISDIR(mode)) {
    return "каталог";
  }
  if (S_ISCHR(mode)) {
    return "символьное устройство";
  }
  if (S_ISBLK(mode)) {
    return "блочное устройство";
  }
  if (S_ISFIFO(mode)) {
    return "именованный канал";
  }
  if (S_ISSOCK(mode)) {
    return "сокет";
  }
  return "файл особого типа";
}

Error notRegular(const std::string& path, mode_t mode) {
  return Error(path + ": это не обычный файл, а " + otherKind(mode));
}

Error tooLarge(const std::string& path) {
  return Error(path + ": файл больше " + std::to_string(kMaxVaultFileSize >> 20) +
               " МиБ, хранилище не бывает таким большим");
}

Result<std::string> readWhole(const std::string& path) {
  // Without blocking: a FIFO put in the vault's place between the check before the lock and
  // here is refused below instead of waiting for a writer. Reads of a regular file ignore it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    return fail(Error::from_errno(errno, "open " + path));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(Error::from_errno(errno, "stat " + path));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(notRegular(path, st.st_mode));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxVaultFileSize) {
    return fail(tooLarge(path));
  }
  // Read straight into a buffer of the file's size, left uninitialised until read into: no
  // copying, and no regrown buffers left behind in freed memory. The spare capacity lets
  // the JSON reader read the text where it is. A file that tells no size (as some of /proc)
  // or grows while it is read is read in pieces, up to the bound.
  std::string data;
  std::size_t want = 65536;
  if (st.st_size > 0) {
    want = static_cast<std::size_t>(st.st_size) + 1;  // one more byte sees the end
  }
  for (;;) {
    data.reserve(want + json::kPadding);
    const std::size_t used = data.size();
    ssize_t n = 0;
    // The operation's second argument may be the capacity (g++ 12 passes it): not used.
    data.resize_and_overwrite(want, [&](char* p, std::size_t) {
      n = ::read(fd.get(), p + used, want - used);
      return used + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::from_errno(errno, "read " + path));
    }
    if (n == 0) {
      return data;
    }
    if (data.size() > kMaxVaultFileSize) {
      return fail(tooLarge(path));
    }
    if (data.size() == want) {
      want = std::min<std::size_t>(want + 65536, kMaxVaultFileSize + 1);
    }
  }
}

}  // namespace

Status precheckVaultFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return {};  // a missing file, or one that cannot be looked up, is for the read to report
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(wrap(notRegular(path, st.st_mode), "не удалось прочитать хранилище: %w"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxVaultFileSize) {
    return fail(wrap(tooLarge(path), "не удалось прочитать хранилище: %w"));
  }
  return {};
}

const Error& ErrVaultNotInitialized() {
  static const Error err("хранилище не инициализировано", Errc::vault_not_initialized);
  return err;
}

Result<VaultHeader> ReadVaultHeader(const std::string& path) {
  auto data = readWhole(path);
  if (!data) {
    if (data.error().sys_errno() == ENOENT) {
      return fail(wrap(ErrVaultNotInitialized(), "%w: " + path));
    }
    return fail(wrap(data.error(), "не удалось прочитать хранилище: %w"));
  }
  auto header = parseVaultHeaderBuffer(std::move(*data));
  if (!header) {
    return fail(wrap(header.error(), "повреждённый файл хранилища: %w"));
  }
  if (header->Version != kVaultFormatVersion) {
    return fail("неподдерживаемая версия формата vault: " + std::to_string(header->Version));
  }
  if (header->VaultID.empty()) {
    return fail("в заголовке vault отсутствует vault_id");
  }
  OTK_TRY(validateVaultHeader(*header));
  return header;
}

Status writeVaultFile(const VaultLocation& location, VaultHeader header, StaleTempFiles stale) {
  if (auto made = make_dirs(location.Dir, 0700); !made) {
    return fail(wrap(made.error(), "не удалось создать каталог хранилища: %w"));
  }
  auto text = marshalVaultHeaderFile(header);
  if (!text) {
    return fail(wrap(text.error(), "не удалось сериализовать vault: %w"));
  }
  if (stale == StaleTempFiles::remove) {
    removeStaleTempFiles(location);
  }
  OTK_TRY_ASSIGN(AtomicFile file, AtomicFile::create(location));
  OTK_TRY(file.write(*text));
  return file.commit();
}

}  // namespace otk::core
