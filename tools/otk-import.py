#!/usr/bin/env python3
"""otk-import: brings accounts from other authenticators into an otk vault.

    otk-import [-c PATH | --config PATH] [--force] [--dry-run] SOURCE...

Each SOURCE is a file, "-" for standard input, or a link given as the argument itself
(otpauth://... or otpauth-migration://...). What a source holds is told by its content,
never by its file name:
  - lines of otpauth:// key links (blank lines and lines starting with "#" are ignored);
  - Google Authenticator's transfer links, otpauth-migration://offline?data=..., as an
    argument, in a text file, or as QR codes in an image (read with zbarimg, Debian package
    zbar-tools). A large export comes in several parts, for instance several images: give
    them all in one call, in any order; a part that is missing is an error that names it;
  - an Aegis export (JSON), plain or encrypted with a password;
  - a 2FAS backup (JSON) without a password; an encrypted one is not supported;
  - an andOTP export (JSON), plain;
  - a Bitwarden JSON export (the TOTP field of each login), unencrypted;
  - another otk vault of any key provider (a backup, or the copy a sync tool left beside a
    synced vault). Its accounts keep their names and descriptions; their timestamps cannot
    be carried by `otk add`, so the imported accounts are new ones.

Accounts go in only through the otk command (`otk add NAME --secret-stdin`, found on PATH),
so otk's locking, name rules and sealing apply; a secret is handed over on otk's standard
input, never on a command line. Every entry of every source is read and checked before
anything is written. Only TOTP with SHA1, 6 digits and a 30-second period gives codes that
otk computes; every other entry (HOTP, Steam, another algorithm, digit count or period, a
secret that is not Base32 or holds no key byte) is listed with its reason and left out.

Names: "Issuer:account" when both are known (not doubled when the account name already
starts with "Issuer:"), else whichever is known; white space inside becomes "_". Any other
change otk's name rules need (control characters, a leading "-", more than 128 characters,
characters that are not text) is shown on the entry's line; an entry whose name cannot be
made valid, whose name is a key link with a secret parameter (otk takes no such name; any
other name beginning with "otpauth:" is left to otk), or whose name another entry of the
same import already took, is refused (an exact repeat of an entry is skipped). The
description is the Aegis note when there is one, else the label the app showed (for a key
link its label, as `otk add NAME LINK` does).

An account whose name is in the vault already is skipped; --force replaces it (otk's
`add --force`, the description replaced too). --dry-run prints what would happen and
changes nothing. -c/--config and OTK_CONFIG choose the vault as otk does. A vault that does
not exist yet is made first with `otk init`, so that otk chooses its key provider as
`otk add` would and asks on the terminal what it needs (a new passphrase vault's passphrase
is then asked once more, for the import, unless OTK_PASSPHRASE holds it).

Passwords:
  - the vault's own passphrase (a passphrase vault): OTK_PASSPHRASE when set, else asked
    once, hidden, on the terminal, else one line of standard input; it is checked before
    the first account is written;
  - the password of an encrypted Aegis export or of a passphrase otk vault being imported:
    OTK_IMPORT_PASSWORD when set, else one line of standard input when that is not a
    terminal and no source reads it, else asked once, hidden, on the terminal (/dev/tty).
    On one piped input the source's password line comes before the vault's.

Output (Russian, like otk): one line per entry, added, replaced, skipped or refused and why
(never a secret), then the counts. Exit status: 0 when every entry was imported or
skipped, 1 when any was refused or failed or a source could not be read, 2 for a wrong
command line. An import that stops half-way says which accounts went in.
"""

import argparse
import base64
import binascii
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

# otk_vault.py stands beside the real file, also when this runs through a link in bin/; no
# __pycache__ is left in an installed share/otk.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import otk_vault  # noqa: E402  (beside this script, wherever it is installed)

MAX_NAME = 128  # code points, as otk counts them
BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"
# The white space of otk's name rules (Unicode White_Space).
WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000"
WHITE_RUN = re.compile(f"[{WHITE_SPACE}]+")
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")
SURROGATE = re.compile("[\ud800-\udfff]")
IMAGE_MAGIC = (b"\x89PNG", b"\xff\xd8\xff", b"GIF8", b"BM", b"II*\x00", b"MM\x00*", b"P1",
               b"P2", b"P3", b"P4", b"P5", b"P6")
KNOWN_FORMATS = ("ожидались ссылки otpauth:// или otpauth-migration://, QR-коды в "
                 "изображении, экспорт Aegis, 2FAS, andOTP, Bitwarden или хранилище otk")


class SourceError(Exception):
    """A source that cannot be read at all; one line for standard error, never a secret."""


class OutputError(Exception):
    """Standard output cannot be written."""


# --- one entry -----------------------------------------------------------------------------


class Entry:
    """One account found in a source, before and after its checks."""

    def __init__(self, origin, issuer="", account="", label=None, name=None):
        self.origin = origin        # where it was found, for messages
        self.issuer = issuer
        self.account = account
        self.label = label          # the label the app showed, when the source has one
        self.exact_name = name      # an otk vault's name, taken as it is
        self.secret = None          # normalised Base32, once checked
        self.note = ""              # an Aegis note
        self.reason = None          # why it is refused
        self.name = ""              # the name it gets in the vault
        self.changes = []           # changes made to the name or description, shown
        self.description = ""
        self.action = None          # "add", "replace", "skip", "refuse"
        self.skip_reason = ""

    def refuse(self, reason):
        if self.reason is None:
            self.reason = reason


