"""Authenticator Plus: its "Export as Text and HTML", a ZIP protected by the app's password
holding Accounts.txt (a key-link list) and Accounts.html. The archive is WinZip AES (read
through 7z) or ZipCrypto (read here); lines of Accounts.txt that are no links are named."""

import posixpath

from .. import containers
from ..model import Format, SourceError

MEMBER = "accounts.txt"
WHAT = "архива Authenticator Plus"


def _is_list(name):
    return posixpath.basename(name.replace("\\", "/")).lower() == MEMBER


def recognise(data, ctx):
    names = containers.zip_names(data)
    return names is not None and any(_is_list(name) for name in names)


def read(data, ctx):
    name, content = containers.zip_member(data, ctx, _is_list, WHAT)
    try:
        text = content.decode("utf-8").lstrip("\ufeff")
    except UnicodeDecodeError:
        raise SourceError(f"{ctx.origin}: повреждённый {WHAT}: {name} не в UTF-8") from None
    return ctx.links(text, f"{ctx.origin}: {name}")


FORMATS = (
    Format("Authenticator Plus, архив ZIP с паролем (Accounts.txt)", recognise, read,
           password=True, needs=("7zip",)),
)
