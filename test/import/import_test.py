#!/usr/bin/env python3
"""otk-import against the built otk: every source format round-trips into a vault whose
codes equal oathtool's for the source's secret; unusable entries are listed with their reasons and
left out; names are derived and made valid as documented; collisions, --force, --dry-run,
a passphrase vault, damaged input and a full standard output behave as the tool says.

    import_test.py OTK_BINARY IMPORT_TOOL

Fixtures are made here from the public descriptions of the formats: a protobuf writer for
transfer links, Aegis encryption with scrypt and AES-GCM (python3-cryptography), QR images
with python3-qrcode, read back by the tool through zbarimg. Runs inside
scripts/with-secret-service.sh, so that otk keyring vaults can be sources and targets.
"""
import base64
import fcntl
import json
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import urllib.parse

import qrcode
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from companion_test_support import in_one_step, read_pty  # noqa: E402

OTK, TOOL = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
TOOL_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable

S1, S2, S3, S4 = "JBSWY3DPEHPK3PXP", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK", "KRSXG5CTMVRXEZLU"

failures = 0
WORK = tempfile.mkdtemp(prefix="otk-import-test-")
BIN = os.path.join(WORK, "bin")


def check(what, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"FAIL: {what}\n  got:  {got!r}\n  want: {want!r}", file=sys.stderr)


def path(name):
    return os.path.join(WORK, name)


def env_for(vault, **extra):
    env = {**os.environ, "PATH": BIN + os.pathsep + os.environ.get("PATH", ""),
           "HOME": WORK, "OTK_CONFIG": vault, "OTK_PASSPHRASE": "", "OTK_IMPORT_PASSWORD": ""}
    env.update(extra)
    return env


def otk(vault, *args, stdin=b"", **extra):
    proc = subprocess.run([OTK, *args], env=env_for(vault, **extra), input=stdin,
                          capture_output=True, check=False)
    if proc.returncode != 0:
        sys.exit(f"otk {args} failed: {proc.stderr.decode()}")
    return proc.stdout.decode()