def check_params(entry, kind, algorithm, digits, period):
    """Refuses `entry` unless its parameters are TOTP, SHA1, 6 digits, 30 seconds. `kind`
    and `algorithm` are compared in any case; `digits` and `period` are numbers."""
    kind = str(kind).strip().lower()
    if kind != "totp":
        shown = {"hotp": "HOTP (по счётчику)", "steam": "Steam", "yandex": "Yandex"}
        entry.refuse(f"тип {shown.get(kind, repr(kind))} не поддерживается, только TOTP")
        return
    if str(algorithm).strip().upper() != "SHA1":
        entry.refuse(f"алгоритм {algorithm} не поддерживается, только SHA1")
    elif digits != 6:
        entry.refuse(f"длина кода {digits} не поддерживается, только 6 цифр")
    elif period != 30:
        entry.refuse(f"период {period} с не поддерживается, только 30 секунд")


def check_secret(entry, text):
    """Keeps the secret in otk's form when it is Base32 with at least one key byte."""
    if not isinstance(text, str) or not text.strip():
        entry.refuse("нет секрета")
        return
    secret = WHITE_RUN.sub("", text).upper().rstrip("=")
    bad = next((i for i, c in enumerate(secret) if c not in BASE32), None)
    if bad is not None:
        entry.refuse(f"секрет не в Base32 (недопустимый символ в позиции {bad + 1})")
    elif len(secret) * 5 // 8 == 0:
        entry.refuse("секрет не содержит ни одного байта ключа")
    else:
        entry.secret = secret


def secret_from_bytes(entry, key):
    if not key:
        entry.refuse("нет секрета")
    else:
        entry.secret = base64.b32encode(key).decode("ascii").rstrip("=")


# --- names and descriptions ------------------------------------------------------------------


def joined_name(issuer, account):
    """"Issuer:account", "Issuer" or "account"; an account that starts with "Issuer:" is
    not given the issuer twice."""
    issuer, account = issuer.strip(), account.strip()
    if ":" in account:  # a label "Issuer: account" loses the blanks after the colon
        head, tail = account.split(":", 1)
        account = head.strip() + ":" + tail.strip()
    if issuer and account:
        if account.startswith(issuer + ":"):
            return account
        return issuer + ":" + account
    return issuer or account


def text_fixed(text, changes, what):
    """`text` with its lone surrogates (not text, so no command line can carry them)
    replaced by U+FFFD; the change is named in `changes`."""
    fixed = SURROGATE.sub("\ufffd", text)
    if fixed != text:
        changes.append(f"{what}: недопустимые символы заменены на «\ufffd»")
    return fixed


def settle_name(entry):
    """The name the entry gets, made valid by otk's rules with every change but the "_"
    for white space of a derived name shown; refuses the entry when none is left."""
    derived = entry.exact_name is None
    raw = joined_name(entry.issuer, entry.account) if derived else entry.exact_name
    name = text_fixed(raw, entry.changes, "имя")
    spaced = WHITE_RUN.sub("_", name)
    if spaced != name and not derived:
        entry.changes.append("имя: пробелы заменены на «_»")
    name = spaced
    clean = CONTROL.sub("", name)
    if clean != name:
        entry.changes.append("имя: убраны управляющие символы")
        name = clean
    if name.startswith("-"):
        name = name.lstrip("-")
        entry.changes.append("имя: убраны начальные «-»")
    if len(name) > MAX_NAME:
        name = name[:MAX_NAME]
        entry.changes.append(f"имя: обрезано до {MAX_NAME} символов")
    entry.name = name
    if not name:
        entry.refuse("нет имени аккаунта" if not raw.strip() else
                     "имя аккаунта не удаётся сделать допустимым")
    elif otk_vault.key_link_has_secret(name):
        # otk takes no such name: every listing would show the secret. Any other name that
        # begins with "otpauth:" is otk's to judge.
        entry.refuse("имя — ссылка otpauth с параметром secret, otk не примет такое имя")
    label = entry.label if entry.label is not None else raw
    description = entry.note if entry.note.strip() else label
    description = text_fixed(description, entry.changes, "описание")
    if "\0" in description:
        description = description.replace("\0", "")
        entry.changes.append("описание: убраны нулевые символы")
    entry.description = description


# --- key links -----------------------------------------------------------------------------


def percent_decoded(text):
    """"%HH" decoded to bytes, as otk reads links; None for a "%" without two hex digits."""
    out = bytearray()
    raw = text.encode("utf-8")
    i = 0
    while i < len(raw):
        if raw[i] != 0x25:
            out.append(raw[i])
            i += 1
            continue
        digits = raw[i + 1:i + 3]
        if len(digits) != 2 or not all(chr(b) in "0123456789abcdefABCDEF" for b in digits):
            return None
        out.append(int(digits, 16))
        i += 3
    return bytes(out)


