#!/usr/bin/env python3
"""Recovery without otk: tools/otk-recover.py reads vaults that the built otk made, with
each key provider and after each kind of rekey, and must give back exactly the accounts
that were added (links, JSON and QR codes that zbarimg reads back), with secrets whose codes
equal otk's own.

    recover_test.py OTK_BINARY RECOVER_TOOL

Runs inside scripts/with-secret-service.sh, which gives it a private Secret Service for the
keyring vaults. The tool runs under Debian's interpreter (/usr/bin/python3, where
python3-cryptography and python3-argon2 live) when there is one.
"""
import base64
import fcntl
import json
import os
import pty
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from companion_test_support import in_one_step, read_pty  # noqa: E402

OTK, TOOL = sys.argv[1], sys.argv[2]
TOOL_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable

# name, secret as typed to `otk add`, description (None: no --desc).
ACCOUNTS = [
    ("почта", "jbsw y3dp ehpk 3pxp", "Рабочая почта, основная"),
    ("a/b?c&d=e#f%+:x", "GEZDGNBVGY3TQOJQ====", None),
    ("GitHub", "MFRGGZDFMZTWQ2LK", '<&> "кавычки" и пробелы'),
]
# What recovery must print for them: the list order, secrets normalised, names
# percent-encoded byte by byte of their UTF-8.
LINKS = (
    "otpauth://totp/a%2Fb%3Fc%26d%3De%23f%25%2B%3Ax?secret=GEZDGNBVGY3TQOJQ\n"
    "otpauth://totp/GitHub?secret=MFRGGZDFMZTWQ2LK\n"
    "otpauth://totp/%D0%BF%D0%BE%D1%87%D1%82%D0%B0?secret=JBSWY3DPEHPK3PXP\n"
)
SECRETS = {"почта": "JBSWY3DPEHPK3PXP", "a/b?c&d=e#f%+:x": "GEZDGNBVGY3TQOJQ",
           "GitHub": "MFRGGZDFMZTWQ2LK"}
ORDER = ["a/b?c&d=e#f%+:x", "GitHub", "почта"]

failures = 0


def check(what, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"FAIL: {what}\n  got:  {got!r}\n  want: {want!r}", file=sys.stderr)


def run(argv, env=None, stdin=None, check_status=True, stdout=subprocess.PIPE, **kwargs):
    proc = subprocess.run(argv, env={**os.environ, **(env or {})}, input=stdin,
                          stdout=stdout, stderr=subprocess.PIPE, check=False, timeout=120,
                          **kwargs)
    if check_status and proc.returncode != 0:
        sys.exit(f"{argv} failed ({proc.returncode}): {proc.stderr.decode()}")
    return proc


def otk(vault, *args, passphrase=None):
    env = {"OTK_PASSPHRASE": passphrase or ""}
    return run([OTK, "-c", vault, *args], env=env).stdout.decode()


def recover(vault, *args, env=None, stdin=b"", stdout=subprocess.PIPE, **kwargs):
    return run([TOOL_PYTHON, TOOL, *args, vault], env=env, stdin=stdin, check_status=False,
               stdout=stdout, **kwargs)


