"""What the import checks of an entry itself: its parameters (otk gives TOTP codes with
SHA1, 6 digits and a 30-second period, nothing else) and whether it has a secret at all.
Every unusable field is named in one refusal ("не поддерживается: SHA256, 7 цифр, 20 с").
Whether a secret is usable is otk's to judge, with the rules `otk add` applies: the batch
program says so per entry."""

import base64

from otk_vault import visible

from .parsing import number

KIND_NAMES = {"hotp": "HOTP", "steam": "Steam", "yandex": "Yandex", "motp": "mOTP",
              "battlenet": "Battle.net"}


def _shown(value):
    return visible(value if isinstance(value, str) else repr(value))


def algorithm_name(value):
    """The algorithm as apps write it ("sha1", "HmacSHA1", "SHA-1") in one form."""
    if not isinstance(value, str):
        return value
    text = value.strip().upper().replace("-", "")
    return text[4:] if text.startswith("HMAC") else text


def parameter_faults(entry):
    """The fields of `entry` that otk cannot give codes for, each as shown in the refusal."""
    faults = []
    kind = entry.kind.strip().lower() if isinstance(entry.kind, str) else entry.kind
    if kind != "totp":
        faults.append(KIND_NAMES.get(kind, f"тип {_shown(entry.kind)}"))
    if algorithm_name(entry.algorithm) != "SHA1":
        faults.append(_shown(entry.algorithm))
    digits, period = number(entry.digits), number(entry.period)
    if digits != 6:
        faults.append(f"{_shown(digits) if not isinstance(digits, int) else digits} цифр")
    if period != 30:
        faults.append(f"{_shown(period) if not isinstance(period, int) else period} с")
    return faults


def secret_text(secret):
    """The secret as the text otk is given: Base32 as found, or raw key bytes in Base32;
    None when there is none."""
    if isinstance(secret, (bytes, bytearray)):
        return base64.b32encode(bytes(secret)).decode("ascii").rstrip("=") if secret else None
    if isinstance(secret, str) and secret.strip():
        return secret
    return None


def reasons(entry):
    """Every reason `entry` cannot go in: what its reader found, its unusable parameters,
    a missing secret. A reason the reader gave (a secret that does not decrypt, a damaged
    record or link) already says why there is no secret: "нет секрета" is not added to it."""
    found = list(entry.problems)
    faults = parameter_faults(entry)
    if faults:
        found.append("не поддерживается: " + ", ".join(faults))
    if secret_text(entry.secret) is None and not entry.problems:
        plain = entry.secret is None or isinstance(entry.secret, (str, bytes, bytearray))
        found.append("нет секрета" if plain else "секрет неверного вида")
    return found
