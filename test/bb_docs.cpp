// The docs command end to end: the plain-text default, a file written into the current
// directory, and the man page as groff and man render it: no warnings, every section shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace otk::test {
namespace {

// The absolute path of `program` found on PATH, or "".
std::string findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// The headings a reader must find in the rendered page, each on a line of its own: the
// sections (at the left margin), the command entries and, indented, the help entries.
const std::vector<std::string> kSectionLines = {
    "NAME", "SYNOPSIS", "DESCRIPTION",
    "Назначение", "Быстрый старт", "Аккаунты и разрешение аргументов", "Команды",
    "Режимы хранения", "Смена режима и резервные копии", "Безопасность",
    "Переменные окружения", "Файлы", "Коды возврата", "Примеры",
    "GLOBAL OPTIONS", "COMMANDS",
    "code, c, g", "list, ls, l", "add, a", "remove, rm, del", "edit, e", "rename, mv",
    "rekey, rk", "init, i", "docs, doc, manual", "help, h"};

void expectEverySection(const std::string& page) {
  for (const std::string& line : kSectionLines) {
    SCOPED_TRACE(line);
    EXPECT_NE(page.find("\n" + line + "\n"), std::string::npos);
  }
  EXPECT_NE(page.find("\n   help, h\n"), std::string::npos);
}

TEST(Docs, TextByDefault) {
  Sandbox sb;
  const RunResult r = sb.run({"docs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("NAME\n====\n\notk - TOTP-аутентификатор"));
  EXPECT_NE(r.out.find("\nНАЗНАЧЕНИЕ\n==========\n"), std::string::npos);
  EXPECT_NE(r.out.find("Версия: 0.1.0."), std::string::npos);
  // The sandbox user's own default vault path.
  EXPECT_NE(r.out.find("По умолчанию используется\n" + sb.vault() + "."), std::string::npos);
  EXPECT_NE(r.out.find("\nCODE, C, G\n==========\n"), std::string::npos);
  EXPECT_EQ(r.out.find('`'), std::string::npos);
  EXPECT_EQ(r.out.find("**"), std::string::npos);
}

TEST(Docs, OutputInTheCurrentDirectory) {
  Sandbox sb;
  const std::string work = sb.dir() + "/work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  RunResult r = sb.run({"docs", "-f", "md", "-o", "otk.md"}, {.cwd = work});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Документация записана в otk.md\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(work + "/otk.md"), sb.run({"docs", "--format", "markdown"}).out);
  EXPECT_EQ(mode_of(work + "/otk.md"), 0644u);

  // No positional argument, and nothing written.
  r = sb.run({"docs", "-o", "other.md", "otk.md"}, {.cwd = work});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ошибка: docs не принимает позиционных аргументов\n");
  EXPECT_FALSE(exists(work + "/other.md"));
}

TEST(Docs, ManPageRendersCleanly) {
  const std::string groff = findProgram("groff");
  if (groff.empty()) {
    GTEST_SKIP() << "groff is not installed";
  }
  Sandbox sb;
  const RunResult page = sb.run({"docs", "--format", "man"});
  ASSERT_EQ(page.status, 0) << page.err;
  ASSERT_TRUE(page.out.starts_with(".nh\n.TH otk 1\n"));

  std::map<std::string, std::string> env = sb.base_env();
  // Warnings: all of them, as for a UTF-8 terminal (-k runs preconv, as man does).
  RunResult r = run_process({groff, "-k", "-Tutf8", "-ww", "-z", "-man"}, env,
                            {.input = page.out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // The rendered page, without bold and underlining.
  r = run_process({groff, "-k", "-Tutf8", "-ww", "-man", "-P-cbou", "-rLL=100n"}, env,
                  {.input = page.out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectEverySection(r.out);

  const std::string man = findProgram("man");
  if (man.empty()) {
    return;
  }
  env["MANPAGER"] = "cat";
  env["MANWIDTH"] = "100";
  env["MANROFFOPT"] = "-ww";
  const std::string file = sb.dir() + "/otk.1";
  write_file(file, page.out);
  r = run_process({man, "-l", file}, env, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectEverySection(r.out);
}

}  // namespace
}  // namespace otk::test
