"""The containers apps keep accounts in, read safely and with bounds: Android shared
preferences (XML), SQLite databases copied off a phone (with their write-ahead log), and
password-protected ZIP archives. Each gives a value or raises SourceError with one line."""

import contextlib
import io
import os
import posixpath
import re
import signal
import time

# sqlite3, zipfile, zlib, expat, shutil, tempfile, subprocess and threading are imported in
# the functions that use them: every import loads this module for its recognisers, and a key
# link list needs none of them.

from .model import MAX_ENTRIES, MAX_SOURCE_BYTES, SourceError
from .parsing import text_of

# --- Android shared preferences --------------------------------------------------------------

_XML_START = re.compile(rb"\A(?:\xef\xbb\xbf)?\s*(?:<\?xml[^>]{0,200}\?>\s*)?"
                        rb"(?:<!--.{0,1000}?-->\s*)*<map[\s/>]", re.S)


def is_shared_prefs(data):
    """Whether `data` looks like a shared-preferences file: an XML document whose root is
    `<map>`. Cheap: looks only at the start."""
    return isinstance(data, (bytes, bytearray)) and bool(_XML_START.match(bytes(data[:2048])))


def pref_named(data, name):
    """Whether the shared preferences hold an entry named exactly `name` (a cheap look at the
    bytes, for recognisers; the reader parses)."""
    if not is_shared_prefs(data):
        return False
    quoted = re.escape(name.encode("utf-8"))
    return re.search(rb"\bname\s*=\s*(?:\"" + quoted + rb"\"|'" + quoted + rb"')",
                     data) is not None


def pref_text(data, origin, what, name):
    """The text of the shared-preferences string `name`; SourceError when there is none."""
    text = shared_prefs(data, origin, what).get(name)
    if not isinstance(text, str):
        raise SourceError(f"{origin}: повреждённый {what}: нет {name}")
    return text


class _Refused(Exception):
    pass


def shared_prefs(data, origin, what):
    """The entries of an Android shared-preferences file as {name: value}: the text of a
    `<string>`, the `value` attribute of `<int>`, `<long>`, `<boolean>` and `<float>`, a list of
    texts for a `<set>`. Documents with a DOCTYPE or entity declarations are refused (no entity
    is ever expanded); expat parses without recursion."""
    from xml.parsers import expat
    parser = expat.ParserCreate()
    values = {}
    stack = []          # the open elements: (tag, name, texts, items of a <set>)

    def refuse(*_):
        raise _Refused("объявления DOCTYPE и ENTITY не допускаются")

    def start(tag, attrs):
        if not stack and tag != "map":
            raise _Refused("корневой элемент не <map>")
        if len(stack) >= 3:
            raise _Refused("слишком глубокая вложенность")
        stack.append((tag, attrs.get("name"), [], []))
        if len(stack) == 2 and attrs.get("name") is not None and "value" in attrs:
            values[attrs["name"]] = attrs["value"]

    def end(_):
        tag, name, texts, items = stack.pop()
        if len(stack) == 1 and name is not None:
            if tag == "set":
                values[name] = items
            else:
                values.setdefault(name, "".join(texts))
        elif len(stack) == 2 and stack[1][0] == "set":
            stack[1][3].append("".join(texts))

    def text(chunk):
        if stack:
            stack[-1][2].append(chunk)

    parser.StartDoctypeDeclHandler = refuse
    parser.EntityDeclHandler = refuse
    parser.UnparsedEntityDeclHandler = refuse
    parser.ExternalEntityRefHandler = refuse
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text
    try:
        parser.Parse(bytes(data), True)
    except _Refused as err:
        raise SourceError(f"{origin}: повреждённый {what}: {err}") from None
    except expat.ExpatError as err:
        raise SourceError(f"{origin}: повреждённый {what}: "
                          f"{expat.ErrorString(err.code)}, строка {err.lineno}") from None
    return values


# --- SQLite databases ------------------------------------------------------------------------

_SQLITE_MAGIC = b"SQLite format 3\0"
MAX_QUERY_SECONDS = 10    # a query of a hostile database is stopped (as "interrupted")


