"""Bitwarden: its unencrypted JSON export. Each login's TOTP field is a key link, a bare
Base32 secret (TOTP SHA1/6/30, as Bitwarden reads it) or steam://SECRET; items without one
carry no second factor and are not reported."""

from .. import links
from ..model import Format
from ..names import joined_name
from ..parsing import each, json_of, member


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


FORMATS = (
    Format("Bitwarden, JSON без шифрования", recognise, read),
)
