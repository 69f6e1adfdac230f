/*
 * Sets zero core size and no dumping, ignoring failures, and writes one prefixed line per error.
 */
#include "base/process.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <string>

namespace otk {

void keep_secrets_in() {
  const rlimit none{0, 0};
  static_cast<void>(::setrlimit(RLIMIT_CORE, &none));
  static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
}

void print_error(Output& err, std::string_view message) {
  static_cast<void>(err.write("Ошибка: " + std::string(message) + "\n"));
}

}  // namespace otk
