// md4c's Markdown parser, resolved at run time. Only the man page is rendered through it, so
// the program does not link libmd4c: every other run, the codes above all, starts without
// loading it. The library is opened on first use, once per process, and never closed.
#pragma once

#include <md4c.h>

#include "base/error.hpp"

namespace otk::docs {

/// md4c's `md_parse`.
using MdParse = decltype(&::md_parse);

/// `md_parse` of libmd4c.so.0, loaded by the first call. Fails with "не удалось загрузить
/// библиотеку Markdown: ..." when the library or the function is missing; the answer is the
/// same for the rest of the process.
[[nodiscard]] Result<MdParse> md_parser();

/// Loads `md_parse` from the library `soname` (a fresh handle, never closed). `md_parser()`
/// uses this with "libmd4c.so.0"; other names serve tests of the failure.
[[nodiscard]] Result<MdParse> load_md_parser(const char* soname);

}  // namespace otk::docs
