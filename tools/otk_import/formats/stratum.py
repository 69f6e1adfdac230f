"""Stratum (formerly Authenticator Pro): its backup as plain JSON, the encrypted backup
(Argon2id, AES-GCM), the legacy encrypted backup (PBKDF2-SHA1, AES-CBC) and the app's own
SQLite database copied off a rooted phone.

Every form holds the same records: Type (1 HOTP, 2 TOTP, 3 mOTP, 4 Steam, 5 Yandex), Issuer,
Username, Secret (Base32; hex for mOTP), Algorithm (0 SHA1, 1 SHA256, 2 SHA512), Digits,
Period and Counter; the database has them as lower-case columns.
"""

from .. import containers, crypto
from ..model import Entry, Format, SourceError
from ..parsing import json_object, number, parse_json, records

MAGIC = b"AUTHENTICATORPRO"
LEGACY_MAGIC = b"AuthenticatorPro"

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


def recognise_database(data, ctx):
    return containers.has_columns(data, ctx, "authenticator", ("secret",))


def read_database(data, ctx):
    rows = containers.table_rows(data, ctx, "база данных Stratum", "authenticator",
                                 COLUMNS + ("ranking",), ("secret",))
    rows.sort(key=lambda row: row.get("ranking") if isinstance(row.get("ranking"), int) else 0)
    return [_entry(row, ctx.where(i)) for i, row in enumerate(rows)]


FORMATS = (
    Format("Stratum (Authenticator Pro), зашифрованная копия", recognise_encrypted,
           read_encrypted, password=True, needs=("python3-argon2", "python3-cryptography")),
    Format("Stratum (Authenticator Pro), зашифрованная копия старого вида", recognise_legacy,
           read_legacy, password=True, needs=("python3-cryptography",)),
    Format("Stratum (Authenticator Pro), база данных приложения", recognise_database,
           read_database),
    Format("Stratum (Authenticator Pro), резервная копия", recognise_plain, read_plain),
)