def entry_from_link(link, origin):
    """An entry from an otpauth:// link, read by otk's rules: type totp, the parameters
    secret, issuer, algorithm, digits and period, each at most once, names in any case."""
    entry = Entry(origin)
    # Bytes that are not UTF-8 (in an argument) and lone surrogates (in JSON) are not text.
    link = text_fixed(link, entry.changes, "ссылка")
    rest = link.strip()[len("otpauth:"):]
    if not rest.startswith("//"):
        entry.refuse("неверный вид ссылки otpauth (ожидается otpauth://totp/МЕТКА?secret=...)")
        return entry
    rest = rest[2:].split("#", 1)[0]
    before, _, query = rest.partition("?")
    kind, _, raw_label = before.partition("/")
    label = percent_decoded(raw_label)
    if label is None:
        entry.refuse("ссылка otpauth: неверная %-последовательность в метке")
        return entry
    entry.label = label.decode("utf-8", "replace")
    entry.account = entry.label
    params = {}
    for item in query.split("&"):
        if not item:
            continue
        key, _, value = item.partition("=")
        key_text, value_bytes = percent_decoded(key), percent_decoded(value)
        if key_text is None or value_bytes is None:
            entry.refuse("ссылка otpauth: неверная %-последовательность в параметрах")
            return entry
        key_text = key_text.decode("utf-8", "replace").lower()
        if key_text not in ("secret", "issuer", "algorithm", "digits", "period"):
            continue
        if key_text in params:
            entry.refuse(f"ссылка otpauth: параметр {key_text} указан больше одного раза")
            return entry
        params[key_text] = value_bytes.decode("utf-8", "replace")
    entry.issuer = params.get("issuer", "")
    if not query:
        entry.refuse("ссылка otpauth: нет параметров после «?»")
        return entry
    digits, period = params.get("digits", "6"), params.get("period", "30")
    check_params(entry, kind, params.get("algorithm", "SHA1"),
                 6 if digits == "6" else digits, 30 if period == "30" else period)
    check_secret(entry, params.get("secret", ""))
    return entry


# --- Google Authenticator's transfer links -------------------------------------------------


def protobuf_fields(data, what):
    """(field number, wire type, value) of one protobuf message: an int for varints and
    fixed-size fields, bytes for length-delimited ones."""
    pos = 0

    def varint():
        nonlocal pos
        value, shift = 0, 0
        while True:
            if pos >= len(data) or shift > 63:
                raise SourceError(f"{what}: обрыв данных")
            byte = data[pos]
            pos += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    while pos < len(data):
        key = varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            value = varint()
        elif wire in (1, 5):
            size = 8 if wire == 1 else 4
            if pos + size > len(data):
                raise SourceError(f"{what}: обрыв данных")
            value = int.from_bytes(data[pos:pos + size], "little")
            pos += size
        elif wire == 2:
            size = varint()
            if pos + size > len(data):
                raise SourceError(f"{what}: обрыв данных")
            value = data[pos:pos + size]
            pos += size
        else:
            raise SourceError(f"{what}: неизвестный тип поля {wire}")
        if number == 0:
            raise SourceError(f"{what}: поле с номером 0")
        yield number, wire, value


MIGRATION_ALGORITHMS = {0: "SHA1", 1: "SHA1", 2: "SHA256", 3: "SHA512", 4: "MD5"}
MIGRATION_DIGITS = {0: 6, 1: 6, 2: 8}
MIGRATION_TYPES = {1: "hotp", 2: "totp"}


def read_migration(link, origin):
    """One part of a transfer export: (batch id, part count, part index, entries)."""
    what = f"{origin}: ссылка otpauth-migration повреждена"
    query = link.strip().partition("?")[2].split("#", 1)[0]
    data = None
    for item in query.split("&"):
        key, _, value = item.partition("=")
        if key == "data":
            data = urllib.parse.unquote(value).replace(" ", "+")
    if not data:
        raise SourceError(f"{what}: нет параметра data")
    try:
        data = data.translate(str.maketrans("-_", "+/")).rstrip("=")
        payload = base64.b64decode(data + "=" * (-len(data) % 4), validate=True)
    except (binascii.Error, ValueError):
        raise SourceError(f"{what}: data не в Base64") from None
    batch = {2: 0, 3: 1, 4: 0, 5: 0}
    entries = []
    for number, wire, value in protobuf_fields(payload, what):
        if number == 1 and wire == 2:
            entries.append(migration_entry(value, f"{origin}, запись {len(entries) + 1}", what))
        elif number in batch and wire == 0:
            batch[number] = value
        elif number in batch or number == 1:
            raise SourceError(f"{what}: поле {number} неверного типа")
    count, index = batch[3] or 1, batch[4]
    if index >= count:
        raise SourceError(f"{what}: часть {index + 1} из {count}")
    return batch[5], count, index, entries


