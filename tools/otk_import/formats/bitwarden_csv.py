"""Bitwarden's CSV export (personal: folder,favorite,type,name,notes,fields,reprompt,
login_uri,login_username,login_password,login_totp; an organisation's has collections in
place of folder and favorite), recognised by its `login_totp` column.

Each row becomes the item of Bitwarden's JSON export it stands for, and the items are read
by that export's reader: a link, a bare secret or steam:// in `login_totp` means the same
in both. Fields may hold quoted line breaks.
"""

import csv
import io

from ..model import MAX_ENTRIES, MAX_SOURCE_BYTES, Format, SourceError
from ..plain import read_plain

TYPES = {"login": 1, "note": 2, "card": 3, "identity": 4}


def _text(data):
    try:
        return data.decode("utf-8").lstrip("\ufeff")
    except UnicodeDecodeError:
        return None


def recognise(data, ctx):
    first = data[:4096].decode("utf-8", "replace").lstrip("\ufeff").split("\n", 1)[0]
    if first.lstrip()[:1] in ("{", "["):
        return False
    try:
        header = next(csv.reader([first.rstrip("\r")]), [])
    except csv.Error:
        return False
    return "login_totp" in header and "name" in header


def read(data, ctx):
    damaged = f"{ctx.origin}: повреждённый экспорт Bitwarden CSV"
    text = _text(data)
    if text is None:
        raise SourceError(f"{damaged}: не UTF-8")
    csv.field_size_limit(MAX_SOURCE_BYTES)
    items = []
    try:
        for row in csv.DictReader(io.StringIO(text, newline="")):
            if len(items) == MAX_ENTRIES:
                raise SourceError(f"{ctx.origin}: слишком много записей (больше {MAX_ENTRIES})")
            totp = (row.get("login_totp") or "").strip() or None
            item = {"type": TYPES.get((row.get("type") or "").strip(), 1 if totp else 0),
                    "name": row.get("name") or "", "notes": row.get("notes") or None,
                    "favorite": (row.get("favorite") or "").strip() == "1"}
            if item["type"] == 1:
                item["login"] = {"username": row.get("login_username") or None,
                                 "totp": totp}
            items.append(item)
    except csv.Error as err:
        raise SourceError(f"{damaged}: {err}") from None
    return read_plain("bitwarden", {"encrypted": False, "items": items}, ctx,
                      "экспорт Bitwarden")


FORMATS = (
    Format("Bitwarden, экспорт CSV", recognise, read),
)
