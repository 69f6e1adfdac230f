// The program's entry: keeps secrets from leaving the process (no core file, not
// dumpable), records the standard streams and whether standard input is a
// terminal, builds and finalizes the command tree, runs the command line, prints the error
// line for an error and ends with the status the run gave (0, 1, or 3 for an unknown help
// topic).
#include <malloc.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/stream.hpp"
#include "cli/finalize.hpp"
#include "cli/run.hpp"
#include "commands/app.hpp"

int main(int argc, char** argv) {
  otk::keep_secrets_in();
  // Opening a large vault allocates and frees buffers of megabytes in turn (the file, its
  // tokens, the decoded payload). Kept in the heap instead of mapped and unmapped one by
  // one, each reuses the pages of the last instead of faulting in fresh ones.
  static_cast<void>(::mallopt(M_MMAP_THRESHOLD, 64 << 20));
  static_cast<void>(::mallopt(M_TRIM_THRESHOLD, 128 << 20));
  otk::FdInput in(0);
  otk::FdOutput out(1);
  otk::FdOutput err(2);
  try {
    otk::cli::Io io{in, out, err, ::isatty(0) == 1};
    // The tree is never freed: it serves until the process ends, and taking its few hundred
    // strings and vectors apart at exit would cost about as much as computing a code. Held by
    // a static pointer, it is still reachable for the leak checker.
    static otk::cli::Command* const root = new otk::cli::Command(otk::commands::newApp());
    otk::cli::finalize(*root);
    const std::vector<std::string> args(argv, argv + argc);
    const otk::cli::Outcome outcome = otk::cli::run(*root, args, io);
    if (outcome.error) {
      otk::print_error(err, outcome.error->message());
    }
    return outcome.status;
  } catch (const std::exception& e) {
    // Only allocation failures and bugs end up here; the user still gets one error line.
    otk::print_error(err, e.what());
    return 1;
  }
}
