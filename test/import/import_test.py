#!/usr/bin/env python3
"""otk-import as a whole, through the installed commands (formats_test.py has each source):
one transaction (the dry run says exactly what the real run does, no import stops half-way),
names made valid, the passphrase vault asked once, an otk source's times kept, hostile
inputs bounded, the terminal safe from what files hold, nothing left behind by a signal,
and the help and the README listing the table of sources.

    import_test.py STAGE SOURCE_DIR

STAGE is an installed tree (cmake --install --prefix STAGE). Runs inside
scripts/with-secret-service.sh, so that a missing vault can be made with the keyring.
"""
import fcntl
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
from companion_test_support import Checks, read_pty  # noqa: E402
from fixtures.aegis import entry as aegis_entry, export as aegis  # noqa: E402
from fixtures.common import S1, S2, S3, S4, link, migration, vault, write  # noqa: E402

STAGE, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
WORK = tempfile.mkdtemp(prefix="otk-import-test-")
ULIMIT_KIB = 1536 * 1024   # python and the batch program need their headroom
HOSTILE_TIMEOUT = 20       # seconds: generous, only so that a hang fails


def _sanitized(program):
    """Whether `program` is built with AddressSanitizer, which reserves terabytes of address
    space at start and so cannot run under any `ulimit -v`."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


# otk-import starts the batch program early, before it reads its sources; a sanitizer build
# of it is kept out of the address-space limit (the time bound still holds), which the
# normal build checks.
UNLIMITED = _sanitized(os.path.join(STAGE, "lib", "otk", "otk-import-batch"))
check = Checks()


def env_for(target, **extra):
    env = {**os.environ, "HOME": WORK, "OTK_CONFIG": target, "OTK_PASSPHRASE": "",
           "OTK_IMPORT_PASSWORD": "", "TMPDIR": os.path.join(WORK, "tmp")}
    env.update(extra)
    return env


def tool(target, *args, stdin=b"", stdout=None, limit=False, **extra):
    """Runs the installed otk-import; gives (status, stdout, stderr) as text. With `limit`,
    under `ulimit -v` and a time bound."""
    argv = ["otk-import", *args]
    if limit and not UNLIMITED:
        argv = ["sh", "-c", f'ulimit -v {ULIMIT_KIB}; exec "$@"', "sh", *argv]
    proc = subprocess.run(argv, env=env_for(target, **extra),
                          stdin=stdin if not isinstance(stdin, bytes) else None,
                          input=stdin if isinstance(stdin, bytes) else None,
                          stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False, timeout=HOSTILE_TIMEOUT if limit else 120)
    return (proc.returncode, (proc.stdout or b"").decode("utf-8", "replace"),
            proc.stderr.decode("utf-8", "replace"))


def otk(target, *args, **extra):
    proc = subprocess.run(["otk", *args], env=env_for(target, **extra), capture_output=True,
                          check=False)
    if proc.returncode != 0:
        sys.exit(f"otk {args} failed: {proc.stderr.decode()}")
    return proc.stdout.decode()


def recovered(target, **extra):
    """{name: account} as otk-recover --json gives them."""
    out = subprocess.run(["otk-recover", "--json", target], env=env_for(target, **extra),
                         capture_output=True, check=True).stdout
    return {a["name"]: a for a in json.loads(out)}


def new_vault(name, provider="plaintext", **extra):
    target = os.path.join(WORK, name)
    otk(target, "-k", provider, "init", **extra)
    return target


def content(path):
    with open(path, "rb") as f:
        return f.read()


def as_real_run(dry_out):
    """The dry run's lines as the real run would print them."""
    out = dry_out.replace(" (пробный прогон: ничего не изменено)", "")
    out = out.replace("будет добавлено", "добавлено").replace("будет заменено", "заменено")
    return re.sub(r"^Будет (добавлен|заменён)", lambda m: m.group(1).capitalize(), out,
                  flags=re.M)


# --- the cases -------------------------------------------------------------------------------


