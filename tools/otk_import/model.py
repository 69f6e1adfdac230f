"""The entry model and the contract between the import and its format readers.

A reader turns a source's bytes into `Entry` objects and nothing more: it never decides
names, never judges a secret (otk does, with the rules `otk add` applies) and never prints.
It sets what the file says, using the exporting app's own defaults for missing fields, and
raises `SourceError` (one Russian line, never a secret) for a file it cannot read at all.
"""

from dataclasses import dataclass, field
from typing import Callable, Optional

# Bounds of a source, far above any real export: what is larger is refused, not read.
MAX_SOURCE_BYTES = 64 * 1024 * 1024
MAX_ENTRIES = 100_000
MAX_JSON_DEPTH = 512


class SourceError(Exception):
    """A source that cannot be read at all; one line for standard error, never a secret."""


@dataclass
class Entry:
    """One account found in a source.

    `origin` says where it was found, for messages ("backup.json, запись 3"); it is shown
    through the terminal-safe display like every text from a file. Either `issuer` and
    `account` (the import joins them into a name) or `name` (an otk vault's or otk-recover's
    name, taken as it stands) is set. `secret` is the key as the file gives it: Base32 text
    (otk normalises and judges it) or raw key bytes; None when the file has none.
    `kind`, `algorithm`, `digits` and `period` are the file's values after the app's
    defaults; only totp/SHA1/6/30 can go in, and every other value is named in the refusal.
    `problems` holds reasons found while reading (a secret that does not decrypt, a field of
    the wrong type); an entry with any is refused with all of them.
    """

    origin: str
    issuer: str = ""
    account: str = ""
    name: Optional[str] = None
    label: Optional[str] = None     # the label the app showed, the description by default
    secret: object = None           # str (Base32 as found) or bytes (the key), or None
    kind: str = "totp"              # "totp", "hotp", "steam", "yandex", "motp", or as found
    algorithm: object = "SHA1"
    digits: object = 6
    period: object = 30
    note: str = ""                  # the app's note, the description when not blank
    favorite: bool = False
    created_at: Optional[str] = None  # otk's date-time text; only otk's own sources
    updated_at: Optional[str] = None
    problems: list = field(default_factory=list)

    def unusable(self, reason):
        """Records a reason the entry cannot go in; every reason is shown."""
        if reason not in self.problems:
            self.problems.append(reason)


@dataclass(frozen=True)
class Format:
    """One row of the table of sources.

    `name`: the app and variant as the help and the manual list it ("2FAS, зашифрованная
    копия"). `recognise(data, ctx)`: whether the bytes are this format, by content only
    (never by file name), cheap, never raising. `read(data, ctx)`: the entries. `password`:
    whether reading asks for the source's password. `needs`: the Debian packages it needs
    beyond python3 (for the help, the manual and the error when one is missing).
    `directory`: the row reads a directory (`data` is None, `ctx.path` the directory).
    `last`: the row is tried after every other row of the table (a recogniser that would
    take any file no other row claims, such as andOTP's magic-less encrypted backup).
    """

    name: str
    recognise: Callable
    read: Callable
    password: bool = False
    needs: tuple = ()
    directory: bool = False
    last: bool = False


class Context:
    """What a reader is given beside the bytes; made by the import for each source.

    origin: the source as shown in messages (a file name, "стандартный ввод")
    path:   the file or directory it came from, None for standard input or an argument
    password(what): the source's password as bytes, asked once for the whole import
        (OTK_IMPORT_PASSWORD, else a line of standard input, else hidden on the terminal);
        `what` names the export in the prompt ("экспорта Aegis"). Raises SourceError naming
        the file and OTK_IMPORT_PASSWORD when there is none.
    links(text, origin): the entries of a key-link list (otpauth://, steam://, motp://,
        otpauth-migration:// lines), read as the plain-text source reads them; for formats
        that hold or decrypt to such a list.
    tool(command, package): the path of an outside program, or SourceError naming the
        Debian package that has it.
    """

    def __init__(self, origin, path, password, links, tool):
        self.origin = origin
        self.path = path
        self.password = password
        self.links = links
        self.tool = tool

    def where(self, index):
        """The origin of the entry at zero-based `index` of this source."""
        return f"{self.origin}, запись {index + 1}"
