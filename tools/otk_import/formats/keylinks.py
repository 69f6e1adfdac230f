"""Key-link lists: plain text, one link per line (otpauth://, otpauth-migration://, steam://,
motp://), blank lines and "#" comments skipped. Many apps export so: Ente Auth's plain
export (its entries in the bin are refused as such), WinAuth's .txt, otk-recover's own
output, password managers."""

from .. import links
from ..model import Format
from ..parsing import text_of


def recognise(data, ctx):
    text = text_of(data)
    return text is not None and links.has_links(text)


def read(data, ctx):
    return ctx.links(text_of(data), ctx.origin)


FORMATS = (
    Format("Ссылки otpauth:// построчно (текст; Ente Auth, WinAuth, otk-recover, "
           "otpauth-migration:// Google Authenticator)", recognise, read),
)
