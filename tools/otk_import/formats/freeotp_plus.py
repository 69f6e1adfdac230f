"""FreeOTP+ JSON export ({"tokenOrder": [...], "tokens": [...]}) and the token list FreeOTP 1
and FreeOTP+ keep on the phone (shared preferences tokens.xml: one string per token, named
"issuer:label", valued the token's JSON, and "tokenOrder"; root only).

A token: type (TOTP, HOTP), algo, digits, period, counter, issuerExt, issuerInt, label and
secret, the key as Java bytes (-128…127). Null fields are left out of the JSON: the app then
means SHA1, 6 digits, 30 s; a missing issuerExt is no issuer. A TOTP token whose issuerExt is
exactly "Steam" gives Steam's codes."""

from .. import containers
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


FORMATS = (
    Format("FreeOTP+, экспорт JSON", recognise_json, read_json),
    Format("FreeOTP / FreeOTP+, внутренний файл tokens.xml (root)", recognise_prefs,
           read_prefs),
)
