// Fuzz target: the command-line reader over otk's own command tree. The input is the
// argument list, one argument per line; lines that begin with "$" are NAME=VALUE pairs of
// the environment instead. Every action is swapped for one that only reads the parsed
// command line back (arguments, every flag it can see), so no vault, keyring or terminal
// is ever touched. Besides the sanitizers, the target checks the outcome's contract: a
// status of 0, 1 or 3, an error exactly with status 1, an action that ran means success,
// and status 3 only after the unknown-topic message.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.hpp"
#include "cli/context.hpp"
#include "cli/finalize.hpp"
#include "cli/run.hpp"
#include "commands/app.hpp"

namespace {

using namespace otk;

int g_actions_run = 0;

// Reads back everything an action can ask the context for.
Status inspect(cli::Context& ctx) {
  ++g_actions_run;
  std::size_t sum = ctx.full_name().size() + ctx.args().size();
  for (const cli::Context* c = &ctx; c != nullptr; c = c->parent()) {
    for (const cli::Flag& flag : c->command().flags) {
      for (std::size_t i = 0; i <= flag.aliases.size(); ++i) {
        const std::string& name = i == 0 ? flag.name : flag.aliases[i - 1];
        const cli::Context::Found found = ctx.find(name);
        if (found.flag == nullptr && (c == &ctx || cli::is_global(flag))) {
          __builtin_trap();  // a flag of this command or a global one must be readable
        }
        if (found.flag == nullptr) {
          continue;  // another command's flag: actions may not read it
        }
        sum += found.flag->kind == cli::FlagKind::Bool ? (ctx.boolean(name) ? 1 : 0)
                                                        : ctx.string(name).size();
        sum += ctx.is_set(name) ? 1 : 0;
      }
    }
  }
  static_cast<void>(sum);
  return {};
}

// Swaps every action for `inspect`, which may read every flag its command can see.
void make_harmless(cli::Command& command, const cli::Command& root) {
  if (command.action) {
    command.action = inspect;
    command.reads.clear();
    for (const cli::Flag& flag : command.flags) {
      command.reads.push_back(flag.name);
    }
    if (&command != &root) {
      for (const cli::Flag& flag : root.flags) {
        if (cli::is_global(flag)) {
          command.reads.push_back(flag.name);
        }
      }
    }
  }
  for (cli::Command& sub : command.commands) {
    make_harmless(sub, root);
  }
}

const cli::Command& tree() {
  static const cli::Command root = [] {
    cli::Command r = commands::newApp();
    cli::finalize(r);
    make_harmless(r, r);
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> argv{"otk"};
  std::map<std::string, std::string, std::less<>> environment;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = text.substr(start, end - start);
    if (line.starts_with('$')) {
      const std::size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        environment[std::string(line.substr(1, eq - 1))] = std::string(line.substr(eq + 1));
      }
    } else {
      argv.emplace_back(line);
    }
    start = end + 1;
  }
  const cli::Environment env = [&environment](const std::string& name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    if (it == environment.end()) {
      return std::nullopt;
    }
    return it->second;
  };

  StringInput in("");
  StringOutput out;
  StringOutput err;
  cli::Io io{in, out, err, false};
  g_actions_run = 0;
  const cli::Outcome outcome = cli::run(tree(), argv, io, env);

  if (outcome.status != 0 && outcome.status != 1 && outcome.status != 3) {
    __builtin_trap();
  }
  if (outcome.error.has_value() != (outcome.status == 1)) {
    __builtin_trap();
  }
  if (g_actions_run > 1 || (g_actions_run == 1 && (outcome.status != 0 || !err.text.empty()))) {
    __builtin_trap();
  }
  if (outcome.status == 3 && !err.text.starts_with("No help topic for '")) {
    __builtin_trap();
  }
  return 0;
}
