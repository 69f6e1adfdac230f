"""Bitwarden: its JSON export, unencrypted or protected by a password, and its CSV export.

Unencrypted JSON: each login's TOTP field is a key link, a bare Base32 secret (TOTP
SHA1/6/30, as Bitwarden reads it) or steam://SECRET; items without one carry no second
factor and are not reported.

Encrypted JSON with `passwordProtected`: the key is PBKDF2-SHA256(password, salt text,
kdfIterations) or Argon2id(password, SHA-256(salt text), kdfIterations, kdfMemory MiB,
kdfParallelism); HKDF-Expand-SHA256 of it with "enc" and "mac" gives the AES and HMAC keys.
Each value is `2.B64(iv)|B64(ciphertext)|B64(mac)`, mac = HMAC-SHA256(iv‖ciphertext),
AES-256-CBC with PKCS#7. `encKeyValidation_DO_NOT_EDIT` checks the password; `data` holds
the unencrypted export. Without `passwordProtected` the export is sealed with the Bitwarden
account's own key: nothing outside Bitwarden can open it.

CSV (personal: folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,
login_password,login_totp; an organisation's has collections in place of folder and
favorite), recognised by its `login_totp` column: each row becomes the item of the JSON
export it stands for, so a link, a bare secret or steam:// in `login_totp` means the same
in both. Fields may hold quoted line breaks.
"""

from .. import crypto, links
from ..model import MAX_ENTRIES, MAX_SOURCE_BYTES, Format, SourceError
from ..names import joined_name
from ..parsing import b64, each, json_object, json_of, member, number, opened, parse_json

WHAT = "экспорта Bitwarden"
TYPES = {"login": 1, "note": 2, "card": 3, "identity": 4}


def recognise(data, ctx):
    top = json_of(data)
    return (isinstance(top, dict) and isinstance(top.get("items"), list)
            and top.get("encrypted") is not True)


def read(data, ctx):
    def read_one(item, entry):
        login = member(item, "login", dict, {})
        totp = member(login, "totp", str, "").strip()
        if not totp:
            return False
        title = member(item, "name", str, "")
        entry.favorite = member(item, "favorite", bool, False)
        head = totp[:12].lower()
        if head.startswith("otpauth:") or head.startswith("steam:"):
            found = links.read_links(totp, entry.origin, argument=True)[0]
            vars(entry).update(vars(found))
            if not joined_name(entry.issuer, entry.account):
                entry.account = title
        else:
            entry.issuer, entry.account = title, member(login, "username", str, "")
            entry.label = title
            entry.secret = totp
    return each(json_of(data)["items"], ctx, read_one)


def recognise_encrypted(data, ctx):
    top = json_object(data, ctx, b"encrypted")
    return top is not None and top.get("encrypted") is True


def _cipher_string(text, origin, what):
    """(iv, ciphertext, mac) of a type-2 value."""
    if not isinstance(text, str) or not text.startswith("2.") or text.count("|") != 2:
        raise SourceError(f"{origin}: повреждённый экспорт Bitwarden: {what} не вида "
                          "2.IV|ДАННЫЕ|MAC")
    iv, sealed, mac = (b64(p, origin, f"экспорт Bitwarden ({what})")
                       for p in text[2:].split("|"))
    if len(iv) != 16 or len(mac) != 32:
        raise SourceError(f"{origin}: повреждённый экспорт Bitwarden: неверная длина IV или "
                          f"MAC в {what}")
    return iv, sealed, mac


def _expand(key, info):
    """HKDF-Expand-SHA256 to 32 bytes: one block."""
    import hashlib
    import hmac
    return hmac.new(key, info + b"\x01", hashlib.sha256).digest()


