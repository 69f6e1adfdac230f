"""The name and description an entry gets in the vault.

Name: "Issuer:account" when both are known (not doubled when the account already starts
with "Issuer:"), else whichever is known; an otk source's name as it stands. Then, by otk's
name rules: runs of white space become "_", C0/C1 controls go, leading "-" go, the name is
cut at 128 code points; every change but the "_" of a derived name is shown on the entry's
line. Description: the note when not blank, else the label the app showed, else the name
before its changes; stored without C0/C1 controls (white space controls become a space).
"""

import re

MAX_NAME = 128  # code points, as otk counts them
# The white space of otk's name rules (Unicode White_Space).
WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000"
WHITE_RUN = re.compile(f"[{WHITE_SPACE}]+")
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")
CONTROL_SPACE = re.compile("[\t\n\v\f\r\x85]+")
SURROGATE = re.compile("[\ud800-\udfff]")


def joined_name(issuer, account):
    """"Issuer:account", "Issuer" or "account"; an account that starts with "Issuer:" is
    not given the issuer twice."""
    issuer, account = issuer.strip(), account.strip()
    if ":" in account:  # a label "Issuer: account" loses the blanks after the colon
        head, tail = account.split(":", 1)
        account = head.strip() + ":" + tail.strip()
    if issuer and account:
        if account.startswith(issuer + ":"):
            return account
        return issuer + ":" + account
    return issuer or account


def _text(value):
    return value if isinstance(value, str) else ""


def text_fixed(text, changes, what):
    """`text` with its lone surrogates (not text) replaced by U+FFFD, the change named."""
    fixed = SURROGATE.sub("\ufffd", text)
    if fixed != text:
        changes.append(f"{what}: недопустимые символы заменены на «\ufffd»")
    return fixed


def settle(entry):
    """(name, description, changes, reason): the name and description `entry` gets, the
    changes shown on its line, and why no name can be made (else None)."""
    changes = []
    derived = entry.name is None
    raw = joined_name(_text(entry.issuer), _text(entry.account)) if derived else entry.name
    name = text_fixed(raw, changes, "имя")
    spaced = WHITE_RUN.sub("_", name)
    if spaced != name and not derived:
        changes.append("имя: пробелы заменены на «_»")
    name = spaced
    clean = CONTROL.sub("", name)
    if clean != name:
        changes.append("имя: убраны управляющие символы")
        name = clean
    if name.startswith("-"):
        name = name.lstrip("-")
        changes.append("имя: убраны начальные «-»")
    if len(name) > MAX_NAME:
        name = name[:MAX_NAME]
        changes.append(f"имя: обрезано до {MAX_NAME} символов")
    reason = None
    if not name:
        reason = ("нет имени аккаунта" if not raw.strip() else
                  "имя аккаунта не удаётся сделать допустимым")
    note, label = _text(entry.note), entry.label
    description = note if note.strip() else (label if isinstance(label, str) else raw)
    description = text_fixed(description, changes, "описание")
    stored = CONTROL.sub("", CONTROL_SPACE.sub(" ", description))
    if stored != description:
        changes.append("описание: убраны управляющие символы")
    return name, stored, changes, reason
