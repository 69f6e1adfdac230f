#include "core/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/json_reader.hpp"
#include "base/filesystem.hpp"
#include "core/atomic_file.hpp"
#include "core/vault_format.hpp"

namespace otk::core {

namespace {

Result<std::string> readWhole(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return fail(Error::from_errno(errno, "open " + path));
  }
  // Read straight into a buffer of the file's size, left uninitialised until read into: no
  // copying, and no regrown buffers left behind in freed memory. The spare capacity lets
  // the JSON reader read the text where it is.
  std::string data;
  std::size_t want = 65536;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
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
    if (data.size() == want) {
      want += 65536;
    }
  }
}

}  // namespace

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

Status writeVaultFile(const VaultLocation& location, VaultHeader header) {
  if (auto made = make_dirs(location.Dir, 0700); !made) {
    return fail(wrap(made.error(), "не удалось создать каталог хранилища: %w"));
  }
  auto text = marshalVaultHeaderFile(header);
  if (!text) {
    return fail(wrap(text.error(), "не удалось сериализовать vault: %w"));
  }
  OTK_TRY_ASSIGN(AtomicFile file, AtomicFile::create(location));
  OTK_TRY(file.write(*text));
  return file.commit();
}

}  // namespace otk::core
