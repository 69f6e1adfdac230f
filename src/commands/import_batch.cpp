#include "commands/import_batch.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "commands/import_batch_entries.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

namespace {

/// Written once when another process holds the vault's lock, before the wait.
constexpr std::string_view kBusyNote = "Хранилище занято другим процессом otk, ожидание…\n";

// Where a key provider would read a passphrase: never the batch, and no prompt. A vault that
// needs a passphrase that neither --passphrase-stdin nor OTK_PASSPHRASE gave fails here.
class NoPassphraseInput final : public Input {
 public:
  Result<std::size_t> read(char* /*buf*/, std::size_t /*len*/) override {
    return fail("хранилищу нужен пароль: передайте его первой строкой с --passphrase-stdin "
                "или в OTK_PASSPHRASE");
  }
};

// The rest of `in`, at most kMaxBatchBytes, held as a secret (it carries the secrets).
Result<SecretBytes> readBatchText(Input& in) {
  static constexpr std::size_t kFirstRead = std::size_t{64} << 10;
  SecretBytes text;
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > kMaxBatchBytes) {
        return fail("пакет больше 64 МиБ: разделите импорт на части");
      }
      text.resize(std::min(std::max(used * 2, kFirstRead), kMaxBatchBytes + 1));
    }
    auto n = in.read(text.data() + used, text.size() - used);
    if (!n) {
      return fail(wrap(n.error(), "не удалось прочитать пакет: %w"));
    }
    if (*n == 0) {
      break;
    }
    used += *n;
  }
  text.resize(used);
  return text;
}

// Whether `text` holds nothing but JSON's white space.
bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The --config value as otk resolves it: the flag, else OTK_CONFIG, else empty (the default).
std::string configValue(const BatchOptions& options) {
  if (options.Config) {
    return *options.Config;
  }
  const char* env = std::getenv("OTK_CONFIG");
  return env != nullptr ? env : "";
}

// The checked batch: each entry's name and its account or refusal, and the accepted ones as
// a payload to import.
struct CheckedBatch {
  std::vector<CheckedEntry> entries;
  Payload source;
};

CheckedBatch checkBatch(const std::vector<BatchEntry>& entries) {
  CheckedBatch batch;
  batch.source.ensure();
  for (const BatchEntry& entry : entries) {
    CheckedEntry checked = checkEntry(entry);
    if (checked.account) {
      if (batch.source.Accounts->contains(checked.name)) {
        checked.reason = "аккаунт " + quoteName(checked.name) + " уже указан в пакете выше";
        checked.account.reset();
      } else {
        batch.source.Accounts->emplace(checked.name, *checked.account);
      }
    }
    batch.entries.push_back(std::move(checked));
  }
  return batch;
}

// Imports the accepted entries into `target`, writes each entry's verdict line to `lines`
// and gives what the import did. The verdict of an accepted entry is read off `target`
// before the import, by the rule the import follows; the import's counts must agree.
Result<ImportStats> merge(Payload& target, const CheckedBatch& batch, bool force,
                                std::string& lines) {
  target.ensure();
  ImportStats expected;
  for (const CheckedEntry& entry : batch.entries) {
    if (!entry.account) {
      lines += "refuse\t" + entry.reason + "\n";
    } else if (!target.Accounts->contains(entry.name)) {
      lines += "add\n";
      ++expected.Added;
    } else if (force) {
      lines += "replace\n";
      ++expected.Updated;
    } else {
      lines += "skip\n";
      ++expected.Skipped;
    }
  }
  auto [stats, status] = target.Import(&batch.source, force);
  OTK_TRY(status);
  if (stats != expected) {
    return fail("внутренняя ошибка: импорт разошёлся с вердиктами пакета");
  }
  return stats;
}

}  // namespace

Result<BatchOptions> parseBatchOptions(std::span<const std::string> args) {
  BatchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--force") {
      options.Force = true;
    } else if (arg == "--dry-run") {
      options.DryRun = true;
    } else if (arg == "--passphrase-stdin") {
      options.PassphraseStdin = true;
    } else if ((arg == "-c" || arg == "--config") && i + 1 < args.size()) {
      options.Config = args[++i];
    } else if (arg.starts_with("--config=")) {
      options.Config = arg.substr(std::string_view("--config=").size());
    } else {
      // The argument itself is not shown: whatever stands there may be a secret.
      return fail(std::string(kImportBatchUsage));
    }
  }
  return options;
}

Result<std::string> importBatch(const BatchOptions& options, Input& in, Output& err) {
  NoPassphraseInput no_passphrase;
  ProviderOptions opts;
  opts.Stdin = &no_passphrase;
  opts.Stderr = &err;
  if (options.PassphraseStdin) {
    ProviderOptions line;
    line.Stdin = &in;
    OTK_TRY_ASSIGN(opts.Passphrase, readSecretValue(line, {}, false, true));
    opts.PassphraseSet = true;
  }
  // The key is derived while the importer still reads its sources, before the batch
  // arrives; under the lock it serves only if the vault's header still names what it was
  // derived for.
  const Result<VaultLocation> located = vaultLocation(configValue(options));
  std::optional<KeyAhead> ahead;
  if (located) {
    ahead = commands::deriveKeyAhead(*located, opts);
  }
  OTK_TRY_ASSIGN(SecretBytes text, readBatchText(in));
  if (isBlank(text.view())) {
    return std::string();  // no batch came: nothing to do, the vault untouched
  }
  OTK_TRY_ASSIGN(const std::vector<BatchEntry> entries, parseBatch(std::move(text)));
  CheckedBatch batch = checkBatch(entries);

  OTK_TRY_ASSIGN(const VaultLocation location, located);
  OTK_TRY_ASSIGN(const bool exists, commands::vaultExists(location));
  std::string lines;
  if (!exists) {
    // Nothing is made for a vault that is not there: no directory, no lock file.
    if (!options.DryRun) {
      return fail(wrap(ErrVaultNotInitialized(), "%w: " + location.Path));
    }
    Payload empty;
    OTK_TRY(merge(empty, batch, options.Force, lines));
    return lines;
  }
  OTK_TRY(withVaultLock(
      location, !options.DryRun,
      [&]() -> Status {
        OTK_TRY_ASSIGN(Vault vault, commands::openVault(location, kProviderAuto, opts,
                                                        ahead ? &*ahead : nullptr));
        OTK_TRY_ASSIGN(const ImportStats stats,
                       merge(vault.Payload, batch, options.Force, lines));
        if (options.DryRun || stats.Added + stats.Updated == 0) {
          return {};
        }
        return vault.Save();
      },
      [&] { static_cast<void>(err.write(kBusyNote)); }));
  return lines;
}

}  // namespace otk::commands
