"""Steam Guard's file from the Steam app (root only, app versions before 3.0): one account
({"shared_secret", "account_name", …}) or several ({"accounts": {"STEAMID": {…}}}).

otk cannot hold Steam's codes (five characters of their own alphabet): every account is
recognised and refused by name.
"""

import base64
import binascii

from ..model import MAX_ENTRIES, Entry, Format, SourceError
from ..parsing import json_object, member, parse_json


def _accounts(top):
    """The account objects of the file, or None when it is not Steam's."""
    if not isinstance(top, dict):
        return None
    if isinstance(top.get("shared_secret"), str):
        return [top]
    accounts = top.get("accounts")
    if isinstance(accounts, dict) and accounts and all(
            isinstance(a, dict) and "shared_secret" in a for a in accounts.values()):
        return list(accounts.values())
    return None


def recognise(data, ctx):
    return _accounts(json_object(data, ctx, b"shared_secret")) is not None


def read(data, ctx):
    accounts = _accounts(parse_json(data, ctx.origin, "файл Steam Guard"))
    if accounts is None:
        raise SourceError(f"{ctx.origin}: повреждённый файл Steam Guard: нет shared_secret")
    if len(accounts) > MAX_ENTRIES:
        raise SourceError(f"{ctx.origin}: слишком много записей (больше {MAX_ENTRIES})")
    out = []
    for i, account in enumerate(accounts):
        entry = Entry(ctx.where(i), issuer="Steam", kind="steam",
                      account=member(account, "account_name", str, ""))
        try:
            entry.secret = base64.b64decode(member(account, "shared_secret", str, ""),
                                            validate=True) or None
        except (binascii.Error, ValueError):
            entry.unusable("секрет не в Base64")
        out.append(entry)
    return out


FORMATS = (
    Format("Steam Guard (приложение Steam), только распознаётся", recognise, read),
)
