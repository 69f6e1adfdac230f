"""Aegis: its JSON export, plain or encrypted with a password (the master key wrapped in a
password slot with scrypt and AES-256-GCM, the database sealed with AES-256-GCM)."""

from .. import crypto
from ..model import Format, SourceError
from ..parsing import b64, each, hexbytes, json_of, member, parse_json


def _aegis(data):
    top = json_of(data)
    return top if isinstance(top, dict) and "header" in top and "db" in top else None


def recognise_plain(data, ctx):
    top = _aegis(data)
    return top is not None and isinstance(top["db"], dict)


def recognise_encrypted(data, ctx):
    top = _aegis(data)
    return top is not None and isinstance(top["db"], str)


def _entries(db, ctx):
    def read_one(item, entry):
        info = member(item, "info", dict, {})
        entry.issuer = member(item, "issuer", str, "")
        entry.account = member(item, "name", str, "")
        entry.note = member(item, "note", str, "")
        entry.favorite = member(item, "favorite", bool, False)
        entry.kind = member(item, "type", str, "")
        entry.algorithm = info.get("algo", "SHA1") if info.get("algo") is not None else "SHA1"
        entry.digits = info.get("digits", 6) if info.get("digits") is not None else 6
        entry.period = info.get("period", 30) if info.get("period") is not None else 30
        secret = info.get("secret")
        if secret is not None and not isinstance(secret, str):
            entry.unusable("повреждённая запись: поле secret не текст")
        entry.secret = member(info, "secret", str)
    if not isinstance(db, dict) or not isinstance(db.get("entries"), list):
        raise SourceError(f"{ctx.origin}: экспорт Aegis без списка entries")
    return each(db["entries"], ctx, read_one)


def read_plain(data, ctx):
    return _entries(_aegis(data)["db"], ctx)


def read_encrypted(data, ctx):
    top = _aegis(data)
    damaged = f"{ctx.origin}: повреждённый зашифрованный экспорт Aegis"
    header = top["header"] if isinstance(top["header"], dict) else {}
    slots = header.get("slots") if isinstance(header.get("slots"), list) else []
    slots = [s for s in slots if isinstance(s, dict) and s.get("type") == 1]
    params = header.get("params")
    if not isinstance(params, dict):
        raise SourceError(damaged)
    if not slots:
        raise SourceError(f"{ctx.origin}: экспорт Aegis открывается только на телефоне (нет "
                          "слота с паролем); экспортируйте его из Aegis с паролем или без "
                          "шифрования")
    nonce = hexbytes(params.get("nonce"), ctx.origin, "экспорт Aegis")
    tag = hexbytes(params.get("tag"), ctx.origin, "экспорт Aegis")
    sealed = b64(top["db"], ctx.origin, "экспорт Aegis")
    wrapped = []
    for slot in slots:
        key_params = slot.get("key_params") if isinstance(slot.get("key_params"), dict) else {}
        wrapped.append((hexbytes(slot.get("key"), ctx.origin, "экспорт Aegis"),
                        hexbytes(key_params.get("nonce"), ctx.origin, "экспорт Aegis"),
                        hexbytes(key_params.get("tag"), ctx.origin, "экспорт Aegis"),
                        hexbytes(slot.get("salt"), ctx.origin, "экспорт Aegis"),
                        slot.get("n"), slot.get("r"), slot.get("p")))
    password = ctx.password("экспорта Aegis")
    master = None
    for key, key_nonce, key_tag, salt, n, r, p in wrapped:
        kek = crypto.scrypt(password, salt, n, r, p, ctx.origin)
        master = crypto.gcm_open(kek, key_nonce, key + key_tag, ctx.origin)
        if master is not None:
            break
    if master is None:
        raise SourceError(f"{ctx.origin}: неверный пароль экспорта Aegis")
    plain = crypto.gcm_open(master, nonce, sealed + tag, ctx.origin)
    if plain is None:
        raise SourceError(damaged)
    return _entries(parse_json(plain, ctx.origin, "экспорт Aegis"), ctx)


FORMATS = (
    Format("Aegis, экспорт без шифрования", recognise_plain, read_plain),
    Format("Aegis, зашифрованный экспорт", recognise_encrypted, read_encrypted, password=True,
           needs=("python3-cryptography",)),
)
