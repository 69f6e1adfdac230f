// The entry of otk-import-batch, the helper the importer runs to put a checked batch of
// accounts into the vault in one transaction (commands/import_batch.hpp): keeps secrets in
// the process, reads the command line, runs the batch from standard input, prints the
// verdicts or the error line. Exit status: 0 done, 1 the batch failed as a whole and nothing
// was written, 2 a wrong command line.
#include <exception>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/stream.hpp"
#include "commands/import_batch.hpp"

int main(int argc, char** argv) {
  otk::keep_secrets_in();
  otk::FdInput in(0);
  otk::FdOutput out(1);
  otk::FdOutput err(2);
  try {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto options = otk::commands::parseBatchOptions(args);
    if (!options) {
      otk::print_error(err, options.error().message());
      return 2;
    }
    const auto verdicts = otk::commands::importBatch(*options, in, err);
    if (!verdicts) {
      otk::print_error(err, verdicts.error().message());
      return 1;
    }
    if (auto written = out.write(*verdicts); !written) {
      otk::print_error(err, written.error().message());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // Only allocation failures and bugs end up here; the user still gets one error line.
    otk::print_error(err, e.what());
    return 1;
  }
}