def on_terminal(argv, columns, env=None):
    """`argv` run with its standard output on a terminal `columns` wide: its status, what the
    terminal showed (line ends as "\\n") and its standard error."""
    main_fd, sub_fd = pty.openpty()
    fcntl.ioctl(sub_fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    proc = subprocess.Popen(argv, stdout=sub_fd, stderr=subprocess.PIPE,
                            env={**os.environ, **(env or {})})
    os.close(sub_fd)
    shown = b""
    while True:
        try:
            data = os.read(main_fd, 65536)
        except OSError:  # EIO: the program ended, the terminal's other side is closed
            break
        if not data:
            break
        shown += data
    os.close(main_fd)
    err = proc.stderr.read()
    proc.stderr.close()
    return proc.wait(timeout=60), shown.decode(errors="replace").replace("\r\n", "\n"), err


def make_vault(path, provider, passphrase=None):
    for name, secret, desc in ACCOUNTS:
        extra = ["--desc", desc] if desc is not None else []
        otk(path, "-k", provider, "add", name, secret, *extra, passphrase=passphrase)


def header(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def expected_json(plain_vault):
    """The accounts as recovery must give them in JSON, the timestamps taken from the
    plaintext vault's payload, which is only Base64."""
    payload = json.loads(base64.b64decode(header(plain_vault)["ciphertext"]))["accounts"]
    out = []
    for name in ORDER:
        desc = next(d for n, _, d in ACCOUNTS if n == name) or ""
        out.append({"name": name, "secret": SECRETS[name], "description": desc,
                    "created_at": payload[name]["created_at"],
                    "updated_at": payload[name]["updated_at"]})
    return out


def instant(stamp):
    """An RFC 3339 UTC time as otk writes it, in a form that orders as time does: the
    fraction has no trailing zeros, so "…:33.5Z" and "…:33.25Z" do not order as texts."""
    whole, _, fraction = stamp.removesuffix("Z").partition(".")
    return whole, fraction.ljust(9, "0")


def check_recovery(what, vault, want_json, passphrase=None, backend=None, times=True):
    """Links and JSON of `vault` as recovered. With `times` false the timestamps must be
    there but are not compared (a vault made on its own has timestamps of its own)."""
    env = {"OTK_PASSPHRASE": passphrase or ""}
    if backend:
        env["OTK_RECOVER_ARGON2"] = backend
    links = recover(vault, env=env)
    check(f"{what}: status ({links.stderr.decode().strip()})", links.returncode, 0)
    check(f"{what}: links", links.stdout.decode(), LINKS)
    got = json.loads(recover(vault, "--json", env=env).stdout or b"null")
    if not times and isinstance(got, list):
        stamps = [(a.pop("created_at", None), a.pop("updated_at", None)) for a in got]
        check(f"{what}: timestamps present",
              all(c and u and instant(c) <= instant(u) for c, u in stamps), True)
        want_json = [{k: a[k] for k in ("name", "secret", "description")} for a in want_json]
    check(f"{what}: JSON", got, want_json)


def check_codes(what, vault, passphrase=None):
    """The code of every recovered secret equals otk's code of the account, the two taken
    in one 30-second step."""
    env = {"OTK_PASSPHRASE": passphrase or ""}
    for account in json.loads(recover(vault, "--json", env=env).stdout or b"[]"):
        ours, theirs = in_one_step(
            lambda: run([OTK, "--raw", account["secret"]]).stdout.decode(),
            lambda: otk(vault, account["name"], passphrase=passphrase))
        check(f"{what}: code of {account['name']}", ours, theirs)
        check(f"{what}: six digits", len(ours.strip()), 6)


def check_refused(what, proc, message):
    """A failure: status 1, nothing on standard output, one error line with `message`."""
    check(f"{what}: status", proc.returncode, 1)
    check(f"{what}: standard output", proc.stdout or b"", b"")
    err = proc.stderr.decode()
    check(f"{what}: message has {message!r} ({err!r})", message in err, True)
    check(f"{what}: one line", (err.startswith("Ошибка: "), err.count("\n")), (True, 1))


# --- QR codes as the tool draws them ---------------------------------------------------------

# What each block character covers of its cell: (upper left, upper right, lower left, lower
# right). A half block covers both halves of a row of its cell.
CELLS = {" ": "0000", "\u2580": "1100", "\u2584": "0011", "\u2588": "1111", "\u2598": "1000",
         "\u259d": "0100", "\u2596": "0010", "\u2597": "0001", "\u258c": "1010",
         "\u2590": "0101", "\u259a": "1001", "\u259e": "0110", "\u259b": "1110",
         "\u259c": "1101", "\u2599": "1011", "\u259f": "0111"}
COLOUR_ON, COLOUR_OFF = "\x1b[30;47m", "\x1b[0m"


def qr_blocks(text):
    """The (name, code lines) of --qr output: a name line, then the code's lines up to a
    blank line or the end."""
    blocks, lines = [], text.split("\n")
    while lines and lines[0]:
        name, rows = lines.pop(0), []
        while lines and lines[0]:
            rows.append(lines.pop(0))
        blocks.append((name, rows))
        if lines:
            lines.pop(0)
    return blocks


def png(pixels):
    """A greyscale PNG of rows of pixels, True black."""
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\0" + bytes(0 if dark else 255 for dark in row) for row in pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def decode_qr(rows, work, cell=(8, 16)):
    """What zbarimg reads from the code drawn by `rows`, each character drawn as a terminal
    shows it: a cell `cell` pixels wide and high, its quarters dark as the block covers them,
    a white margin around; colour codes around a line are dropped."""
    width, height = cell
    margin = [[False] * (width * (max(map(len, rows)) + 8))] * (4 * height)
    pixels = list(margin)
    for row in rows:
        row = row.removeprefix(COLOUR_ON).removesuffix(COLOUR_OFF)
        if any(ch not in CELLS for ch in row):
            return f"not a code line: {row!r}"
        row = " " * 4 + row.ljust(len(margin[0]) // width - 4)
        for half in (0, 2):
            line = [CELLS[ch][half + (x >= width // 2)] == "1"
                    for ch in row for x in range(width)]
            pixels += [line] * (height // 2)
    pixels += margin
    image = os.path.join(work, "qr.png")
    with open(image, "wb") as f:
        f.write(png(pixels))
    proc = run(["zbarimg", "--quiet", "--raw", image], check_status=False)
    return proc.stdout.decode().removesuffix("\n")


def check_qr(what, proc, want_links, work):
    """--qr output: for each account, its name, then a code that reads back as its link."""
    check(f"{what}: status ({proc.stderr.decode().strip()})", proc.returncode, 0)
    blocks = qr_blocks(proc.stdout.decode())
    check(f"{what}: names", [name for name, _ in blocks], [name for name, _ in want_links])
    for (name, rows), (_, link) in zip(blocks, want_links):
        check(f"{what}: code of {name}", decode_qr(rows, work), link)


def salt_has_zero(vault):
    return b"\0" in base64.b64decode(header(vault)["kdf"]["salt"])


def main():
    work = tempfile.mkdtemp()
    try:
        run_all(work)
    finally:
        shutil.rmtree(work)
    if failures:
        sys.exit(f"{failures} check(s) failed")
    print("recover: all checks passed")


def run_all(work):
    v = lambda name: os.path.join(work, name)  # noqa: E731

    # --- a vault of each provider, as made by `add` ----------------------------------------
    make_vault(v("plain.json"), "plaintext")
    want = expected_json(v("plain.json"))
    check_recovery("plaintext vault", v("plain.json"), want)
    check_codes("plaintext vault", v("plain.json"))

    # The argon2 tool cannot take a salt with a zero byte (1 vault in 16); such a vault is
    # made again, so that both Argon2 back ends open the same vault.
    for _ in range(5):
        make_vault(v("pass.json"), "passphrase", passphrase="пароль один")
        if not salt_has_zero(v("pass.json")):
            break
        os.remove(v("pass.json"))
    for backend in ("module", "cli"):
        check_recovery(f"passphrase vault, argon2 {backend}", v("pass.json"), want,
                       "пароль один", backend, times=False)
    check_codes("passphrase vault", v("pass.json"), "пароль один")

    make_vault(v("key.json"), "keyring")
    check_recovery("keyring vault", v("key.json"), want, times=False)
    check_codes("keyring vault", v("key.json"))

    _check_qr(work, v("plain.json"))
    _check_mends(work, v("plain.json"), v("key.json"))
    _check_controls(work, v("plain.json"))
    _check_qr_width(work)
    _check_odd_files(work, v("plain.json"))
    _check_command_line(v("plain.json"))

    # --- every kind of rekey, in one chain that takes each pair of providers once ---------
    # Accounts and timestamps stay; the passphrase of the second passphrase period is new.
    chain, old_copy = v("chain.json"), v("keyring-period.json")
    shutil.copy(v("plain.json"), chain)
    current = None
    for target, passphrase in (("passphrase", "первый"), ("keyring", None), ("plaintext", None),
                               ("keyring", None), ("passphrase", "второй"), ("plaintext", None)):
        previous = header(chain)["provider"]
        run([OTK, "-c", chain, "rekey", "--to", target],
            env={"OTK_PASSPHRASE": passphrase or current or ""})
        check(f"rekey to {target}: provider", header(chain)["provider"], target)
        check_recovery(f"after rekey {previous} -> {target}", chain, want, passphrase)
        if target == "keyring":
            shutil.copy(chain, old_copy)
        if passphrase == "второй":
            check_refused("the first passphrase after the change",
                          recover(chain, env={"OTK_PASSPHRASE": "первый"}), "неверный пароль")
        current = passphrase
    # The rekey away from the keyring took the entry along: an old copy cannot be opened.
    check_refused("keyring vault without its entry", recover(old_copy), "не найден в keyring")

    # --- the passphrase: wrong, from a line of input, typed on a terminal -------------------
    wrong = recover(v("pass.json"), env={"OTK_PASSPHRASE": "пароль два"})
    check_refused("wrong passphrase", wrong, "неверный пароль")
    check("wrong passphrase: not in the error", "пароль два".encode() in wrong.stderr, False)
    piped = recover(v("pass.json"), stdin="пароль один\r\nлишнее\n".encode())
    check("passphrase from a line of input", piped.stdout.decode(), LINKS)
    check_refused("empty line as passphrase", recover(v("pass.json"), stdin=b"\n"), "пустым")
    _check_terminal(v("pass.json"))

    # The argon2 tool's limits are refused with advice, not mis-derived.
    zero_salt = header(v("pass.json"))
    zero_salt["kdf"]["salt"] = base64.b64encode(bytes(16)).decode()
    with open(v("zero.json"), "w", encoding="utf-8") as f:
        json.dump(zero_salt, f)
    check_refused("zero byte in the salt, argon2 tool",
                  recover(v("zero.json"), env={"OTK_PASSPHRASE": "x", "OTK_RECOVER_ARGON2": "cli"}),
                  "python3-argon2")

    # --- which vault without an argument: OTK_CONFIG, then the default path ----------------
    home = v("home")
    os.makedirs(os.path.join(home, ".config", "otk"))
    os.makedirs(v("xdg/otk"))
    shutil.copy(v("plain.json"), os.path.join(home, ".config", "otk", "accounts.json"))
    shutil.copy(v("plain.json"), v("xdg/otk/accounts.json"))
    for what, env in (
            ("OTK_CONFIG", {"HOME": "/nonexistent", "OTK_CONFIG": v("plain.json")}),
            ("OTK_CONFIG with ~", {"HOME": work, "OTK_CONFIG": "~/plain.json"}),
            ("XDG_CONFIG_HOME", {"HOME": "/nonexistent", "OTK_CONFIG": "",
                                 "XDG_CONFIG_HOME": v("xdg") + "/"}),
            ("HOME", {"HOME": home, "OTK_CONFIG": "", "XDG_CONFIG_HOME": ""}),
            ("HOME, relative XDG_CONFIG_HOME", {"HOME": home, "OTK_CONFIG": "",
                                                "XDG_CONFIG_HOME": "rel"})):
        got = run([TOOL_PYTHON, TOOL], env=env, check_status=False)
        check(f"vault from {what}", (got.returncode, got.stdout.decode()), (0, LINKS))
    check_refused("missing vault", recover(v("none.json")), v("none.json"))

    # Last, as it locks the keyring for good: a locked keyring (its unlock prompt dismissed,
    # there being no display) reads as a missing key, and the message says to unlock it.
    run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
         "array:objpath:/org/freedesktop/secrets/collection/login"])
    check_refused("locked keyring", recover(v("key.json")), "keyring должен быть разблокирован")


def _check_qr(work, vault):
    """--qr: every account or those named, in the order given; a name it does not hold."""
    link_of = dict(zip(ORDER, LINKS.splitlines()))
    check_qr("--qr, every account", recover(vault, "--qr", "--"),
             [(name, link_of[name]) for name in ORDER], work)
    check_qr("--qr, two named", recover(vault, "--qr", "почта", "GitHub", "--"),
             [(name, link_of[name]) for name in ("почта", "GitHub")], work)
    link = "otpauth://totp/Bank:me?secret=GEZDGNBVGY3TQOJQ&issuer=Bank"
    for what, names, message in (
            ("an unknown name among known ones", ["GitHub", "нет"], 'аккаунт "нет" не найден'),
            ("a key link as the name", [link],
             'аккаунт "otpauth://totp/Bank:me?secret=***&issuer=Bank" не найден'),
            ("a name in another letter case", ["github"], 'аккаунт "github" не найден')):
        proc = recover(vault, "--qr", *names, "--")
        check_refused(f"--qr, {what}", proc, message)
        check(f"--qr, {what}: no secret shown", b"GEZDGNBVGY3TQOJQ" in proc.stderr, False)
    # Without the qrcode module (an import of it fails), the package to install is named.
    fake = os.path.join(work, "no-qrcode")
    os.makedirs(fake)
    with open(os.path.join(fake, "qrcode.py"), "w", encoding="utf-8") as f:
        f.write("raise ImportError('no qrcode here')\n")
    check_refused("--qr without python3-qrcode",
                  recover(vault, "--qr", "--", env={"PYTHONPATH": fake}), "python3-qrcode")
    # On a terminal the code is black on white whatever the terminal's colours.
    main_fd, sub_fd = pty.openpty()
    proc = subprocess.Popen([TOOL_PYTHON, TOOL, "--qr", "GitHub", "--", vault], stdout=sub_fd,
                            stderr=subprocess.PIPE, env=os.environ)
    os.close(sub_fd)
    seen = read_pty(main_fd, COLOUR_OFF.encode() + b"\r\n\r\n")
    proc.wait(timeout=60)
    seen += read_pty(main_fd, b"never", timeout=1)
    os.close(main_fd)
    text = seen.decode(errors="replace").replace("\r\n", "\n")
    blocks = qr_blocks(text)
    check("--qr on a terminal: colours on every code line",
          [all(r.startswith(COLOUR_ON) and r.endswith(COLOUR_OFF) for r in rows)
           for _, rows in blocks], [True])
    check_qr("--qr on a terminal", subprocess.CompletedProcess([], 0, text.encode(), b""),
             [("GitHub", link_of["GitHub"])], work)


def _check_mends(work, plain, keyring):
    """What otk can show, the tool recovers; what it cannot do ends in one error line."""
    # A lone surrogate escape in a name or description: otk reads it as U+FFFD, and so does
    # the tool. A pair stays one character.
    stamp = '"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"'
    payload = ('{"accounts":{"a\\ud800b":{"secret":"JBSWY3DPEHPK3PXP","description":'
               '"c\\udc00d\\ud83d\\ude00",' + stamp + '}}}')
    surrogate = os.path.join(work, "surrogate.json")
    with open(surrogate, "w", encoding="utf-8") as f:
        json.dump({**header(plain), "ciphertext": base64.b64encode(payload.encode()).decode()},
                  f)
    listed = otk(surrogate, "list").splitlines()
    check("lone surrogates: otk's list", listed, ["a\ufffdb"])
    links = recover(surrogate)
    check("lone surrogates: link", (links.returncode, links.stdout.decode()),
          (0, "otpauth://totp/a%EF%BF%BDb?secret=JBSWY3DPEHPK3PXP\n"))
    got = json.loads(recover(surrogate, "--json").stdout or b"null")
    check("lone surrogates: JSON", got,
          [{"name": listed[0], "secret": "JBSWY3DPEHPK3PXP", "description": "c\ufffdd\U0001f600",
            "created_at": "2026-01-02T03:04:05Z", "updated_at": "2026-01-02T03:04:05Z"}])
    check_qr("lone surrogates: QR", recover(surrogate, "--qr", listed[0], "--"),
             [(listed[0], "otpauth://totp/a%EF%BF%BDb?secret=JBSWY3DPEHPK3PXP")], work)

    nul = os.path.join(work, "nul-id.json")
    with open(nul, "w", encoding="utf-8") as f:
        json.dump({**header(keyring), "vault_id": "ab\0cd"}, f)
    with open("/dev/full", "wb") as full:
        for what, vault, args, stdout, message in (
                ("keyring vault_id with a NUL", nul, [], subprocess.PIPE,
                 "vault_id содержит нулевой символ"),
                ("links to a full device", plain, [], full, "No space left on device"),
                ("JSON to a full device", plain, ["--json"], full, "No space left on device"),
                ("QR to a full device", plain, ["--qr", "--"], full, "No space left on device")):
            check_refused(what, recover(vault, *args, stdout=stdout), message)


def with_payload(plain, path, payload):
    """A plaintext vault at `path`: the header of `plain`, the payload text `payload`."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump({**header(plain), "ciphertext": base64.b64encode(payload.encode()).decode()},
                  f)
    return path


# What must never reach a terminal raw: C0 (but the line feed that ends a line) and C1
# controls, bidi embeddings, overrides and isolates.
RAW = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")
# A character of that kind in a name, and how a terminal shows it.
CONTROLS = [("\x1b", "\\x1b"), ("\x9b", "\\u009b"), ("\u202e", "\\u202e"),
            ("\u2066", "\\u2066"), ("\x07", "\\a"), ("\x7f", "\\x7f"), ("\t", "\\t")]


def _check_controls(work, plain):
    """Names and descriptions with controls and bidi overrides: in a pipe the names stay as
    stored; on a terminal nothing of them is raw; JSON escapes them and links percent-encode
    them wherever they go. Account i is named "n<i><char>x", described "d<char>e"."""
    accounts = {f"n{i}{ch}x": {"secret": "JBSWY3DPEHPK3PXP", "description": f"d{ch}e",
                               "created_at": "2026-01-02T03:04:05Z"}
                for i, (ch, _) in enumerate(CONTROLS)}
    names = list(accounts)
    vault = with_payload(plain, os.path.join(work, "controls.json"),
                         json.dumps({"accounts": accounts}))
    links = [f"otpauth://totp/{urllib.parse.quote(n.encode(), safe='')}?secret=JBSWY3DPEHPK3PXP"
             for n in names]
    got = recover(vault)
    check("controls: links", got.stdout.decode().splitlines(), links)
    check("controls: links percent-encode them", RAW.findall(got.stdout.decode()), [])
    got = recover(vault, "--json")
    check("controls: JSON holds the stored texts",
          [(a["name"], a["description"]) for a in json.loads(got.stdout or b"[]")],
          [(n, a["description"]) for n, a in accounts.items()])
    check("controls: JSON escapes them", RAW.findall(got.stdout.decode()), [])
    check_qr("controls: QR in a pipe, names as stored", recover(vault, "--qr", "--"),
             list(zip(names, links)), work)

    status, shown, _ = on_terminal([TOOL_PYTHON, TOOL, vault, "--json"], 80)
    check("controls: JSON on a terminal as in a pipe", (status, shown), (0, got.stdout.decode()))
    status, shown, err = on_terminal([TOOL_PYTHON, TOOL, vault, "--qr"], 80)
    check(f"controls: QR on a terminal, status ({err!r})", status, 0)
    check("controls: QR on a terminal, names escaped", [name for name, _ in qr_blocks(shown)],
          [f"n{i}{escaped}x" for i, (_, escaped) in enumerate(CONTROLS)])
    bare = shown.replace(COLOUR_ON, "").replace(COLOUR_OFF, "")
    check("controls: nothing raw on the terminal", RAW.findall(bare), [])


def _check_qr_width(work):
    """At 80 columns every code fits and scans: half blocks while they fit, quadrants when
    they do not (a 69-letter Cyrillic name with a 32-letter secret takes 81 columns in half
    blocks). When even quadrants do not fit, one line says how wide the terminal must be."""
    vault = os.path.join(work, "long-names.json")
    for name in ("short", "ж" * 69, "я" * 128):
        otk(vault, "-k", "plaintext", "add", name, "JBSWY3DPEHPK3PXP" * 2)
    links = recover(vault).stdout.decode().splitlines()
    argv = [TOOL_PYTHON, TOOL, vault, "--qr"]
    status, shown, err = on_terminal(argv, 80, env={"COLUMNS": "300"})
    check(f"80 columns: status ({err!r})", status, 0)
    blocks = qr_blocks(shown)
    check("80 columns: names", [len(name) for name, _ in blocks], [5, 69, 128])
    forms, widths = [], []
    for (name, rows), link in zip(blocks, links):
        rows = [r.removeprefix(COLOUR_ON).removesuffix(COLOUR_OFF) for r in rows]
        check(f"80 columns: code of {name[:8]}... scans", decode_qr(rows, work), link)
        widths.append(max(map(len, rows)) <= 80)
        forms.append("half" if set("".join(rows)) <= set(" \u2580\u2584\u2588") else "quadrant")
    check("80 columns: widths fit", widths, [True] * 3)
    check("80 columns: forms", forms, ["half", "quadrant", "quadrant"])
    piped = run(argv, env={"COLUMNS": ""})
    check("a pipe takes 80 columns", piped.stdout.decode(),
          shown.replace(COLOUR_ON, "").replace(COLOUR_OFF, ""))
    status, shown, err = on_terminal(argv, 40, env={"COLUMNS": "300"})
    err = err.decode()
    needed = re.search("терминал слишком узкий для QR-кода аккаунта .*: нужно не меньше "
                       r"(\d+) столбцов, а в нём 40\n$", err)
    check(f"40 columns: refused in one line ({err!r})",
          (status, shown, err.count("\n"), bool(needed) and int(needed.group(1)) > 40),
          (1, "", 1, True))


def _check_odd_files(work, plain):
    """A path that is no vault file, or one so large or deeply nested no vault is, ends in
    one error line; nothing is created. What otk opens, deep as it is, the tool recovers."""
    os.mkfifo(os.path.join(work, "fifo"))
    os.mkdir(os.path.join(work, "dir"))
    with open(os.path.join(work, "big.json"), "wb") as f:
        f.truncate((64 << 20) + 1)
    before = sorted(os.listdir(work))
    for what, path, message in (
            ("a device", "/dev/null", "не обычный файл"),
            ("an endless device", "/dev/zero", "не обычный файл"),
            ("a FIFO", os.path.join(work, "fifo"), "не обычный файл"),
            ("a directory", os.path.join(work, "dir"), "каталог"),
            ("a file over 64 MiB", os.path.join(work, "big.json"), "больше 64 МиБ")):
        check_refused(what, recover(path), message)
    check("odd paths: nothing created", sorted(os.listdir(work)), before)
    os.remove(os.path.join(work, "big.json"))

    deep_header = os.path.join(work, "deep-header.json")
    with open(deep_header, "w", encoding="utf-8") as f:
        f.write('{"x":' + "[" * 100000 + "]" * 100000 + "," + json.dumps(header(plain))[1:])
    check_refused("a header nested 100000 deep", recover(deep_header),
                  "вложенность JSON глубже 10000 уровней")
    # The payload's nesting counts its own object: otk opens 10000 levels, not 10001. The tool
    # runs on a 1 MiB stack, which the json module's recursion alone would overflow.
    payload = base64.b64decode(header(plain)["ciphertext"]).decode()
    small_stack = lambda: resource.setrlimit(  # noqa: E731
        resource.RLIMIT_STACK, (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))
    for depth, opener, closer in ((2000, "[", "]"), (10000, '{"a":', "}"), (10001, "[", "]")):
        vault = with_payload(plain, os.path.join(work, f"deep{depth}.json"),
                             '{"x":' + opener * (depth - 1) + "1" * (opener != "[")
                             + closer * (depth - 1) + "," + payload[1:])
        listed = run([OTK, "-c", vault, "list"], check_status=False)
        got = recover(vault, preexec_fn=small_stack)
        if depth <= 10000:
            check(f"payload nested {depth} deep: otk and the tool",
                  (listed.returncode, got.returncode, got.stdout.decode()), (0, 0, LINKS))
        else:
            check(f"payload nested {depth} deep: otk refuses", listed.returncode, 1)
            check_refused(f"payload nested {depth} deep", got,
                          "вложенность JSON глубже 10000 уровней")


def _check_command_line(plain):
    """Argument errors and help in Russian; writes to a full device in an empty environment
    end in one error line and status 1, nothing raised at exit."""
    for args, message in ((["--bogus"], "неизвестные аргументы: --bogus"),
                          (["--json", "--qr"], "аргумент --qr: нельзя вместе с аргументом --json"),
                          ([plain, "extra"], "неизвестные аргументы: extra")):
        got = run([TOOL_PYTHON, TOOL, *args], check_status=False)
        lines = got.stderr.decode().splitlines()
        check(f"{args}: usage and one error", (got.returncode, len(lines)), (2, 2))
        check(f"{args}: Russian ({lines})",
              (lines[0].startswith("использование: "), lines[-1]), (True, "Ошибка: " + message))
    got = run([TOOL_PYTHON, TOOL, "--help"])
    check("--help in Russian",
          [word in got.stdout.decode() for word in ("использование:", "аргументы:", "флаги:",
                                                    "показать эту справку", "usage", "options")],
          [True, True, True, True, False, False])
    with open("/dev/full", "wb") as full:
        for args in ([plain], [plain, "--json"], [plain, "--qr"], ["--help"]):
            got = subprocess.run([TOOL_PYTHON, TOOL, *args], env={"PATH": "/usr/bin:/bin"},
                                 stdout=full, stderr=subprocess.PIPE, timeout=60, check=False)
            check_refused(f"env -i, {args} to a full device", got, "No space left on device")


def _check_terminal(vault):
    """Typed on a terminal: the prompt on it, the passphrase not echoed."""
    main_fd, sub_fd = pty.openpty()
    env = {**os.environ, "OTK_PASSPHRASE": ""}
    proc = subprocess.Popen([TOOL_PYTHON, TOOL, vault], stdin=sub_fd, stdout=subprocess.PIPE,
                            stderr=sub_fd, env=env)
    os.close(sub_fd)
    seen = read_pty(main_fd, "Пароль vault: ".encode())
    os.write(main_fd, "пароль один\n".encode())
    out, _ = proc.communicate(timeout=60)
    seen += read_pty(main_fd, b"\n", timeout=2)
    os.close(main_fd)
    check("terminal: links", out.decode(), LINKS)
    check("terminal: prompt", "Пароль vault: ".encode() in seen, True)
    check("terminal: passphrase not echoed", "пароль".encode() in seen, False)


if __name__ == "__main__":
    main()
