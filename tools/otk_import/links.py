"""Key links, one per line: otpauth:// (every app that exports links), steam:// and motp://
(recognised so that their entries are refused by name) and Google Authenticator's transfer
export, otpauth-migration://offline?data=…, whose large exports come in several parts.

Parts of a transfer export are gathered over the whole import (its parts may be several
images given in one call): a part stands in the entries as a `PartMark` until `gather`
puts every part's entries in its place."""

import base64
import binascii
import json

from .model import MAX_ENTRIES, Entry, SourceError

MAX_PARTS = 1000           # far above what any export splits into
MAX_NON_LINKS_SHOWN = 10   # lines of a link list that are not links, each shown on its own
SCHEMES = ("otpauth:", "otpauth-migration:", "steam:", "motp:")
KINDS = {"totp": "totp", "hotp": "hotp", "steam": "steam", "yaotp": "yandex"}


def is_link(line):
    head = line[:24].lower()
    return any(head.startswith(scheme) for scheme in SCHEMES)


def has_links(text):
    """Whether `text` holds at least one line that is a key link."""
    return any(is_link(line.strip().lstrip("\ufeff")) for line in text.splitlines())


# --- otpauth:// ----------------------------------------------------------------------------


def percent_decoded(text, form=False):
    """"%HH" decoded to bytes, as otk reads links; with `form`, "+" stands for a space (the
    form encoding of a query). None for a "%" without two hex digits."""
    raw = text.encode("utf-8", "surrogatepass")
    if form:
        raw = raw.replace(b"+", b" ")
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i] != 0x25:
            out.append(raw[i])
            i += 1
            continue
        digits = raw[i + 1:i + 3]
        if len(digits) != 2 or not all(chr(b) in "0123456789abcdefABCDEF" for b in digits):
            return None
        out.append(int(digits, 16))
        i += 3
    return bytes(out)


def _text(raw):
    return raw.decode("utf-8", "replace")


def link_entry(link, origin):
    """An entry from an otpauth:// link: the label (path, "+" kept) and the parameters
    secret, issuer, algorithm, digits, period (query, form-encoded, each at most once, names
    in any case); Ente Auth's codeDisplay says whether the entry is in its bin."""
    entry = Entry(origin)
    rest = link.strip()[len("otpauth:"):]
    if not rest.startswith("//"):
        entry.unusable("неверный вид ссылки otpauth (ожидается otpauth://totp/МЕТКА?secret=...)")
        return entry
    rest = rest[2:].split("#", 1)[0]
    before, mark, query = rest.partition("?")
    host, _, raw_label = before.partition("/")
    entry.kind = KINDS.get(host.lower(), host)
    label = percent_decoded(raw_label)
    if label is None:
        entry.unusable("ссылка otpauth: неверная %-последовательность в метке")
        return entry
    entry.label = entry.account = _text(label)
    params, seen = {}, set()
    for item in query.split("&"):
        if not item:
            continue
        key, _, value = item.partition("=")
        key_bytes, value_bytes = percent_decoded(key, True), percent_decoded(value, True)
        if key_bytes is None or value_bytes is None:
            entry.unusable("ссылка otpauth: неверная %-последовательность в параметрах")
            return entry
        key_text = _text(key_bytes).lower()
        seen.add(key_text)
        if key_text not in ("secret", "issuer", "algorithm", "digits", "period", "codedisplay"):
            continue
        if key_text in params:
            entry.unusable(f"ссылка otpauth: параметр {key_text} указан больше одного раза")
            return entry
        params[key_text] = _text(value_bytes)
    if not mark or not query:
        entry.unusable("ссылка otpauth: нет параметров после «?»")
    entry.issuer = params.get("issuer", "")
    entry.secret = params.get("secret")
    entry.algorithm = params.get("algorithm", "SHA1")
    entry.digits = _number(params.get("digits", "6"))
    entry.period = _number(params.get("period", "30"))
    _code_display(entry, params.get("codedisplay"))
    # WinAuth marks its Steam and Battle.net authenticators by the label's issuer and their
    # own parameters.
    head = entry.label.split(":", 1)[0].strip().lower()
    if head == "steam" and "deviceid" in seen:
        entry.kind = "steam"
    elif head == "battlenet" and "serial" in seen:
        entry.kind = "battlenet"
    return entry


