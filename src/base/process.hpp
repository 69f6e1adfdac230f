// What each of the project's programs does at its start and at its end: keep the secrets it
// will hold inside the process, and print an error as the one line the user sees.
#pragma once

#include <string_view>

#include "base/stream.hpp"

namespace otk {

/// No core file is written if the process crashes, and no other process of the user may
/// attach to it or read its memory.
void keep_secrets_in();

/// Writes "Ошибка: <message>" and a newline to `err`; a failed write is ignored.
void print_error(Output& err, std::string_view message);

}  // namespace otk
