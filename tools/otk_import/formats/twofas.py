"""2FAS: its backup (.2fas, JSON), every schema version, plain or protected by the app's
password.

Plain: missing or null algorithm, digits, period and token type mean SHA1, 6, 30 and TOTP;
the issuer is sometimes only the service's name. Protected: `servicesEncrypted` holds what
would have been `services`, as `B64(ciphertext‖tag):B64(salt):B64(iv)`; `reference` has the
same form and holds a fixed text, the password check. Key = PBKDF2-HMAC-SHA256(password,
salt, 10 000, 32); AES-256-GCM without associated data. The decrypted services are read by
the plain backup's reader.
"""

from .. import crypto
from ..model import Format, SourceError
from ..parsing import b64, each, json_object, json_of, member, opened, parse_json

WHAT = "резервной копии 2FAS"
ITERATIONS = 10_000


def recognise(data, ctx):
    top = json_of(data)
    if not isinstance(top, dict) or not isinstance(top.get("services"), list):
        return False
    return bool(top["services"]) or not top.get("servicesEncrypted")


def _or(value, default):
    return default if value is None else value


def read_one(item, entry):
    otp = member(item, "otp", dict, {})
    entry.issuer = member(otp, "issuer", str, "") or member(item, "name", str, "")
    entry.account = member(otp, "account", str, "") or member(otp, "label", str, "")
    entry.kind = _or(otp.get("tokenType"), "TOTP")
    entry.algorithm = _or(otp.get("algorithm"), "SHA1")
    entry.digits = _or(otp.get("digits"), 6)
    entry.period = _or(otp.get("period"), 30)
    entry.secret = member(item, "secret", str)


def read(data, ctx):
    return each(json_of(data)["services"], ctx, read_one)


def recognise_encrypted(data, ctx):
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


def read_encrypted(data, ctx):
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
    top = {k: v for k, v in top.items() if k not in ("servicesEncrypted", "reference")}
    top["services"] = services
    return opened(top, recognise, read, ctx, "резервная копия 2FAS")


FORMATS = (
    Format("2FAS, зашифрованная резервная копия", recognise_encrypted, read_encrypted,
           password=True, needs=("python3-cryptography",)),
    Format("2FAS, резервная копия без пароля", recognise, read),
)