def _number(text):
    return int(text) if text.isascii() and text.isdigit() and len(text) < 10 else text


def _code_display(entry, text):
    """Ente Auth's codeDisplay: JSON with the entry's note and whether it is in the bin."""
    if not text:
        return
    try:
        shown = json.loads(text)
    except (ValueError, RecursionError):
        return
    if not isinstance(shown, dict):
        return
    if shown.get("trashed") is True:
        entry.unusable("в корзине Ente Auth")
    if isinstance(shown.get("note"), str):
        entry.note = shown["note"]


def steam_entry(link, origin):
    """steam://SECRET (Bitwarden, WinAuth): Steam's own codes, which otk cannot give."""
    entry = Entry(origin, kind="steam")
    entry.secret = link.strip()[len("steam://"):] or None
    return entry


def motp_entry(link, origin):
    """motp://LABEL?secret=HEX: mobile OTP, which otk cannot give."""
    entry = Entry(origin, kind="motp")
    path, _, query = link.strip()[len("motp://"):].partition("?")
    entry.label = entry.account = _text(percent_decoded(path) or path.encode())
    for item in query.split("&"):
        key, _, value = item.partition("=")
        if key.lower() == "secret":
            entry.secret = value or None
    return entry


# --- otpauth-migration:// ------------------------------------------------------------------

MIGRATION_ALGORITHMS = {0: "SHA1", 1: "SHA1", 2: "SHA256", 3: "SHA512", 4: "MD5"}
MIGRATION_DIGITS = {0: 6, 1: 6, 2: 8}
MIGRATION_KINDS = {1: "hotp", 2: "totp"}


class PartMark(Entry):
    """Where one part of a multi-part transfer export stands among the entries."""

    def __init__(self, origin, batch, count, index, payload, entries):
        super().__init__(origin)
        self.part = (batch, count, index, payload, entries)


def protobuf_fields(data, what):
    """(field number, wire type, value) of one protobuf message: an int for varints and
    fixed-size fields, bytes for length-delimited ones."""
    pos = 0

    def varint():
        nonlocal pos
        value, shift = 0, 0
        while True:
            if pos >= len(data) or shift > 63:
                raise SourceError(f"{what}: обрыв данных")
            byte = data[pos]
            pos += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    while pos < len(data):
        key = varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            value = varint()
        elif wire in (1, 5):
            size = 8 if wire == 1 else 4
            if pos + size > len(data):
                raise SourceError(f"{what}: обрыв данных")
            value = int.from_bytes(data[pos:pos + size], "little")
            pos += size
        elif wire == 2:
            size = varint()
            if pos + size > len(data):
                raise SourceError(f"{what}: обрыв данных")
            value = data[pos:pos + size]
            pos += size
        else:
            raise SourceError(f"{what}: неизвестный тип поля {wire}")
        if number == 0:
            raise SourceError(f"{what}: поле с номером 0")
        yield number, wire, value


def migration_entries(link, origin):
    """The entries of one transfer link, or a PartMark when it is one part of several."""
    import urllib.parse  # here: it loads ipaddress, and otpauth:// links need none of it
    what = f"{origin}: ссылка otpauth-migration повреждена"
    query = link.strip().partition("?")[2].split("#", 1)[0]
    data = None
    for item in query.split("&"):
        key, _, value = item.partition("=")
        if key == "data":
            data = urllib.parse.unquote(value).replace(" ", "+")
    if not data:
        raise SourceError(f"{what}: нет параметра data")
    try:
        data = data.translate(str.maketrans("-_", "+/")).rstrip("=")
        payload = base64.b64decode(data + "=" * (-len(data) % 4), validate=True)
    except (binascii.Error, ValueError):
        raise SourceError(f"{what}: data не в Base64") from None
    batch = {2: 0, 3: 0, 4: 0, 5: 0}
    entries = []
    for number, wire, value in protobuf_fields(payload, what):
        if number == 1 and wire == 2:
            if len(entries) >= MAX_ENTRIES:
                raise SourceError(f"{origin}: больше {MAX_ENTRIES} записей")
            entries.append(_migration_entry(value, f"{origin}, запись {len(entries) + 1}",
                                            what))
        elif number in batch and wire == 0:
            batch[number] = value
        elif number in batch or number == 1:
            raise SourceError(f"{what}: поле {number} неверного типа")
    count, index = batch[3] or 1, batch[4]
    if count > MAX_PARTS:
        raise SourceError(f"{what}: недопустимое число частей {count} (не больше {MAX_PARTS})")
    if index >= count:
        raise SourceError(f"{what}: часть {index + 1} из {count}")
    if count == 1:
        return entries
    return [PartMark(origin, batch[5], count, index, payload, entries)]


