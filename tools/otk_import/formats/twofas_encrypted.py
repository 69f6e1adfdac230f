"""2FAS backups protected by the app's password.

`servicesEncrypted` holds what would have been `services`, as
`B64(ciphertext‖tag):B64(salt):B64(iv)`; `reference` has the same form and holds a fixed
text, the password check. Key = PBKDF2-HMAC-SHA256(password, salt, 10 000, 32); AES-256-GCM
without associated data. The decrypted services are read by the plain backup's reader.
"""

from .. import crypto
from ..model import Format, SourceError
from ..parsing import b64, parse_json
from ..plain import json_object, read_plain

WHAT = "резервной копии 2FAS"
ITERATIONS = 10_000


def recognise(data, ctx):
    top = json_object(data, ctx, b"servicesEncrypted")
    return top is not None and "schemaVersion" in top and \
        isinstance(top.get("servicesEncrypted"), str) and not top.get("services")


def _sealed(text, origin, what):
    """(sealed, salt, iv) of one `B64:B64:B64` value."""
    parts = text.split(":") if isinstance(text, str) else []
    if len(parts) != 3:
        raise SourceError(f"{origin}: повреждённая резервная копия 2FAS: {what} не вида "
                          "ДАННЫЕ:СОЛЬ:IV")
    sealed, salt, iv = (b64(p, origin, f"файл 2FAS ({what})") for p in parts)
    if len(iv) != 12 or len(sealed) < 16 or not salt:
        raise SourceError(f"{origin}: повреждённая резервная копия 2FAS: неверная длина "
                          f"частей {what}")
    return sealed, salt, iv


def read(data, ctx):
    top = parse_json(data, ctx.origin, "файл 2FAS")
    sealed, salt, iv = _sealed(top.get("servicesEncrypted"), ctx.origin, "servicesEncrypted")
    reference = top.get("reference")
    checked = reference is not None and _sealed(reference, ctx.origin, "reference")
    key = crypto.pbkdf2("sha256", ctx.password(WHAT), salt, ITERATIONS, ctx.origin)
    wrong = f"{ctx.origin}: неверный пароль {WHAT}"
    if checked:
        ref_sealed, ref_salt, ref_iv = checked
        ref_key = key if ref_salt == salt else crypto.pbkdf2(
            "sha256", ctx.password(WHAT), ref_salt, ITERATIONS, ctx.origin)
        if crypto.gcm_open(ref_key, ref_iv, ref_sealed, ctx.origin) is None:
            raise SourceError(wrong)
    plain = crypto.gcm_open(key, iv, sealed, ctx.origin)
    if plain is None:
        # With the password checked by `reference`, only the data can be at fault.
        raise SourceError(f"{ctx.origin}: повреждённая резервная копия 2FAS: "
                          "servicesEncrypted не расшифровывается" if checked else
                          f"{wrong} (или файл повреждён)")
    services = parse_json(plain, ctx.origin, "файл 2FAS (расшифрованный servicesEncrypted)")
    if not isinstance(services, list):
        raise SourceError(f"{ctx.origin}: повреждённая резервная копия 2FAS: расшифрованные "
                          "данные не список")
    opened = {k: v for k, v in top.items() if k not in ("servicesEncrypted", "reference")}
    opened["services"] = services
    return read_plain("twofas", opened, ctx, "резервная копия 2FAS")


FORMATS = (
    Format("2FAS, зашифрованная резервная копия", recognise, read, password=True,
           needs=("python3-cryptography",)),
)
