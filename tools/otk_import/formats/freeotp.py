"""FreeOTP, one app family: FreeOTP 2's backup, FreeOTP+'s JSON export, and the token list
FreeOTP 1 and FreeOTP+ keep on the phone. All three hold the same token JSON.

A token: type (TOTP, HOTP), algo, digits, period, counter, issuerExt, issuerInt, label and
(except in FreeOTP 2) secret, the key as Java bytes (-128…127). Null fields are left out of
the JSON: the app then means SHA1, 6 digits, 30 s; a missing issuerExt is no issuer. A TOTP
token whose issuerExt is exactly "Steam" gives Steam's codes.

FreeOTP+ JSON export: {"tokenOrder": [...], "tokens": [...]}. The phone's token list
(shared preferences tokens.xml, root only): one string per token, named "issuer:label",
valued the token's JSON, and "tokenOrder".

FreeOTP 2 backup: a Java-serialised HashMap<String,String> with per-token encryption. The
map holds `masterKey` (JSON: PBKDF2 parameters and the AES-GCM-wrapped master key), and per
token UUID `U`: `U` (JSON whose `key` is the token's wrapped secret, itself JSON text) and
`U-token` (the token's JSON without the secret). The stream is read by `java_string_map`, a
bounded reader of exactly the grammar ObjectOutputStream uses for such a map; nothing else
of Java serialisation is accepted.
"""

import struct

from .. import containers, crypto
from ..model import MAX_ENTRIES, Entry, Format, SourceError
from ..parsing import java_bytes, json_of, member, number, parse_json

WHAT_JSON = "экспорт FreeOTP+"
WHAT_PREFS = "внутренний файл FreeOTP"


def token_entry(token, origin):
    """The entry of one FreeOTP token (a dict of its JSON), its secret as raw bytes."""
    entry = Entry(origin)
    if not isinstance(token, dict):
        entry.unusable("повреждённая запись: это не JSON-объект")
        return entry
    entry.issuer = member(token, "issuerExt", str, "")
    entry.account = member(token, "label", str, "")
    kind = token.get("type", "TOTP")
    entry.kind = kind.lower() if isinstance(kind, str) else kind
    if entry.kind == "totp" and token.get("issuerExt") == "Steam":
        entry.kind = "steam"
    entry.algorithm = token["algo"] if token.get("algo") is not None else "SHA1"
    entry.digits = number(token["digits"]) if token.get("digits") is not None else 6
    entry.period = number(token["period"]) if token.get("period") is not None else 30
    secret = token.get("secret")
    if secret is not None:
        try:
            entry.secret = java_bytes(secret, origin, "секрет")
        except SourceError:
            entry.unusable("секрет неверного вида: ожидался массив байтов")
    return entry


def _ordered(tokens, order):
    """The tokens (a list of (id, token)) in `order` (their ids), the rest after them."""
    rank = {}
    if isinstance(order, list):
        for i, key in enumerate(order):
            if isinstance(key, str):
                rank.setdefault(key, i)
    return sorted(tokens, key=lambda item: rank.get(item[0], len(rank)))


# --- the JSON export -------------------------------------------------------------------------

def recognise_json(data, ctx):
    top = json_of(data)
    return isinstance(top, dict) and isinstance(top.get("tokens"), list) and "tokenOrder" in top


def read_json(data, ctx):
    tokens = member(json_of(data), "tokens", list)
    if tokens is None:
        raise SourceError(f"{ctx.origin}: повреждённый {WHAT_JSON}: нет списка tokens")
    if len(tokens) > MAX_ENTRIES:
        raise SourceError(f"{ctx.origin}: больше {MAX_ENTRIES} записей")
    return [token_entry(token, ctx.where(i)) for i, token in enumerate(tokens)]


# --- the phone's token list ------------------------------------------------------------------

def recognise_prefs(data, ctx):
    return containers.pref_named(data, "tokenOrder") or (
        containers.is_shared_prefs(data)
        and (b"&quot;secret&quot;:[" in data or b'"secret":[' in data))


def read_prefs(data, ctx):
    values = containers.shared_prefs(data, ctx.origin, WHAT_PREFS)
    order = values.get("tokenOrder")
    if isinstance(order, str):
        try:
            order = parse_json(order, ctx.origin, WHAT_PREFS)
        except SourceError:
            order = None
    tokens = [(key, value) for key, value in values.items()
              if key != "tokenOrder" and isinstance(value, str)]
    if len(tokens) > MAX_ENTRIES:
        raise SourceError(f"{ctx.origin}: больше {MAX_ENTRIES} записей")
    entries = []
    for i, (key, text) in enumerate(_ordered(tokens, order)):
        try:
            token = parse_json(text, ctx.where(i), "токен")
        except SourceError:
            token = None
        entry = token_entry(token, ctx.where(i))
        if token is None:
            entry.account = key   # the token's id, "issuer:label", names what was refused
        entries.append(entry)
    return entries