def is_sqlite(data):
    return isinstance(data, (bytes, bytearray)) and bytes(data[:16]) == _SQLITE_MAGIC


def _log_beside(path):
    """The write-ahead log files beside a database file, when there are any."""
    if not path or not os.path.isfile(path):
        return []
    return [path + suffix for suffix in ("-wal", "-shm") if os.path.isfile(path + suffix)]


def _bounded_copy(source, target):
    """Copies a file beside the database, refusing one larger than any source may be."""
    with open(source, "rb") as src:
        data = src.read(MAX_SOURCE_BYTES + 1)
    if len(data) > MAX_SOURCE_BYTES:
        raise OSError(f"{os.path.basename(source)}: больше {MAX_SOURCE_BYTES // (1 << 20)} МиБ")
    with open(target, "wb") as out:
        out.write(data)


@contextlib.contextmanager
def database(data, ctx, what):
    """A read-only connection to the SQLite database `data` (from `ctx.path`).

    Apps on a phone keep their databases in WAL mode, and what was written last (rows, even
    whole tables) may be only in NAME-wal. When NAME-wal or NAME-shm sit beside the file, the
    three are copied into a private directory (0700, removed afterwards) and the copy is
    opened read-only; nothing is ever written beside the user's file. Otherwise the database
    is opened from the bytes already read (standard input included), in memory.

    SIGINT, SIGTERM and SIGHUP are held while the database is open (its queries end within
    MAX_QUERY_SECONDS) and take effect once the copy is removed: the exception a handler
    raises would otherwise be raised inside the progress handler, where sqlite3 clears it
    and reports only an interrupted query, and the import would go on."""
    held = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    before = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        with _opened_database(data, ctx, what) as connection:
            yield connection
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


@contextlib.contextmanager
def _opened_database(data, ctx, what):
    import shutil
    import sqlite3
    import tempfile
    directory = None
    connection = None
    try:
        try:
            logs = _log_beside(ctx.path)
            if logs:
                directory = tempfile.mkdtemp(prefix="otk-import-")
                copy = os.path.join(directory, "db")
                with open(copy, "wb") as out:
                    out.write(bytes(data))
                for log in logs:
                    _bounded_copy(log, copy + log[len(ctx.path):])
                connection = sqlite3.connect(f"file:{copy}?mode=ro", uri=True)
            else:
                image = bytearray(data)
                if len(image) >= 20 and image[18:20] == b"\2\2":
                    image[18:20] = b"\1\1"   # WAL mode without its log: read as a plain file
                connection = sqlite3.connect(":memory:")
                connection.deserialize(bytes(image))
            connection.execute("PRAGMA query_only = 1")
            connection.execute("PRAGMA trusted_schema = 0")
            deadline = time.monotonic() + MAX_QUERY_SECONDS
            connection.set_progress_handler(lambda: time.monotonic() > deadline, 100_000)
        except (sqlite3.Error, OSError, ValueError, OverflowError) as err:
            raise SourceError(f"{ctx.origin}: повреждённая {what}: {err}") from None
        yield connection
    finally:
        if connection is not None:
            connection.close()
        if directory is not None:
            shutil.rmtree(directory, ignore_errors=True)


def columns(connection, table):
    """The column names of `table` (lower-case), an empty set when there is no such table.
    Only a real table counts: a view could make reading it run without end."""
    kinds = connection.execute("SELECT type FROM sqlite_master WHERE name = ?",
                               (table,)).fetchall()
    if kinds != [("table",)]:
        return set()
    rows = connection.execute("SELECT name FROM pragma_table_info(?)", (table,)).fetchall()
    return {str(name).lower() for (name,) in rows}


def column_text(value):
    """A column's value as text, whatever SQLite stored in it."""
    if value is None:
        return ""
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return str(value)


