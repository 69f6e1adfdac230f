"""Duo Mobile: its accounts file (duokit/accounts.json, from a rooted phone), a JSON list
whose entries hold an `otpGenerator`. Without a counter an entry is TOTP SHA1/6/30; with
one, HOTP."""

from ..model import Format
from ..parsing import each, json_of, member


def recognise(data, ctx):
    top = json_of(data)
    return isinstance(top, list) and any(
        isinstance(item, dict) and "otpGenerator" in item for item in top)


def read_one(item, entry):
    generator = member(item, "otpGenerator", dict, {})
    entry.account = member(item, "name", str, "")
    if generator.get("counter") is not None:
        entry.kind = "hotp"
    entry.secret = member(generator, "otpSecret", str)


def read(data, ctx):
    return each(json_of(data), ctx, read_one)


FORMATS = (
    Format("Duo Mobile, файл аккаунтов", recognise, read),
)