# --- FreeOTP 2's backup ----------------------------------------------------------------------

MAGIC = b"\xac\xed\x00\x05"

_TC_NULL, _TC_CLASSDESC, _TC_OBJECT, _TC_STRING = 0x70, 0x72, 0x73, 0x74
_TC_BLOCKDATA, _TC_ENDBLOCKDATA, _TC_REFERENCE, _TC_LONGSTRING = 0x77, 0x78, 0x71, 0x7C
_BASE_HANDLE = 0x7E0000
_HASHMAP = b"java.util.HashMap"
_HASHMAP_UID = 0x0507DAC1C31660D1
_HASHMAP_FIELDS = ((b"F", b"loadFactor"), (b"I", b"threshold"))

_PBKDF2 = {"pbkdf2withhmacsha1": "sha1", "pbkdf2withhmacsha512": "sha512"}
_GCM = "AES/GCM/NoPadding"


class _Stream:
    """Big-endian reads from `data`, each checked against what is left."""

    def __init__(self, data, fault):
        self.data = data
        self.pos = 0
        self.fault = fault

    def take(self, count):
        if count < 0 or count > len(self.data) - self.pos:
            raise self.fault("данные обрываются")
        piece = self.data[self.pos:self.pos + count]
        self.pos += count
        return piece

    def unpack(self, fmt):
        return struct.unpack(">" + fmt, self.take(struct.calcsize(">" + fmt)))[0]

    def expect(self, value, what):
        if self.take(len(value)) != value:
            raise self.fault(what)


def _modified_utf8(raw, fault):
    """Java's modified UTF-8: NUL as C0 80, characters beyond U+FFFF as surrogate pairs."""
    try:
        text = raw.replace(b"\xc0\x80", b"\x00").decode("utf-8", "surrogatepass")
        return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le")
    except UnicodeError:
        raise fault("текст не в кодировке Java") from None


def java_string_map(data, origin, what):
    """The pairs of a serialised java.util.HashMap<String,String>, in stream order.

    At most MAX_ENTRIES pairs; every length is checked against the data; strings may be
    long strings or back-references to earlier strings. Anything else is SourceError."""
    def fault(reason):
        return SourceError(f"{origin}: повреждённая {what}: {reason}")

    stream = _Stream(data, fault)
    stream.expect(MAGIC, "нет сигнатуры Java")
    stream.expect(bytes((_TC_OBJECT, _TC_CLASSDESC)), "ожидался объект HashMap")
    stream.expect(struct.pack(">H", len(_HASHMAP)) + _HASHMAP, "ожидался объект HashMap")
    if stream.unpack("q") != _HASHMAP_UID or stream.unpack("B") != 0x03:
        raise fault("неожиданное описание класса HashMap")
    if stream.unpack("H") != len(_HASHMAP_FIELDS):
        raise fault("неожиданные поля HashMap")
    for kind, name in _HASHMAP_FIELDS:
        stream.expect(kind + struct.pack(">H", len(name)) + name, "неожиданные поля HashMap")
    stream.expect(bytes((_TC_ENDBLOCKDATA, _TC_NULL)), "неожиданное описание класса HashMap")
    stream.take(8)                     # loadFactor, threshold
    stream.expect(bytes((_TC_BLOCKDATA, 8)), "нет размера HashMap")
    stream.take(4)                     # capacity
    size = stream.unpack("i")
    if size < 0 or size > MAX_ENTRIES:
        raise fault(f"недопустимый размер HashMap: {size}")

    strings = {}                       # handle -> text; 0 and 1 are the class and the map
    next_handle = _BASE_HANDLE + 2

    def string():
        nonlocal next_handle
        tag = stream.unpack("B")
        if tag == _TC_REFERENCE:
            handle = stream.unpack("i")
            if handle not in strings:
                raise fault("ссылка не на строку")
            return strings[handle]
        if tag == _TC_STRING:
            length = stream.unpack("H")
        elif tag == _TC_LONGSTRING:
            length = stream.unpack("Q")
        else:
            raise fault("ожидалась строка")
        text = _modified_utf8(stream.take(length), fault)
        strings[next_handle] = text
        next_handle += 1
        return text

    pairs = []
    for _ in range(size):
        key = string()
        pairs.append((key, string()))
    stream.expect(bytes((_TC_ENDBLOCKDATA,)), "нет конца HashMap")
    if stream.pos != len(data):
        raise fault("лишние данные после HashMap")
    return pairs


