"""What the import prints: one line per entry (added, replaced, skipped or refused and why,
never a secret), then the counts. Every text that came from a file (names, origins,
parameter values, reasons that hold them) is shown with its controls and bidi characters
made visible."""

import sys

import otk_vault
from otk_vault import visible

VERBS = {"add": "Добавлен", "replace": "Заменён"}


class OutputError(Exception):
    """Standard output cannot be written."""


def quote(name):
    """A name in a message, as otk shows it: quoted and escaped, a key link's secret as
    "***"."""
    return otk_vault.quote(otk_vault.redact_key_link(name))


def say(line):
    try:
        sys.stdout.buffer.write((line + "\n").encode("utf-8", "replace"))
        sys.stdout.buffer.flush()
    except OSError as err:
        raise OutputError(err.strerror or str(err)) from None


def line(item, dry_run):
    who = quote(item.name) if item.name else f"[{visible(item.entry.origin)}]"
    if item.action == "refuse":
        where = f" [{visible(item.entry.origin)}]" if item.name else ""
        return f"Отказ: {who}{where}: {visible('; '.join(item.reasons))}"
    if item.action == "skip":
        return f"Пропущен: {who}: {visible(item.why)}"
    verb = VERBS[item.action]
    text = ("Будет " + verb.lower() if dry_run else verb) + f": {who}"
    if item.changes:
        text += " (" + "; ".join(item.changes) + ")"
    return text


def report(items, dry_run):
    """Prints every item's line and the counts; gives the exit status."""
    counts = {"add": 0, "replace": 0, "skip": 0, "refuse": 0}
    for item in items:
        say(line(item, dry_run))
        counts[item.action] += 1
    future = "будет " if dry_run else ""
    summary = (f"Итого: {future}добавлено {counts['add']}, {future}заменено "
               f"{counts['replace']}, пропущено {counts['skip']}, отказано {counts['refuse']}")
    if dry_run:
        summary += " (пробный прогон: ничего не изменено)"
    say(summary)
    return 1 if counts["refuse"] else 0
