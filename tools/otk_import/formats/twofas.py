"""2FAS: its backup (.2fas, JSON), every schema version, without a password. Missing or
null algorithm, digits, period and token type mean SHA1, 6, 30 and TOTP; the issuer is
sometimes only the service's name."""

from ..model import Format
from ..parsing import each, json_of, member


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


FORMATS = (
    Format("2FAS, резервная копия без пароля", recognise, read),
)
