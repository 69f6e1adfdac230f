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
  ASSERT_TRUE(writeVaultFile(locateVault(tmp / "v.json"), plaintextHeader("eA==")));
  EXPECT_EQ(testutil::mode_of(tmp.path()), 0751u);
}

TEST(WriteVaultFile, DirectoryCannotBeMade) {
  TempDir tmp;
  testutil::spit(tmp / "plain", "x");
  auto st = writeVaultFile(locateVault(tmp / "plain/v.json"), plaintextHeader("eA=="));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "не удалось создать каталог хранилища: mkdir " + (tmp / "plain") + ": " +
                std::strerror(ENOTDIR));
}

// A vault whose size the file system does not tell (a pipe here) is read in pieces until its
// end; one larger than a piece shows that the buffer grows without losing what it holds.
TEST(ReadVaultHeader, FileOfUnknownSize) {
  TempDir tmp;
  const std::string fifo = tmp / "vault.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string ciphertext;
  for (int i = 0; ciphertext.size() < 300000; ++i) {
    ciphertext += std::to_string(i % 10);
  }
  const std::string text = "{\"version\":1,\"vault_id\":\"00112233445566778899aabbccddeeff\","
                           "\"provider\":\"plaintext\",\"cipher\":\"none\",\"ciphertext\":\"" +
                           ciphertext + "\"}\n";
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << text;  // in one go: the pipe gives it out in pieces of its own size
  });
  auto header = ReadVaultHeader(fifo);
  writer.join();
  ASSERT_TRUE(header) << header.error().message();
  EXPECT_EQ(header->Provider, "plaintext");
  EXPECT_EQ(header->Ciphertext, ciphertext);
}

}  // namespace
}  // namespace otk::core
