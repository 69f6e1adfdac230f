#include "commands/code.hpp"

#include "base/utf8.hpp"
#include "cli/help.hpp"
#include "commands/actions.hpp"
#include "commands/flag_names.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

namespace {

// Whether `arg` is usable as a raw secret; the key it decodes to is not kept.
bool decodes(std::string_view arg) { return decodeSecret(arg).has_value(); }

}  // namespace

Status rootAction(cli::Context& ctx) {
  const auto& args = ctx.args();
  if (args.empty()) {
    return cli::show_help(ctx);
  }
  if (args.size() > 1) {
    return fail("ожидается один аргумент: имя аккаунта или Base32-секрет");
  }
  return codeForArg(ctx, accountName(args.front()), true);
}

Status codeAction(cli::Context& ctx) {
  const auto& args = ctx.args();
  if (args.size() != 1) {
    return fail("использование: otk code <аккаунт|секрет>");
  }
  return codeForArg(ctx, accountName(args.front()), false);
}

Status codeForArg(cli::Context& ctx, std::string_view arg, bool allowRaw) {
  if (utf8::trim_space(arg).empty()) {
    return fail("пустой аргумент");
  }
  if (ctx.boolean(flag::kRaw)) {
    return printCode(ctx, arg);
  }
  const auto looked_up = findAccount(ctx, arg);
  if (looked_up && *looked_up) {
    // Stored in normal form: decoded as it is, never read as a key link.
    OTK_TRY_ASSIGN(const std::string code, generateStoredTOTP((*looked_up)->Secret.view()));
    return ctx.io().out.write(code + "\n");
  }
  // A key link is usable when it is accepted and its secret decodes; otherwise, since the
  // user plainly meant a link, the root command reports what is wrong with it rather than
  // an account that was never meant.
  const auto given = secretFromText(arg);
  const bool usable_raw = allowRaw && given && decodes(given->Secret.view());
  const bool bad_link = allowRaw && !given;
  const std::string shown = quoteName(arg);
  if (looked_up) {
    if (usable_raw) {
      return printCode(ctx, arg);
    }
    if (bad_link) {
      return std::unexpected(given.error());
    }
    return fail("аккаунт " + shown +
                " не найден; список аккаунтов: otk list (для сырого секрета используйте --raw)");
  }
  if (is(looked_up.error(), ErrVaultNotInitialized().code())) {
    if (usable_raw) {
      return printCode(ctx, arg);
    }
    if (bad_link) {
      return std::unexpected(given.error());
    }
    return fail("аккаунт " + shown +
                " не найден, хранилище не инициализировано (otk init); для сырого секрета "
                "используйте --raw");
  }
  if (!usable_raw) {
    return fail(looked_up.error());
  }
  OTK_TRY(ctx.io().err.write("Предупреждение: не удалось открыть хранилище: " +
                             looked_up.error().message() +
                             "; использую аргумент как сырой секрет\n"));
  return printCode(ctx, arg);
}

Status printCode(cli::Context& ctx, std::string_view secret) {
  OTK_TRY_ASSIGN(const SecretText given, secretFromText(secret));
  OTK_TRY_ASSIGN(const std::string code, generateTOTP(given.Secret.view()));
  return ctx.io().out.write(code + "\n");
}

}  // namespace otk::commands
