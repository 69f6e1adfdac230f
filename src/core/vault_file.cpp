#include "core/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/fd.hpp"
#include "base/json_reader.hpp"
#include "base/filesystem.hpp"
#include "base/path.hpp"
#include "core/random.hpp"
#include "core/vault_format.hpp"

namespace otk::core {

namespace {

// The temporary file of one write: removed on every way out unless it must be kept
// because it holds the only copy of the vault.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path.empty() && !keep) {
      static_cast<void>(::unlink(path.c_str()));  // nothing to do after a successful rename
    }
  }
  std::string path;
  bool keep = false;
};

Result<Fd> createTemp(const std::string& dir, TempFile& temp) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    OTK_TRY_ASSIGN(const std::string rnd, randomBytes(4));
    std::uint32_t n = 0;
    std::memcpy(&n, rnd.data(), sizeof n);
    std::string candidate = path::join(dir, ".accounts-" + std::to_string(n) + ".tmp");
    // O_CREAT | O_EXCL never follows a link at the name: a planted one fails with EEXIST
    // like any other file there, and the next name is tried.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp.path = std::move(candidate);
      return Fd(fd);
    }
    if (errno != EEXIST) {
      return fail(Error::from_errno(errno, "open " + candidate));
    }
  }
  return fail(Error::from_errno(EEXIST, "open " + path::join(dir, ".accounts-*.tmp")));
}

Status renameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(Error::from_errno(errno, "rename " + from + " " + to));
  }
  return {};
}

// Flushes the directory entry of the rename so that a reported write survives power loss.
Status syncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return fail(Error::from_errno(errno, "open " + dir));
  }
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    return fail(Error::from_errno(errno, "fsync " + dir));
  }
  return {};
}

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
  return replaceFileAtomically(location, *text);
}

Status replaceFileAtomically(const VaultLocation& location, std::string_view data) {
  // A vault reached through a symbolic link stays one: the new file is written beside the
  // file the link names and renamed over it, and the link keeps leading there.
  const std::string& path = location.Target;
  const std::string& dir = location.Dir;
  TempFile temp;
  auto created = createTemp(dir, temp);
  if (!created) {
    return fail(wrap(created.error(), "не удалось создать временный файл: %w"));
  }
  Fd fd = std::move(*created);
  if (::fchmod(fd.get(), 0600) != 0) {
    return fail(Error::from_errno(errno, "chmod " + temp.path));
  }
  if (auto written = write_all(fd.get(), data); !written) {
    return fail(wrap(written.error(), "не удалось записать vault: %w"));
  }
  if (::fsync(fd.get()) != 0) {
    return fail(Error::from_errno(errno, "fsync " + temp.path));
  }
  OTK_TRY(fd.close());

  auto renamed = renameOver(temp.path, path);
  if (!renamed) {
    // Only an empty directory at the path is cleared for a second try. Any other failure
    // (an I/O error, a read-only or another file system) leaves the old vault where it is:
    // removing it first would trade a failed save for a lost vault.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(path.c_str()) == 0) {
      renamed = renameOver(temp.path, path);
      if (!renamed) {
        // Whatever stood at the path is gone: the temporary file holds the only copy. Keep it.
        temp.keep = true;
        return fail(wrap(renamed.error(),
                         "не удалось заменить файл хранилища: %w (данные хранилища сохранены в " +
                             temp.path + ")",
                         Errc::vault_copy_kept));
      }
    }
  }
  if (!renamed) {
    return fail(wrap(renamed.error(), "не удалось заменить файл хранилища: %w"));
  }
  temp.path.clear();
  OTK_TRY(syncDir(dir));
  if (::chmod(path.c_str(), 0600) != 0) {
    return fail(Error::from_errno(errno, "chmod " + path));
  }
  return {};
}

}  // namespace otk::core
