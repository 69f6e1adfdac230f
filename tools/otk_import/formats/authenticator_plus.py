"""Authenticator Plus: its "Export as Text and HTML", a ZIP protected by the app's password
holding Accounts.txt (a key-link list) and Accounts.html. The archive is WinZip AES (read
through 7z) or ZipCrypto (read here); lines of Accounts.txt that are no links are named."""

from .. import containers
from ..model import Format

MEMBER = "accounts.txt"
WHAT = "архива Authenticator Plus"


def _is_list(name):
    return name == MEMBER


def recognise(data, ctx):
    return containers.zip_has(data, _is_list)


def read(data, ctx):
    origin, text = containers.zip_text(data, ctx, _is_list, WHAT)
    return ctx.links(text, origin)


FORMATS = (
    Format("Authenticator Plus, архив ZIP с паролем (Accounts.txt)", recognise, read,
           password=True, needs=("7zip",)),
)