def _migration_entry(data, origin, what):
    fields = {1: b"", 2: b"", 3: b"", 4: 0, 5: 0, 6: 0}
    for number, wire, value in protobuf_fields(data, what):
        if number in fields:
            if (wire == 2) != isinstance(fields[number], bytes):
                raise SourceError(f"{what}: поле записи {number} неверного типа")
            fields[number] = value
    entry = Entry(origin, issuer=_text(fields[3]), account=_text(fields[2]))
    entry.label = entry.account
    entry.kind = MIGRATION_KINDS.get(fields[6], "не указан" if fields[6] == 0
                                     else f"№{fields[6]}")
    entry.algorithm = MIGRATION_ALGORITHMS.get(fields[4], f"№{fields[4]}")
    entry.digits = MIGRATION_DIGITS.get(fields[5], f"№{fields[5]}")
    entry.secret = fields[1]
    return entry


def gather(entries):
    """`entries` with every multi-part transfer export put whole where its first part
    stood. Parts are grouped by batch id and part count; within a group the same part given
    twice counts once, and two exports that share both are told apart by their content:
    every part number must then be there as often as the most frequent one, else the parts
    missing are named. No entry is ever dropped."""
    groups = {}
    for entry in entries:
        if isinstance(entry, PartMark):
            batch, count, index, payload, found = entry.part
            parts = groups.setdefault((batch, count), {})
            parts.setdefault(index, {}).setdefault(payload, found)
    for (batch, count), parts in groups.items():
        copies = max(len(p) for p in parts.values())
        missing = [i + 1 for i in range(count) if len(parts.get(i, ())) < copies]
        if missing:
            shown = ", ".join(map(str, missing[:20])) + (" …" if len(missing) > 20 else "")
            several = f" (экспортов с этим номером: {copies})" if copies > 1 else ""
            raise SourceError(f"экспорт Google Authenticator неполон: нет "
                              f"{'части' if len(missing) == 1 else 'частей'} {shown} из "
                              f"{count}{several}")
    out, placed = [], set()
    for entry in entries:
        if not isinstance(entry, PartMark):
            out.append(entry)
            continue
        key = entry.part[:2]
        if key in placed:
            continue
        placed.add(key)
        parts = groups[key]
        for index in range(key[1]):
            for found in parts[index].values():
                out.extend(found)
    if len(out) > MAX_ENTRIES:
        raise SourceError(f"больше {MAX_ENTRIES} записей")
    return out


# --- a list of links -----------------------------------------------------------------------


def read_links(text, origin, argument=False):
    """The entries of a key-link list (blank lines and "#" comments skipped). A line that
    is no link is refused; after the first few such lines the rest are counted in one."""
    entries, others, last_other = [], 0, None
    lines = [text] if argument else text.splitlines()
    for number, line in enumerate(lines, 1):
        line = line.strip().lstrip("\ufeff")
        if not line or line.startswith("#"):
            continue
        where = origin if argument else f"{origin}, строка {number}"
        head = line[:24].lower()
        if head.startswith("otpauth-migration:"):
            entries.extend(migration_entries(line, where))
        elif head.startswith("otpauth:"):
            entries.append(link_entry(line, where))
        elif head.startswith("steam:"):
            entries.append(steam_entry(line, where))
        elif head.startswith("motp:"):
            entries.append(motp_entry(line, where))
        else:
            others += 1
            last_other = number
            if others <= MAX_NON_LINKS_SHOWN:
                entry = Entry(where)
                entry.unusable("не ссылка otpauth://, otpauth-migration://, steam:// или "
                               "motp://")
                entries.append(entry)
        if len(entries) > MAX_ENTRIES:
            raise SourceError(f"{origin}: больше {MAX_ENTRIES} записей")
    if others > MAX_NON_LINKS_SHOWN:
        rest = Entry(f"{origin}, строки до {last_other}")
        rest.unusable(f"и ещё {others - MAX_NON_LINKS_SHOWN} строк — не ссылки")
        entries.append(rest)
    return entries