def table_rows(data, ctx, what, table, wanted, required, tail=""):
    """The rows of `table` as dicts of the columns of `wanted` it has (at most MAX_ENTRIES;
    `tail` is the query's end: WHERE, ORDER BY); SourceError when a `required` column is
    missing or the database is damaged."""
    import sqlite3
    with database(data, ctx, what) as connection:
        try:
            present = columns(connection, table)
            names = [name for name in wanted if name in present]
            if not set(required) <= set(names):
                raise SourceError(f"{ctx.origin}: повреждённая {what}: в таблице {table} нет "
                                  f"{', '.join(sorted(set(required) - set(names)))}")
            rows = connection.execute(f"SELECT {', '.join(names)} FROM {table} {tail} LIMIT ?",
                                      (MAX_ENTRIES + 1,)).fetchall()
        except sqlite3.Error as err:
            raise SourceError(f"{ctx.origin}: повреждённая {what}: {err}") from None
    if len(rows) > MAX_ENTRIES:
        raise SourceError(f"{ctx.origin}: больше {MAX_ENTRIES} записей")
    return [dict(zip(names, row)) for row in rows]


def has_columns(data, ctx, table, wanted):
    """For recognisers: whether the SQLite database `data` has `table` with all columns
    `wanted`. Never raises."""
    if not is_sqlite(data):
        return False
    import sqlite3
    try:
        with database(data, ctx, "SQLite") as connection:
            return set(wanted) <= columns(connection, table)
    except (SourceError, sqlite3.Error):
        return False


# --- ZIP archives ----------------------------------------------------------------------------

MAX_MEMBER_BYTES = 16 * 1024 * 1024   # far above any account list; a ZIP bomb stops here


def _zip_faults():
    """What reading a damaged archive can raise."""
    import zipfile
    import zlib
    return (zipfile.BadZipFile, zipfile.LargeZipFile, zlib.error, EOFError, OSError,
            ValueError, NotImplementedError, OverflowError, IndexError, KeyError)

_WINZIP_AES = 99


def is_zip(data):
    return isinstance(data, (bytes, bytearray)) and bytes(data[:4]) == b"PK\3\4"


def member_name(name):
    """A member's base name in lower case, whichever separator the archive used."""
    return posixpath.basename(name.replace("\\", "/")).lower()


def zip_has(data, pick):
    """Whether `data` is a ZIP archive with a member for which `pick(base name)` holds.
    Never raises."""
    if not is_zip(data):
        return False
    import zipfile
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            return any(pick(member_name(info.filename)) for info in archive.infolist())
    except (*_zip_faults(), RuntimeError):
        return False


def zip_text(data, ctx, pick, what):
    """(origin, text) of the first member for which `pick(base name)` holds, as UTF-8 text;
    the origin names the archive and the member."""
    name, content = zip_member(data, ctx, lambda full: pick(member_name(full)), what)
    text = text_of(content)
    if text is None:
        raise SourceError(f"{ctx.origin}: повреждённое содержимое {what}: {name} не в UTF-8")
    return f"{ctx.origin}/{name}", text


def zip_member(data, ctx, pick, what):
    """(name, bytes) of the first member of the ZIP `data` for which `pick(name)` holds.

    A password-protected member is opened with the source's password: ZipCrypto by zipfile,
    WinZip AES (method 99) by 7z or bsdtar. Members larger than MAX_MEMBER_BYTES are refused,
    whatever their header claims."""
    import zipfile
    import zlib
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            infos = [info for info in archive.infolist()
                     if not info.is_dir() and pick(info.filename)]
            if not infos:
                raise SourceError(f"{ctx.origin}: внутри {what} нет списка учётных записей")
            info = infos[0]
            if info.file_size > MAX_MEMBER_BYTES:
                raise SourceError(f"{ctx.origin}: {what}: файл {info.filename} больше "
                                  f"{MAX_MEMBER_BYTES // (1024 * 1024)} МиБ")
            encrypted = bool(info.flag_bits & 1)
            if encrypted and info.compress_type == _WINZIP_AES:
                return info.filename, _aes_member(data, ctx, info.filename, what)
            password = ctx.password(what) if encrypted else None
            try:
                with archive.open(info, pwd=password) as member:
                    content = member.read(MAX_MEMBER_BYTES + 1)
            except RuntimeError as err:
                if encrypted and "password" in str(err).lower():
                    raise SourceError(f"{ctx.origin}: неверный пароль {what}") from None
                raise SourceError(f"{ctx.origin}: повреждённое содержимое {what}: {err}") from None
            except (zipfile.BadZipFile, zlib.error, EOFError) as err:
                if encrypted:   # one wrong password in 256 passes ZipCrypto's check byte
                    raise SourceError(f"{ctx.origin}: неверный пароль {what}") from None
                raise SourceError(f"{ctx.origin}: повреждённое содержимое {what}: {err}") from None
            if len(content) > MAX_MEMBER_BYTES:
                raise SourceError(f"{ctx.origin}: {what}: файл {info.filename} больше "
                                  f"{MAX_MEMBER_BYTES // (1024 * 1024)} МиБ")
            return info.filename, content
    except (*_zip_faults(), RuntimeError) as err:
        raise SourceError(f"{ctx.origin}: повреждённое содержимое {what}: {err}") from None


