#include "commands/code.hpp"

#include "base/utf8.hpp"
#include "cli/help.hpp"
#include "commands/actions.hpp"
#include "core/totp.hpp"

namespace otk::commands {

Status rootAction(cli::Context& ctx) {
  const auto& args = ctx.args();
  if (args.empty()) {
    return cli::show_help(ctx);
  }
  if (args.size() > 1) {
    return fail("ожидается один аргумент: имя аккаунта или Base32-секрет");
  }
  return codeForArg(ctx, args.front(), true);
}

Status codeAction(cli::Context& ctx) {
  const auto& args = ctx.args();
  if (args.size() != 1) {
    return fail("использование: otk code <аккаунт|секрет>");
  }
  return codeForArg(ctx, args.front(), false);
}

Status codeForArg(cli::Context& ctx, std::string_view arg, bool allowRaw) {
  if (utf8::trim_space(arg).empty()) {
    return fail("пустой аргумент");
  }
  if (ctx.boolean("raw")) {
    return printCode(ctx, arg);
  }
  // Account lookup needs the vault, which this build cannot open yet.
  static_cast<void>(allowRaw);
  return fail("поиск аккаунта в хранилище ещё не реализован; для сырого секрета используйте --raw");
}

Status printCode(cli::Context& ctx, std::string_view secret) {
  OTK_TRY_ASSIGN(const std::string code, core::generateTOTP(secret));
  return ctx.io().out.write(code + "\n");
}

}  // namespace otk::commands