def _master_key(top, password, origin):
    import hashlib
    salt = member(top, "salt", str)
    if salt is None:
        raise SourceError(f"{origin}: повреждённый экспорт Bitwarden: нет salt")
    kdf, passes = number(top.get("kdfType")), number(top.get("kdfIterations"))
    if kdf == 0:
        return crypto.pbkdf2("sha256", password, salt.encode("utf-8"), passes, origin)
    if kdf == 1:
        memory, lanes = number(top.get("kdfMemory")), number(top.get("kdfParallelism"))
        if not isinstance(memory, int) or isinstance(memory, bool) or \
                not 1 <= memory <= crypto.MAX_KDF_MEMORY >> 20:
            raise SourceError(f"{origin}: недопустимые параметры Argon2id")
        return crypto.argon2id(password, hashlib.sha256(salt.encode("utf-8")).digest(),
                               passes, memory * 1024, lanes, origin)
    raise SourceError(f"{origin}: экспорт Bitwarden: неизвестная функция ключа kdfType")


def read_encrypted(data, ctx):
    import hashlib
    import hmac
    top = parse_json(data, ctx.origin, "экспорт Bitwarden")
    if top.get("passwordProtected") is not True:
        raise SourceError(f"{ctx.origin}: экспорт Bitwarden зашифрован ключом учётной записи, "
                          "вне Bitwarden его не открыть: экспортируйте заново в JSON с паролем "
                          "файла или без шифрования")
    check = _cipher_string(top.get("encKeyValidation_DO_NOT_EDIT"), ctx.origin,
                           "encKeyValidation_DO_NOT_EDIT")
    iv, sealed, mac = _cipher_string(top.get("data"), ctx.origin, "data")
    key = _master_key(top, ctx.password(WHAT), ctx.origin)
    enc_key, mac_key = _expand(key, b"enc"), _expand(key, b"mac")

    def authentic(iv, sealed, mac):
        return hmac.compare_digest(hmac.new(mac_key, iv + sealed, hashlib.sha256).digest(),
                                   mac)
    if not authentic(*check):
        raise SourceError(f"{ctx.origin}: неверный пароль {WHAT}")
    plain = crypto.cbc_open(enc_key, iv, sealed, ctx.origin) if authentic(iv, sealed, mac) \
        else None
    if plain is None:
        raise SourceError(f"{ctx.origin}: повреждённый экспорт Bitwarden: data не "
                          "расшифровывается")
    return opened(plain, recognise, read, ctx, "экспорт Bitwarden")


def _text(data):
    try:
        return data.decode("utf-8").lstrip("\ufeff")
    except UnicodeDecodeError:
        return None


def recognise_csv(data, ctx):
    import csv
    first = data[:4096].decode("utf-8", "replace").lstrip("\ufeff").split("\n", 1)[0]
    if first.lstrip()[:1] in ("{", "["):
        return False
    try:
        header = next(csv.reader([first.rstrip("\r")]), [])
    except csv.Error:
        return False
    return "login_totp" in header and "name" in header


def read_csv(data, ctx):
    import csv
    import io
    damaged = f"{ctx.origin}: повреждённый экспорт Bitwarden CSV"
    text = _text(data)
    if text is None:
        raise SourceError(f"{damaged}: не UTF-8")
    csv.field_size_limit(MAX_SOURCE_BYTES)
    items = []
    try:
        for row in csv.DictReader(io.StringIO(text, newline="")):
            if len(items) == MAX_ENTRIES:
                raise SourceError(f"{ctx.origin}: слишком много записей (больше {MAX_ENTRIES})")
            totp = (row.get("login_totp") or "").strip() or None
            item = {"type": TYPES.get((row.get("type") or "").strip(), 1 if totp else 0),
                    "name": row.get("name") or "", "notes": row.get("notes") or None,
                    "favorite": (row.get("favorite") or "").strip() == "1"}
            if item["type"] == 1:
                item["login"] = {"username": row.get("login_username") or None,
                                 "totp": totp}
            items.append(item)
    except csv.Error as err:
        raise SourceError(f"{damaged}: {err}") from None
    return opened({"encrypted": False, "items": items}, recognise, read, ctx,
                  "экспорт Bitwarden")


FORMATS = (
    Format("Bitwarden, зашифрованный экспорт JSON", recognise_encrypted, read_encrypted,
           password=True, needs=("python3-cryptography", "python3-argon2")),
    Format("Bitwarden, JSON без шифрования", recognise, read),
    Format("Bitwarden, экспорт CSV", recognise_csv, read_csv),
)
