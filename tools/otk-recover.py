#!/usr/bin/env python3
"""otk-recover: reads an otk vault without otk and prints its accounts.

    otk-recover.py [--json] [VAULT]

VAULT is the vault file; without it, OTK_CONFIG, and without that the default path
($XDG_CONFIG_HOME/otk/accounts.json, or ~/.config/otk/accounts.json), as otk itself finds
it. Every account is printed as one otpauth:// link per line, which any TOTP app can
import, or with --json as a JSON array of its name, secret, description and timestamps.

How the key is found follows the vault's header:
  plaintext   no key;
  passphrase  Argon2id over the passphrase from OTK_PASSPHRASE, else typed hidden on the
              terminal, else one line of standard input;
  keyring     the key that `secret-tool lookup service otk username vault:<vault_id>`
              prints (the desktop keyring, Secret Service).

Needs only Python 3, AES-256-GCM from the `cryptography` package (Debian:
python3-cryptography), and for passphrase vaults Argon2id from the `argon2` module
(python3-argon2) or, without it, the argon2 command-line tool (argon2). OTK_RECOVER_ARGON2
set to "module" or "cli" picks one of the two. For keyring vaults, secret-tool
(libsecret-tools).

This is a second, independent reader of the vault format: it shares no code with otk.
Reading the vault lives in otk_vault.py beside this file, which otk-import shares.
Exit status: 0 on success, 1 on any error, 2 for a wrong command line.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from otk_vault import VaultError, otpauth_link, read_vault, vault_path  # noqa: E402


def as_json(found):
    out = []
    for account in found:
        item = {"name": account["name"], "secret": account["secret"],
                "description": account["description"]}
        if account["favorite"]:
            item["favorite"] = True
        for stamp in ("created_at", "updated_at"):
            if account[stamp]:
                item[stamp] = account[stamp]
        out.append(item)
    return json.dumps(out, ensure_ascii=False, indent=2) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(
        prog="otk-recover.py",
        description="Читает хранилище otk без otk и печатает его аккаунты ссылками "
                    "otpauth:// (по одной в строке) или JSON.")
    parser.add_argument("vault", nargs="?", metavar="VAULT",
                        help="файл хранилища (по умолчанию: OTK_CONFIG, затем путь otk "
                             "по умолчанию)")
    parser.add_argument("--json", action="store_true",
                        help="печатать JSON: имя, секрет, описание, время создания и изменения")
    args = parser.parse_args(argv)
    try:
        found = read_vault(vault_path(args.vault))
    except VaultError as err:
        print(f"Ошибка: {err}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:  # Ctrl-C at the passphrase prompt; the terminal is restored
        return 130
    text = as_json(found) if args.json else "".join(otpauth_link(a) + "\n" for a in found)
    sys.stdout.buffer.write(text.encode("utf-8"))
    sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
