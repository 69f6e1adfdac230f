/*
 * Checks that writeVaultFile creates missing parent directories, gives the file mode 0600,
 * replaces an earlier file and leaves no .accounts-*.tmp files behind, with ReadVaultHeader
 * reading each result back. Also checks that ReadVaultHeader and precheckVaultFile refuse FIFOs,
 * directories, devices and oversized files with one shared message, and that a file reporting size
 * 0 is still read.
 */
#include "core/vault_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/providers/providers.hpp"
#include "core/vault_location.hpp"
#include "testutil.hpp"

namespace otk::core {
namespace {

using testutil::TempDir;

// Counts leftover temporary files. A name matches when it starts with ".accounts-" (rfind at
// position 0 is a prefix test) and ends with ".tmp". The size check keeps name.size() - 4 from
// wrapping below zero.
int count_temp_files(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".accounts-", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      ++n;
    }
  }
  return n;
}

// Pairs the plaintext provider with its own cipher from cipherFor, so writes pass the
// provider/cipher check. Only Ciphertext varies, so two results compare equal exactly when their
// ciphertexts match.
VaultHeader plaintextHeader(const std::string& ciphertext) {
  VaultHeader header;
  header.Version = kVaultFormatVersion;
  header.VaultID = "00112233445566778899aabbccddeeff";
  header.Provider = std::string(kProviderPlaintext);
  header.Cipher = std::string(cipherFor(kProviderPlaintext));
  header.Ciphertext = ciphertext;
  return header;
}

TEST(WriteVaultFile, MakesDirectoriesAndReplaces) {
  // New directories are expected at 0700 with the umask applied, while the file stays 0600 under
  // any mask. None of these masks clears owner bits, so each pass expects 0700 (for example 0700 &
  // ~077 = 0700).
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TempDir tmp;
    testutil::ScopedUmask scoped(mask);
    const VaultLocation location = locateVault(tmp / "new/otk/accounts.json");
    ASSERT_TRUE(writeVaultFile(location, plaintextHeader("b25l")));
    EXPECT_EQ(testutil::mode_of(location.Target), 0600u);
    EXPECT_EQ(testutil::mode_of(tmp / "new"), 0700u & ~mask);
    EXPECT_EQ(testutil::mode_of(tmp / "new/otk"), 0700u & ~mask);
    ASSERT_TRUE(writeVaultFile(location, plaintextHeader("dHdv")));
    auto header = ReadVaultHeader(location.Path);
    ASSERT_TRUE(header) << header.error().message();
    EXPECT_EQ(*header, plaintextHeader("dHdv"));
    EXPECT_TRUE(testutil::slurp(location.Target).ends_with("}\n"));
    EXPECT_EQ(count_temp_files(tmp / "new/otk"), 0);
  }
}

TEST(WriteVaultFile, ExistingDirectoryKeepsMode) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0751);
  // tmp already exists and was set to 0751 just above; the write must not force an existing
  // directory to 0700.
  ASSERT_TRUE(writeVaultFile(locateVault(tmp / "v.json"), plaintextHeader("eA==")));
  EXPECT_EQ(testutil::mode_of(tmp.path()), 0751u);
}

TEST(WriteVaultFile, DirectoryCannotBeMade) {
  TempDir tmp;
  testutil::spit(tmp / "plain", "x");
  // A regular file stands where a parent directory must be made, so mkdir fails with ENOTDIR and
  // the message names that path and the system's text for the error.
  auto st = writeVaultFile(locateVault(tmp / "plain/v.json"), plaintextHeader("eA=="));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "не удалось создать каталог хранилища: mkdir " + (tmp / "plain") + ": " +
                std::strerror(ENOTDIR));
}

// What is not a regular file, or is larger than any vault, is refused with one error and
// without reading it: a FIFO without a writer does not block, a device is not read until
// memory runs out. The check before the lock refuses the same paths with the same error and
// lets a missing one through.
TEST(ReadVaultHeader, OddFilesAreRefused) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0700), 0);
  {
    std::ofstream big(tmp / "big.json", std::ios::binary);
  }
  // The sparse file is one byte over kMaxVaultFileSize and holds no data, so the refusal must come
  // from the reported size.
  std::filesystem::resize_file(tmp / "big.json", kMaxVaultFileSize + 1);  // sparse
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {tmp / "fifo", ": это не обычный файл, а именованный канал"},
      {tmp / "dir", ": это не обычный файл, а каталог"},
      {"/dev/zero", ": это не обычный файл, а символьное устройство"},
      {tmp / "big.json", ": файл больше 64 МиБ, хранилище не бывает таким большим"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto header = ReadVaultHeader(c.path);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message(), "не удалось прочитать хранилище: " + c.path + c.cause);
    auto checked = precheckVaultFile(c.path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), header.error().message());
  }
  EXPECT_TRUE(precheckVaultFile(tmp / "missing.json"));
  // A path under a regular file cannot exist either, and like a missing file it passes the
  // precheck.
  EXPECT_TRUE(precheckVaultFile(tmp / "big.json/v.json"));
}

// A file that tells no size (as in /proc) is read in pieces to its end.
TEST(ReadVaultHeader, FileOfUnknownSize) {
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/smaps", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  // The expected refusal is the damaged-file one rather than a type or size refusal, so the
  // content was read and reached parsing.
  auto header = ReadVaultHeader("/proc/self/smaps");
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message().rfind("повреждённый файл хранилища: ", 0), 0u)
      << header.error().message();
}

}  // namespace
}  // namespace otk::core
