#!/usr/bin/env python3
"""otk-recover: reads an otk vault without otk and prints its accounts.

    otk-recover [--json] [VAULT]
    otk-recover [VAULT] --qr [NAME...]

VAULT is the vault file; without it, OTK_CONFIG, and without that the default path
($XDG_CONFIG_HOME/otk/accounts.json, or ~/.config/otk/accounts.json), as otk itself finds
it. Every account is printed as one otpauth:// link per line, which any TOTP app can
import, or with --json as a JSON array of its name, secret, description and timestamps.
With --qr each account named (all without a name) is shown as its link in a QR code of
text for a phone to scan, the account's name above it; a VAULT goes before --qr (or after
"--"), which takes every word after it as a name.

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
(libsecret-tools). For --qr, the qrcode module (python3-qrcode).

This is a second, independent reader of the vault format: it shares no code with otk.
Reading the vault lives in otk_vault.py beside this file, which otk-import shares.
Exit status: 0 on success, 1 on any error, 2 for a wrong command line.
"""

import argparse
import json
import os
import sys

# otk_vault.py stands beside the real file, also when this runs through a link in bin/;
# no __pycache__ is left in an installed share/otk.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from otk_vault import (VaultError, otpauth_link, quote, read_vault,  # noqa: E402
                       redact_key_link, vault_path)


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


def qrcode_module():
    """The qrcode module (python3-qrcode), looked for only when --qr asks for it."""
    try:
        import qrcode
    except ImportError:
        raise VaultError("для --qr нужен модуль Python qrcode (пакет python3-qrcode)") from None
    return qrcode


def qr_text(qrcode, link, colour):
    """The link as a QR code in text: two rows of modules a line in half blocks, the quiet
    zone around it. Dark modules are drawn in the foreground colour; with `colour` that is
    black on white whatever the terminal's theme, as a phone expects a printed code."""
    code = qrcode.QRCode(error_correction=qrcode.constants.ERROR_CORRECT_M, border=4)
    code.add_data(link.encode("utf-8"))
    code.make(fit=True)
    matrix = code.get_matrix()
    if len(matrix) % 2:
        matrix.append([False] * len(matrix[0]))
    blocks = {(False, False): " ", (True, False): "\u2580", (False, True): "\u2584",
              (True, True): "\u2588"}
    start, end = ("\x1b[30;47m", "\x1b[0m") if colour else ("", "")
    return "".join(start + "".join(blocks[pair] for pair in zip(upper, lower)) + end + "\n"
                   for upper, lower in zip(matrix[0::2], matrix[1::2]))


def chosen(found, names):
    """The accounts named, in the order given; all of them without names."""
    if not names:
        return found
    by_name = {account["name"]: account for account in found}
    for name in names:
        if name not in by_name:  # a key link typed as a name keeps its secret out
            raise VaultError(f"аккаунт {quote(redact_key_link(name))} не найден")
    return [by_name[name] for name in names]


def write_out(text):
    """`text` on standard output; a failed write (a full device, a closed pipe) is an error
    like any other."""
    try:
        sys.stdout.buffer.write(text.encode("utf-8"))
        sys.stdout.buffer.flush()
    except OSError as err:
        raise VaultError(f"не удалось записать результат: {err.strerror}") from None


def main(argv):
    parser = argparse.ArgumentParser(
        prog=os.path.basename(sys.argv[0]),
        description="Читает хранилище otk без otk и печатает его аккаунты ссылками "
                    "otpauth:// (по одной в строке), JSON или QR-кодами.")
    parser.add_argument("vault", nargs="?", metavar="VAULT",
                        help="файл хранилища (по умолчанию: OTK_CONFIG, затем путь otk "
                             "по умолчанию); стоит перед --qr")
    form = parser.add_mutually_exclusive_group()
    form.add_argument("--json", action="store_true",
                      help="печатать JSON: имя, секрет, описание, время создания и изменения")
    form.add_argument("--qr", nargs="*", metavar="NAME",
                      help="показать ссылки названных аккаунтов (без имён: всех) QR-кодами, "
                           "каждый под именем аккаунта, чтобы перенести их в телефон")
    args = parser.parse_args(argv)
    try:
        qrcode = qrcode_module() if args.qr is not None else None  # before a passphrase
        found = read_vault(vault_path(args.vault))
        if args.json:
            text = as_json(found)
        elif args.qr is not None:
            colour = sys.stdout.isatty()
            text = "\n".join(a["name"] + "\n" + qr_text(qrcode, otpauth_link(a), colour)
                             for a in chosen(found, args.qr))
        else:
            text = "".join(otpauth_link(a) + "\n" for a in found)
        write_out(text)
    except VaultError as err:
        print(f"Ошибка: {err}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:  # Ctrl-C at the passphrase prompt; the terminal is restored
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
