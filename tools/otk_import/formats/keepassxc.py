"""KeePassXC databases (KDBX 3.1 and 4), opened with python3-pykeepass.

The key derivation is done here, not by pykeepass: its parameters come from the file and
are checked against bounds first (pykeepass would run any AES-KDF round count in a Python
loop, and any Argon2 memory), and AES-KDF runs at native speed as CBC over zero blocks. The
decompressed payload is bounded too. pykeepass then checks the key and decrypts; the entries
are read from its XML tree as KeePassXC reads them: `TOTP Seed` with `TOTP Settings` first,
else the `otp` string (an otpauth link or KeeOtp's `key=…&size=…`). History entries are not
read; entries in the recycle bin are reported as refused. Entries without OTP are not
reported. Password strings and notes are never read.
"""

import base64
import contextlib
import io
import struct
import zlib

from .. import crypto
from ..model import MAX_ENTRIES, MAX_SOURCE_BYTES, Entry, Format, SourceError
from ..parsing import number

MAGIC = bytes.fromhex("03d9a29a67fb4bb5")
WHAT = "базы KeePassXC"

_AES_KDF = bytes.fromhex("c9d9f39a628a4460bf740d08c18a4fea")
_ARGON2D = bytes.fromhex("ef636ddf8c29444b91f7a9a403e30a0c")
_ARGON2ID = bytes.fromhex("9e298b1956db4773b23dfc3ec6f0a1e6")

MAX_AES_KDF_ROUNDS = 1 << 28        # about 20 s per half of the key here
MAX_ARGON2_PASSES = 1024
MAX_ARGON2_WORK_KIB = 1 << 26       # passes × memory: 1 GiB × 64 passes
MAX_XML_BYTES = 4 * MAX_SOURCE_BYTES


def recognise(data, ctx):
    return isinstance(data, (bytes, bytearray)) and data[:8] == MAGIC


def _fault(origin, reason):
    return SourceError(f"{origin}: повреждённая база KeePassXC: {reason}")


def _header(data, origin):
    """The outer header's fields (id -> bytes) and the major version."""
    if len(data) < 12:
        raise _fault(origin, "нет заголовка")
    major = struct.unpack_from("<H", data, 10)[0]
    if major not in (3, 4):
        raise SourceError(f"{origin}: версия KDBX {major} не поддерживается")
    length_format = "<H" if major == 3 else "<I"
    size = struct.calcsize(length_format)
    fields, pos = {}, 12
    while True:
        if pos + 1 + size > len(data):
            raise _fault(origin, "заголовок обрывается")
        field_id = data[pos]
        length = struct.unpack_from(length_format, data, pos + 1)[0]
        pos += 1 + size
        if length > len(data) - pos:
            raise _fault(origin, "заголовок обрывается")
        if field_id == 0:
            return fields, major
        fields[field_id] = bytes(data[pos:pos + length])
        pos += length


_VARIANT_TYPES = {0x04: "<I", 0x05: "<Q", 0x0C: "<i", 0x0D: "<q"}


def _variant_dictionary(raw, origin):
    """KDBX 4's variant dictionary (the KDF parameters): name -> int or bytes."""
    values, pos = {}, 2
    while True:
        if pos >= len(raw):
            raise _fault(origin, "параметры KDF обрываются")
        kind = raw[pos]
        if kind == 0:
            return values
        if pos + 5 > len(raw):
            raise _fault(origin, "параметры KDF обрываются")
        name_length = struct.unpack_from("<i", raw, pos + 1)[0]
        pos += 5
        if not 0 <= name_length <= len(raw) - pos - 4:
            raise _fault(origin, "параметры KDF обрываются")
        name = raw[pos:pos + name_length].decode("utf-8", "replace")
        pos += name_length
        value_length = struct.unpack_from("<i", raw, pos)[0]
        pos += 4
        if not 0 <= value_length <= len(raw) - pos:
            raise _fault(origin, "параметры KDF обрываются")
        value = raw[pos:pos + value_length]
        pos += value_length
        if kind in _VARIANT_TYPES:
            if value_length != struct.calcsize(_VARIANT_TYPES[kind]):
                raise _fault(origin, "параметры KDF обрываются")
            value = struct.unpack(_VARIANT_TYPES[kind], value)[0]
        values[name] = value