def transaction():
    """The dry run predicts the real run line by line on awkward entries (secrets otk
    refuses, a 200 KiB description, a collision, names taken twice in one import), with and
    without --force; the refused entries do not stop the rest."""
    source = write(WORK, "awkward.json", aegis([
        aegis_entry("short", "", "ABC"), aegis_entry("six", "", "ABCDEF"),
        aegis_entry("big", "", S2, note="д" * (100 * 1024)),
        aegis_entry("me", "Shop", S3), aegis_entry("twice", "", S1),
        aegis_entry("twice", "", S2), aegis_entry("again", "", S3),
        aegis_entry("again", "", S3), aegis_entry("after", "", S4)]))
    for force in ((), ("--force",)):
        what = f"transaction {' '.join(force) or 'without --force'}"
        target = new_vault(f"awkward{len(force)}.json")
        otk(target, "add", "Shop:me", S1, "--desc", "старое")
        before = content(target)
        dry = tool(target, "--dry-run", *force, source)
        check(f"{what}: the dry run changes nothing", content(target), before)
        real = tool(target, *force, source)
        check(f"{what}: the dry run predicts the real run",
              (dry[0], as_real_run(dry[1])), real[:2])
        lines = real[1].splitlines()
        went_in = {re.match(r'(Добавлен|Заменён): "([^"]*)"', line).group(2)
                   for line in lines if line.startswith(("Добавлен", "Заменён"))}
        check(f"{what}: the vault holds what the lines say", set(recovered(target)),
              went_in | {"Shop:me"})
        check(f"{what}: refused by otk's rules, the rest went in",
              [any(line.startswith(f'Отказ: "{name}" [') for line in lines)
               for name in ("short", "six")] + ["after" in went_in], [True, True, True])
        check(f"{what}: the long description kept",
              len(recovered(target)["big"]["description"]), 100 * 1024)
        check(f"{what}: a name taken twice", any(
            line.startswith('Отказ: "twice"') and "имя уже занято" in line for line in lines),
            True)
        check(f"{what}: an exact repeat skipped",
              'Пропущен: "again": повтор записи этого импорта' in lines, True)
        check(f"{what}: the collision", ('Заменён: "Shop:me"' if force else
                                         'Пропущен: "Shop:me": уже есть в хранилище (--force '
                                         'заменит)') in lines, True)
    status, out, err = tool(os.path.join(WORK, "dry-missing.json"), "--dry-run", link("x", S1))
    check("dry run on a missing vault: nothing made",
          (status, out.splitlines()[0], os.path.exists(os.path.join(WORK, "dry-missing.json"))),
          (0, 'Будет добавлен: "x"', False))


def names():
    """Names made valid by otk's rules, each change shown; impossible names refused; a name
    that is a key link with a secret refused without showing it."""
    source = write(WORK, "names.json", aegis([
        aegis_entry("tab\there", "Ctl\x07", S1), aegis_entry("--dash", "", S2),
        aegis_entry("x" * 140, "", S3), aegis_entry("sur\ud800rogate", "", S4),
        aegis_entry("", "", S1), aegis_entry("\x01", "", S1),
        aegis_entry("otpauth://totp/x?secret=" + S2, "", S4),
        aegis_entry("otpauth:work", "", S4)]))
    target = new_vault("names.json.vault")
    status, out, err = tool(target, source)
    check(f"names: status ({err.strip()})", status, 1)
    for needle in ('Добавлен: "Ctl:tab_here" (имя: убраны управляющие символы',
                   'Добавлен: "dash" (имя: убраны начальные «-»)',
                   f'Добавлен: "{"x" * 128}" (имя: обрезано до 128 символов)',
                   'Добавлен: "sur\ufffdrogate" (имя: недопустимые символы заменены на «\ufffd»',
                   "нет имени аккаунта", "имя аккаунта не удаётся сделать допустимым",
                   'Отказ: "otpauth://totp/x?secret=***" [', 'Добавлен: "otpauth:work"'):
        check(f"names: a line with {needle!r}", any(needle in line for line in out.splitlines()),
              True)
    check("names: no secret shown", S2 in out + err, False)


