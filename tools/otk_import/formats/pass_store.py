"""A pass password store with pass-otp entries: a directory given as SOURCE.

Every `*.gpg` under the store (not under `.git` or `.extensions`, no symbolic link leading
out of the store) is decrypted by `gpg --quiet --batch --decrypt FILE`; the user's gpg-agent
asks for the key's passphrase as it does for pass, and gpg gets no standard input of ours.
pass-otp keeps a key link on a line of its own and uses the first line starting
`otpauth://`; pass-otp 0.1 wrote `otp_secret:`, `otp_type:`… lines instead. Entries without
either are passwords only and are not reported. Names come from the link's label, else from
the entry's path in the store.
"""

import os

from ..model import Entry, Format, SourceError
from ..parsing import number

MAX_FILES = 20_000                  # .gpg files in one store
MAX_DIRECTORIES = 100_000           # directories read
RECOGNISE_DIRECTORIES = 1_000       # directories looked at for a first .gpg file
MAX_FILE_BYTES = 1 << 20            # one encrypted entry, and what it decrypts to
SKIPPED = {".git", ".extensions"}


def _gpg_files(root, max_directories):
    """Paths of the store's *.gpg files, relative to `root`, as they are found. A symbolic
    link is followed only when it leads to a place inside the store, each directory is read
    once, and at most `max_directories` are read (OSError beyond)."""
    real_root = os.path.realpath(root)
    seen, pending = set(), [""]
    while pending:
        relative = pending.pop()
        real = os.path.realpath(os.path.join(root, relative))
        if real in seen:
            continue
        seen.add(real)
        if len(seen) > max_directories:
            raise OSError(f"больше {max_directories} папок")
        with os.scandir(os.path.join(root, relative)) as listing:
            names = sorted(entry.name for entry in listing)
        for name in names:
            path = os.path.join(relative, name)
            full = os.path.join(root, path)
            if os.path.commonpath((real_root, os.path.realpath(full))) != real_root:
                continue
            if os.path.isdir(full):
                if name not in SKIPPED:
                    pending.append(path)
            elif name.endswith(".gpg") and os.path.isfile(full):
                yield path


def _store_files(root):
    found = []
    for path in _gpg_files(root, MAX_DIRECTORIES):
        found.append(path)
        if len(found) > MAX_FILES:
            raise OSError(f"больше {MAX_FILES} файлов .gpg")
    return sorted(found)


def recognise(data, ctx):
    if data is not None or not ctx.path or not os.path.isdir(ctx.path):
        return False
    if os.path.isfile(os.path.join(ctx.path, ".gpg-id")):
        return True
    try:
        return next(_gpg_files(ctx.path, RECOGNISE_DIRECTORIES), None) is not None
    except (OSError, ValueError):
        return False


def _decrypt(gpg, path):
    """The decrypted text of one file, or the reason it has none."""
    import subprocess  # here: every import loads this module, few read a store
    try:
        if os.path.getsize(path) > MAX_FILE_BYTES:
            return None, "слишком большой файл"
        process = subprocess.Popen([gpg, "--quiet", "--batch", "--decrypt", path],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
    except OSError as err:
        return None, f"gpg не запускается: {err.strerror}"
    with process:
        plain = process.stdout.read(MAX_FILE_BYTES + 1)
        if len(plain) > MAX_FILE_BYTES:
            process.kill()
            return None, "слишком большая запись"
        process.stdout.close()
        status = process.wait()
    if status != 0:
        return None, "gpg не расшифровал запись"
    return plain.decode("utf-8", "replace"), None


def _old_otp(lines, entry):
    """pass-otp 0.1's `otp_…:` lines; False when there is no `otp_secret`."""
    fields = {}
    for line in lines:
        key, colon, value = line.partition(":")
        if colon and key.strip().startswith("otp_"):
            fields.setdefault(key.strip(), value.strip())
    if "otp_secret" not in fields:
        return False
    entry.secret = fields["otp_secret"]
    entry.kind = fields.get("otp_type", "totp").lower()
    entry.algorithm = fields.get("otp_algorithm", "SHA1").upper()
    entry.digits = number(fields.get("otp_digits", 6))
    entry.period = number(fields.get("otp_period", 30))
    return True


def _entry(text, name, ctx, origin):
    """The entry of one decrypted file, or None when it holds no OTP."""
    lines = text.splitlines()
    link = next((line.strip() for line in lines if line.strip().startswith("otpauth://")),
                None)
    entry = Entry(origin=origin)
    if link is not None:
        try:
            found = ctx.links(link, origin)
        except SourceError:
            found = []
        if len(found) == 1:
            entry = found[0]
            entry.origin = origin
        else:
            entry.unusable("повреждённая ссылка otpauth")
    elif not _old_otp(lines, entry):
        return None
    if not entry.issuer and not entry.account and entry.name is None:
        entry.account = name
    return entry


def read(data, ctx):
    try:
        files = _store_files(ctx.path)
    except (OSError, ValueError) as err:
        raise SourceError(f"{ctx.origin}: хранилище pass не читается: "
                          f"{getattr(err, 'strerror', None) or err}") from None
    gpg = ctx.tool("gpg", "gnupg") if files else None
    entries, failed = [], 0
    for relative in files:
        name = relative[:-len(".gpg")]
        origin = os.path.join(ctx.origin, relative)
        text, reason = _decrypt(gpg, os.path.join(ctx.path, relative))
        if text is None:
            failed += 1
            entry = Entry(origin=origin, account=name)
            entry.unusable(reason)
            entries.append(entry)
            continue
        entry = _entry(text, name, ctx, origin)
        if entry is not None:
            entries.append(entry)
    if files and failed == len(files):
        raise SourceError(f"{ctx.origin}: gpg не расшифровал ни одной записи хранилища pass")
    return entries


FORMATS = (
    Format("pass с pass-otp, папка хранилища", recognise, read, needs=("gnupg",),
           directory=True),
)
