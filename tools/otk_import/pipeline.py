"""One import: every source read, every entry named and checked, then one run of the batch
program puts the accepted ones in (or, with --dry-run, says what it would do), then the
report. Nothing is written before every source has been read."""

import os
import sys

import otk_vault
from otk_vault import visible

from . import checks, links, names, read
from .model import SourceError
from .report import report


class Item:
    """An entry on its way: the name and description it gets, the changes shown, why it is
    refused, and what happens to it."""

    __slots__ = ("entry", "name", "description", "changes", "reasons", "secret", "action", "why")

    def __init__(self, entry):
        self.entry = entry
        self.name = ""
        self.description = ""
        self.changes = []
        self.reasons = []
        self.secret = None
        self.action = None     # "add", "replace", "skip", "refuse"
        self.why = ""          # a skip's reason


def planned(entry):
    item = Item(entry)
    item.name, item.description, item.changes, name_fault = names.settle(entry)
    item.reasons = checks.reasons(entry)
    if entry.problems and not (entry.secret or entry.issuer or entry.account or entry.name):
        item.reasons = list(entry.problems)  # not an entry at all (a line that is no link)
    elif name_fault is not None:
        item.reasons.insert(0, name_fault)
    elif otk_vault.key_link_has_secret(item.name):
        # otk takes no such name: every listing would show the secret.
        item.reasons.insert(0, "имя — ссылка otpauth с параметром secret, otk не примет "
                               "такое имя")
    item.secret = checks.secret_text(entry.secret)
    if item.reasons:
        item.action = "refuse"
    return item


def settle_repeats(items):
    """A name taken twice in one import: an exact repeat is skipped, another entry refused."""
    taken = {}
    for item in items:
        if item.action is not None:
            continue
        first = taken.get(item.name)
        if first is None:
            taken[item.name] = item
        elif (otk_vault.normalise_secret(first.secret) == otk_vault.normalise_secret(item.secret)
              and first.description == item.description):
            item.action, item.why = "skip", "повтор записи этого импорта"
        else:
            item.action = "refuse"
            item.reasons = [f"имя уже занято записью {first.entry.origin}"]


def batch_item(item):
    out = {"name": item.name, "secret": item.secret, "description": item.description}
    if item.entry.favorite is True:
        out["favorite"] = True
    for stamp in ("created_at", "updated_at"):
        value = getattr(item.entry, stamp)
        if isinstance(value, str) and value:
            out[stamp] = value
    return out


def settled(args, target, passwords):
    """Every entry of the sources with what happens to it, the batch program's verdicts
    included; a batch program started early and left without a batch is closed."""
    entries = []
    for source in args.sources:
        entries.extend(read.entries_of(source, passwords))
    items = [planned(entry) for entry in links.gather(entries)]
    settle_repeats(items)
    going = [item for item in items if item.action is None]
    if not going:
        target.close()
        return items
    if not target.exists():
        if args.dry_run:
            print(f"Хранилище {visible(target.path)} не найдено: его создаст otk init",
                  file=sys.stderr)
        else:
            target.create()
    target.unlock(passwords.stdin_taken)
    verdicts = target.run([batch_item(item) for item in going], args.force, args.dry_run)
    for item, (verdict, reason) in zip(going, verdicts):
        item.action = verdict
        if verdict == "refuse":
            item.reasons = [reason]
        elif verdict == "skip":
            item.why = reason or "уже есть в хранилище (--force заменит)"
    return items


def run(args, target):
    """The import of `args` into `target`, whose batch program may have started already: a
    program left without a batch is closed, or killed when the import is interrupted."""
    try:
        if target.exists() and any(s != "-" and os.path.exists(s)
                                   and os.path.samefile(s, target.path) for s in args.sources):
            raise SourceError(f"источник и хранилище — один и тот же файл: {target.path}")
        passwords = read.Passwords("-" in args.sources)
        items = settled(args, target, passwords)
    except Exception:
        target.close()
        raise
    except BaseException:
        target.close(stopped=True)
        raise
    return report(items, args.dry_run)
