"""otk-recover --json: the accounts it printed come back in as they were (names as
stored, descriptions, favourite marks, times). Its link lists are key-link lists."""

from ..model import Format
from ..parsing import json_of
from .otkvault import entries

MEMBERS = {"name", "secret", "description", "favorite", "created_at", "updated_at"}


def recognise(data, ctx):
    top = json_of(data)
    return isinstance(top, list) and bool(top) and all(
        isinstance(item, dict) and isinstance(item.get("name"), str) and "secret" in item
        and set(item) <= MEMBERS for item in top)


def read(data, ctx):
    found = []
    for item in json_of(data):
        found.append({key: (value if isinstance(value, str) or key == "favorite" else None)
                      for key, value in item.items()})
    return entries(found, ctx)


FORMATS = (
    Format("otk-recover --json", recognise, read),
)