def tool(vault, *args, stdin=b"", stdout=None, **extra):
    """Runs otk-import; gives (status, stdout, stderr) as text."""
    proc = subprocess.run([TOOL_PYTHON, TOOL, *args], env=env_for(vault, **extra), input=stdin,
                          stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return (proc.returncode, (proc.stdout or b"").decode("utf-8", "replace"),
            proc.stderr.decode("utf-8", "replace"))


def new_vault(name, provider="plaintext", **extra):
    vault = path(name)
    otk(vault, "-k", provider, "init", **extra)
    return vault


def listing(vault, **extra):
    """{name: description} of `otk list --ext`, "-" for no description."""
    lines = otk(vault, "list", "--ext", **extra).splitlines()[1:]
    out = {}
    for line in lines:
        name, _, desc = line.partition("  ")
        out[name] = desc.strip()
    return out


def oathtool(secret):
    """oathtool's code for the Base32 `secret` now, the secret on its standard input."""
    return subprocess.run(["oathtool", "--totp", "-b", "-"], input=secret.encode() + b"\n",
                          capture_output=True, check=True).stdout.decode()


def check_codes(what, vault, secrets, **extra):
    """Each account's code equals oathtool's code for the secret the source gave it, both
    taken in the same 30-second step."""
    for name, secret in secrets.items():
        got, want = in_one_step(lambda: otk(vault, "code", name, **extra),
                                lambda: oathtool(secret))
        check(f"{what}: code of {name} (oathtool: {want.strip()})", got, want)
        check(f"{what}: code of {name} has six digits", len(want) == 7 and want[:6].isdigit(),
              True)


def write(name, content):
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(path(name), mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
        f.write(content if mode == "wb" else (content if isinstance(content, str)
                                               else json.dumps(content)))
    return path(name)


# --- fixture encoders ------------------------------------------------------------------------


def link(label, secret, **params):
    query = urllib.parse.urlencode({"secret": secret, **params}, quote_via=urllib.parse.quote)
    return f"otpauth://totp/{urllib.parse.quote(label)}?{query}"


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field(number, value):
    if isinstance(value, int):
        return varint(number << 3) + varint(value)
    return varint(number << 3 | 2) + varint(len(value)) + value


def migration(accounts, count=1, index=0, batch=4711):
    """otpauth-migration link; each account: (secret bytes, name, issuer, algo, digits,
    type), plus an unknown field 8 as newer apps write."""
    payload = b""
    for secret, name, issuer, algo, digits, kind in accounts:
        body = (field(1, secret) + field(2, name.encode()) + field(3, issuer.encode())
                + field(4, algo) + field(5, digits) + field(6, kind) + field(8, b"new"))
        payload += field(1, body)
    payload += field(2, 1) + field(3, count) + field(4, index) + field(5, batch) + field(10, 1)
    data = urllib.parse.quote(base64.b64encode(payload).decode(), safe="")
    return f"otpauth-migration://offline?data={data}"


def aegis_entry(name, issuer, secret, note="", kind="totp", algo="SHA1", digits=6,
                period=30):
    return {"type": kind, "uuid": "0", "name": name, "issuer": issuer, "note": note,
            "favorite": False, "icon": None, "groups": [],
            "info": {"secret": secret, "algo": algo, "digits": digits, "period": period}}


def aegis(entries, password=None):
    db = {"version": 3, "entries": entries}
    if password is None:
        return {"version": 1, "header": {"slots": None, "params": None}, "db": db}
    master, salt = os.urandom(32), os.urandom(32)
    kek = Scrypt(salt=salt, length=32, n=1 << 10, r=8, p=1).derive(password.encode())
    key_nonce, db_nonce = os.urandom(12), os.urandom(12)
    wrapped = AESGCM(kek).encrypt(key_nonce, master, None)
    sealed = AESGCM(master).encrypt(db_nonce, json.dumps(db).encode(), None)
    slots = [{"type": 2, "uuid": "b", "key": "00" * 32,
              "key_params": {"nonce": "00" * 12, "tag": "00" * 16}},
             {"type": 1, "uuid": "p", "key": wrapped[:-16].hex(),
              "key_params": {"nonce": key_nonce.hex(), "tag": wrapped[-16:].hex()},
              "n": 1 << 10, "r": 8, "p": 1, "salt": salt.hex(), "repaired": True}]
    return {"version": 1,
            "header": {"slots": slots, "params": {"nonce": db_nonce.hex(),
                                                  "tag": sealed[-16:].hex()}},
            "db": base64.b64encode(sealed[:-16]).decode()}


def qr_png(name, text):
    qrcode.make(text).save(path(name))
    return path(name)


# --- the cases -------------------------------------------------------------------------------


def formats():
    """Each source format into a fresh vault: names, descriptions, codes, status 0."""
    key_src = new_vault("src-keyring.json", "keyring")
    otk(key_src, "add", "Рабочая:почта", S1, "--desc", "из связки")
    otk(key_src, "add", "plain", S2)
    pass_src = new_vault("src-pass.json", "passphrase", OTK_PASSPHRASE="исходный")
    otk(pass_src, "add", "vault:one", S3, "--desc", "описание", OTK_PASSPHRASE="исходный")
    big = b"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
    big_b32 = base64.b32encode(big).decode()
    part1 = migration([(big, "Google:x@gmail.com", "Google", 1, 1, 2)], count=2, index=0)
    part2 = migration([(b"\xff" * 10, "y", "Dropbox", 0, 0, 2)], count=2, index=1)
    cases = [
        # (what, source file or argument, extra env, stdin, {name: description}, secrets)
        ("link list", write("links.txt", "# exported\n\n"
                            + link("ACME Co:john", S1, issuer="ACME Co") + "\n  "
                            + link("solo", S2.lower(), algorithm="sha1") + "\n"),
         {}, b"", {"ACME_Co:john": "ACME Co:john", "solo": "solo"},
         {"ACME_Co:john": S1, "solo": S2}),
        ("links from standard input", "-", {}, (link("bob", S3, issuer="Git Hub") + "\n").encode(),
         {"Git_Hub:bob": "bob"}, {"Git_Hub:bob": S3}),
        ("migration link as an argument",
         migration([(b"Hello!\xde\xad\xbe\xef", "Example:alice", "Example", 0, 0, 2),
                    (b"12345678901", "bob", "Git Hub", 1, 1, 2)]), {}, b"",
         {"Example:alice": "Example:alice", "Git_Hub:bob": "bob"},
         {"Example:alice": base64.b32encode(b"Hello!\xde\xad\xbe\xef").decode().rstrip("="),
          "Git_Hub:bob": base64.b32encode(b"12345678901").decode().rstrip("=")}),
        ("migration in two QR images, second part first", [qr_png("p2.png", part2),
                                                          qr_png("p1.png", part1)], {}, b"",
         {"Google:x@gmail.com": "Google:x@gmail.com", "Dropbox:y": "y"},
         {"Google:x@gmail.com": big_b32, "Dropbox:y": base64.b32encode(b"\xff" * 10).decode()}),
        ("Aegis plain", write("aegis.json", aegis([
            aegis_entry("alice@example.com", "Example", S1, note="личный"),
            aegis_entry("Bank: me", "Bank", S2)])), {}, b"",
         {"Example:alice@example.com": "личный", "Bank:me": "Bank:me"},
         {"Example:alice@example.com": S1, "Bank:me": S2}),
        ("Aegis encrypted, password from the environment",
         write("aegis-enc.json", aegis([aegis_entry("carol", "", S4)], "пароль Aegis")),
         {"OTK_IMPORT_PASSWORD": "пароль Aegis"}, b"", {"carol": "carol"}, {"carol": S4}),
        ("Aegis encrypted, password on a line of input",
         path("aegis-enc.json"), {}, "пароль Aegis\n".encode(), {"carol": "carol"},
         {"carol": S4}),
        ("2FAS", write("backup.2fas", {"services": [
            {"name": "GitHub", "secret": S1, "otp": {"account": "alice", "issuer": "GitHub",
                                                      "digits": 6, "period": 30,
                                                      "algorithm": "SHA1", "tokenType": "TOTP"}},
            {"name": "Only Name", "secret": S2, "otp": {"label": "dave", "digits": None,
                                                         "algorithm": None}}],
            "groups": [], "schemaVersion": 4}), {}, b"",
         {"GitHub:alice": "GitHub:alice", "Only_Name:dave": "Only Name:dave"},
         {"GitHub:alice": S1, "Only_Name:dave": S2}),
        ("andOTP", write("andotp.json", [
            {"secret": S3 + "====", "issuer": "Example", "label": "erin", "digits": 6,
             "type": "TOTP", "algorithm": "SHA1", "period": 30, "tags": []},
            {"secret": S4, "label": "Old App - frank", "digits": 6, "type": "TOTP",
             "algorithm": "SHA1", "period": 30}]), {}, b"",
         {"Example:erin": "Example:erin", "Old_App:frank": "Old App:frank"},
         {"Example:erin": S3, "Old_App:frank": S4}),
        ("Bitwarden", write("bitwarden.json", {"encrypted": False, "items": [
            {"name": "Mail", "login": {"username": "gina", "totp": S1.lower()}},
            {"name": "Shop", "login": {"totp": link("Shop:hank", S2, issuer="Shop")}},
            {"name": "No second factor", "login": {"username": "x"}},
            {"name": "Note", "type": 2}]}), {}, b"",
         {"Mail:gina": "Mail", "Shop:hank": "Shop:hank"}, {"Mail:gina": S1, "Shop:hank": S2}),
        ("otk keyring vault", key_src, {}, b"",
         {"Рабочая:почта": "из связки", "plain": "-"}, {"Рабочая:почта": S1, "plain": S2}),
        ("otk passphrase vault", pass_src, {"OTK_IMPORT_PASSWORD": "исходный"}, b"",
         {"vault:one": "описание"}, {"vault:one": S3}),
    ]
    for i, (what, sources, extra, stdin, want, secrets) in enumerate(cases):
        vault = new_vault(f"formats-{i}.json")
        sources = sources if isinstance(sources, list) else [sources]
        status, out, err = tool(vault, *sources, stdin=stdin, **extra)
        check(f"{what}: status ({err.strip()})", status, 0)
        check(f"{what}: accounts", listing(vault), want)
        check(f"{what}: one line per entry and the counts", len(out.splitlines()),
              len(want) + 1)
        check(f"{what}: counts", out.splitlines()[-1:],
              [f"Итого: добавлено {len(want)}, заменено 0, пропущено 0, отказано 0"])
        check_codes(what, vault, secrets)
        check(f"{what}: no secret shown", any(s in out + err for s in secrets.values()), False)


def refused():
    """Every unusable entry is listed with its reason and left out; the usable ones go in."""
    entries = [
        # (Aegis entry, reason shown)
        (aegis_entry("h", "X", S1, kind="hotp"), "тип HOTP"),
        (aegis_entry("s", "X", "JBSWY3DP", kind="steam"), "тип Steam"),
        (aegis_entry("y", "X", S1, kind="yandex"), "тип Yandex"),
        (aegis_entry("a256", "X", S1, algo="SHA256"), "алгоритм SHA256"),
        (aegis_entry("d8", "X", S1, digits=8), "длина кода 8"),
        (aegis_entry("p60", "X", S1, period=60), "период 60"),
        (aegis_entry("empty", "X", ""), "нет секрета"),
        (aegis_entry("nobyte", "X", "A"), "ни одного байта"),
        (aegis_entry("bad", "X", "ABC1"), "не в Base32"),
        (aegis_entry("typed", "X", 5), "поле secret"),
    ]
    good = aegis_entry("good", "X", S1)
    aegis_file = write("refused.json", aegis([e for e, _ in entries] + [good]))
    migrations = migration([(b"k" * 10, "mh", "M", 1, 1, 1), (b"k" * 10, "md5", "M", 4, 1, 2),
                            (b"k" * 10, "m8", "M", 1, 2, 2), (b"", "mnone", "M", 1, 1, 2)])
    links = write("refused.txt", "\n".join([
        "otpauth://hotp/lh?secret=" + S1 + "&counter=1", link("la", S1, algorithm="SHA512"),
        link("ld", S1, digits="8"), link("lp", S1, period="60"),
        link("lt", S1, secret2="x") + "&Secret=" + S2, "not a link"]))
    vault = new_vault("refused-vault.json")
    status, out, err = tool(vault, aegis_file, migrations, links)
    check(f"refused: status ({err.strip()})", status, 1)
    check("refused: only the usable entry went in", listing(vault), {"X:good": "X:good"})
    lines = out.splitlines()
    reasons = [r for _, r in entries] + ["тип HOTP", "алгоритм MD5", "длина кода 8",
                                         "нет секрета", "тип HOTP", "алгоритм SHA512",
                                         "длина кода 8", "период 60",
                                         "параметр secret указан больше одного раза",
                                         "не ссылка otpauth"]
    refusals = [line for line in lines if line.startswith("Отказ: ")]
    check("refused: one line per refused entry", len(refusals), len(reasons))
    for line, reason in zip(refusals, reasons):
        check(f"refused: reason in {line!r}", reason in line, True)
    check("refused: counts", lines[-1],
          f"Итого: добавлено 1, заменено 0, пропущено 0, отказано {len(reasons)}")
    check("refused: no secret shown", S1 in out or S2 in out, False)


def names():
    """Names made valid: each change but white space shown; impossible names refused;
    a name taken twice in one import refused, an exact repeat skipped."""
    long = "x" * 140
    vault = new_vault("names.json")
    source = write("names-aegis.json", json.dumps(aegis([
        aegis_entry("tab\there", "Ctl\x07", S1),
        aegis_entry("--dash", "", S2),
        aegis_entry(long, "", S3),
        aegis_entry("sur\ud800rogate", "", S4, note="note \ud800"),
        aegis_entry("", "", S1),
        aegis_entry("\x01", "", S1),
        aegis_entry("twice", "", S1), aegis_entry("twice", "", S2),
        aegis_entry("again", "", S3), aegis_entry("again", "", S3)])))
    bitwarden = write("names-bitwarden.json", json.dumps({"items": [
        {"name": "x", "login": {"totp": "otpauth://totp/bw\ud800x?secret=" + S2}}]}))
    status, out, err = tool(vault, source, bitwarden)
    check(f"names: status ({err.strip()})", status, 1)
    # `otk list --ext` writes a description's control characters escaped, even into a pipe.
    want = {"Ctl:tab_here": "Ctl\\a:tab here", "dash": "--dash",
            "x" * 128: long, "sur\ufffdrogate": "note \ufffd", "twice": "twice",
            "again": "again", "bw\ufffdx": "bw\ufffdx"}
    got = listing(vault)
    check("names: accounts and descriptions", got, want)
    lines = out.splitlines()
    for needle in ('Добавлен: "Ctl:tab_here" (имя: убраны управляющие символы)',
                   'Добавлен: "dash" (имя: убраны начальные «-»)',
                   f'Добавлен: "{"x" * 128}" (имя: обрезано до 128 символов)',
                   "Добавлен: \"sur\ufffdrogate\" (имя: недопустимые символы заменены на «\ufffd»;"
                   " описание: недопустимые символы заменены на «\ufffd»)",
                   "нет имени аккаунта", "имя аккаунта не удаётся сделать допустимым",
                   f'Отказ: "twice" [{source}, запись 8]: имя уже занято записью '
                   f'{source}, запись 7',
                   'Пропущен: "again": повтор записи этого импорта',
                   "Добавлен: \"bw\ufffdx\" (ссылка: недопустимые символы заменены на «\ufffd»)"):
        check(f"names: line with {needle!r}", any(needle in line for line in lines), True)
    check_codes("names", vault, {"twice": S1, "bw\ufffdx": S2})


def key_link_names():
    """A name that is a key link with a secret is refused before anything is written, its
    secret never shown; any other name beginning with "otpauth:" is left to otk."""
    refused_names = [
        # (Aegis name, issuer, the name shown)
        ("otpauth://totp/x?secret=" + S1, "", "otpauth://totp/x?secret=***"),
        ("//totp/Bank:me?a=1&Secret=" + S2, "otpauth", "otpauth://totp/Bank:me?a=1&Secret=***"),
        ("-OTPAUTH:x&%73ecret=" + S3, "", "OTPAUTH:x&%73ecret=***"),  # after its "-" goes
        ("otpauth:x#secret=", "", "otpauth:x#secret=***"),
    ]
    left_to_otk = ["otpauth:work", "otpauth://totp/y?issuer=Y", "otpauth:x?secret"]
    source = write("link-names.json", aegis(
        [aegis_entry(n, i, S4) for n, i, _ in refused_names]
        + [aegis_entry(n, "", S4) for n in left_to_otk]))
    vault = new_vault("link-names.json.vault")
    status, out, err = tool(vault, "--dry-run", source)
    check(f"key link names: status ({err.strip()})", status, 1)
    lines = out.splitlines()
    check("key link names: lines", lines[:-1],
          [f'Отказ: "{shown}" [{source}, запись {i + 1}]: имя — ссылка otpauth с параметром '
           f'secret, otk не примет такое имя' for i, (_, _, shown) in enumerate(refused_names)]
          + [f'Будет добавлен: "{n}"' for n in left_to_otk])
    check("key link names: no secret shown", any(s in out + err for s in (S1, S2, S3)), False)
    # Refused up front: the entries otk takes go in, and nothing is asked of otk for the rest.
    source = write("link-names-2.json", aegis(
        [aegis_entry(n, i, S4) for n, i, _ in refused_names] + [aegis_entry("fine", "", S4)]))
    status, out, err = tool(vault, source)
    check(f"key link names, written: status ({err.strip()})", status, 1)
    check("key link names, written: counts", out.splitlines()[-1],
          f"Итого: добавлено 1, заменено 0, пропущено 0, отказано {len(refused_names)}")
    check("key link names, written: vault", sorted(listing(vault)), ["fine"])


def collisions():
    """An existing name is skipped (status 0), or replaced with --force; --dry-run changes
    nothing."""
    vault = new_vault("collide.json")
    otk(vault, "add", "Shop:me", S1, "--desc", "старое")
    source = write("collide.txt", link("Shop:me", S2) + "\n" + link("new", S3) + "\n")
    before = open(vault, "rb").read()
    status, out, _ = tool(vault, "--dry-run", "--force", source)
    check("dry run: status", status, 0)
    check("dry run: lines", out.splitlines(), [
        'Будет заменён: "Shop:me"', 'Будет добавлен: "new"',
        "Итого: будет добавлено 1, будет заменено 1, пропущено 0, отказано 0 "
        "(пробный прогон: ничего не изменено)"])
    check("dry run: vault unchanged", open(vault, "rb").read(), before)
    status, _, _ = tool(path("dry-missing.json"), "--dry-run", source)
    check("dry run: no vault made", (status, os.path.exists(path("dry-missing.json"))), (0, False))

    status, out, _ = tool(vault, source)
    check("collision: status", status, 0)
    check("collision: lines", out.splitlines(), [
        'Пропущен: "Shop:me": уже есть в хранилище (--force заменит)', 'Добавлен: "new"',
        "Итого: добавлено 1, заменено 0, пропущено 1, отказано 0"])
    check("collision: old account kept", listing(vault)["Shop:me"], "старое")
    check_codes("collision", vault, {"Shop:me": S1, "new": S3})
    status, out, _ = tool(vault, "--force", source)
    check("--force: lines", (status, out.splitlines()), (0, [
        'Заменён: "Shop:me"', 'Заменён: "new"',
        "Итого: добавлено 0, заменено 2, пропущено 0, отказано 0"]))
    check("--force: description replaced", listing(vault)["Shop:me"], "Shop:me")
    check_codes("--force", vault, {"Shop:me": S2})


def passphrase_vault():
    """A passphrase vault: the passphrase read once for every account, checked before
    anything is written; a vault that is missing is made by otk init."""
    secret_env = {"OTK_PASSPHRASE": "пароль vault"}
    vault = new_vault("pass.json", "passphrase", **secret_env)
    source = write("three.txt", "\n".join(link(n, s) for n, s in
                                          (("p1", S1), ("p2", S2), ("p3", S3))))
    before = open(vault, "rb").read()
    status, out, err = tool(vault, source, stdin="неверный\n".encode())
    check("wrong passphrase: status, nothing written",
          (status, out, open(vault, "rb").read() == before), (1, "", True))
    check("wrong passphrase: one error line", len(err.strip().splitlines()), 1)
    # One line of input: a second request would find end of input and fail.
    status, out, err = tool(vault, source, stdin="пароль vault\n".encode())
    check(f"passphrase once: status ({err.strip()})", status, 0)
    check("passphrase once: accounts", sorted(listing(vault, **secret_env)), ["p1", "p2", "p3"])
    check_codes("passphrase vault", vault, {"p1": S1, "p3": S3}, **secret_env)
    # Another passphrase vault as the source: its password is its own, not the vault's.
    other = new_vault("pass-other.json", "passphrase", OTK_PASSPHRASE="другой")
    otk(other, "add", "other:one", S4, OTK_PASSPHRASE="другой")
    status, out, err = tool(vault, other, OTK_IMPORT_PASSWORD="другой", **secret_env)
    check(f"passphrase vault from one: status ({err.strip()})", status, 0)
    check_codes("passphrase vault from one", vault, {"other:one": S4}, **secret_env)
    # A missing vault is made by `otk init` (here the keyring, the automatic choice).
    fresh = path("made/new.json")
    status, out, err = tool(fresh, source)
    check(f"missing vault made: status ({err.strip()})", status, 0)
    check("missing vault made: keyring", json.load(open(fresh))["provider"], "keyring")
    check_codes("missing vault made", fresh, {"p2": S2})


def terminal():
    """On a terminal: the Aegis password on /dev/tty and the vault's passphrase, each asked
    once, hidden, whatever the number of accounts."""
    secret_env = {"OTK_PASSPHRASE": "пароль vault"}
    vault = new_vault("tty.json", "passphrase", **secret_env)
    source = write("tty-aegis.json", aegis([aegis_entry(f"t{i}", "", S1) for i in range(3)],
                                           "пароль Aegis"))
    main_fd, sub_fd = pty.openpty()

    def controlling_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen([TOOL_PYTHON, TOOL, source], stdin=sub_fd, stdout=subprocess.PIPE,
                            stderr=sub_fd, env=env_for(vault), start_new_session=True,
                            preexec_fn=controlling_terminal)
    os.close(sub_fd)
    seen = read_pty(main_fd, "экспорта Aegis".encode())
    seen += read_pty(main_fd, b": ", timeout=2)
    os.write(main_fd, "пароль Aegis\n".encode())
    seen += read_pty(main_fd, "Пароль vault: ".encode())
    os.write(main_fd, "пароль vault\n".encode())
    out, _ = proc.communicate(timeout=60)
    seen += read_pty(main_fd, b"\n", timeout=2)
    os.close(main_fd)
    check("terminal: status", proc.returncode, 0)
    check("terminal: accounts", sorted(listing(vault, **secret_env)), ["t0", "t1", "t2"])
    check("terminal: each prompt once",
          (seen.count("Пароль экспорта Aegis".encode()), seen.count("Пароль vault".encode())),
          (1, 1))
    check("terminal: nothing typed echoed", "пароль".encode() in seen, False)
    check("terminal: lines", len(out.decode().splitlines()), 4)


def bad_input():
    """A source that cannot be read: one error line, status 1, nothing written."""
    vault = new_vault("bad.json")
    before = open(vault, "rb").read()
    damaged = migration([(b"k" * 10, "a", "", 1, 1, 2)])
    cut = damaged[:-8]
    from PIL import Image
    Image.new("RGB", (40, 40), "white").save(path("noqr.png"))
    cases = [
        ("unknown format", write("unknown.txt", "just some text\n"), {}, "неизвестный формат"),
        ("damaged JSON", write("damaged.json", '{"db": {'), {}, "повреждённый JSON"),
        ("unknown JSON", write("other.json", {"hello": 1}), {}, "неизвестный формат"),
        ("wrong Aegis password", path("aegis-enc.json"), {"OTK_IMPORT_PASSWORD": "не тот"},
         "неверный пароль экспорта Aegis"),
        ("encrypted 2FAS", write("enc.2fas", {"services": [], "servicesEncrypted": "abc:def",
                                               "schemaVersion": 4}), {}, "не поддерживается"),
        ("damaged migration payload", cut, {}, "otpauth-migration повреждена"),
        ("migration data not Base64", "otpauth-migration://offline?data=%21%21", {},
         "не в Base64"),
        ("a part missing", qr_png("only1.png", migration(
            [(b"k" * 10, "a", "", 1, 1, 2)], count=3, index=1, batch=9)), {},
         "нет частей 1, 3 из 3"),
        ("image without a QR code", path("noqr.png"), {}, "не найден QR-код"),
        ("missing file", path("nonexistent.json"), {}, "не удалось прочитать"),
        ("not UTF-8", write("binary.bin", b"\xff\xfe\x00garbage"), {}, "неизвестный формат"),
    ]
    for what, source, extra, message in cases:
        status, out, err = tool(vault, source, **extra)
        check(f"{what}: status", status, 1)
        check(f"{what}: nothing on standard output", out, "")
        check(f"{what}: one error line with {message!r}",
              (len(err.strip().splitlines()), message in err, "Traceback" in err),
              (1, True, False))
    check("bad input: vault unchanged", open(vault, "rb").read(), before)
    status, _, err = tool(vault, write("ok.txt", link("full", S1)),
                          stdout=open("/dev/full", "wb"))
    check("full standard output: status, one line naming what went in, no traceback",
          (status, len(err.strip().splitlines()), '"full"' in err, "Traceback" in err),
          (1, 1, True, False))
    status, _, err = tool(vault, vault)
    check("the vault as its own source", (status, "один и тот же файл" in err), (1, True))
    status, _, err = tool(vault)
    check("no source: usage error", (status, "Ошибка:" in err), (2, True))


def half_way():
    """otk failing on the second account: the third is not tried, and the output says
    which went in."""
    real_otk = os.path.join(BIN, "otk")
    os.remove(real_otk)
    with open(real_otk, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nfor a; do [ "$a" = b2 ] && {{ echo "Ошибка: диск полон" >&2; '
                f'exit 1; }}; done\nexec {OTK} "$@"\n')
    os.chmod(real_otk, 0o755)
    try:
        vault = new_vault("half.json")
        source = write("half.txt", "\n".join(link(n, S1) for n in ("b1", "b2", "b3")))
        status, out, err = tool(vault, source)
    finally:
        os.remove(real_otk)
        os.symlink(OTK, real_otk)
    check("half way: status", status, 1)
    check("half way: lines", out.splitlines(), [
        'Добавлен: "b1"', 'Сбой: "b2": диск полон', 'Не импортирован: "b3": импорт прерван',
        "Итого: добавлено 1, заменено 0, пропущено 0, отказано 0, не импортировано 2"])
    check("half way: error names what went in", '"b1"' in err and "прерван" in err, True)
    check("half way: vault", sorted(listing(vault)), ["b1"])


def main():
    os.makedirs(BIN)
    os.symlink(OTK, os.path.join(BIN, "otk"))
    try:
        for case in (formats, refused, names, key_link_names, collisions, passphrase_vault,
                     terminal, bad_input, half_way):
            start = time.time()
            case()
            print(f"{case.__name__}: {time.time() - start:.1f} s")
    finally:
        shutil.rmtree(WORK)
    if failures:
        sys.exit(f"{failures} check(s) failed")
    print("import: all checks passed")


if __name__ == "__main__":
    main()
