"""Google Authenticator's database on the phone (root only, app versions up to 5.10):
SQLite, table accounts with email, secret (Base32), counter, type (0 TOTP, 1 HOTP), issuer
and, in some versions, isencrypted. A secret sealed by the phone's keystore (isencrypted > 0)
cannot be opened off the phone: such an entry is refused with that reason. Codes are always
SHA1, 6 digits, 30 s. Later versions seal every secret: their transfer export
(otpauth-migration://) is the way out."""

from .. import containers
from ..containers import column_text as text
from ..model import Entry, Format

WHAT = "база Google Authenticator"
KINDS = {0: "totp", 1: "hotp"}


def recognise(data, ctx):
    return containers.has_columns(data, ctx, "accounts", ("email", "secret", "type"))


def read(data, ctx):
    rows = containers.table_rows(
        data, ctx, WHAT, "accounts", ("_id", "email", "secret", "type", "issuer", "isencrypted"),
        ("email", "secret", "type"))
    rows.sort(key=lambda values: values.get("_id") if isinstance(values.get("_id"), int) else 0)
    entries = []
    for i, values in enumerate(rows):
        email = text(values["email"])
        entry = Entry(ctx.where(i), label=email or None)
        entry.issuer = text(values.get("issuer")).strip()
        parts = email.split(":")
        entry.account = email
        if len(parts) == 2:
            entry.account = parts[1].strip()
            entry.issuer = entry.issuer or parts[0].strip()
        kind = values["type"]
        entry.kind = KINDS.get(kind, text(kind))
        entry.secret = text(values["secret"]) or None
        sealed = values.get("isencrypted")
        if isinstance(sealed, (int, float)) and sealed > 0:
            entry.unusable("секрет зашифрован хранилищем ключей телефона: возьмите экспорт "
                           "otpauth-migration:// из приложения")
        entries.append(entry)
    return entries


FORMATS = (
    Format("Google Authenticator, внутренняя база SQLite (root)", recognise, read),
)
