"""Bitwarden's encrypted JSON export.

With `passwordProtected`: the key is PBKDF2-SHA256(password, salt text, kdfIterations) or
Argon2id(password, SHA-256(salt text), kdfIterations, kdfMemory MiB, kdfParallelism);
HKDF-Expand-SHA256 of it with "enc" and "mac" gives the AES and HMAC keys. Each value is
`2.B64(iv)|B64(ciphertext)|B64(mac)`, mac = HMAC-SHA256(iv‖ciphertext), AES-256-CBC with
PKCS#7. `encKeyValidation_DO_NOT_EDIT` checks the password; `data` holds the plain export,
read by the plain export's reader. Without `passwordProtected` the export is sealed with
the Bitwarden account's own key: nothing outside Bitwarden can open it.
"""

from .. import crypto
from ..model import Format, SourceError
from ..parsing import b64, member, number, parse_json
from ..plain import json_object, read_plain

WHAT = "экспорта Bitwarden"


def recognise(data, ctx):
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
    salt = member(top, "salt", str)
    if salt is None:
        raise SourceError(f"{origin}: повреждённый экспорт Bitwarden: нет salt")
    kdf, passes = number(top.get("kdfType")), number(top.get("kdfIterations"))
    if kdf == 0:
        return crypto.pbkdf2("sha256", password, salt.encode("utf-8"), passes, origin)
    if kdf == 1:
        import hashlib
        memory, lanes = number(top.get("kdfMemory")), number(top.get("kdfParallelism"))
        if not isinstance(memory, int) or isinstance(memory, bool) or \
                not 1 <= memory <= crypto.MAX_KDF_MEMORY >> 20:
            raise SourceError(f"{origin}: недопустимые параметры Argon2id")
        return crypto.argon2id(password, hashlib.sha256(salt.encode("utf-8")).digest(),
                               passes, memory * 1024, lanes, origin)
    raise SourceError(f"{origin}: экспорт Bitwarden: неизвестная функция ключа kdfType")


def read(data, ctx):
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
        import hashlib
        import hmac
        return hmac.compare_digest(hmac.new(mac_key, iv + sealed, hashlib.sha256).digest(),
                                   mac)
    if not authentic(*check):
        raise SourceError(f"{ctx.origin}: неверный пароль {WHAT}")
    plain = crypto.cbc_open(enc_key, iv, sealed, ctx.origin) if authentic(iv, sealed, mac) \
        else None
    return read_plain("bitwarden", plain, ctx, "экспорт Bitwarden",
                      f"{ctx.origin}: повреждённый экспорт Bitwarden: data не расшифровывается")


FORMATS = (
    Format("Bitwarden, зашифрованный экспорт JSON", recognise, read, password=True,
           needs=("python3-cryptography", "python3-argon2")),
)
