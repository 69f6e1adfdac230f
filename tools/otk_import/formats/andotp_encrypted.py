"""andOTP's encrypted backups, which carry no magic: any binary file that no other source
claims is tried as one, so this module's row comes last among binary sources.

New form (andOTP 0.6.3 on): iterations (u32, big-endian) ‖ salt (12) ‖ nonce (12) ‖
ciphertext ‖ tag, key = PBKDF2-HMAC-SHA1(password, salt, iterations, 32). Old form: nonce
(12) ‖ ciphertext ‖ tag, key = SHA-256(password). AES-256-GCM without associated data either
way; the file does not say which, the tag does. The plaintext is the plain backup's JSON.
"""

from .. import crypto
from ..model import Format
from ..plain import read_plain

WHAT = "резервной копии andOTP"
# andOTP writes 140 000 to 160 000; any binary file without magic comes here, so a count
# read from it is held to what a real backup could take (a second or two).
MAX_ITERATIONS = 1_000_000
NEW_HEADER = 4 + 12 + 12
TAG = 16
# Bytes no text file holds: C0 controls other than tab, line feed, form feed and return.
CONTROLS = frozenset(range(0x20)) - {0x09, 0x0A, 0x0C, 0x0D}
# Magic of binary files that are other sources (damaged ones fall through to this row) or
# images: those are never taken for an andOTP backup.
OTHER_MAGIC = (b"SQLite format 3\0", b"PK\x03\x04", b"\xac\xed\x00\x05",
               b"\x03\xd9\xa2\x9a", b"AUTHENTICATORPRO", b"AuthenticatorPro",
               b"\x89PNG\r\n\x1a\n", b"\xff\xd8\xff", b"GIF8", b"%PDF")


def _binary(data):
    """Whether `data` looks like ciphertext rather than text: a control byte that no text
    holds (UTF-16 text with its byte-order mark aside). Ciphertext has one in every ten
    bytes or so: a backup holding even one entry is never taken for text."""
    head = data[:4096]
    if head.startswith((b"\xff\xfe", b"\xfe\xff")):  # UTF-16 text has NULs
        try:
            if not any(ord(c) in CONTROLS for c in head[:len(head) & ~1].decode("utf-16")):
                return False
        except UnicodeDecodeError:
            pass
    return any(b in CONTROLS for b in head) or b"\x7f" in head


def recognise(data, ctx):
    return len(data) >= 12 + TAG and not data.startswith(OTHER_MAGIC) and _binary(data)


def read(data, ctx):
    password = ctx.password(WHAT)
    plain = None
    iterations = int.from_bytes(data[:4], "big")
    if len(data) >= NEW_HEADER + TAG and 1 <= iterations <= MAX_ITERATIONS:
        key = crypto.pbkdf2("sha1", password, data[4:16], iterations, ctx.origin)
        plain = crypto.gcm_open(key, data[16:28], data[28:], ctx.origin)
    if plain is None:
        import hashlib
        key = hashlib.sha256(password).digest()
        plain = crypto.gcm_open(key, data[:12], data[12:], ctx.origin)
    return read_plain("andotp", plain, ctx, "резервная копия andOTP",
                      f"{ctx.origin}: неверный пароль {WHAT}, или файл не зашифрованная копия "
                      "andOTP (двоичный файл без известной сигнатуры)")


FORMATS = (
    Format("andOTP, зашифрованная резервная копия", recognise, read, password=True,
           needs=("python3-cryptography",)),
)
