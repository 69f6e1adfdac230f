"""Reading one source: its bytes (bounded), which row of the table it is (by content), and
its entries; the source's password, asked once for the whole import."""

import os
import sys

import otk_vault
from otk_vault import visible

from . import links, parsing
from .model import MAX_SOURCE_BYTES, Context, SourceError
from .sources import FORMATS

STDIN = "стандартный ввод"
ARGUMENT = "аргумент"


def known_formats():
    """The apps of the table, each once, for the "unknown format" message and the help."""
    seen = []
    for row in FORMATS:
        app = row.name.split(" (", 1)[0].split(",", 1)[0]
        if app not in seen:
            seen.append(app)
    return ", ".join(seen)


class Passwords:
    """The source's password: OTK_IMPORT_PASSWORD; else a line of standard input when it is
    not a terminal and no source reads it; else typed hidden on the terminal. Asked once."""

    def __init__(self, stdin_taken):
        self.stdin_taken = stdin_taken
        self.value = None

    def get(self, what, origin):
        if self.value is None:
            value = os.environb.get(b"OTK_IMPORT_PASSWORD", b"")
            if not value and not self.stdin_taken and not os.isatty(0):
                value = otk_vault.read_line(0)
                self.stdin_taken = True
            elif not value:
                value = on_terminal(f"Пароль {what} {visible(origin)}: ")
            if not value:
                raise SourceError(f"{origin}: нужен пароль {what}: задайте его переменной "
                                  "OTK_IMPORT_PASSWORD или введите на терминале")
            self.value = value
        return self.value


def on_terminal(prompt):
    """A line typed hidden on the terminal; empty when there is no terminal."""
    try:
        fd = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
    except OSError:
        return b""
    try:
        return otk_vault.read_hidden(fd, prompt)
    finally:
        os.close(fd)


def tool(command, package):
    import shutil  # here: it loads the compression modules, and few sources need a program
    path = shutil.which(command)
    if path is None:
        raise SourceError(f"нужна программа {command} (пакет {package})")
    return path


def bounded(stream, origin):
    """At most MAX_SOURCE_BYTES of `stream`; more is an error said as such."""
    data = stream.read(MAX_SOURCE_BYTES + 1)
    if len(data) > MAX_SOURCE_BYTES:
        raise SourceError(f"{origin}: источник больше {MAX_SOURCE_BYTES // (1 << 20)} МиБ — "
                          "это не экспорт аутентификатора")
    return data


def load(source):
    """(data, origin, path) of a SOURCE argument: a file's or standard input's bytes, or
    None for a directory."""
    if source == "-":
        return bounded(sys.stdin.buffer, STDIN), STDIN, None
    try:
        if os.path.isdir(source):
            return None, source, source
        with open(source, "rb") as f:
            return bounded(f, source), source, source
    except OSError as err:
        raise SourceError(f"не удалось прочитать {source}: {err.strerror}") from None


def row_of(data, ctx):
    """The first row of the table that recognises the source, or None."""
    for row in FORMATS:
        if row.directory != (data is None):
            continue
        try:
            if row.recognise(data, ctx):
                return row
        except Exception:  # noqa: BLE001  (a recogniser says no, it never stops the import)
            continue
    return None


def entries_of(source, passwords):
    """The entries of one SOURCE argument."""
    if links.is_link(source.strip()):
        return links.read_links(source, ARGUMENT, argument=True)
    data, origin, path = load(source)
    ctx = Context(origin, path, lambda what: passwords.get(what, origin),
                  lambda text, where: links.read_links(text, where), tool)
    row = row_of(data, ctx)
    if row is None and data is not None and parsing.json_of(data) is None and \
            data.lstrip(b"\xef\xbb\xbf \t\r\n")[:1] in (b"{", b"["):
        parsing.parse_json(data, origin)  # says what is wrong with it
    if row is None:
        kind = "каталог: " if data is None else ""
        raise SourceError(f"{origin}: {kind}неизвестный формат (известны: {known_formats()})")
    try:
        return row.read(data, ctx)
    except SourceError:
        raise
    except (ValueError, TypeError, KeyError, AttributeError, IndexError, OverflowError,
            RecursionError, UnicodeError) as err:
        raise SourceError(f"{origin}: повреждённый файл ({row.name}): "
                          f"{type(err).__name__}") from None
    except MemoryError:
        raise SourceError(f"{origin}: не хватило памяти на чтение ({row.name})") from None
