"""WinAuth (Windows): its export is a key-link list, as a .txt (read as any key-link list is,
its Steam: and BattleNet: kinds included), in a ZIP with a password (ZipCrypto), or
encrypted to the user's OpenPGP key (.pgp, ASCII armour).

The .pgp row opens any OpenPGP message through gpg and the user's agent (which asks for the
key's passphrase itself); what is inside is read as the source it is (a key-link list for
WinAuth, andOTP's JSON for its OpenPGP backup)."""

import os

from otk_vault import visible

from .. import containers, links
from ..model import MAX_SOURCE_BYTES, Format, SourceError
from ..parsing import text_of

WHAT_ZIP = "архива WinAuth"
WHAT_PGP = "сообщения OpenPGP"


# --- .zip ------------------------------------------------------------------------------------

def _is_list(name):
    return name.endswith(".txt")


def recognise_zip(data, ctx):
    return containers.zip_has(data, _is_list)


def read_zip(data, ctx):
    origin, text = containers.zip_text(data, ctx, _is_list, WHAT_ZIP)
    return ctx.links(text, origin)


# --- .pgp ------------------------------------------------------------------------------------

_ARMOUR = b"-----BEGIN PGP MESSAGE-----"


def recognise_pgp(data, ctx):
    """ASCII armour, or a binary message that starts with a public-key (tag 1) or
    symmetric (tag 3) session key packet of a known version."""
    if not isinstance(data, (bytes, bytearray)) or len(data) < 16:
        return False
    if bytes(data[:64]).lstrip(b"\xef\xbb\xbf \t\r\n").startswith(_ARMOUR):
        return True
    first = data[0]
    if first in (0x84, 0x85):                      # old format, tag 1, 1- or 2-byte length
        body = 2 if first == 0x84 else 3
        return data[body] == 3 and data[body + 9] in (1, 2, 16, 18)
    if first in (0x8C, 0x8D):                      # old format, tag 3
        body = 2 if first == 0x8C else 3
        return data[body] in (4, 5)
    if first in (0xC1, 0xC3):                      # new format, tags 1 and 3
        return data[1] < 192 and data[2] in (3, 4, 5, 6)
    return False


def read_pgp(data, ctx):
    gpg = ctx.tool("gpg", "gnupg")
    status, plain, errors = containers.run_bounded(
        [gpg, "--quiet", "--batch", "--decrypt"], bytes(data), MAX_SOURCE_BYTES, ctx, WHAT_PGP,
        env=_with_terminal())
    if plain is None:
        raise SourceError(f"{ctx.origin}: расшифрованное сообщение OpenPGP больше "
                          f"{MAX_SOURCE_BYTES // (1 << 20)} МиБ")
    if status != 0:
        lines = [line for line in errors.decode("utf-8", "replace").splitlines() if line]
        said = f": {visible(lines[-1][:300])}" if lines else ""
        raise SourceError(f"{ctx.origin}: gpg не расшифровал сообщение OpenPGP{said}")
    text = text_of(plain)
    if text is not None and links.has_links(text):
        return ctx.links(text, ctx.origin)
    from .. import sources    # what else the message holds: read as the source it is
    for row in sources.FORMATS:
        if row.directory or row.read is read_pgp:
            continue
        if row.recognise(plain, ctx):
            return row.read(plain, ctx)
    raise SourceError(f"{ctx.origin}: внутри {WHAT_PGP} нет известного формата")


def _with_terminal():
    """The environment for gpg: its agent asks for the key's passphrase on the terminal
    named by GPG_TTY (gpg's own standard input is the message)."""
    env = dict(os.environ)
    if not env.get("GPG_TTY"):
        for fd in (0, 2, 1):
            if os.isatty(fd):
                env["GPG_TTY"] = os.ttyname(fd)
                break
    return env


FORMATS = (
    Format("WinAuth, архив .zip с паролем", recognise_zip, read_zip, password=True),
    Format("WinAuth .pgp и другие сообщения OpenPGP (через gpg)", recognise_pgp, read_pgp,
           needs=("gnupg",)),
)