def aes_kdf(seed, rounds, composite):
    """`rounds` AES-256-ECB encryptions of each half of `composite` under `seed`, then
    SHA-256: CBC over zero blocks chains each block's encryption into the next."""
    import hashlib
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    zeros = bytes(16 * 65536)
    halves = []
    for half in (composite[:16], composite[16:]):
        encryptor = Cipher(algorithms.AES(seed), modes.CBC(half)).encryptor()
        left, last = rounds, half
        while left:
            count = min(left, 65536)
            last = encryptor.update(zeros[:16 * count])[-16:]
            left -= count
        halves.append(last)
    return hashlib.sha256(b"".join(halves)).digest()


def transformed_key(data, password, origin):
    """The key the KDF of the file's header derives from `password`, with its
    parameters bounded."""
    import hashlib  # here: every import loads this module, few open a database
    fields, major = _header(data, origin)
    composite = hashlib.sha256(hashlib.sha256(password).digest()).digest()

    def bad():
        return SourceError(f"{origin}: недопустимые параметры KDF базы KeePassXC")

    if major == 3:
        seed, rounds = fields.get(5), fields.get(6)
        if seed is None or rounds is None or len(rounds) != 8:
            raise _fault(origin, "нет параметров KDF")
        params = {"$UUID": _AES_KDF, "S": seed, "R": struct.unpack("<Q", rounds)[0]}
    else:
        if 11 not in fields:
            raise _fault(origin, "нет параметров KDF")
        params = _variant_dictionary(fields[11], origin)
    kdf, salt = params.get("$UUID"), params.get("S")
    if not isinstance(salt, bytes):
        raise bad()
    if kdf == _AES_KDF:
        rounds = params.get("R")
        if not isinstance(rounds, int) or rounds > MAX_AES_KDF_ROUNDS or len(salt) != 32:
            raise bad()
        return aes_kdf(salt, rounds, composite)
    if kdf in (_ARGON2D, _ARGON2ID):
        passes, memory, lanes, version = (params.get(k) for k in "IMPV")
        if not all(isinstance(v, int) for v in (passes, memory, lanes, version)):
            raise bad()
        memory_kib = memory // 1024
        if not (1 <= passes <= MAX_ARGON2_PASSES and 1 <= lanes <= crypto.MAX_PARALLELISM
                and 8 * lanes <= memory_kib <= crypto.MAX_KDF_MEMORY // 1024
                and passes * memory_kib <= MAX_ARGON2_WORK_KIB and version in (0x10, 0x13)
                and len(salt) >= 8):
            raise bad()
        try:
            from argon2.low_level import Type, hash_secret_raw
        except ImportError:
            raise SourceError(f"{origin}: нужен модуль Python argon2 (пакет python3-argon2)"
                              ) from None
        return hash_secret_raw(composite, salt, passes, memory_kib, lanes, 32,
                               Type.ID if kdf == _ARGON2ID else Type.D, version=version)
    raise SourceError(f"{origin}: KDF базы KeePassXC не поддерживается")


class _BoundedZlib:
    """What pykeepass's payload reader calls as `zlib`: decompression that stops at
    MAX_XML_BYTES."""

    def __getattr__(self, name):
        return getattr(zlib, name)

    @staticmethod
    def decompress(data, wbits=15):
        inflater = zlib.decompressobj(wbits)
        out = inflater.decompress(data, MAX_XML_BYTES)
        if inflater.unconsumed_tail:
            raise _TooLarge()
        return out


class _TooLarge(Exception):
    pass


@contextlib.contextmanager
def _bounded_inflate(common):
    saved = common.zlib
    common.zlib = _BoundedZlib()
    try:
        yield
    finally:
        common.zlib = saved


