"""Sources read, once decrypted or converted, by the plain format's own reader.

An encrypted export decrypts to the app's plain export (2FAS, andOTP, Bitwarden), and
Bitwarden's CSV holds the items of its JSON: these are handed, as that plain export's
bytes, to the unencrypted row of the app's module, so that one reader decides entries,
names and defaults for every variant.
"""

import importlib
import json

from .model import SourceError


def read_plain(module, document, ctx, what):
    """The entries of `document` (a JSON value, or bytes) read by the first row of
    formats/`module` that needs no password and recognises it."""
    data = document if isinstance(document, bytes) else \
        json.dumps(document).encode("ascii")
    rows = importlib.import_module(f"{__package__}.formats.{module}").FORMATS
    for row in rows:
        if not row.password and row.recognise(data, ctx):
            return row.read(data, ctx)
    raise SourceError(f"{ctx.origin}: повреждённые данные: содержимое не читается как {what}")
