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
"--"), which takes every word after it as a name. A code takes a column a module when that
fits the terminal (COLUMNS, else 80, when the output is not one), else half as many with
quadrant blocks; when even that is too wide, it says how wide the terminal must be instead.

On a terminal a name is shown with its control characters and bidi overrides escaped
(\\x1b, \\u202e); in a pipe or a file it stays as stored. The JSON always writes them as
\\u escapes, and the links percent-encode them.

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

A vault path that is not a regular file (a device, a FIFO, a directory), a file over
64 MiB, or JSON nested deeper than 10000 levels (otk's own bound) is refused in one line.

This is a second, independent reader of the vault format: it shares no code with otk.
Reading the vault lives in otk_vault.py beside this file, which otk-import shares.
Exit status: 0 on success, 1 on any error, 2 for a wrong command line.
"""

import json
import os
import re
import sys

# otk_vault.py stands beside the real file, also when this runs through a link in bin/;
# no __pycache__ is left in an installed share/otk.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from otk_vault import (RussianArgumentParser, VaultError, discard_stdout,  # noqa: E402
                       otpauth_link, quote, read_vault, redact_key_link,
                       vault_path, visible)


def as_json(found):
    """The accounts as JSON. Every C0/C1 control and bidi override in a text is written as
    its \\uXXXX escape (the same JSON string), so that none reaches a terminal raw."""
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
    # json escapes the C0 controls; the rest can only stand in strings, as the JSON's own
    # characters are ASCII.
    text = json.dumps(out, ensure_ascii=False, indent=2) + "\n"
    return _RAW_IN_JSON.sub(lambda m: f"\\u{ord(m.group()):04x}", text)


_RAW_IN_JSON = re.compile("[\x7f-\x9f\u202a-\u202e\u2066-\u2069]")


def qrcode_module():
    """The qrcode module (python3-qrcode), looked for only when --qr asks for it."""
    try:
        import qrcode
    except ImportError:
        raise VaultError("для --qr нужен модуль Python qrcode (пакет python3-qrcode)") from None
    return qrcode


def qr_modules(qrcode, link):
    """The link's QR code as rows of modules (True: dark), the quiet zone of 4 around it."""
    code = qrcode.QRCode(error_correction=qrcode.constants.ERROR_CORRECT_M, border=4)
    code.add_data(link.encode("utf-8"))
    code.make(fit=True)
    return code.get_matrix()


# Half blocks draw a column of 2 modules a character, (upper, lower); quadrant blocks 2 by 2,
# (upper left, upper right, lower left, lower right).
HALF_BLOCKS = {(False, False): " ", (True, False): "\u2580", (False, True): "\u2584",
               (True, True): "\u2588"}
QUADRANTS = {
    (False, False, False, False): " ", (True, False, False, False): "\u2598",
    (False, True, False, False): "\u259d", (False, False, True, False): "\u2596",
    (False, False, False, True): "\u2597", (True, True, False, False): "\u2580",
    (False, False, True, True): "\u2584", (True, False, True, False): "\u258c",
    (False, True, False, True): "\u2590", (True, False, False, True): "\u259a",
    (False, True, True, False): "\u259e", (True, True, True, False): "\u259b",
    (True, True, False, True): "\u259c", (True, False, True, True): "\u2599",
    (False, True, True, True): "\u259f", (True, True, True, True): "\u2588",
}


def qr_columns(modules):
    """The columns the code takes at the least: two modules a column."""
    return (len(modules[0]) + 1) // 2


def qr_text(modules, width, colour):
    """The code in text no wider than `width` columns: half blocks (a module a column, two
    rows a line) when they fit, else quadrant blocks (two modules a column); None when even
    they do not fit. Dark modules are drawn in the foreground colour; with `colour` that is
    black on white whatever the terminal's theme, as a phone expects a printed code."""
    rows = [list(row) for row in modules]
    if len(rows) % 2:
        rows.append([False] * len(rows[0]))
    if len(rows[0]) <= width:
        lines = ["".join(HALF_BLOCKS[pair] for pair in zip(upper, lower))
                 for upper, lower in zip(rows[0::2], rows[1::2])]
    elif qr_columns(rows) <= width:
        if len(rows[0]) % 2:
            rows = [row + [False] for row in rows]
        lines = ["".join(QUADRANTS[(upper[i], upper[i + 1], lower[i], lower[i + 1])]
                         for i in range(0, len(upper), 2))
                 for upper, lower in zip(rows[0::2], rows[1::2])]
    else:
        return None
    start, end = ("\x1b[30;47m", "\x1b[0m") if colour else ("", "")
    return "".join(start + line + end + "\n" for line in lines)


def output_width(terminal):
    """The columns the codes may take: the terminal's width when the output is one, else
    COLUMNS when it is a number, else 80."""
    if terminal:
        try:
            columns = os.get_terminal_size(1).columns
        except OSError:
            columns = 0
        if columns > 0:
            return columns
    columns = os.environ.get("COLUMNS", "")
    return int(columns) if columns.isdigit() and int(columns) > 0 else 80


def as_qr(qrcode, accounts, terminal):
    """Each account's name, then its link's QR code; on a terminal the name with its
    controls and bidi overrides shown escaped, else as it is stored."""
    width = output_width(terminal)
    codes = [(account["name"], qr_modules(qrcode, otpauth_link(account)))
             for account in accounts]
    for name, modules in codes:
        if qr_columns(modules) > width:
            raise VaultError(f"терминал слишком узкий для QR-кода аккаунта "
                             f"{quote(redact_key_link(name))}: нужно не меньше "
                             f"{qr_columns(modules)} столбцов, а в нём {width}")
    label = visible if terminal else str
    return "\n".join(label(name) + "\n" + qr_text(modules, width, terminal)
                     for name, modules in codes)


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
    like any other, and after it nothing more goes to standard output."""
    try:
        sys.stdout.buffer.write(text.encode("utf-8"))
        sys.stdout.buffer.flush()
    except OSError as err:
        discard_stdout()
        raise VaultError(f"не удалось записать результат: {err.strerror}") from None


def say_error(message):
    try:
        print(f"Ошибка: {message}", file=sys.stderr, flush=True)
    except OSError:
        pass  # standard error is gone too: the status says it


def main(argv):
    parser = RussianArgumentParser(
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
            text = as_qr(qrcode, chosen(found, args.qr), sys.stdout.isatty())
        else:
            text = "".join(otpauth_link(a) + "\n" for a in found)
        write_out(text)
    except VaultError as err:
        say_error(err)
        return 1
    except KeyboardInterrupt:  # Ctrl-C at the passphrase prompt; the terminal is restored
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
