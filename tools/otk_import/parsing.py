"""Strict, bounded readers of the pieces export files are made of: JSON, Base64, hex, Java
byte arrays and numbers. Each gives a value or raises SourceError with one Russian line."""

import base64
import binascii
import json

from .model import MAX_ENTRIES, SourceError


def _no_constant(name):
    raise ValueError(f"недопустимое значение {name}")


def parse_json(data, origin, what="JSON"):
    """`data` (bytes or text) as JSON. NaN and Infinity are refused, as is nesting deeper
    than Python's parser can follow; every fault is one line naming `origin`."""
    try:
        text = data.decode("utf-8") if isinstance(data, (bytes, bytearray)) else data
        return json.loads(text.lstrip("\ufeff"), parse_constant=_no_constant)
    except UnicodeDecodeError:
        raise SourceError(f"{origin}: повреждённый {what}: не UTF-8") from None
    except RecursionError:
        raise SourceError(f"{origin}: повреждённый {what}: слишком глубокая вложенность"
                          ) from None
    except ValueError as err:
        raise SourceError(f"{origin}: повреждённый {what}: {err}") from None


def member(obj, name, kind, default=None):
    """`obj[name]` when `obj` is a dict and the value is of `kind`; `default` when it is
    absent or null; SourceError-free: a value of another kind counts as absent."""
    if not isinstance(obj, dict):
        return default
    value = obj.get(name)
    if value is None or not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        return default
    return value


def number(value):
    """An integer parameter as the file gives it: an int, or a text of ASCII digits (some
    apps write "6"); anything else (a float, "²", true) is returned unchanged so that the
    refusal can name it."""
    if isinstance(value, bool):
        return value
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, str) and value.strip().isascii() and value.strip().isdigit():
        return int(value.strip())
    return value


def b64(text, origin, what, urlsafe=False):
    """Standard (or URL-safe) Base64, padding optional, white space ignored."""
    if isinstance(text, str):
        text = text.encode("ascii", "replace")
    if not isinstance(text, (bytes, bytearray)):
        raise SourceError(f"{origin}: повреждённый {what}: ожидался текст Base64")
    text = b"".join(bytes(text).split())
    text += b"=" * (-len(text) % 4)
    try:
        if urlsafe:
            return base64.urlsafe_b64decode(text)
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise SourceError(f"{origin}: повреждённый {what}: не Base64") from None


def hexbytes(text, origin, what):
    try:
        return bytes.fromhex(text)
    except (TypeError, ValueError):
        raise SourceError(f"{origin}: повреждённый {what}: не hex") from None


def java_bytes(values, origin, what):
    """A Java byte[] written as a JSON array of -128…127."""
    if not isinstance(values, list) or not all(
            isinstance(v, int) and not isinstance(v, bool) and -128 <= v <= 255 for v in values):
        raise SourceError(f"{origin}: повреждённый {what}: ожидался массив байтов")
    return bytes(v & 0xFF for v in values)


_last_json = [None, None]


def json_of(data):
    """`data` parsed as JSON for a recogniser, or None when it is not JSON; never raises.
    The last source's result is kept, so the rows of the table parse a file once."""
    if _last_json[0] is data:
        return _last_json[1]
    value = None
    if isinstance(data, (bytes, bytearray)) and data.lstrip(b"\xef\xbb\xbf \t\r\n")[:1] in (
            b"{", b"["):
        try:
            value = parse_json(data, "")
        except SourceError:
            value = None
    _last_json[0], _last_json[1] = data, value
    return value


def text_of(data):
    """`data` as UTF-8 text without a byte order mark, or None."""
    if not isinstance(data, (bytes, bytearray)):
        return None
    try:
        return bytes(data).decode("utf-8").lstrip("\ufeff")
    except UnicodeDecodeError:
        return None


def each(items, ctx, read_one):
    """One entry per item of a JSON list, made by `read_one(item, entry)` from a fresh
    Entry at the item's origin; an item that is not an object is refused as such; one for
    which `read_one` gives False carries no second factor and is left out."""
    from .model import Entry
    if not isinstance(items, list):
        raise SourceError(f"{ctx.origin}: повреждённый файл: ожидался список записей")
    if len(items) > MAX_ENTRIES:
        raise SourceError(f"{ctx.origin}: больше {MAX_ENTRIES} записей")
    out = []
    for i, item in enumerate(items):
        entry = Entry(ctx.where(i))
        if not isinstance(item, dict):
            entry.unusable("повреждённая запись: это не JSON-объект")
        elif read_one(item, entry) is False:
            continue
        out.append(entry)
    return out


def opened(data, recognise, read, ctx, what):
    """The entries of a decrypted or converted export (`data`, bytes or a JSON value) read by
    the plain export's reader, when its recogniser takes it; else the data is damaged."""
    if not isinstance(data, bytes):
        data = json.dumps(data).encode("ascii")
    if not recognise(data, ctx):
        raise SourceError(f"{ctx.origin}: повреждённые данные: содержимое не читается как "
                          f"{what}")
    return read(data, ctx)


def json_object(data, ctx, marker):
    """The JSON object `data` holds when it holds one and the bytes `marker` occur in it,
    else None; for recognisers, which never raise."""
    if not data.lstrip(b"\xef\xbb\xbf \t\r\n").startswith(b"{") or marker not in data:
        return None
    try:
        top = parse_json(data, ctx.origin)
    except SourceError:
        return None
    return top if isinstance(top, dict) else None


def records(top, name, origin, what):
    """The list `top[name]`, at most MAX_ENTRIES long."""
    found = member(top, name, list)
    if found is None:
        raise SourceError(f"{origin}: {what}: нет списка {name}")
    if len(found) > MAX_ENTRIES:
        raise SourceError(f"{origin}: слишком много записей (больше {MAX_ENTRIES})")
    return found
