"""Battle.net Authenticator's file on the phone (shared preferences, root only).

The strings com.blizzard.messenger.AUTHENTICATOR_DEVICE_SECRET and …_SERIAL are hex; each
decodes, XOR the app's fixed mask, to ASCII: the serial, and the key as hex. Its codes have
8 digits (TOTP, SHA1, 30 s), which otk does not give: the account is recognised and refused
by name."""

from .. import containers
from ..model import Entry, Format

SECRET = "com.blizzard.messenger.AUTHENTICATOR_DEVICE_SECRET"
SERIAL = "com.blizzard.messenger.AUTHENTICATOR_SERIAL"
WHAT = "внутренний файл Battle.net"
MASK = bytes.fromhex(
    "398e27fc50276a656065b0e525f4c06c04c61075286b8e7aeda59da9813b5dd6c80d2fb38068773fa59ba47c"
    "17ca6c6479015c1d5b8b8f6b9a")


def unmasked(text):
    """The ASCII text hidden in one of the app's hex strings, or None."""
    try:
        raw = bytes.fromhex(text.strip())
    except ValueError:
        return None
    if len(raw) > len(MASK):
        return None
    try:
        return bytes(a ^ b for a, b in zip(raw, MASK)).decode("ascii")
    except UnicodeDecodeError:
        return None


def recognise(data, ctx):
    return containers.pref_named(data, SECRET)


def read(data, ctx):
    secret = containers.pref_text(data, ctx.origin, WHAT, SECRET)
    serial = containers.shared_prefs(data, ctx.origin, WHAT).get(SERIAL)
    entry = Entry(ctx.where(0), issuer="Battle.net", kind="battlenet", digits=8)
    entry.account = (unmasked(serial) or "") if isinstance(serial, str) else ""
    key = unmasked(secret)
    try:
        entry.secret = bytes.fromhex(key) if key is not None else None
    except ValueError:
        entry.secret = None
    if entry.secret is None:
        entry.unusable("секрет неверного вида")
    return [entry]


FORMATS = (
    Format("Battle.net Authenticator, внутренний файл (root; не переносится)", recognise,
           read),
)