def passphrase_vault():
    """A passphrase vault: the passphrase read once for every account (one line of piped
    input; on a terminal, one prompt beside the source's own); a wrong one changes nothing
    and prints one line; a missing vault is made by otk init (the keyring here)."""
    secret_env = {"OTK_PASSPHRASE": "пароль vault"}
    target = new_vault("pass.json", "passphrase", **secret_env)
    source = write(WORK, "three.txt", "\n".join(link(n, s) for n, s in
                                               (("p1", S1), ("p2", S2), ("p3", S3))))
    before = content(target)
    status, out, err = tool(target, source, stdin="неверный\n".encode())
    check("wrong passphrase: status, nothing written, one error line",
          (status, out, content(target) == before, len(err.strip().splitlines())),
          (1, "", True, 1))
    status, out, err = tool(target, source, stdin="пароль vault\n".encode())
    check(f"passphrase once from a pipe ({err.strip()})",
          (status, sorted(recovered(target, **secret_env))), (0, ["p1", "p2", "p3"]))

    target = new_vault("tty.json", "passphrase", **secret_env)
    source = write(WORK, "tty-aegis.json", aegis([aegis_entry(f"t{i}", "", S1)
                                                 for i in range(3)], "пароль Aegis"))
    proc, main_fd = on_pty(["otk-import", source], target)
    seen = read_pty(main_fd, "экспорта Aegis".encode()) + read_pty(main_fd, b": ", timeout=2)
    os.write(main_fd, "пароль Aegis\n".encode())
    seen += read_pty(main_fd, "Пароль vault: ".encode())
    os.write(main_fd, "пароль vault\n".encode())
    out, _ = proc.communicate(timeout=60)
    seen += read_pty(main_fd, b"\n", timeout=2)
    os.close(main_fd)
    check("terminal: status and accounts", (proc.returncode,
                                            sorted(recovered(target, **secret_env))),
          (0, ["t0", "t1", "t2"]))
    check("terminal: each prompt once",
          (seen.count("Пароль экспорта Aegis".encode()), seen.count("Пароль vault".encode())),
          (1, 1))
    check("terminal: nothing typed echoed", "пароль".encode() in seen, False)

    fresh = os.path.join(WORK, "made", "new.json")
    status, out, err = tool(fresh, source, OTK_IMPORT_PASSWORD="пароль Aegis")
    check(f"missing vault made by otk init ({err.strip()})",
          (status, json.load(open(fresh))["provider"]), (0, "keyring"))


def on_pty(argv, target, **extra):
    """`argv` with a new pseudo-terminal as its controlling terminal, standard input and
    standard error; gives the process and the terminal's other side."""
    main_fd, sub_fd = pty.openpty()

    def controlling_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(argv, stdin=sub_fd, stdout=subprocess.PIPE, stderr=sub_fd,
                            env=env_for(target, **extra), start_new_session=True,
                            preexec_fn=controlling_terminal)
    os.close(sub_fd)
    return proc, main_fd


def timestamps():
    """An otk vault source, and otk-recover's JSON of it, keep each account's times."""
    source = vault(WORK, "stamped.json", [("old:one", S1, "первый"), ("old:two", S2, "")])
    time.sleep(1.1)
    json_source = write(WORK, "stamped-recovered.json", subprocess.run(
        ["otk-recover", "--json", source], env=env_for(source), capture_output=True,
        check=True).stdout)
    want = {n: (a["created_at"], a["updated_at"], a["description"])
            for n, a in recovered(source).items()}
    for what, given in (("otk vault", source), ("otk-recover --json", json_source)):
        target = new_vault(f"stamps-{len(what)}.json")
        status, _, err = tool(target, given)
        got = {n: (a.get("created_at"), a.get("updated_at"), a["description"])
               for n, a in recovered(target).items()}
        check(f"{what}: times and descriptions kept ({err.strip()})", (status, got), (0, want))


