#include "cli/run.hpp"

#include <cstdlib>
#include <span>

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "cli/finalize.hpp"
#include "cli/help.hpp"
#include "cli/parser.hpp"

namespace otk::cli {

namespace {

enum class HelpVia { Command, Flag };

/// True when the platform's boolean flag `name` exists on the command and was given as true
/// (help commands have no help flag, and a root without a version no version flag). Read by
/// flag: no action declares these.
bool platform_flag(const Context& ctx, std::string_view name) {
  const Context::Found found = ctx.find(name);
  return found.flag != nullptr && found.owner->is_on(*found.flag);
}

class Runner {
 public:
  Runner(Context& root, Io& io, const Environment& env) : root_(root), io_(io), env_(env) {}

  Outcome run_command(Context& ctx, std::span<const std::string> args) {
    const Command& command = ctx.command();
    const ReadResult read = read_args(ctx, root_, args);
    const bool help_asked = read.help_flag || platform_flag(ctx, kHelpFlagName);
    if (read.error) {
      // Help asked for before the mistake wins: the screen alone, and no error.
      if (help_asked) {
        return write_out(help_for(ctx, UsageForm::UsageError));
      }
      return usage_error(ctx, *read.error, UsageForm::UsageError);
    }
    ctx.set_args(read.positionals);

    if (command.help_command) {
      return help(*ctx.parent(), ctx.args(), HelpVia::Command);
    }
    if (help_asked) {
      return help(ctx, ctx.args(), HelpVia::Flag);
    }
    if (ctx.parent() == nullptr && platform_flag(ctx, kVersionFlagName)) {
      return write_out(version_line(command));
    }
    if (std::optional<Error> err = apply_environment(ctx)) {
      return {1, std::move(err)};
    }

    if (!ctx.args().empty()) {
      if (const Command* sub = find_subcommand(command, utf8::trim_space(ctx.args().front()))) {
        Context child(*sub, &ctx, io_);
        return run_command(child, std::span<const std::string>(ctx.args()).subspan(1));
      }
    }

    if (std::optional<Error> err = missing_required(ctx)) {
      return usage_error(ctx, *err, UsageForm::Help);
    }
    if (!command.action) {
      return write_out(help_for(ctx, UsageForm::Help));
    }
    Status done = command.action(ctx);
    if (!done) {
      return {1, std::move(done).error()};
    }
    return {};
  }

 private:
  Outcome write_out(std::string_view text) {
    Status st = io_.out.write(text);
    if (!st) {
      return {1, std::move(st).error()};
    }
    return {};
  }

  Outcome usage_error(const Context& ctx, const Error& err, UsageForm form) {
    // The error itself reaches the user through the caller; a failed write of the
    // explanation around it changes nothing about that.
    static_cast<void>(io_.err.write("Incorrect Usage: " + err.message() + "\n\n"));
    static_cast<void>(io_.out.write(help_for(ctx, form)));
    return {1, err};
  }

  /// Help about `subject`, or about its subcommand named by the first of `args`.
  Outcome help(const Context& subject, const std::vector<std::string>& args, HelpVia via) {
    if (args.empty()) {
      return write_out(help_for(subject, UsageForm::Help));
    }
    const std::string& topic = args.front();
    const Command* sub = find_subcommand(subject.command(), topic);
    if (sub == nullptr) {
      std::string message = "No help topic for '" + topic + "'";
      if (via == HelpVia::Command) {
        static_cast<void>(io_.err.write(message + "\n"));
        return {3, std::nullopt};
      }
      return {1, Error(std::move(message))};
    }
    return write_out(command_help(root_.command(), *sub, subject.full_name() + " " + sub->name,
                                  UsageForm::Help));
  }

  /// Gives the flags of `ctx`'s command that the command line left unset the value of the
  /// first of their environment variables that exists.
  std::optional<Error> apply_environment(Context& ctx) {
    for (const Flag& flag : ctx.command().flags) {
      if (flag.env_vars.empty() || ctx.has_value(flag)) {
        continue;
      }
      for (const std::string& var : flag.env_vars) {
        const std::string name(utf8::trim_space(var));
        std::optional<std::string> value = env_(name);
        if (!value) {
          continue;
        }
        if (flag.kind == FlagKind::Bool) {
          const std::optional<bool> truth = parse_truth(utf8::trim_space(*value));
          if (!truth) {
            return Error("invalid value " + quote(*value) + " for flag -" + flag.name + " from $" +
                         name + ": parse error");
          }
          ctx.set_bool(flag, *truth);
        } else {
          ctx.set_string(flag, std::move(*value));
        }
        break;
      }
    }
    return std::nullopt;
  }

  /// The required-flag error for `ctx`, or nullopt when every required flag is set.
  std::optional<Error> missing_required(const Context& ctx) const {
    std::vector<std::string> missing;
    auto check = [&](const Flag& flag, const Context& owner) {
      if (flag.required && !owner.has_value(flag)) {
        missing.push_back(flag.name);
      }
    };
    for (const Flag& flag : ctx.command().flags) {
      check(flag, ctx);
    }
    if (ctx.parent() != nullptr) {
      for (const Flag& flag : root_.command().flags) {
        if (is_global(flag)) {
          check(flag, root_);
        }
      }
    }
    if (missing.empty()) {
      return std::nullopt;
    }
    if (missing.size() == 1) {
      return Error("Required flag " + quote(missing.front()) + " not set");
    }
    std::string names;
    for (const std::string& m : missing) {
      names += (names.empty() ? "" : ", ") + m;
    }
    return Error("Required flags " + quote(names) + " not set");
  }

  Context& root_;
  Io& io_;
  const Environment& env_;
};

}  // namespace

Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

Outcome run(const Command& root, const std::vector<std::string>& argv, Io& io,
            const Environment& env) {
  Context root_ctx(root, nullptr, io);
  std::span<const std::string> args(argv);
  if (!args.empty()) {
    args = args.subspan(1);
  }
  Runner runner(root_ctx, io, env);
  return runner.run_command(root_ctx, args);
}

}  // namespace otk::cli