def _open(data, ctx):
    """pykeepass's XML tree of the database, decrypted."""
    try:
        from pykeepass import PyKeePass
        from pykeepass.exceptions import CredentialsError
        from pykeepass.kdbx_parsing import common
    except ImportError:
        raise SourceError(f"{ctx.origin}: нужен модуль Python pykeepass (пакет "
                          "python3-pykeepass)") from None
    try:
        import cryptography.hazmat.primitives.ciphers  # noqa: F401 - aes_kdf's cipher
    except ImportError:
        raise SourceError(f"{ctx.origin}: нужен модуль Python cryptography (пакет "
                          "python3-cryptography)") from None
    key = transformed_key(data, ctx.password(WHAT), ctx.origin)
    try:
        with _bounded_inflate(common):
            return PyKeePass(io.BytesIO(bytes(data)), transformed_key=key).tree
    except CredentialsError:
        raise SourceError(f"{ctx.origin}: неверный пароль {WHAT}") from None
    except _TooLarge:
        raise SourceError(f"{ctx.origin}: база KeePassXC больше "
                          f"{MAX_XML_BYTES >> 20} МиБ после распаковки") from None
    except Exception as err:  # noqa: BLE001 - pykeepass and construct raise many kinds
        raise _fault(ctx.origin, type(err).__name__) from None


def _strings(entry):
    values = {}
    for string in entry.findall("String"):
        key = string.findtext("Key")
        if key is not None:
            values[key] = string.findtext("Value") or ""
    return values


def _keeotp(text, entry):
    """KeeOtp's `key=…&size=…&step=…&otpHashMode=…`."""
    import urllib.parse
    query = urllib.parse.parse_qs(text.strip(), keep_blank_values=True)
    first = {name: values[0] for name, values in query.items()}
    entry.secret = first.get("key")
    entry.kind = first.get("type", "totp").lower()
    entry.digits = number(first.get("size", 6))
    entry.period = number(first.get("step", 30))
    entry.algorithm = first.get("otpHashMode", "SHA1").upper()
    if "key" not in first:
        entry.unusable("повреждённая строка otp")


def _otp_entry(strings, ctx, origin):
    """The entry an OTP-holding KeePassXC entry gives, or None when it holds none."""
    entry = Entry(origin=origin)
    seed, otp = strings.get("TOTP Seed", "").strip(), strings.get("otp", "").strip()
    if seed:
        entry.secret = seed
        settings = strings.get("TOTP Settings", "").strip()
        if settings:
            period, _, digits = settings.partition(";")
            entry.period = number(period)
            if digits.strip() == "S":
                entry.kind = "steam"
            else:
                entry.digits = number(digits)
    elif otp.lower().startswith("otpauth://"):
        try:
            found = ctx.links(otp, origin)
        except SourceError:
            found = []
        if len(found) != 1:
            entry.unusable("повреждённая ссылка otp")
        else:
            entry = found[0]
            entry.origin = origin
            import urllib.parse
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(otp).query)
            if any(v.lower() == "steam" for v in query.get("encoder", ())):
                entry.kind = "steam"
    elif otp:
        _keeotp(otp, entry)
    else:
        return None
    title, user = strings.get("Title", "").strip(), strings.get("UserName", "").strip()
    if title or user:
        entry.issuer, entry.account = title, user
    return entry


def read(data, ctx):
    tree = _open(data, ctx)
    root = tree.getroot()
    bin_uuid = root.findtext("Meta/RecycleBinUUID") or ""
    try:
        bin_uuid = base64.b64decode(bin_uuid)
    except ValueError:
        bin_uuid = b""
    bin_uuid = bin_uuid if bin_uuid.strip(b"\0") else None
    entries = []
    # Groups are walked with a stack, not recursion: a deep file cannot exhaust it.
    stack = [(group, False) for group in reversed(root.findall("Root/Group"))]
    while stack:
        group, in_bin = stack.pop()
        try:
            uuid = base64.b64decode(group.findtext("UUID") or "")
        except ValueError:
            uuid = b""
        in_bin = in_bin or (bin_uuid is not None and uuid == bin_uuid)
        for child in reversed(group.findall("Group")):
            stack.append((child, in_bin))
        for element in group.findall("Entry"):
            entry = _otp_entry(_strings(element), ctx, ctx.where(len(entries)))
            if entry is None:
                continue
            if in_bin:
                entry.unusable("в корзине")
            entries.append(entry)
            if len(entries) > MAX_ENTRIES:
                raise SourceError(f"{ctx.origin}: больше {MAX_ENTRIES} записей")
    return entries


FORMATS = (
    Format("KeePassXC, база .kdbx", recognise, read, password=True,
           needs=("python3-pykeepass", "python3-cryptography")),
)
