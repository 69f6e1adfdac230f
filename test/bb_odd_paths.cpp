// Vault paths that name no vault file: a device, a FIFO, a directory, an endless or an
// oversized file. Every command refuses them with one error line before it makes anything,
// the lock file included, and never blocks or reads without end.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace otk::test {
namespace {

const std::string kSecret = "JBSWY3DPEHPK3PXP";

TEST(OddPaths, RefusedBeforeTheLock) {
  Sandbox sb;
  const std::string fifo = sb.dir() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = sb.dir() + "/dir";
  std::filesystem::create_directory(dir);
  const std::string big = sb.dir() + "/big.json";
  { std::ofstream touch(big); }
  std::filesystem::resize_file(big, (std::uintmax_t{64} << 20) + 1);  // sparse
  const std::string link = sb.dir() + "/zero-link";
  std::filesystem::create_symlink("/dev/zero", link);
  const std::string tooLarge = ": файл больше 64 МиБ, хранилище не бывает таким большим";
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {"/dev/zero", ": это не обычный файл, а символьное устройство"},  // endless
      {"/dev/null", ": это не обычный файл, а символьное устройство"},
      {link, ": это не обычный файл, а символьное устройство"},
      {fifo, ": это не обычный файл, а именованный канал"},
      {dir, ": это не обычный файл, а каталог"},
      {big, tooLarge},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"list", "--ext"}, {"-k", "plaintext", "add", "a", kSecret},
          {"remove", "a"}, {"init", "-k", "plaintext"}, {"rekey", "--to", "plaintext"}}) {
      SCOPED_TRACE(c.path + " " + args[0]);
      std::vector<std::string> full{"-c", c.path};
      full.insert(full.end(), args.begin(), args.end());
      const RunResult r = sb.run(full, {.timeout = std::chrono::seconds(10)});
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Ошибка: не удалось прочитать хранилище: " + c.path + c.cause + "\n");
      EXPECT_FALSE(exists(c.path + ".lock"));
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(std::filesystem::file_size(big), (std::uintmax_t{64} << 20) + 1);
}

}  // namespace
}  // namespace otk::test