def migration_entry(data, origin, what):
    fields = {1: b"", 2: b"", 3: b"", 4: 0, 5: 0, 6: 0}
    for number, wire, value in protobuf_fields(data, what):
        if number in fields:
            if (wire == 2) != isinstance(fields[number], bytes):
                raise SourceError(f"{what}: поле записи {number} неверного типа")
            fields[number] = value
    entry = Entry(origin, issuer=fields[3].decode("utf-8", "replace"),
                  account=fields[2].decode("utf-8", "replace"))
    entry.label = entry.account
    kind = MIGRATION_TYPES.get(fields[6])
    if kind is None:
        entry.refuse("тип не указан" if fields[6] == 0 else f"неизвестный тип {fields[6]}")
    else:
        check_params(entry, kind, MIGRATION_ALGORITHMS.get(fields[4], f"№{fields[4]}"),
                     MIGRATION_DIGITS.get(fields[5], f"№{fields[5]}"), 30)
    secret_from_bytes(entry, fields[1])
    return entry


class BatchMark:
    """Where the first part of a multi-part transfer export stands among the entries."""

    def __init__(self, batch_id):
        self.batch_id = batch_id


def gather_migrations(entries, parts):
    """`entries` with each multi-part transfer export put whole, its parts in order, where
    its first part stood; a part missing is an error naming it."""
    batches = {}
    for origin, batch_id, count, index, found in parts:
        batch = batches.setdefault(batch_id, {"count": count, "parts": {}})
        if batch["count"] != count:
            raise SourceError(f"{origin}: части одного экспорта Google Authenticator говорят о "
                              f"разном числе частей ({batch['count']} и {count})")
        batch["parts"].setdefault(index, found)  # the same part given twice counts once
    for batch in batches.values():
        missing = [i + 1 for i in range(batch["count"]) if i not in batch["parts"]]
        if missing:
            shown = ", ".join(map(str, missing))
            raise SourceError(f"экспорт Google Authenticator неполон: нет "
                              f"{'части' if len(missing) == 1 else 'частей'} {shown} из "
                              f"{batch['count']}")
    out, placed = [], set()
    for entry in entries:
        if not isinstance(entry, BatchMark):
            out.append(entry)
        elif entry.batch_id not in placed:
            placed.add(entry.batch_id)
            batch = batches[entry.batch_id]
            for index in range(batch["count"]):
                out.extend(batch["parts"][index])
    return out


# --- text sources: links, one per line -----------------------------------------------------


def read_lines(text, origin, parts):
    entries = []
    found_link = False
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip().lstrip("\ufeff")
        if not line or line.startswith("#"):
            continue
        where = f"{origin}, строка {number}" if origin else "аргумент"
        lower = line[:20].lower()
        if lower.startswith("otpauth-migration:"):
            batch_id, count, index, found = read_migration(line, where)
            if count == 1:
                entries.extend(found)
            else:
                parts.append((where, batch_id, count, index, found))
                entries.append(BatchMark(batch_id))
            found_link = True
        elif lower.startswith("otpauth:"):
            entries.append(entry_from_link(line, where))
            found_link = True
        else:
            entry = Entry(where)
            entry.refuse("не ссылка otpauth:// и не otpauth-migration://")
            entries.append(entry)
    if not found_link:
        raise SourceError(f"{origin}: неизвестный формат ({KNOWN_FORMATS})")
    return entries


# --- JSON sources --------------------------------------------------------------------------


def member(obj, name, kind, default=None):
    """`obj[name]` when it has the JSON type `kind` (a Python type or tuple); `default`
    when missing or null; raises KeyError naming the member otherwise."""
    value = obj.get(name) if isinstance(obj, dict) else None
    if value is None:
        return default
    if isinstance(value, bool) and bool not in (kind if isinstance(kind, tuple) else (kind,)):
        raise KeyError(name)
    if not isinstance(value, kind):
        raise KeyError(name)
    return value


def number(value, name):
    """A JSON number or a text of digits, as some apps write them."""
    if isinstance(value, str) and value.strip().isdigit():
        return int(value)
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    raise KeyError(name)


def listed(obj, name, what):
    """The list `obj[name]` of a JSON source; without it the source is not what it seemed."""
    value = obj.get(name) if isinstance(obj, dict) else None
    if not isinstance(value, list):
        raise SourceError(f"{what} без списка {name}")
    return value


def json_entries(items, origin, read_one):
    """One entry per item of a JSON list, from `read_one(item, where)`; an item with a
    member of the wrong type is refused; None (an item with no second factor) is left out."""
    out = []
    for i, item in enumerate(items, 1):
        where = f"{origin}, запись {i}"
        try:
            if not isinstance(item, dict):
                raise KeyError(None)
            entry = read_one(item, where)
        except KeyError as err:
            entry = Entry(where)
            entry.refuse("повреждённая запись: " + (f"поле {err.args[0]} неверного вида"
                                                    if err.args[0] else "это не JSON-объект"))
        if entry is not None:
            out.append(entry)
    return out


def check_json_entry(entry, kind, params, algorithm_member, secret):
    """The usual checks of an entry whose digits and period are the members of `params`
    so named, with the defaults 6 and 30 when missing."""
    check_params(entry, kind, member(params, algorithm_member, str, "SHA1"),
                 number(member(params, "digits", (int, str), 6), "digits"),
                 number(member(params, "period", (int, str), 30), "period"))
    check_secret(entry, secret)
    return entry


