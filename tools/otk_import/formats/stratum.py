"""Stratum (formerly Authenticator Pro): its backup as plain JSON, the encrypted backup
(Argon2id, AES-GCM), the legacy encrypted backup (PBKDF2-SHA1, AES-CBC) and the app's own
SQLite database copied off a rooted phone.

Every form holds the same records: Type (1 HOTP, 2 TOTP, 3 mOTP, 4 Steam, 5 Yandex), Issuer,
Username, Secret (Base32; hex for mOTP), Algorithm (0 SHA1, 1 SHA256, 2 SHA512), Digits,
Period and Counter; the database has them as lower-case columns.
"""

import contextlib
import os

from .. import crypto
from ..model import MAX_ENTRIES, MAX_SOURCE_BYTES, Entry, Format, SourceError
from ..parsing import number, parse_json
from ..plain import json_object, records

MAGIC = b"AUTHENTICATORPRO"
LEGACY_MAGIC = b"AuthenticatorPro"
SQLITE_MAGIC = b"SQLite format 3\0"

KINDS = {1: "hotp", 2: "totp", 3: "motp", 4: "steam", 5: "yandex"}
ALGORITHMS = {0: "SHA1", 1: "SHA256", 2: "SHA512"}
# What the app puts in a record it creates itself, per type: digits and period.
TYPE_DEFAULTS = {"steam": (5, 30), "motp": (6, 10)}
COLUMNS = ("type", "issuer", "username", "secret", "algorithm", "digits", "period")


def _entry(record, where):
    """An entry from one record, its members read by `get(name)` (None when absent)."""
    get = record.get
    kind_code = number(get("type"))
    kind = KINDS.get(kind_code, "totp" if kind_code is None else f"тип {kind_code}")
    issuer, account = get("issuer"), get("username")
    entry = Entry(where, issuer=issuer if isinstance(issuer, str) else "",
                  account=account if isinstance(account, str) else "", kind=kind)
    secret = get("secret")
    entry.secret = secret if isinstance(secret, str) else None
    digits, period = TYPE_DEFAULTS.get(kind, (6, 30))
    algorithm = number(get("algorithm"))
    entry.algorithm = "SHA1" if algorithm is None else ALGORITHMS.get(algorithm, algorithm)
    entry.digits = digits if get("digits") is None else number(get("digits"))
    entry.period = period if get("period") is None else number(get("period"))
    return entry


def _json_entries(top, ctx):
    out = []
    found = records(top, "Authenticators", ctx.origin, "повреждённая резервная копия Stratum")
    for i, record in enumerate(found):
        if not isinstance(record, dict):
            entry = Entry(ctx.where(i), secret=None)
            entry.unusable("запись не объект JSON")
            out.append(entry)
            continue
        lowered = {k.lower(): v for k, v in record.items() if isinstance(k, str)}
        out.append(_entry(lowered, ctx.where(i)))
    return out


def recognise_plain(data, ctx):
    top = json_object(data, ctx, b'"Authenticators"')
    return top is not None and "Authenticators" in top


def read_plain(data, ctx):
    return _json_entries(parse_json(data, ctx.origin, "файл резервной копии Stratum"), ctx)


def _decrypted_json(plain, ctx, what):
    """The JSON a decrypted backup holds; a text that does not parse is a wrong password
    (CBC has no tag) or a damaged file."""
    if plain is None:
        raise SourceError(f"{ctx.origin}: неверный пароль {what} (или файл повреждён)")
    try:
        top = parse_json(plain, ctx.origin, what)
    except SourceError:
        raise SourceError(f"{ctx.origin}: неверный пароль {what} (или файл повреждён)"
                          ) from None
    return _json_entries(top, ctx)


def _read_sealed(data, ctx, magic, lengths, what):
    """The entries of an encrypted backup: `magic` ‖ salt ‖ iv ‖ sealed, of `lengths`."""
    salt_length, iv_length = lengths
    body = data[len(magic):]
    if len(body) < salt_length + iv_length + 16:
        raise SourceError(f"{ctx.origin}: повреждённая резервная копия Stratum: файл короче "
                          "заголовка")
    salt, iv = body[:salt_length], body[salt_length:salt_length + iv_length]
    sealed = body[salt_length + iv_length:]
    password = ctx.password(what)
    if magic == MAGIC:
        key = crypto.argon2id(password, salt, 3, 65536, 4, ctx.origin)
        plain = crypto.gcm_open(key, iv, sealed, ctx.origin)
    else:
        key = crypto.pbkdf2("sha1", password, salt, 64000, ctx.origin)
        plain = crypto.cbc_open(key, iv, sealed, ctx.origin)
    return _decrypted_json(plain, ctx, what)