def _first_octet_string(der):
    """The IV in a GCMParameters DER value (SEQUENCE { OCTET STRING, INTEGER }) or in a bare
    OCTET STRING; None when neither."""
    def header(pos):
        if pos + 2 > len(der):
            return None
        tag, length, pos = der[pos], der[pos + 1], pos + 2
        if length & 0x80:
            count = length & 0x7F
            if count == 0 or count > 4 or pos + count > len(der):
                return None
            length, pos = int.from_bytes(der[pos:pos + count], "big"), pos + count
        if pos + length > len(der):
            return None
        return tag, pos, length

    found = header(0)
    if found and found[0] == 0x30:
        found = header(found[1])
    if not found or found[0] != 0x04:
        return None
    return der[found[1]:found[1] + found[2]]


def _unwrap(key, sealed_key, origin, what):
    """The bytes an EncryptedKey JSON object holds, opened with `key`; None when the GCM
    tag does not match. SourceError when the object is not an EncryptedKey."""
    if not isinstance(sealed_key, dict):
        raise SourceError(f"{origin}: повреждённый {what}")
    if member(sealed_key, "mCipher", str) != _GCM:
        raise SourceError(f"{origin}: {what}: шифр не {_GCM}")
    sealed = java_bytes(sealed_key.get("mCipherText"), origin, what)
    iv = _first_octet_string(java_bytes(sealed_key.get("mParameters"), origin, what))
    token = member(sealed_key, "mToken", str)
    if iv is None or token is None:
        raise SourceError(f"{origin}: повреждённый {what}")
    return crypto.gcm_open(key, iv, sealed, origin, token.encode("utf-8"))


def _master_key(text, ctx):
    what = "главный ключ резервной копии FreeOTP"
    master = parse_json(text, ctx.origin, what)
    digest = _PBKDF2.get(member(master, "mAlgorithm", str, "").lower())
    if digest is None:
        raise SourceError(f"{ctx.origin}: {what}: неизвестный алгоритм")
    salt = java_bytes(member(master, "mSalt", list), ctx.origin, what)
    sealed_key = member(master, "mEncryptedKey", (dict, str))
    if isinstance(sealed_key, str):
        sealed_key = parse_json(sealed_key, ctx.origin, what)
    password = ctx.password("резервной копии FreeOTP")
    pass_key = crypto.pbkdf2(digest, password, salt, member(master, "mIterations", int),
                             ctx.origin)
    key = _unwrap(pass_key, sealed_key, ctx.origin, what)
    if key is None:
        raise SourceError(f"{ctx.origin}: неверный пароль резервной копии FreeOTP")
    return key


def recognise_backup(data, ctx):
    return isinstance(data, (bytes, bytearray)) and data[:4] == MAGIC


def read_backup(data, ctx):
    pairs = dict(java_string_map(data, ctx.origin, "резервная копия FreeOTP"))
    tokens = [u[:-len("-token")] for u in pairs if u.endswith("-token")]
    if not tokens:
        return []
    if "masterKey" not in pairs:
        raise SourceError(f"{ctx.origin}: повреждённая резервная копия FreeOTP: нет masterKey")
    master = _master_key(pairs["masterKey"], ctx)
    entries = []
    for index, uuid in enumerate(tokens):
        origin = ctx.where(index)
        try:
            token = parse_json(pairs[uuid + "-token"], origin, "токен")
        except SourceError:
            token = None
        entry = token_entry(token, origin)
        entries.append(entry)
        if token is None:
            continue
        if uuid not in pairs:
            entry.unusable("нет зашифрованного секрета")
            continue
        try:
            wrapped = member(parse_json(pairs[uuid], origin, "ключ"), "key", str)
            if wrapped is None:
                raise SourceError("нет секрета")
            entry.secret = _unwrap(master, parse_json(wrapped, origin, "ключ"), origin, "ключ")
        except SourceError:
            entry.unusable("повреждённый зашифрованный секрет")
            continue
        if entry.secret is None:
            entry.unusable("секрет не расшифровывается")
    return entries


FORMATS = (
    Format("FreeOTP 2, резервная копия", recognise_backup, read_backup,
           password=True, needs=("python3-cryptography",)),
    Format("FreeOTP+, экспорт JSON", recognise_json, read_json),
    Format("FreeOTP / FreeOTP+, внутренний файл tokens.xml (root)", recognise_prefs,
           read_prefs),
)
