/*
 * Produces otk's documentation from the command tree and writes it where --format and --output
 * say. Each document starts from a copy of the root whose description is replaced by the filled-in
 * manual, rendered as Markdown. The man page converts that Markdown built for section 1, and the
 * text form converts the section-0 Markdown. docsAction picks the generator by lower-cased format
 * name, then writes to standard output or to a file, creating missing parent directories first.
 */
#include "commands/docs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/filesystem.hpp"
#include "base/path.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "commands/actions.hpp"
#include "commands/app.hpp"
#include "commands/flag_names.hpp"
#include "core_aliases.hpp"
#include "docs/man.hpp"
#include "docs/manual.hpp"
#include "docs/markdown.hpp"
#include "docs/text.hpp"

namespace otk::commands {

namespace {

constexpr int kManSection = 1;
constexpr unsigned kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

// The document for `root` in `section` (0 for Markdown), the manual as its description.
std::string documentWithManual(const cli::Command& root, int section) {
  // A copy, so the finalized tree the caller holds keeps its own description.
  cli::Command copy = root;
  copy.description = manualMarkdown();
  return docs::markdown_document(copy, section);
}

// Writes `data` to `path`: created with mode 0644 (less the umask) when missing, otherwise
// truncated and overwritten, keeping its mode.
Status writeFile(const std::string& path, std::string_view data) {
  // O_TRUNC drops the tail of an older, longer document; O_CLOEXEC keeps the descriptor out of any
  // child process.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (!fd.valid()) {
    return fail(Error::from_errno(errno, "open " + path));
  }
  OTK_TRY(write_all(fd.get(), data, "write " + path));
  // The result of close is returned, so an error reported only at close still fails the command.
  return fd.close();
}

}  // namespace

std::string manualMarkdown() { return docs::fill_manual(kVersion, defaultVaultPathString()); }

Result<std::string> generateDocsMarkdown(const cli::Command& root) {
  return documentWithManual(root, 0);
}

Result<std::string> generateDocsMan(const cli::Command& root) {
  return docs::markdown_to_man(documentWithManual(root, kManSection));
}

Result<std::string> generateDocsText(const cli::Command& root) {
  OTK_TRY_ASSIGN(const std::string markdown, generateDocsMarkdown(root));
  return docs::markdownToText(markdown);
}

Status docsAction(cli::Context& cmd) {
  if (!cmd.args().empty()) {
    return fail("docs не принимает позиционных аргументов");
  }
  // Lower-cased, so "MD" or "Man" are accepted too; an unknown name is reported in lower case.
  const std::string format = utf8::lower(cmd.string(flag::kFormat));
  Result<std::string> (*generate)(const cli::Command&) = nullptr;
  if (format == "md" || format == "markdown") {
    generate = generateDocsMarkdown;
  } else if (format == "man") {
    generate = generateDocsMan;
  } else if (format == "text") {
    generate = generateDocsText;
  } else {
    return fail("неизвестный формат " + quote(format) + " (допустимо: text, markdown, md, man)");
  }
  OTK_TRY_ASSIGN(const std::string document, generate(cmd.root().command()));

  cli::Io& io = cmd.io();
  const std::string output = cmd.string(flag::kOutput);
  if (output.empty() || output == "-") {
    return io.out.write(document);
  }
  // A NUL byte would cut the path short for open, so it is refused up front with EINVAL.
  if (path::has_nul(output)) {
    return fail(wrap(Error::from_errno(EINVAL, "open " + quote(output)),
                     "не удалось записать документацию: %w"));
  }
  // A bare file name gives the directory ".", which needs no creating. For example, "out/otk.1"
  // creates "out" with mode 0755.
  if (const std::string dir = path::dir(output); dir != ".") {
    if (auto made = make_dirs(dir, kDirMode); !made) {
      return fail(wrap(made.error(), "не удалось создать каталог: %w"));
    }
  }
  if (auto written = writeFile(output, document); !written) {
    return fail(wrap(written.error(), "не удалось записать документацию: %w"));
  }
  return io.out.write("Документация записана в " + output + "\n");
}

}  // namespace otk::commands