def recognise_encrypted(data, ctx):
    return data.startswith(MAGIC)


def read_encrypted(data, ctx):
    return _read_sealed(data, ctx, MAGIC, (16, 12), "резервной копии Stratum")


def recognise_legacy(data, ctx):
    return data.startswith(LEGACY_MAGIC)


def read_legacy(data, ctx):
    return _read_sealed(data, ctx, LEGACY_MAGIC, (20, 16),
                        "резервной копии Stratum старого вида")


# --- the app's database ------------------------------------------------------------------


def _bounded_copy(source, target):
    """Copies a file beside the database, refusing one larger than any source may be."""
    with open(source, "rb") as src:
        data = src.read(MAX_SOURCE_BYTES + 1)
    if len(data) > MAX_SOURCE_BYTES:
        raise OSError("too large")
    with open(target, "wb") as out:
        out.write(data)


@contextlib.contextmanager
def database(data, ctx):
    """A connection to the SQLite database in `data`, never touching the user's file.

    A phone's database is often in WAL mode, its latest rows still in NAME-wal: when that
    file sits beside the source, the bytes read and NAME-wal, NAME-shm are copied into a
    private directory and the copy is opened; the directory goes when the connection does.
    Otherwise the bytes are opened in memory. sqlite3.Error escapes to the caller."""
    import shutil
    import sqlite3
    import tempfile
    wal = ctx.path + "-wal" if ctx.path else None
    folder = None
    try:
        if wal and os.path.isfile(wal):
            folder = tempfile.mkdtemp(prefix="otk-import-")  # mode 0700
            copy = os.path.join(folder, "db")
            with open(copy, "wb") as out:
                out.write(data)
            for suffix in ("-wal", "-shm"):
                if os.path.isfile(ctx.path + suffix):
                    _bounded_copy(ctx.path + suffix, copy + suffix)
            conn = sqlite3.connect(copy)
        else:
            conn = sqlite3.connect(":memory:")
            # An in-memory database has no WAL: bytes 18 and 19 say "rollback journal".
            image = bytearray(data)
            if len(image) >= 20 and image[18:20] == b"\x02\x02":
                image[18:20] = b"\x01\x01"
            conn.deserialize(bytes(image))
        try:
            yield conn
        finally:
            conn.close()
    finally:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def _has_table(conn):
    row = conn.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                       "AND name = 'authenticator' COLLATE NOCASE").fetchone()
    return row is not None


def recognise_database(data, ctx):
    if not data.startswith(SQLITE_MAGIC):
        return False
    import sqlite3
    try:
        with database(data, ctx) as conn:
            return _has_table(conn)
    except (sqlite3.Error, OSError, ValueError, OverflowError, MemoryError):
        return False


def read_database(data, ctx):
    import sqlite3
    damaged = f"{ctx.origin}: повреждённая база данных Stratum"
    try:
        with database(data, ctx) as conn:
            if not _has_table(conn):
                raise SourceError(f"{damaged}: нет таблицы authenticator")
            present = {row[1].lower() for row in conn.execute(
                "PRAGMA table_info(authenticator)")}
            wanted = [c for c in COLUMNS if c in present]
            if "secret" not in present:
                raise SourceError(f"{damaged}: нет столбца secret")
            order = " ORDER BY ranking" if "ranking" in present else ""
            rows = conn.execute(f"SELECT {', '.join(wanted)} FROM authenticator{order} "
                                f"LIMIT {MAX_ENTRIES + 1}").fetchall()
    except sqlite3.Error as err:
        raise SourceError(f"{damaged}: {err}") from None
    except OSError as err:
        raise SourceError(f"{damaged}: файл рядом с базой не читается ({err.strerror or err})"
                          ) from None
    if len(rows) > MAX_ENTRIES:
        raise SourceError(f"{ctx.origin}: слишком много записей (больше {MAX_ENTRIES})")
    return [_entry(dict(zip(wanted, row)), ctx.where(i)) for i, row in enumerate(rows)]


FORMATS = (
    Format("Stratum (Authenticator Pro), зашифрованная копия", recognise_encrypted,
           read_encrypted, password=True, needs=("python3-argon2", "python3-cryptography")),
    Format("Stratum (Authenticator Pro), зашифрованная копия старого вида", recognise_legacy,
           read_legacy, password=True, needs=("python3-cryptography",)),
    Format("Stratum (Authenticator Pro), база данных приложения", recognise_database,
           read_database),
    Format("Stratum (Authenticator Pro), резервная копия", recognise_plain, read_plain),
)