def hostile():
    """Hostile and careless sources under `ulimit -v` and a time bound: one error line (or
    the refusal), no traceback, the vault unchanged; a long list of non-links shows a few
    lines and counts the rest."""
    target = new_vault("hostile.json")
    before = content(target)
    scrypt = lambda n: write(WORK, f"scrypt-{len(str(n))}.json", json.dumps(  # noqa: E731
        aegis([aegis_entry("a", "", S1)], "p")).replace('"n": 1024', f'"n": {n}'))
    noise = "".join(f"not a link {i}\n" for i in range(5 * 1024 * 1024 // 16))
    os.makedirs(os.path.join(WORK, "a-directory"), exist_ok=True)
    rows = [
        # (what, arguments, standard input, environment, words of the one error line)
        ("scrypt n=2^22", [scrypt(1 << 22)], b"", {"OTK_IMPORT_PASSWORD": "p"}, "scrypt"),
        ("scrypt n=2^64", [scrypt(1 << 64)], b"", {"OTK_IMPORT_PASSWORD": "p"}, "scrypt"),
        ("scrypt n=Infinity", [scrypt("Infinity")], b"", {"OTK_IMPORT_PASSWORD": "p"},
         "Infinity"),
        ("2^62 parts", [migration([(b"k" * 10, "a", "", 1, 1, 2)], count=1 << 62)], b"", {},
         "число частей"),
        ("5 MB of non-links", [write(WORK, "noise.txt", noise)], b"", {},
         "неизвестный формат"),
        ("/dev/zero as SOURCE", ["/dev/zero"], b"", {}, "64 МиБ"),
        ("/dev/zero on standard input", ["-"], open("/dev/zero", "rb"), {}, "64 МиБ"),
        ("JSON nested 100,000 deep", [write(WORK, "deep.json", "[" * 100_000)], b"", {},
         "вложенность"),
        ("damaged JSON", [write(WORK, "damaged.json", '{"db": {')], b"", {},
         "повреждённый JSON"),
        ("unknown JSON", [write(WORK, "other.json", {"hello": 1})], b"", {},
         "неизвестный формат (известны: "),
        ("not UTF-8", [write(WORK, "binary.bin", b"\xff\xfe\x00garbage")], b"", {},
         "неизвестный формат"),
        ("a directory no row reads", [os.path.join(WORK, "a-directory")], b"", {},
         "неизвестный формат"),
        ("a missing file", [os.path.join(WORK, "nonexistent")], b"", {},
         "не удалось прочитать"),
        ("wrong Aegis password", [scrypt(1024)], b"", {"OTK_IMPORT_PASSWORD": "не тот"},
         "неверный пароль экспорта Aegis"),
        ("no source password", [scrypt(1024)], b"", {}, "OTK_IMPORT_PASSWORD"),
        ("a part missing", [migration([(b"k" * 10, "a", "", 1, 1, 2)], count=3, index=1)],
         b"", {}, "нет частей 1, 3 из 3"),
        ("migration data not Base64", ["otpauth-migration://offline?data=%21%21"], b"", {},
         "не в Base64"),
        ("the vault as its own source", [target], b"", {}, "один и тот же файл"),
    ]
    for what, args, stdin, extra, words in rows:
        start = time.time()
        status, out, err = tool(target, *args, stdin=stdin, limit=True, **extra)
        check(f"{what}: status 1, nothing on standard output, one error line with {words!r}",
              (status, out, len(err.strip().splitlines()), words in err, "Traceback" in err),
              (1, "", 1, True, False))
        print(f"  {what}: {time.time() - start:.1f} s")
    status, out, err = tool(target, write(WORK, "noise-link.txt", link("n", S1) + "\n" + noise),
                            "--dry-run", limit=True)
    lines = out.splitlines()
    check("non-links after a link: ten shown, the rest counted",
          (status, len(lines), lines[-2].endswith(f"и ещё {len(noise.splitlines()) - 10} строк "
                                                 "— не ссылки")), (1, 13, True))
    check("hostile: vault unchanged", content(target), before)
    status, _, err = tool(target, link("full", S1), stdout=open("/dev/full", "wb"))
    check("full standard output: one error line, no traceback",
          (status, len(err.strip().splitlines()), "Traceback" in err), (1, 1, False))
    status, _, err = tool(target)
    check("no source: usage error", (status, "Ошибка:" in err), (2, True))


def terminal_safety():
    """Escape sequences and bidi characters in a file's texts (a note writing the clipboard
    with OSC 52, a CSI that clears the screen, odd parameter values, the file's own name)
    are shown escaped and stored without controls."""
    source = write(WORK, "evil\x1b[2J.json", aegis([
        aegis_entry("me", "Evil\u202e", S1, note="\x1b]52;c;SGVsbG8=\x07 заметка\x9b2J"),
        aegis_entry("odd", "X", S2, algo="SHA1\x1b[31m", digits="\x1b[2J")]))
    target = new_vault("safety.json")
    status, out, err = tool(target, source)
    check(f"terminal: status ({err.strip()})", status, 1)
    shown = out + err
    check("terminal: no control or bidi character shown",
          [c for c in "\x1b\x07\x9b\u202e" if c in shown], [])
    check("terminal: escapes shown", ("\\x1b[31m" in shown, "\\u202e" in shown), (True, True))
    stored = recovered(target)
    check("terminal: description stored without controls",
          [a["description"] for a in stored.values()], ["]52;c;SGVsbG8= заметка2J"])


def signals():
    """SIGTERM or SIGHUP at the vault's passphrase prompt, a QR image read from standard
    input: the import ends, no temporary file is left, the terminal echoes again."""
    import qrcode
    image = os.path.join(WORK, "qr.png")
    qrcode.make(link("q", S1)).save(image)
    target = new_vault("signal.json", "passphrase", OTK_PASSPHRASE="пароль vault")
    for signum in (signal.SIGTERM, signal.SIGHUP):
        tmp = os.path.join(WORK, "tmp")
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        main_fd, sub_fd = pty.openpty()
        with open(image, "rb") as stdin:
            proc = subprocess.Popen(
                ["otk-import", "-"], stdin=stdin, stdout=subprocess.PIPE, stderr=sub_fd,
                env=env_for(target), start_new_session=True,
                preexec_fn=lambda: fcntl.ioctl(2, termios.TIOCSCTTY, 0))
        seen = read_pty(main_fd, "Пароль vault".encode())
        proc.send_signal(signum)
        proc.communicate(timeout=20)
        echo = termios.tcgetattr(sub_fd)[3] & termios.ECHO
        os.close(sub_fd)
        os.close(main_fd)
        check(f"signal {signum}: prompted, ended, nothing left, echo back",
              ("Пароль vault".encode() in seen, proc.returncode != 0, os.listdir(tmp),
               bool(echo)), (True, True, [], True))


def table_of_sources():
    """The help and the README list every row of the table of sources (the README's table is
    written by tools/companion_man.py --readme)."""
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
    from otk_import.sources import FORMATS
    import companion_man
    _, help_text, _ = tool(os.path.join(WORK, "none.json"), "--help")
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    check("help: every source", [row.name for row in FORMATS if row.name not in help_text], [])
    start, end = companion_man.README_MARKERS
    check("README: the sources table is the table (companion_man.py --readme README.md)",
          readme.split(start)[1].split(end)[0], companion_man.readme_table(FORMATS))


def command_line():
    """The ordinary command lines otk-import reads without argparse come out as argparse
    reads them, and what argparse alone may read (or refuse) is left to it."""
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
    from otk_import import cli
    parser = cli.parser()
    quick = [["a.json"], ["-", "b"], ["-c", "v.json", "a"], ["--config", "", "a", "b"],
             ["--config=v.json", "--force", "--dry-run", "a"], ["a", "b", "--force"],
             ["-c", "x", "-c", "y", "--force", "a", "--dry-run"], ["", "a"],
             ["otpauth://totp/A?secret=JBSWY3DPEHPK3PXP", "--config=-x"]]
    for argv in quick:
        args = cli.quick_args(argv)
        check(f"read without argparse: {argv}", args is not None and vars(args),
              vars(parser.parse_args(argv)))
    left = [[], ["--help"], ["-h", "a"], ["--forc", "a"], ["--conf", "v", "a"], ["-cv", "a"],
            ["--", "-a"], ["-c"], ["-c", "-", "a"], ["a", "--force", "b"], ["--force"],
            ["-1"], ["--config", "--force", "a"]]
    check("left to argparse", [argv for argv in left if cli.quick_args(argv) is not None], [])


def main():
    # The system python3 first: the scripts name "python3" until an install fixes their
    # interpreter, and the one first on PATH may lack the modules they use.
    os.environ["PATH"] = os.pathsep.join([os.path.join(STAGE, "bin"), "/usr/bin",
                                          os.environ["PATH"]])
    os.environ["HOME"] = WORK
    os.makedirs(os.path.join(WORK, "tmp"))
    try:
        for case in (transaction, names, passphrase_vault, timestamps, hostile,
                     terminal_safety, signals, table_of_sources, command_line):
            start = time.time()
            case()
            print(f"{case.__name__}: {time.time() - start:.1f} s")
    finally:
        shutil.rmtree(WORK)
    if check.failures:
        sys.exit(f"{check.failures} check(s) failed")
    print("import: all checks passed")


if __name__ == "__main__":
    main()
