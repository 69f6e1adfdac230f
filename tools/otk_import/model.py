"""The entry model and the contract between the import and its format readers.

A reader turns a source's bytes into `Entry` objects and nothing more: it never decides
names, never judges a secret (otk does, with the rules `otk add` applies) and never prints.
It sets what the file says, using the exporting app's own defaults for missing fields, and
raises `SourceError` (one Russian line, never a secret) for a file it cannot read at all.
"""

# Bounds of a source, far above any real export: what is larger is refused, not read.
MAX_SOURCE_BYTES = 64 * 1024 * 1024
MAX_ENTRIES = 100_000
MAX_JSON_DEPTH = 512


class SourceError(Exception):
    """A source that cannot be read at all; one line for standard error, never a secret."""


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

    # A plain class: the import starts faster without dataclasses. No __slots__: readers copy
    # one entry's fields into another with vars().

    def __init__(self, origin, issuer="", account="", name=None, label=None, secret=None,
                 kind="totp", algorithm="SHA1", digits=6, period=30, note="", favorite=False,
                 created_at=None, updated_at=None, problems=None):
        self.origin = origin
        self.issuer = issuer
        self.account = account
        self.name = name            # otk's own sources: the name as it stands
        self.label = label          # the label the app showed, the description by default
        self.secret = secret        # str (Base32 as found) or bytes (the key), or None
        self.kind = kind            # "totp", "hotp", "steam", "yandex", "motp", or as found
        self.algorithm = algorithm
        self.digits = digits
        self.period = period
        self.note = note            # the app's note, the description when not blank
        self.favorite = favorite
        self.created_at = created_at  # otk's date-time text; only otk's own sources
        self.updated_at = updated_at
        self.problems = [] if problems is None else problems

    def __repr__(self):
        # Never the secret: an entry may end up in a message or a debugger's view.
        return f"Entry({self.origin!r}, issuer={self.issuer!r}, account={self.account!r})"

    def unusable(self, reason):
        """Records a reason the entry cannot go in; every reason is shown."""
        if reason not in self.problems:
            self.problems.append(reason)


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

    __slots__ = ("name", "recognise", "read", "password", "needs", "directory", "last")

    def __init__(self, name, recognise, read, password=False, needs=(), directory=False,
                 last=False):
        self.name, self.recognise, self.read = name, recognise, read
        self.password, self.needs, self.directory, self.last = password, needs, directory, last

    def __repr__(self):
        return f"Format({self.name!r})"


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