def aegis_entries(top, origin, password):
    db = top.get("db")
    if isinstance(db, str):
        db = aegis_decrypt(top.get("header"), db, origin, password)
    entries = listed(db, "entries", f"{origin}: экспорт Aegis")

    def read_one(item, where):
        info = member(item, "info", dict, {})
        entry = Entry(where, issuer=member(item, "issuer", str, ""),
                      account=member(item, "name", str, ""))
        entry.note = member(item, "note", str, "")
        return check_json_entry(entry, member(item, "type", str, ""), info, "algo",
                                member(info, "secret", str, ""))
    return json_entries(entries, origin, read_one)


def aegis_decrypt(header, db, origin, password):
    """The `db` of an encrypted Aegis export: the master key unwrapped from a password slot
    (scrypt, AES-256-GCM), then the database (AES-256-GCM)."""
    try:
        from cryptography.exceptions import InvalidTag
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        from cryptography.hazmat.primitives.kdf.scrypt import Scrypt
    except ImportError:
        raise SourceError("для зашифрованного экспорта Aegis нужен модуль Python cryptography "
                          "(пакет python3-cryptography)") from None
    damaged = f"{origin}: повреждённый зашифрованный экспорт Aegis"
    try:
        slots = [s for s in header["slots"] if s.get("type") == 1]
        params = header["params"]
        wrapped = [(bytes.fromhex(s["key"]), bytes.fromhex(s["key_params"]["nonce"]),
                    bytes.fromhex(s["key_params"]["tag"]), bytes.fromhex(s["salt"]),
                    int(s["n"]), int(s["r"]), int(s["p"])) for s in slots]
        nonce, tag = bytes.fromhex(params["nonce"]), bytes.fromhex(params["tag"])
        sealed = base64.b64decode(db, validate=True)
    except (KeyError, TypeError, ValueError, AttributeError, binascii.Error):
        raise SourceError(damaged) from None
    if not wrapped:
        raise SourceError(f"{origin}: экспорт Aegis открывается только на телефоне (нет слота "
                          "с паролем); экспортируйте его из Aegis с паролем или без шифрования")
    secret = password(f"Пароль экспорта Aegis {origin}: ")
    master = None
    for key, key_nonce, key_tag, salt, n, r, p in wrapped:
        try:
            kek = Scrypt(salt=salt, length=32, n=n, r=r, p=p).derive(secret)
            master = AESGCM(kek).decrypt(key_nonce, key + key_tag, None)
            break
        except InvalidTag:
            continue
        except (ValueError, MemoryError) as err:
            raise SourceError(f"{damaged}: параметры scrypt ({err})") from None
    if master is None:
        raise SourceError(f"{origin}: неверный пароль экспорта Aegis")
    try:
        plain = AESGCM(master).decrypt(nonce, sealed + tag, None)
    except (InvalidTag, ValueError):
        raise SourceError(damaged) from None
    try:
        return json.loads(plain.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise SourceError(damaged) from None


def twofas_entries(top, origin):
    if "servicesEncrypted" in top and not top.get("services"):
        raise SourceError(f"{origin}: зашифрованная резервная копия 2FAS не поддерживается; "
                          "сохраните копию в 2FAS без пароля")
    services = listed(top, "services", f"{origin}: резервная копия 2FAS")

    def read_one(item, where):
        otp = member(item, "otp", dict, {})
        # The issuer is sometimes only the service's name.
        issuer = member(otp, "issuer", str, "") or member(item, "name", str, "")
        account = member(otp, "account", str, "") or member(otp, "label", str, "")
        entry = Entry(where, issuer=issuer, account=account)
        return check_json_entry(entry, member(otp, "tokenType", str, "TOTP"), otp, "algorithm",
                                member(item, "secret", str, ""))
    return json_entries(services, origin, read_one)


def andotp_entries(top, origin):
    def read_one(item, where):
        issuer, label = member(item, "issuer", str, ""), member(item, "label", str, "")
        if not issuer and " - " in label:  # old files: "Issuer - account"
            issuer, label = label.split(" - ", 1)
        entry = Entry(where, issuer=issuer, account=label)
        return check_json_entry(entry, member(item, "type", str, "TOTP"), item, "algorithm",
                                member(item, "secret", str, ""))
    return json_entries(top, origin, read_one)


def bitwarden_entries(top, origin):
    if top.get("encrypted") is True:
        raise SourceError(f"{origin}: зашифрованный экспорт Bitwarden не поддерживается; "
                          "экспортируйте хранилище в JSON без шифрования")
    items = listed(top, "items", f"{origin}: экспорт Bitwarden")

    def read_one(item, where):
        login = member(item, "login", dict, {})
        totp = member(login, "totp", str, "").strip()
        if not totp:
            return None  # no second factor here
        title = member(item, "name", str, "")
        if totp.lower().startswith("otpauth:"):
            entry = entry_from_link(totp, where)
            if not joined_name(entry.issuer, entry.account):
                entry.account = title
        elif totp.lower().startswith("steam:"):
            entry = Entry(where, account=title)
            entry.refuse("тип Steam не поддерживается, только TOTP")
        else:
            entry = Entry(where, issuer=title, account=member(login, "username", str, ""))
            entry.label = title
            check_secret(entry, totp)
        return entry
    return json_entries(items, origin, read_one)


def otk_vault_entries(data, origin, password):
    """The accounts of another otk vault, given as its file's bytes, names and descriptions
    kept."""
    try:
        header = otk_vault.parse_header(data)
        passphrase = None
        if header["provider"] == "passphrase":  # the source's password, not the vault's
            passphrase = password(f"Пароль хранилища {origin}: ")
        payload = otk_vault.open_payload(header, passphrase)
        found = otk_vault.accounts(payload)
    except otk_vault.VaultError as err:
        raise SourceError(f"{origin}: {err}") from None
    out = []
    for account in found:
        entry = Entry(origin, name=account["name"])
        entry.label = account["description"]
        check_secret(entry, account["secret"])
        out.append(entry)
    return out


def is_otk_vault(top):
    keys = {k.casefold() for k in top}
    return "vault_id" in keys and "ciphertext" in keys


# --- reading one source --------------------------------------------------------------------


class Reader:
    """Reads the sources; keeps what passwords need to know of standard input."""

    def __init__(self):
        self.stdin_used = False
        self.password_cache = None
        self.tmp = None

    def password(self, prompt):
        """The source's password, asked once for the whole import."""
        if self.password_cache is None:
            self.password_cache = read_source_password(prompt, self.stdin_used)
        return self.password_cache

    def read(self, source, parts):
        """The entries of `source`; transfer-link parts go to `parts`."""
        lower = source[:20].lower()
        if lower.startswith("otpauth:") or lower.startswith("otpauth-migration:"):
            return read_lines(source, "", parts)
        if source == "-":
            self.stdin_used = True
            data, origin, path = sys.stdin.buffer.read(), "стандартный ввод", None
        else:
            origin, path = source, source
            try:
                with open(source, "rb") as f:
                    data = f.read()
            except OSError as err:
                raise SourceError(f"не удалось прочитать {source}: {err.strerror}") from None
        if data.startswith(IMAGE_MAGIC) or data[:4] == b"RIFF" and data[8:12] == b"WEBP":
            return read_lines(self.qr_text(data, path, origin), origin, parts)
        try:
            text = data.decode("utf-8").lstrip("\ufeff")
        except UnicodeDecodeError:
            raise SourceError(f"{origin}: неизвестный формат ({KNOWN_FORMATS})") from None
        if text.lstrip()[:1] not in ("{", "["):
            return read_lines(text, origin, parts)
        try:
            top = json.loads(text)
        except ValueError as err:
            raise SourceError(f"{origin}: повреждённый JSON: {err}") from None
        except RecursionError:
            raise SourceError(f"{origin}: повреждённый JSON: слишком глубокая вложенность"
                              ) from None
        if isinstance(top, list):
            return andotp_entries(top, origin)
        if isinstance(top, dict):
            if "db" in top and "header" in top:
                return aegis_entries(top, origin, self.password)
            if "services" in top or "servicesEncrypted" in top:
                return twofas_entries(top, origin)
            if "items" in top or top.get("encrypted") is True:
                return bitwarden_entries(top, origin)
            if is_otk_vault(top):
                return otk_vault_entries(data, origin, self.password)
        raise SourceError(f"{origin}: неизвестный формат ({KNOWN_FORMATS})")

    def spill(self, data):
        """A private file holding `data`, for readers that take a path."""
        if self.tmp is None:
            self.tmp = tempfile.TemporaryDirectory(prefix="otk-import-")
        path = os.path.join(self.tmp.name, f"source{len(os.listdir(self.tmp.name))}")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(data)
        return path

    def qr_text(self, data, path, origin):
        tool = shutil.which("zbarimg")
        if tool is None:
            raise SourceError(f"{origin}: для QR-кодов в изображениях нужна программа zbarimg "
                              "(пакет zbar-tools)")
        proc = subprocess.run([tool, "--raw", "-q", path or self.spill(data)],
                              stdin=subprocess.DEVNULL, capture_output=True, check=False)
        if proc.returncode == 4 or (proc.returncode == 0 and not proc.stdout.strip()):
            raise SourceError(f"{origin}: в изображении не найден QR-код")
        if proc.returncode != 0:
            reason = proc.stderr.decode("utf-8", "replace").strip().splitlines()
            raise SourceError(f"{origin}: zbarimg не прочитал изображение"
                              + (f": {reason[-1]}" if reason else ""))
        return proc.stdout.decode("utf-8", "replace")


def read_source_password(prompt, stdin_used):
    """OTK_IMPORT_PASSWORD; else a line of standard input when it is not a terminal and no
    source reads it; else typed hidden on the terminal."""
    value = os.environb.get(b"OTK_IMPORT_PASSWORD", b"")
    if not value:
        if not stdin_used and not os.isatty(0):
            value = otk_vault.read_line(0)
        else:
            value = read_on_terminal(prompt)
    if not value:
        raise SourceError("пароль не может быть пустым")
    return value


def read_on_terminal(prompt):
    try:
        fd = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
    except OSError:
        raise SourceError("нужен пароль, а терминала нет: задайте его переменной окружения "
                          "(OTK_IMPORT_PASSWORD для источника, OTK_PASSPHRASE для хранилища)"
                          ) from None
    try:
        return otk_vault.read_hidden(fd, prompt)
    finally:
        os.close(fd)


# --- the vault, through otk ----------------------------------------------------------------


class Target:
    """The vault the accounts go into, reached only through the otk command."""

    def __init__(self, config):
        self.otk = shutil.which("otk")
        if self.otk is None:
            raise SourceError("не найдена программа otk (она должна быть в PATH)")
        self.config = ["-c", config] if config is not None else []
        self.path = otk_vault.vault_path(config)
        self.stdin_used = False  # a source read standard input: ask on the terminal
        self.passphrase = None
        self.env = {k: v for k, v in os.environb.items() if k != b"OTK_IMPORT_PASSWORD"}

    def exists(self):
        return os.path.exists(self.path)

    def needs_passphrase(self):
        if not self.exists() or os.environb.get(b"OTK_PASSPHRASE"):
            return False
        return otk_vault.read_header(self.path)["provider"] == "passphrase"

    def unlock(self):
        """Asks the vault's passphrase once when the vault needs one."""
        if self.passphrase is None and self.needs_passphrase():
            if self.stdin_used:
                value = read_on_terminal("Пароль vault: ")
            else:
                value = otk_vault.read_passphrase()
            if not value:
                raise SourceError("пароль не может быть пустым")
            self.passphrase = value

    def run(self, args, stdin=b""):
        argv = [self.otk, *self.config]
        if self.passphrase is not None:
            argv.append("--passphrase-stdin")
            stdin += self.passphrase + b"\n"
        argv = [os.fsencode(a) for a in argv + args]
        return subprocess.run(argv, input=stdin, capture_output=True, env=self.env,
                              check=False)

    def names(self):
        """The account names in the vault (none when there is no vault yet); a wrong
        passphrase fails here, before anything is written."""
        if not self.exists():
            return set()
        self.unlock()
        proc = self.run(["list"])
        if proc.returncode != 0:
            raise SourceError(otk_error(proc))
        return set(proc.stdout.decode("utf-8", "surrogateescape").splitlines())

    def create(self):
        """`otk init`, talking to the user on the terminal itself."""
        proc = subprocess.run([self.otk, *self.config, "init"], env=self.env, check=False,
                              stdout=sys.stderr.fileno())
        if proc.returncode != 0:
            raise SourceError(f"не удалось создать хранилище {self.path}")
        self.unlock()

    def add(self, entry, force):
        args = ["add", "--secret-stdin", "--desc=" + entry.description]
        if force:
            args.append("--force")
        proc = self.run(args + ["--", entry.name], stdin=entry.secret.encode("ascii") + b"\n")
        return None if proc.returncode == 0 else otk_error(proc)


def otk_error(proc):
    lines = proc.stderr.decode("utf-8", "replace").strip().splitlines()
    text = lines[-1] if lines else f"otk завершился с кодом {proc.returncode}"
    return text.removeprefix("Ошибка: ")


# --- output --------------------------------------------------------------------------------


def quote(name):
    """A name in a message, as otk shows it: quoted, a key link's secret as "***"."""
    return otk_vault.quote(otk_vault.redact_key_link(name))


def say(line):
    try:
        sys.stdout.buffer.write((line + "\n").encode("utf-8", "replace"))
        sys.stdout.buffer.flush()
    except OSError as err:
        raise OutputError(err.strerror or str(err)) from None


def entry_line(entry, verb, dry_run):
    who = quote(entry.name) if entry.name else f"[{entry.origin}]"
    if entry.action == "refuse":
        where = f" [{entry.origin}]" if entry.name else ""
        return f"Отказ: {who}{where}: {entry.reason}"
    if entry.action == "skip":
        return f"Пропущен: {who}: {entry.skip_reason}"
    line = ("Будет " + verb.lower() if dry_run else verb) + f": {who}"
    if entry.changes:
        line += " (" + "; ".join(entry.changes) + ")"
    return line


VERBS = {"add": "Добавлен", "replace": "Заменён"}


# --- the import ----------------------------------------------------------------------------


def plan(entries, existing, force):
    """Decides what happens to each entry, before anything is written."""
    taken = {}
    for entry in entries:
        if entry.reason is not None:
            entry.action = "refuse"
            continue
        first = taken.get(entry.name)
        if first is not None:
            if first.secret == entry.secret and first.description == entry.description:
                entry.action, entry.skip_reason = "skip", "повтор записи этого импорта"
            else:
                entry.action = "refuse"
                entry.reason = f"имя уже занято записью {first.origin}"
            continue
        taken[entry.name] = entry
        if entry.name in existing:
            if force:
                entry.action = "replace"
            else:
                entry.action = "skip"
                entry.skip_reason = "уже есть в хранилище (--force заменит)"
        else:
            entry.action = "add"


def run_import(args):
    target = Target(args.config)
    if target.exists() and any(os.path.exists(s) and os.path.samefile(s, target.path)
                               for s in args.sources if s != "-"):
        raise SourceError(f"источник и хранилище — один и тот же файл: {target.path}")
    reader = Reader()
    entries, parts = [], []
    for source in args.sources:
        entries.extend(reader.read(source, parts))
    entries = gather_migrations(entries, parts)
    target.stdin_used = reader.stdin_used
    for entry in entries:
        settle_name(entry)
    writing = any(e.reason is None for e in entries)
    existing = target.names() if writing else set()
    plan(entries, existing, args.force)

    if any(e.action in VERBS for e in entries) and not target.exists():
        if args.dry_run:
            print(f"Хранилище {target.path} не найдено: его создаст otk init",
                  file=sys.stderr)
        else:
            target.create()
    done = []
    try:
        counts, failed = write_entries(entries, target, args.dry_run, done)
    except OutputError as err:
        raise OutputError(f"{err}; импорт прерван, в хранилище попали: {went_in(done)}"
                          ) from None
    if failed is not None:
        raise SourceError(f"импорт прерван на аккаунте {quote(failed.name)}; в хранилище "
                          f"попали: {went_in(done)}")
    return 1 if counts["refuse"] else 0


def went_in(names):
    """The names that went in before an import stopped, for its error message."""
    return ", ".join(quote(n) for n in names) or "ни одного"


def write_entries(entries, target, dry_run, done):
    """Puts the entries in, in order, one line each, then the counts; stops at the first
    account otk does not take. Gives the counts and the entry that failed, if any; the
    names that went in are added to `done`."""
    counts = {"add": 0, "replace": 0, "skip": 0, "refuse": 0}
    failed = None
    for entry in entries:
        if entry.action in VERBS and not dry_run:
            if failed is not None:
                say(f"Не импортирован: {quote(entry.name)}: импорт прерван")
                continue
            error = target.add(entry, entry.action == "replace")
            if error is not None:
                failed = entry
                say(f"Сбой: {quote(entry.name)}: {error}")
                continue
            done.append(entry.name)
        say(entry_line(entry, VERBS.get(entry.action, ""), dry_run))
        counts[entry.action] += 1
    future = "будет " if dry_run else ""
    summary = (f"Итого: {future}добавлено {counts['add']}, {future}заменено "
               f"{counts['replace']}, пропущено {counts['skip']}, отказано {counts['refuse']}")
    if dry_run:
        summary += " (пробный прогон: ничего не изменено)"
    if failed is not None:
        left = sum(1 for e in entries if e.action in VERBS) - len(done)
        summary += f", не импортировано {left}"
    say(summary)
    return counts, failed


# --- the command line ----------------------------------------------------------------------

ARGPARSE_WORDS = (("unrecognized arguments", "неизвестные аргументы"),
                  ("expected one argument", "нужно значение"),
                  ("the following arguments are required", "не хватает аргументов"),
                  ("argument ", "аргумент "))


class Parser(argparse.ArgumentParser):
    def error(self, message):
        for english, russian in ARGPARSE_WORDS:
            message = message.replace(english, russian)
        self.print_usage(sys.stderr)
        self.exit(2, f"Ошибка: {message}\n")

    def format_usage(self):
        return super().format_usage().replace("usage:", "использование:", 1)

    def format_help(self):
        return (super().format_help().replace("usage:", "использование:", 1)
                .replace("positional arguments:", "аргументы:")
                .replace("options:", "флаги:").replace("show this help message and exit",
                                                        "показать эту справку и выйти"))


# The command line: each argument's names and what argparse is told of it.
OPTIONS = (
    (("-c", "--config"), {"metavar": "PATH", "help": "путь к файлу хранилища (по умолчанию: "
                                                     "OTK_CONFIG, затем путь otk по умолчанию)"}),
    (("--force",), {"action": "store_true",
                    "help": "заменять аккаунты, которые уже есть в хранилище"}),
    (("--dry-run",), {"action": "store_true",
                      "help": "только показать, что будет сделано, ничего не меняя"}),
    (("sources",), {"nargs": "*", "metavar": "SOURCE",
                    "help": "файл, - (стандартный ввод) или ссылка otpauth:// или "
                            "otpauth-migration://"}),
)


def main(argv):
    parser = Parser(
        prog="otk-import",
        description="Переносит аккаунты из других аутентификаторов в хранилище otk "
                    "(через otk add).")
    for names, options in OPTIONS:
        parser.add_argument(*names, **options)
    args = parser.parse_args(argv)
    if not args.sources:
        parser.error("укажите хотя бы один источник (SOURCE)")
    try:
        return run_import(args)
    except (SourceError, otk_vault.VaultError) as err:
        print(f"Ошибка: {err}", file=sys.stderr)
        return 1
    except OutputError as err:
        # Nothing more can reach standard output; standard error says why.
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        print(f"Ошибка: не удалось записать в стандартный вывод: {err}", file=sys.stderr)
        return 1
    except OSError as err:  # reading a passphrase from a closed standard input, and kin
        print(f"Ошибка: {err.strerror or err}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
