#!/usr/bin/env python3
"""The companions' man pages, as the build wrote them (tools/companion_man.py): each renders
without a single groff or man warning at 80 columns (lintian's check of a manual
page), has the sections a reader looks for, names every option its command's --help names,
and otk-import's table of sources lists every row of the import's table, in its order. The
generator is also run on a table of awkward rows, since the table grows with every new source.

    companion_man_test.py BUILD_DIR
"""

import os
import re
import subprocess
import sys
from types import SimpleNamespace

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
sys.path.insert(0, TOOLS)
import companion_man  # noqa: E402

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what + (f"\n  {detail}" if detail else ""))


def render(path, width):
    """The page as man shows it at `width` columns, and what man and groff say on stderr."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=str(width), MANROFFSEQ="")
    shown = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path],
                           env=env, capture_output=True)
    text = subprocess.run(["man", "-l", path], env=env, capture_output=True).stdout
    strict = subprocess.run(["groff", "-ww", "-z", "-k", "-t", "-man", "-Tutf8", path],
                            env=env, capture_output=True)
    text = re.sub(".\b", "", text.decode("utf-8"))  # overstrikes of bold and underline
    return text, (shown.stderr + strict.stderr).decode("utf-8", "replace")


def section(text, name):
    """The lines of one section of rendered text, up to the next heading."""
    match = re.search(rf"^{name}\n(.*?)(?=^\S|\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def check_page(label, path, sections):
    _, warnings = render(path, 80)
    check(f"{label}: no warnings at 80 columns", warnings == "", warnings)
    text, _ = render(path, 80)
    for name in sections:
        check(f"{label}: section {name}", section(text, name).strip() != "")
    return text


def table_rows(text):
    """The rows of the SOURCES table rendered wide enough for one line per row."""
    return [re.split(r"\s{2,}", line.strip()) for line in section(text, "SOURCES").splitlines()
            if line.strip()]


def check_table(label, path, formats):
    text, _ = render(path, 1000)
    rows = table_rows(text)
    want = [[row.name + (" (каталог)" if row.directory else ""), "да" if row.password else "нет",
             ", ".join(row.needs) if row.needs else "\u2014"] for row in formats]
    if not formats:
        check(f"{label}: an empty table says so", "Источников нет." in section(text, "SOURCES"))
        return
    start = next((i for i, r in enumerate(rows) if r[:1] == ["Источник"]), None)
    check(f"{label}: table header", start is not None, str(rows))
    got = [r for r in rows[start + 1:] if not set("".join(r)) <= set("─-")] if start is not None else []
    check(f"{label}: every row of the table, in order", got == want,
          "\n  ".join(["got:"] + [str(r) for r in got] + ["want:"] + [str(r) for r in want]))


def check_options(label, page_text, script):
    """Every flag of the usage line that `script --help` prints (argparse lists them all
    there; the rest of the help may quote other commands' flags) appears in the page's
    OPTIONS section."""
    shown = subprocess.run([sys.executable, "-B", script, "--help"], capture_output=True,
                           text=True)
    check(f"{label} --help runs", shown.returncode == 0, shown.stderr)
    usage = shown.stdout.split("\n\n", 1)[0]
    flags = set(re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", usage))
    check(f"{label} --help names flags", "-h" in flags, shown.stdout)
    options = section(page_text, "OPTIONS")
    for flag in sorted(flags):
        check(f"{label}: OPTIONS names {flag}",
              re.search(rf"(?<![\w-]){re.escape(flag)}(?![\w-])", options) is not None)


def table_loads_with_python_alone():
    """The table of sources (and so the help, the page and the build) needs no module beyond
    the standard library: a format imports what it decrypts with only when it reads."""
    blocked = ("cryptography", "argon2", "nacl", "pykeepass", "pyzbar", "PIL", "qrcode")
    code = ("import sys\n"
            "class Block:\n"
            "    def find_spec(self, name, path=None, target=None):\n"
            f"        if name.split('.')[0] in {blocked!r}:\n"
            "            raise ImportError('blocked: ' + name)\n"
            "sys.meta_path.insert(0, Block())\n"
            f"sys.path.insert(0, {TOOLS!r})\n"
            "from otk_import.sources import FORMATS\n"
            "print(len(FORMATS))\n")
    run = subprocess.run([sys.executable, "-B", "-c", code], capture_output=True, text=True)
    check("the table of sources loads without optional modules", run.returncode == 0,
          run.stderr.strip())


def main(build):
    from otk_import.sources import FORMATS
    man = os.path.join(build, "man")
    sections = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
                "EXAMPLES")
    text = check_page("otk-import(1)", os.path.join(man, "otk-import.1"),
                      sections + ("SOURCES",))
    for variable in ("OTK_CONFIG", "OTK_PASSPHRASE", "OTK_IMPORT_PASSWORD"):
        check(f"otk-import(1) ENVIRONMENT names {variable}",
              variable in section(text, "ENVIRONMENT"))
    check_table("otk-import(1)", os.path.join(man, "otk-import.1"), FORMATS)
    check_options("otk-import", text, os.path.join(TOOLS, "otk-import.py"))
    text = check_page("otk-recover(1)", os.path.join(man, "otk-recover.1"), sections)
    check_options("otk-recover", text, os.path.join(TOOLS, "otk-recover.py"))
    table_loads_with_python_alone()

    # Rows whose texts roff or tbl would take for their own: a request's leading dot or
    # quote, an escape, the end of a text block, a tab (tbl's column separator here is "@"),
    # minus signs, a name longer than a column, many packages.
    def row(name, password=False, needs=(), directory=False):
        return SimpleNamespace(name=name, password=password, needs=needs, directory=directory)
    awkward = [
        row(".TH шапка", True, ("python3-cryptography", "python3-argon2")),
        row("'\\\" t и \\fB не жирный", False),
        row("T}", True, ("7zip | p7zip-full | libarchive-tools",)),
        row("имя@с@собаками\tи табуляцией"),
        row("Очень длинное название источника, " * 6 + "конец", True,
            ("keepassxc", "python3-pykeepass", "gnupg", "pass", "python3-nacl")),
        row("pass (хранилище pass-otp)", True, ("pass", "gnupg"), directory=True),
    ]
    path = os.path.join(build, "companion_man_test.1")
    for label, rows in (("awkward rows", awkward), ("no rows", [])):
        with open(path, "w", encoding="utf-8") as out:
            out.write(companion_man.import_page(rows))
        check_page(f"otk-import(1) with {label}", path, sections + ("SOURCES",))
        expected = [SimpleNamespace(**vars(r)) for r in rows]
        for r in expected:  # the table shows a tab as a space
            r.name = r.name.replace("\t", " ")
        check_table(f"otk-import(1) with {label}", path, expected)
    os.remove(path)

    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("companion man pages: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
