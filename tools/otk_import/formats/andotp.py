"""andOTP: its plain JSON export, a list of entries. Old files have no issuer: their label
is then "Issuer - account". The secret may carry "=" padding."""

from ..model import Format
from ..parsing import each, json_of, member


def recognise(data, ctx):
    top = json_of(data)
    return isinstance(top, list) and not any(
        isinstance(item, dict) and "otpGenerator" in item for item in top)


def read_one(item, entry):
    issuer, label = member(item, "issuer", str, ""), member(item, "label", str, "")
    if not issuer and " - " in label:
        issuer, label = label.split(" - ", 1)
    entry.issuer, entry.account = issuer, label
    entry.kind = item.get("type") if item.get("type") is not None else "TOTP"
    entry.algorithm = item.get("algorithm") if item.get("algorithm") is not None else "SHA1"
    entry.digits = item.get("digits") if item.get("digits") is not None else 6
    entry.period = item.get("period") if item.get("period") is not None else 30
    entry.secret = member(item, "secret", str)


def read(data, ctx):
    return each(json_of(data), ctx, read_one)


FORMATS = (
    Format("andOTP, экспорт без шифрования", recognise, read),
)
