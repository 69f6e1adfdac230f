"""Authy's token lists on the phone (shared preferences, root only).

com.authy.storage.tokens.authenticator.xml holds the third-party tokens: the string
com.authy.storage.tokens.authenticator.key is a JSON array of them, each with name,
originalName, originalIssuer, accountType, digits and either decryptedSecret (Base32) or
encryptedSecret (Base64) with its salt. An encrypted secret opens with the backup password:
key = PBKDF2-HMAC-SHA1(password, salt text, 1000, 32), AES-256-CBC with a zero IV; inside is
the Base32 secret. Third-party tokens are TOTP, SHA1, 30 s.

com.authy.storage.tokens.authy.xml holds Authy's own tokens (…tokens.authy.key): secretSeed
(hex), digits, name; their codes change every 10 seconds, which otk does not give."""

import re

from .. import containers, crypto
from ..model import Format, SourceError
from ..parsing import b64, each, member, number, parse_json

THIRD_PARTY = "com.authy.storage.tokens.authenticator.key"
OWN = "com.authy.storage.tokens.authy.key"
WHAT = "внутренний файл Authy"
PASSWORD_WHAT = "резервных копий Authy"
_BASE32 = re.compile(r"[A-Za-z2-7=\s-]+")


def _tokens(data, origin, key):
    tokens = parse_json(containers.pref_text(data, origin, WHAT, key), origin, WHAT)
    if not isinstance(tokens, list):
        raise SourceError(f"{origin}: повреждённый {WHAT}: ожидался список токенов")
    return tokens


def _sealed(tokens):
    """Whether some token's secret is only there encrypted."""
    return any(isinstance(t, dict) and "decryptedSecret" not in t and "secretSeed" not in t
               for t in tokens)


def _third_party_tokens(data, ctx):
    try:
        return _tokens(data, ctx.origin, THIRD_PARTY)
    except SourceError:
        return None


def recognise_plain(data, ctx):
    """Authy's file of third-party tokens, their secrets in clear (or a damaged one, which
    its reader then names)."""
    if not containers.pref_named(data, THIRD_PARTY):
        return False
    tokens = _third_party_tokens(data, ctx)
    return tokens is None or not _sealed(tokens)


def recognise_sealed(data, ctx):
    if not containers.pref_named(data, THIRD_PARTY):
        return False
    tokens = _third_party_tokens(data, ctx)
    return tokens is not None and _sealed(tokens)


def recognise_own(data, ctx):
    return containers.pref_named(data, OWN)


def _names(token, entry):
    """Issuer: originalIssuer, else originalName before ":", else name before " - ", else
    accountType capitalised; account: name without that issuer in front."""
    name = member(token, "name", str, "").strip()
    original_name = member(token, "originalName", str, "")
    issuer = member(token, "originalIssuer", str, "").strip()
    if not issuer and ":" in original_name:
        issuer = original_name.split(":", 1)[0].strip()
    if not issuer and " - " in name:
        issuer = name.split(" - ", 1)[0].strip()
    if not issuer:
        kind = member(token, "accountType", str, "").strip()
        issuer = kind[:1].upper() + kind[1:]
    account = name
    for separator in (" - ", ":"):
        if issuer and name.lower().startswith(issuer.lower() + separator):
            account = name[len(issuer) + len(separator):].strip()
            break
    entry.issuer, entry.account, entry.label = issuer, account, name or None


def _open_secret(token, password, origin):
    """The Base32 text inside an encrypted secret, or None when it does not open."""
    salt = member(token, "salt", str)
    sealed = member(token, "encryptedSecret", str)
    if salt is None or sealed is None:
        return None
    try:
        raw = b64(sealed, origin, "секрет")
    except SourceError:
        return None
    key = crypto.pbkdf2("sha1", password, salt.encode("utf-8"), 1000, origin)
    plain = crypto.cbc_open(key, bytes(16), raw, origin)
    if plain is None:
        return None
    try:
        text = plain.decode("ascii")
    except UnicodeDecodeError:
        return None
    return text if _BASE32.fullmatch(text) else None


def _read_third_party(data, ctx):
    tokens = _tokens(data, ctx.origin, THIRD_PARTY)
    password = ctx.password(PASSWORD_WHAT) if _sealed(tokens) else None
    sealed = []

    def read_one(token, entry):
        _names(token, entry)
        entry.digits = number(token["digits"]) if token.get("digits") is not None else 6
        entry.secret = member(token, "decryptedSecret", str)
        if entry.secret is None and "encryptedSecret" in token:
            entry.secret = _open_secret(token, password, entry.origin)
            sealed.append(entry.secret is not None)
            if entry.secret is None:
                entry.unusable("секрет не расшифровывается")

    entries = each(tokens, ctx, read_one)
    if sealed and not any(sealed):
        raise SourceError(f"{ctx.origin}: неверный пароль {PASSWORD_WHAT}")
    return entries


def _read_own(data, ctx):
    def read_one(token, entry):
        entry.period = 10
        entry.issuer = member(token, "name", str, "").strip()
        entry.digits = number(token["digits"]) if token.get("digits") is not None else 6
        seed = member(token, "secretSeed", str)
        if seed is not None:
            try:
                entry.secret = bytes.fromhex(seed)
            except ValueError:
                entry.unusable("секрет неверного вида: ожидался hex")

    return each(_tokens(data, ctx.origin, OWN), ctx, read_one)


FORMATS = (
    Format("Authy, внутренний файл сторонних токенов (root)", recognise_plain,
           _read_third_party),
    Format("Authy, внутренний файл с зашифрованными секретами (root)", recognise_sealed,
           _read_third_party, password=True, needs=("python3-cryptography",)),
    Format("Authy, внутренний файл токенов Authy (root; не переносятся)", recognise_own,
           _read_own),
)
