"""Ente Auth's encrypted export: {"version": 1, "kdfParams": {"memLimit", "opsLimit",
"salt"}, "encryptedData", "encryptionNonce"}, binary values in standard Base64.

The key is libsodium's Argon2id 1.3 of the password (one lane, memLimit in bytes, opsLimit
passes); the data is one libsodium secretstream XChaCha20-Poly1305 message, tagged final,
whose header is `encryptionNonce`. It holds the key-link list that the plain export is.
"""

from .. import crypto
from ..model import Format, SourceError
from ..parsing import b64, json_object, member, number, parse_json

WHAT = "экспорта Ente Auth"


def recognise(data, ctx):
    top = json_object(data, ctx, b"kdfParams")
    return top is not None and isinstance(top.get("kdfParams"), dict)


def _open_stream(key, header, sealed, origin):
    """The message of a one-message secretstream, or None when it does not open or is not
    the final one."""
    try:
        from nacl.bindings import (crypto_secretstream_xchacha20poly1305_init_pull,
                                   crypto_secretstream_xchacha20poly1305_pull,
                                   crypto_secretstream_xchacha20poly1305_state,
                                   crypto_secretstream_xchacha20poly1305_TAG_FINAL)
        from nacl.exceptions import CryptoError
    except ImportError:
        raise SourceError(f"{origin}: нужен модуль Python nacl (пакет python3-nacl)") from None
    try:
        state = crypto_secretstream_xchacha20poly1305_state()
        crypto_secretstream_xchacha20poly1305_init_pull(state, header, key)
        message, tag = crypto_secretstream_xchacha20poly1305_pull(state, sealed, None)
    except (CryptoError, ValueError, TypeError):
        return None
    return message if tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL else None


def read(data, ctx):
    damaged = f"{ctx.origin}: повреждённый экспорт Ente Auth"
    top = parse_json(data, ctx.origin, "экспорт Ente Auth")
    params = member(top, "kdfParams", dict, {})
    salt = b64(params.get("salt"), ctx.origin, "экспорт Ente Auth (salt)")
    header = b64(top.get("encryptionNonce"), ctx.origin, "экспорт Ente Auth (encryptionNonce)")
    sealed = b64(top.get("encryptedData"), ctx.origin, "экспорт Ente Auth (encryptedData)")
    memory, passes = number(params.get("memLimit")), number(params.get("opsLimit"))
    if len(salt) != 16 or len(header) != 24 or len(sealed) < 17:
        raise SourceError(f"{damaged}: неверная длина salt, encryptionNonce или encryptedData")
    if not isinstance(memory, int) or isinstance(memory, bool) or memory % 1024:
        raise SourceError(f"{ctx.origin}: недопустимые параметры Argon2id")
    key = crypto.argon2id(ctx.password(WHAT), salt, passes, memory // 1024, 1, ctx.origin)
    plain = _open_stream(key, header, sealed, ctx.origin)
    if plain is None:
        raise SourceError(f"{ctx.origin}: неверный пароль {WHAT} (или файл повреждён)")
    try:
        text = plain.decode("utf-8")
    except UnicodeDecodeError:
        raise SourceError(f"{damaged}: содержимое не UTF-8") from None
    return ctx.links(text, ctx.origin)


FORMATS = (
    Format("Ente Auth, зашифрованный экспорт", recognise, read, password=True,
           needs=("python3-argon2", "python3-nacl")),
)
