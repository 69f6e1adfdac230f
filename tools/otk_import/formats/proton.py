"""Proton Authenticator's export: plain JSON, or that JSON encrypted with the export's
password (Argon2id, AES-GCM with the format's name as associated data).

Plain: {"version": 1, "entries": [{"id", "content": {"uri", "entry_type", "name"}, "note"}]};
`uri` is an otpauth:// link (entry_type "Totp") or steam://SECRET ("Steam"). The account is
`content.name`, the issuer comes from the link: its label's "Issuer:" when the label has
exactly one colon, else its issuer parameter.
"""

from .. import crypto
from ..model import Entry, Format, SourceError
from ..parsing import b64, json_object, member, parse_json, records

AAD = b"proton.authenticator.export.v1"
WHAT = "экспорта Proton Authenticator"


def _link_issuer(entry):
    """The issuer a link names: its label's "Issuer:" part when the label has exactly one
    colon (the parameter then is ignored), else its issuer parameter."""
    label = entry.label if isinstance(entry.label, str) else ""
    if label.count(":") == 1:
        return label.split(":", 1)[0].strip()
    return entry.issuer


def _entry(item, ctx, where):
    content = member(item, "content", dict, {})
    uri = member(content, "uri", str, "").strip()
    found = ctx.links(uri, where) if uri else []
    if len(found) != 1:
        entry = Entry(where, account=member(content, "name", str, ""))
        entry.unusable("нет ссылки otpauth" if not uri else "ссылка не читается")
        return entry
    entry = found[0]
    name = member(content, "name", str, "")
    if name.strip():
        entry.issuer, entry.account = _link_issuer(entry), name
    entry.note = member(item, "note", str, "")
    return entry


def _entries(top, ctx):
    items = records(top, "entries", ctx.origin, "повреждённый экспорт Proton Authenticator")
    return [_entry(item, ctx, ctx.where(i)) for i, item in enumerate(items)]


def recognise_plain(data, ctx):
    top = json_object(data, ctx, b"entries")
    return top is not None and isinstance(top.get("entries"), list) and "version" in top \
        and all(isinstance(item, dict) and "content" in item for item in top["entries"])


def read_plain(data, ctx):
    return _entries(parse_json(data, ctx.origin, "экспорт Proton Authenticator"), ctx)


def recognise_encrypted(data, ctx):
    top = json_object(data, ctx, b"content")
    return top is not None and isinstance(top.get("salt"), str) \
        and isinstance(top.get("content"), str) and "version" in top


def read_encrypted(data, ctx):
    top = parse_json(data, ctx.origin, "экспорт Proton Authenticator")
    salt = b64(top.get("salt"), ctx.origin, "экспорт Proton Authenticator (salt)")
    sealed = b64(top.get("content"), ctx.origin, "экспорт Proton Authenticator (content)")
    if len(salt) != 16 or len(sealed) < 12 + 16:
        raise SourceError(f"{ctx.origin}: повреждённый экспорт Proton Authenticator: неверная "
                          "длина salt или content")
    key = crypto.argon2id(ctx.password(WHAT), salt, 2, 19456, 1, ctx.origin)
    plain = crypto.gcm_open(key, sealed[:12], sealed[12:], ctx.origin, AAD)
    if plain is None:
        raise SourceError(f"{ctx.origin}: неверный пароль {WHAT} (или файл повреждён)")
    return _entries(parse_json(plain, ctx.origin, "экспорт Proton Authenticator"), ctx)


FORMATS = (
    Format("Proton Authenticator, зашифрованный экспорт", recognise_encrypted, read_encrypted,
           password=True, needs=("python3-argon2", "python3-cryptography")),
    Format("Proton Authenticator, экспорт", recognise_plain, read_plain),
)
