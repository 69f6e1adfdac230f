"""Another otk vault (a backup, or the copy a sync tool left beside a synced vault), of any
key provider: its accounts keep their names, descriptions, favourite marks and times."""

import otk_vault

from ..model import Entry, Format, SourceError
from ..parsing import json_of


def recognise(data, ctx):
    top = json_of(data)
    if not isinstance(top, dict):
        return False
    keys = {k.casefold() for k in top}
    return "vault_id" in keys and "ciphertext" in keys


def entries(found, ctx):
    """Entries of otk's own accounts (a vault's, or otk-recover's JSON): names as stored."""
    out = []
    for i, account in enumerate(found):
        entry = Entry(ctx.where(i), name=account["name"])
        entry.label = account.get("description") or ""
        entry.secret = account.get("secret")
        entry.favorite = account.get("favorite") is True
        entry.created_at = account.get("created_at") or None
        entry.updated_at = account.get("updated_at") or None
        out.append(entry)
    return out


def read(data, ctx):
    try:
        header = otk_vault.parse_header(data)
        passphrase = None
        if header["provider"] == "passphrase":  # the source's password, not the vault's
            passphrase = ctx.password("хранилища otk")
        found = otk_vault.accounts(otk_vault.open_payload(header, passphrase))
    except otk_vault.VaultError as err:
        raise SourceError(f"{ctx.origin}: {err}") from None
    return entries(found, ctx)


FORMATS = (
    Format("Хранилище otk (любой провайдер ключа)", recognise, read, password=True,
           needs=("python3-cryptography", "python3-argon2")),
)
