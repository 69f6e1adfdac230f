#!/usr/bin/env python3
"""Every source the importer reads, black-box through the installed commands: each case of
every fixtures module (test/import/fixtures/*.py, found by their CASES) into a fresh
plaintext vault with the installed otk-import; then its exit status, one line per entry and
the counts, the names in `otk list`, each code against oathtool's for the expected secret,
the descriptions otk-recover --json shows, and every refusal with all its reason words.

    formats_test.py STAGE [MODULE...]

STAGE is an installed tree (cmake --install --prefix STAGE); its bin/ goes first on PATH.
MODULEs limit the run to those fixtures modules.
"""
import importlib
import json
import os
import pkgutil
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import fixtures  # noqa: E402
from companion_test_support import Checks, in_one_step  # noqa: E402

STAGE = os.path.abspath(sys.argv[1])
ONLY = set(sys.argv[2:])
check = Checks()


def run(argv, env, stdin=b""):
    proc = subprocess.run(argv, env=env, input=stdin, capture_output=True, check=False,
                          timeout=120)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), \
        proc.stderr.decode("utf-8", "replace")


def oathtool(secret):
    return subprocess.run(["oathtool", "--totp", "-b", "-"], input=secret.encode() + b"\n",
                          capture_output=True, check=True).stdout.decode()


def shown(name):
    """A name as the import's lines quote it (the names here need no escapes)."""
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def run_case(module, case, work):
    what = f"{module}: {case.title}"
    tmp = tempfile.mkdtemp(dir=work)
    env = {**os.environ, "HOME": tmp, "OTK_PASSPHRASE": "", "OTK_IMPORT_PASSWORD": "",
           **case.env}
    os.environ.update({"HOME": tmp})
    sources = case.build(tmp)
    sources = sources if isinstance(sources, list) else [sources]
    vault = os.path.join(tmp, "target.json")
    env["OTK_CONFIG"] = vault
    status, _, err = run(["otk", "-k", "plaintext", "init"], env)
    check(f"{what}: otk init ({err.strip()})", status, 0)
    if case.password is not None:
        env["OTK_IMPORT_PASSWORD"] = case.password.decode()
    status, out, err = run(["otk-import", *sources], env, stdin=b"")
    check(f"{what}: exit status ({err.strip()})", status, case.expected_status())
    check(f"{what}: no traceback", "Traceback" in err, False)
    lines = out.splitlines()
    check(f"{what}: one line per entry and the counts", len(lines), len(case.expect) + 1)
    wanted = [e for e in case.expect if not e.reasons]
    refused = [e for e in case.expect if e.reasons]
    check(f"{what}: counts", lines[-1:], [
        f"Итого: добавлено {len(wanted)}, заменено 0, пропущено 0, отказано {len(refused)}"])
    _, listed, _ = run(["otk", "list"], env)
    check(f"{what}: names in the vault", sorted(listed.splitlines()),
          sorted(e.name for e in wanted))
    _, recovered, _ = run(["otk-recover", "--json", vault], env)
    descriptions = {a["name"]: a["description"] for a in json.loads(recovered or "[]")}
    for expect in wanted:
        got, want = in_one_step(lambda: run(["otk", "code", "--", expect.name], env)[1],
                                lambda: oathtool(expect.secret))
        check(f"{what}: code of {expect.name} (oathtool {want.strip()})", got, want)
        if expect.description is not None:
            check(f"{what}: description of {expect.name}", descriptions.get(expect.name),
                  expect.description)
    refusals = [line for line in lines if line.startswith("Отказ: ")]
    for expect in refused:
        head = f"Отказ: {shown(expect.name)} [" if expect.name else "Отказ: ["
        match = [line for line in refusals if line.startswith(head)
                 and all(word in line for word in expect.reasons)]
        check(f"{what}: refusal of {expect.name!r} naming {expect.reasons}", bool(match), True)
        if match:
            # A reason the reader gave for a missing secret is not followed by another.
            check(f"{what}: {expect.name!r} refused as without a secret only when expected",
                  "нет секрета" in match[0] and "нет секрета" not in expect.reasons, False)
            refusals.remove(match[0])
    secrets = [e.secret for e in wanted]
    check(f"{what}: no secret shown", [s for s in secrets if s in out + err], [])


def main():
    # The system python3 first: the scripts name "python3" until an install fixes their
    # interpreter, and the one first on PATH may lack the modules they use.
    os.environ["PATH"] = os.pathsep.join([os.path.join(STAGE, "bin"), "/usr/bin",
                                          os.environ["PATH"]])
    work = tempfile.mkdtemp(prefix="otk-import-formats-")
    count = 0
    try:
        for info in pkgutil.iter_modules(fixtures.__path__):
            if ONLY and info.name not in ONLY:
                continue
            module = importlib.import_module(f"fixtures.{info.name}")
            for case in getattr(module, "CASES", []):
                run_case(info.name, case, work)
                count += 1
    finally:
        shutil.rmtree(work)
    check("some cases ran", count > 0, True)
    if check.failures:
        sys.exit(f"{check.failures} check(s) failed")
    print(f"import formats: {count} cases, all checks passed")


if __name__ == "__main__":
    main()