def _aes_member(data, ctx, name, what):
    """A WinZip-AES member through 7-Zip: the archive from an anonymous memory file (no file
    on disk, standard input included), the password on its standard input (7-Zip asks for it
    there when none is on its command line), the member on its standard output, read up to
    the bound."""
    try:
        seven = ctx.tool("7zz", "7zip")
    except SourceError:
        seven = ctx.tool("7z", "7zip")
    password = ctx.password(what)
    if b"\n" in password or b"\r" in password:
        raise SourceError(f"{ctx.origin}: неверный пароль {what}")
    fd = os.memfd_create("otk-import-zip", os.MFD_CLOEXEC)
    try:
        with open(fd, "wb", closefd=False) as out:
            out.write(bytes(data))
        status, content, errors = run_bounded(
            [seven, "x", "-so", "-tzip", "-bso0", "-bsp0", "-sccUTF-8",
             f"/proc/self/fd/{fd}", "--", name],
            password + b"\n", MAX_MEMBER_BYTES, ctx, what, pass_fds=(fd,))
    finally:
        os.close(fd)
    if content is None:
        raise SourceError(f"{ctx.origin}: {what}: файл {name} больше "
                          f"{MAX_MEMBER_BYTES // (1024 * 1024)} МиБ")
    if status != 0:
        if b"password" in errors.lower() or b"CRC Failed" in errors or b"Data Error" in errors:
            raise SourceError(f"{ctx.origin}: неверный пароль {what}")
        raise SourceError(f"{ctx.origin}: повреждённое содержимое {what}")
    return content


def run_bounded(command, given, limit, ctx, what, pass_fds=(), env=None):
    """Runs an outside program with `given` on its standard input (secrets go there, never
    on its command line) and its own session (no terminal to ask on). Gives (status, output,
    the end of its standard error); output is None when the program wrote more than `limit`
    bytes, and it is then stopped."""
    import subprocess
    import threading
    try:
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, pass_fds=pass_fds, env=env,
                                start_new_session=True)
    except OSError as err:
        raise SourceError(f"{ctx.origin}: {what}: {os.path.basename(command[0])} не "
                          f"запускается: {err.strerror}") from None
    errors = bytearray()

    def feed():
        try:
            proc.stdin.write(given)
        except OSError:
            pass
        finally:
            try:
                proc.stdin.close()
            except OSError:
                pass

    def drain():
        while True:
            chunk = proc.stderr.read(8192)
            if not chunk:
                return
            errors.extend(chunk)
            del errors[:-16384]

    threads = [threading.Thread(target=feed, daemon=True),
               threading.Thread(target=drain, daemon=True)]
    for thread in threads:
        thread.start()
    output = bytearray()
    while len(output) <= limit:
        chunk = proc.stdout.read1(1 << 16)
        if not chunk:
            break
        output.extend(chunk)
    if len(output) > limit:
        proc.kill()
    proc.stdout.close()
    status = proc.wait()
    for thread in threads:
        thread.join(5)
    return status, (bytes(output) if len(output) <= limit else None), bytes(errors)
