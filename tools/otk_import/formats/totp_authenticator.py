"""TOTP Authenticator: its backup (.bin) and its file on the phone (root only).

The backup is Base64 text of AES-256-CBC (key = SHA-256 of the password, zero IV, PKCS#7);
a backup made without a password uses the app's fixed password "TotpAuthenticator", tried
first. Inside is a JSON object: either {"STATIC_TOTP_CODES_LIST": [...]} or, as some app
versions write it, an object whose first member's name is the list's JSON text. The phone's
file is shared preferences with the string STATIC_TOTP_CODES_LIST holding the list.

An entry: base (16, 32 or 64), key (the secret in that base), name, issuer. The app gives
TOTP, SHA1, 6 digits, 30 s; digits and period, when an entry has them (as text), are taken."""

import base64
import binascii
import re

from .. import containers, crypto
from ..model import Format, SourceError
from ..parsing import each, member, number, parse_json

LIST = "STATIC_TOTP_CODES_LIST"
FIXED_PASSWORD = b"TotpAuthenticator"
WHAT_BACKUP = "копии TOTP Authenticator"
WHAT_PREFS = "внутренний файл TOTP Authenticator"
_BASE64_TEXT = re.compile(rb"[A-Za-z0-9+/=\s]+")


def _read_one(item, entry):
    entry.issuer = member(item, "issuer", str, "")
    entry.account = member(item, "name", str, "")
    if item.get("digits") is not None:
        entry.digits = number(item["digits"])
    if item.get("period") is not None:
        entry.period = number(item["period"])
    _secret(item, entry)


def _secret(item, entry):
    base, key = number(item.get("base")), item.get("key")
    if not isinstance(key, str) or not key.strip():
        return
    key = "".join(key.split())
    if base == 32:
        entry.secret = key
        return
    try:
        if base == 16:
            entry.secret = bytes.fromhex(key)
        elif base == 64:
            entry.secret = base64.b64decode(key + "=" * (-len(key) % 4), validate=True)
        else:
            entry.unusable(f"неизвестное основание ключа: {base!r}")
    except (ValueError, binascii.Error):
        entry.unusable(f"ключ не в основании {base}")


def _list_of(top, ctx, what):
    """The entries' list in a decrypted backup, in either shape."""
    if not isinstance(top, dict) or not top:
        raise SourceError(f"{ctx.origin}: повреждённый {what}: ожидался JSON-объект")
    items = top.get(LIST)
    if items is None:
        items = next(iter(top))     # the list's JSON is the first member's name
    if isinstance(items, str):
        items = parse_json(items, ctx.origin, what)
    return each(items, ctx, _read_one)


def _decrypt(sealed, password, ctx):
    import hashlib  # here: every import loads this module, few read its backups
    key = hashlib.sha256(password).digest()
    plain = crypto.cbc_open(key, bytes(16), sealed, ctx.origin)
    if plain is None:
        return None
    try:
        top = parse_json(plain, ctx.origin, WHAT_BACKUP)
    except SourceError:
        return None
    return top if isinstance(top, dict) else None


def recognise_backup(data, ctx):
    if not isinstance(data, (bytes, bytearray)) or not _BASE64_TEXT.fullmatch(data):
        return False
    text = b"".join(bytes(data).split())
    if len(text) < 44 or len(text) % 4:
        return False
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return False
    return len(raw) % 16 == 0


def read_backup(data, ctx):
    try:
        sealed = base64.b64decode(b"".join(bytes(data).split()), validate=True)
    except (binascii.Error, ValueError):
        raise SourceError(f"{ctx.origin}: повреждённый {WHAT_BACKUP}: не Base64") from None
    top = _decrypt(sealed, FIXED_PASSWORD, ctx)
    if top is None:
        top = _decrypt(sealed, ctx.password(WHAT_BACKUP), ctx)
    if top is None:
        raise SourceError(f"{ctx.origin}: неверный пароль {WHAT_BACKUP} (или файл повреждён)")
    return _list_of(top, ctx, WHAT_BACKUP)


def recognise_prefs(data, ctx):
    return containers.pref_named(data, LIST)


def read_prefs(data, ctx):
    text = containers.pref_text(data, ctx.origin, WHAT_PREFS, LIST)
    return each(parse_json(text, ctx.origin, WHAT_PREFS), ctx, _read_one)


FORMATS = (
    Format("TOTP Authenticator, внутренний файл (root)", recognise_prefs, read_prefs),
    Format("TOTP Authenticator, резервная копия .bin", recognise_backup, read_backup,
           password=True, needs=("python3-cryptography",)),
)
