"""Microsoft Authenticator's database on the phone (root only): SQLite, table accounts with
name (the issuer), username, oath_secret_key and account_type. Type 0 is TOTP with a Base32
secret (SHA1, 6 digits, 30 s); type 1, a Microsoft personal account, has 8-digit codes and a
Base64 secret: recognised and refused by name. Other types are push-only accounts without a
secret and are left out."""

import base64
import binascii

from .. import containers
from ..containers import column_text as text
from ..model import Entry, Format

WHAT = "база Microsoft Authenticator"


def recognise(data, ctx):
    return containers.has_columns(data, ctx, "accounts", ("oath_secret_key", "account_type"))


def read(data, ctx):
    rows = containers.table_rows(
        data, ctx, WHAT, "accounts", ("name", "username", "oath_secret_key", "account_type"),
        ("oath_secret_key", "account_type"), "WHERE account_type IN (0, 1)")
    entries = []
    for i, values in enumerate(rows):
        entry = Entry(ctx.where(i), issuer=text(values.get("name")).strip(),
                      account=text(values.get("username")).strip())
        secret = text(values["oath_secret_key"]).strip() or None
        if values["account_type"] == 1:
            entry.digits = 8
            try:
                entry.secret = base64.b64decode(secret, validate=True) if secret else None
            except (binascii.Error, ValueError):
                entry.secret = secret
        else:
            entry.secret = secret
        entries.append(entry)
    return entries


FORMATS = (
    Format("Microsoft Authenticator, внутренняя база SQLite (root)", recognise, read),
)
