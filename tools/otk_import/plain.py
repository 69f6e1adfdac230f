"""What the format modules of encrypted and converted sources share.

An encrypted export decrypts to the app's plain export (2FAS, andOTP, Bitwarden), and
Bitwarden's CSV holds the items of its JSON: these are handed, as that plain export's
bytes, to the unencrypted row of the app's module, so that one reader decides entries,
names and defaults for every variant. Beside that: the JSON object a recogniser looks at,
and the bounded list of records a reader takes from it.
"""

import json

from .model import MAX_ENTRIES, SourceError
from .parsing import member, parse_json


def read_plain(module, document, ctx, what, unopened=None):
    """The entries of `document` (a JSON value, or bytes) read by the first row of
    formats/`module` that needs no password and recognises it. `unopened` is the error
    when `document` is None (a cipher that did not open)."""
    if document is None:
        raise SourceError(unopened)
    data = document if isinstance(document, bytes) else json.dumps(document).encode("ascii")
    rows = __import__(f"{__package__}.formats.{module}", fromlist=("FORMATS",)).FORMATS
    for row in rows:
        if not row.password and row.recognise(data, ctx):
            return row.read(data, ctx)
    raise SourceError(f"{ctx.origin}: повреждённые данные: содержимое не читается как {what}")


def json_object(data, ctx, marker):
    """The JSON object `data` holds when it holds one and the bytes `marker` occur in it,
    else None; for recognisers, which never raise."""
    if not data.lstrip(b"\xef\xbb\xbf \t\r\n").startswith(b"{") or marker not in data:
        return None
    try:
        top = parse_json(data, ctx.origin)
    except SourceError:
        return None
    return top if isinstance(top, dict) else None


def records(top, name, origin, what):
    """The list `top[name]`, at most MAX_ENTRIES long."""
    found = member(top, name, list)
    if found is None:
        raise SourceError(f"{origin}: {what}: нет списка {name}")
    if len(found) > MAX_ENTRIES:
        raise SourceError(f"{origin}: слишком много записей (больше {MAX_ENTRIES})")
    return found
