"""The key derivations and ciphers export files use, each with its parameters capped so
that a hostile header cannot take gigabytes or minutes: memory at most 1 GiB (otk's own
Argon2id bound), iterations and parallelism within what any app writes. A cipher that does
not open gives None (a wrong password, or a damaged file: the caller says which it can)."""

from .model import SourceError

MAX_KDF_MEMORY = 1 << 30          # bytes
MAX_PBKDF2_ITERATIONS = 10_000_000
MAX_ARGON2_PASSES = 64
MAX_PARALLELISM = 64


def _library(origin):
    try:
        import cryptography  # noqa: F401
    except ImportError:
        raise SourceError(f"{origin}: нужен модуль Python cryptography (пакет "
                          "python3-cryptography)") from None


def _check(ok, origin, what):
    if not ok:
        raise SourceError(f"{origin}: недопустимые параметры {what}")


def pbkdf2(hash_name, password, salt, iterations, origin, length=32):
    _check(isinstance(iterations, int) and 1 <= iterations <= MAX_PBKDF2_ITERATIONS,
           origin, "PBKDF2")
    import hashlib  # here, not at the top: loading OpenSSL is a good part of a short import
    return hashlib.pbkdf2_hmac(hash_name, password, salt, iterations, length)


def scrypt(password, salt, n, r, p, origin, length=32):
    ok = all(isinstance(v, int) and not isinstance(v, bool) for v in (n, r, p))
    ok = ok and 2 <= n and n & (n - 1) == 0 and 1 <= r <= 64 and 1 <= p <= MAX_PARALLELISM
    ok = ok and 128 * r * n * 2 + 128 * r * p <= MAX_KDF_MEMORY
    _check(ok, origin, "scrypt")
    import hashlib
    return hashlib.scrypt(password, salt=salt, n=n, r=r, p=p, dklen=length,
                          maxmem=MAX_KDF_MEMORY + (1 << 20))


def argon2id(password, salt, passes, memory_kib, parallelism, origin, length=32):
    ok = all(isinstance(v, int) and not isinstance(v, bool)
             for v in (passes, memory_kib, parallelism))
    ok = ok and 1 <= passes <= MAX_ARGON2_PASSES and 1 <= parallelism <= MAX_PARALLELISM
    ok = ok and 8 * parallelism <= memory_kib <= MAX_KDF_MEMORY // 1024
    _check(ok, origin, "Argon2id")
    try:
        from argon2.low_level import Type, hash_secret_raw
    except ImportError:
        raise SourceError(f"{origin}: нужен модуль Python argon2 (пакет python3-argon2)"
                          ) from None
    return hash_secret_raw(password, salt, passes, memory_kib, parallelism, length, Type.ID,
                           version=0x13)


def gcm_open(key, nonce, sealed, origin, aad=None):
    """AES-GCM with the 16-byte tag at the end of `sealed`; None when it does not open."""
    _library(origin)
    from cryptography.exceptions import InvalidTag
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    try:
        return AESGCM(key).decrypt(nonce, sealed, aad)
    except (InvalidTag, ValueError):
        return None


def cbc_open(key, iv, sealed, origin):
    """AES-CBC with PKCS#7 padding; None when the padding is wrong (no tag: the caller
    checks that what comes out parses)."""
    _library(origin)
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    if len(sealed) == 0 or len(sealed) % 16:
        return None
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = decryptor.update(sealed) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    try:
        return unpadder.update(padded) + unpadder.finalize()
    except ValueError:
        return None
