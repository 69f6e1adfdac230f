#!/usr/bin/env python3
"""Format readers on their own, against damaged and hostile files: thousands of random
mutations of a fixture each give entries or one SourceError line, never another exception,
and each is read within a bounded time; hostile key-derivation parameters are refused before
any work; the KeePassXC reader's own key derivation equals pykeepass's; a wrong password
is said as such; a termination signal while a phone's database is open ends the run and
leaves no copy of it.

    readers_test.py [ROUNDS]

Mutations are of two kinds: bytes of the whole file (flipped, cut, inserted, repeated),
and, for formats made of records, the values inside one record replaced by values of
another type or size before the file is written again.
"""
import hashlib
import importlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"), HERE]

from otk_import.model import Context, Entry, SourceError  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 1500   # per fixture case
SLOWEST = 2.0          # seconds one mutated file may take
failures = 0


def fail(what):
    global failures
    failures += 1
    print(f"FAIL: {what}", file=sys.stderr)


def context(case, src):
    def password(_what):
        return case.password or b""

    def links(_text, _origin):
        return []

    def tool(command, package):
        raise SourceError(f"нет {command} ({package})")
    return Context(os.path.basename(src), src, password, links, tool)


def mutate_bytes(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        pos = rng.randrange(len(data) + 1)
        how = rng.randrange(5)
        if how == 0 and pos < len(data):
            data[pos] ^= 1 << rng.randrange(8)
        elif how == 1 and pos < len(data):
            data[pos] = rng.choice((0x00, 0x71, 0x74, 0x78, 0x7C, 0x7F, 0xFF))
        elif how == 2:
            del data[pos:pos + rng.randint(1, 64)]
        elif how == 3:
            data[pos:pos] = os.urandom(rng.randint(1, 16))
        else:
            data[pos:pos] = data[pos:pos + rng.randint(1, 256)] * rng.randint(1, 3)
    return bytes(data)


ODD_VALUES = (None, True, -1, 0, 2 ** 70, 1.5, "", "²", "\x1b[2J", [], [999], {}, [[[]]],
              "x" * 70000, list(range(-128, 128)) * 40)


def mutate_json(rng, text):
    """One value somewhere inside the JSON `text` replaced by an odd one; the text itself
    when it is not JSON."""
    try:
        value = json.loads(text)
    except ValueError:
        return text
    holder, key = None, None
    node = value
    while isinstance(node, (dict, list)) and node and rng.random() < 0.8:
        holder = node
        key = rng.choice(list(node)) if isinstance(node, dict) else rng.randrange(len(node))
        node = node[key]
        if isinstance(node, str) and node[:1] in "{[" and rng.random() < 0.5:
            node = holder[key] = mutate_json(rng, node)
            return json.dumps(value)
    if holder is None:
        return json.dumps(rng.choice(ODD_VALUES))
    holder[key] = rng.choice(ODD_VALUES)
    return json.dumps(value)


def freeotp_records(rng, case):
    """A FreeOTP 2 backup like the case's, with one record's JSON mutated."""
    fixture = importlib.import_module("fixtures.freeotp")
    tokens = [(u, {"issuerExt": "I", "label": f"a{i}", "digits": 6}, fixture.S1, None)
              for i, u in enumerate(fixture.U[:3])]
    data = fixture.backup(tokens, password=case.password.decode())
    from otk_import.formats.freeotp import java_string_map
    pairs = java_string_map(data, "", "")
    index = rng.randrange(len(pairs))
    pairs[index] = (pairs[index][0], mutate_json(rng, pairs[index][1]))
    return fixture.java_map(pairs)


# module, the fixture cases to mutate, a record-level mutator (or None), rounds per case
TABLE = [
    ("freeotp", (0, 1), freeotp_records, ROUNDS),
    ("keepassxc", (0, 1), None, ROUNDS // 5),
]


def kdbx4_with_kdf(data, params):
    """The KDBX 4 `data` with its KDF parameters (field 11) replaced by `params`."""
    body = bytearray(struct.pack("<H", 0x100))
    for name, value in params.items():
        if isinstance(value, bytes):
            kind, raw = 0x42, value
        else:
            kind, raw = 0x05, struct.pack("<Q", value)
        body += struct.pack("<Bi", kind, len(name)) + name.encode()
        body += struct.pack("<i", len(raw)) + raw
    body += b"\0"
    out, pos = bytearray(data[:12]), 12
    while True:
        field, length = data[pos], struct.unpack_from("<I", data, pos + 1)[0]
        value = bytes(body) if field == 11 else data[pos + 5:pos + 5 + length]
        out += struct.pack("<BI", field, len(value)) + value
        pos += 5 + length
        if field == 0:
            return bytes(out + data[pos:])


def check_keepassxc_kdf(work):
    """Hostile KDF parameters give one error line at once; the key derivation done here
    gives pykeepass's key."""
    from otk_import.formats import keepassxc
    from pykeepass.kdbx_parsing.common import aes_kdf
    fixture = importlib.import_module("fixtures.keepassxc")
    case = fixture.CASES[0]
    with open(case.build(work), "rb") as f:
        data = f.read()
    seed, composite = os.urandom(32), os.urandom(32)
    for rounds in (0, 1, 65535, 65537, 200001):
        if keepassxc.aes_kdf(seed, rounds, composite) != aes_kdf(seed, rounds, composite):
            fail(f"AES-KDF of {rounds} rounds differs from pykeepass's")
    aes = bytes.fromhex("c9d9f39a628a4460bf740d08c18a4fea")
    argon2d = bytes.fromhex("ef636ddf8c29444b91f7a9a403e30a0c")
    salt = os.urandom(32)
    kdbx3 = (keepassxc.MAGIC + struct.pack("<HH", 1, 3) + struct.pack("<BH", 5, 32) + seed
             + struct.pack("<BHQ", 6, 8, 1 << 40) + struct.pack("<BH", 0, 0))
    hostile = {
        "AES-KDF, 2^40 rounds": kdbx4_with_kdf(data, {"$UUID": aes, "S": salt, "R": 1 << 40}),
        "KDBX 3.1, AES-KDF, 2^40 rounds": kdbx3,
        "Argon2d, 1 TiB": kdbx4_with_kdf(data, {"$UUID": argon2d, "S": salt, "I": 1,
                                                "M": 1 << 40, "P": 1, "V": 0x13}),
        "Argon2d, 2^32 passes": kdbx4_with_kdf(data, {"$UUID": argon2d, "S": salt,
                                                      "I": 1 << 32, "M": 1 << 20, "P": 1,
                                                      "V": 0x13}),
        "Argon2d, 1 GiB × 1024 passes": kdbx4_with_kdf(
            data, {"$UUID": argon2d, "S": salt, "I": 1024, "M": 1 << 30, "P": 1, "V": 0x13}),
        "Argon2d, no salt": kdbx4_with_kdf(data, {"$UUID": argon2d, "I": 1, "M": 1 << 20,
                                                  "P": 1, "V": 0x13}),
        "unknown KDF": kdbx4_with_kdf(data, {"$UUID": bytes(16), "S": salt}),
        "header cut short": data[:40],
    }
    module = importlib.import_module("otk_import.formats.keepassxc")
    for title, hostile_data in hostile.items():
        started = time.monotonic()
        outcome = run_one(module, case, hostile_data, "hostile.kdbx")
        if outcome != "error" or time.monotonic() - started > 0.5:
            fail(f"keepassxc, {title}: {outcome} after {time.monotonic() - started:.1f} s")
    # The same parameters as the fixture's, written back by the test's encoder, still open.
    params = {"$UUID": argon2d, "S": salt, "I": 2, "M": 1 << 20, "P": 1, "V": 0x13}
    password = case.password
    key = keepassxc.transformed_key(kdbx4_with_kdf(data, params), password, "x")
    from argon2.low_level import Type, hash_secret_raw
    composite = hashlib.sha256(hashlib.sha256(password).digest()).digest()
    if key != hash_secret_raw(composite, salt, 2, 1024, 1, 32, Type.D, version=0x13):
        fail("keepassxc: the Argon2d key differs from argon2's")


def run_one(module, case, data, src):
    started = time.monotonic()
    try:
        if not any(row.recognise(data, context(case, src)) for row in module.FORMATS):
            return "unrecognised"
        row = next(r for r in module.FORMATS if r.recognise(data, context(case, src)))
        entries = row.read(data, context(case, src))
        if not isinstance(entries, list) or not all(isinstance(e, Entry) for e in entries):
            return f"not a list of entries: {entries!r:.80}"
        outcome = "entries"
    except SourceError as err:
        text = str(err)
        if "\n" in text or not text:
            return f"SourceError not one line: {text!r:.200}"
        outcome = "error"
    except Exception as err:  # noqa: BLE001 - the point of the test
        return f"{type(err).__name__}: {err!s:.200}"
    if time.monotonic() - started > SLOWEST:
        return f"took {time.monotonic() - started:.1f} s"
    return outcome


def check_wrong_password(work):
    """An encrypted fixture read with another password: the one line that says so."""
    for name, want in (("freeotp", "неверный пароль резервной копии FreeOTP"),
                       ("keepassxc", "неверный пароль базы KeePassXC")):
        module = importlib.import_module(f"otk_import.formats.{name}")
        case = importlib.import_module(f"fixtures.{name}").CASES[0]
        src = case.build(work)
        with open(src, "rb") as f:
            data = f.read()
        wrong = type(case)(case.title, case.build, case.expect, password=b"wrong")
        try:
            module.FORMATS[0].read(data, context(wrong, src))
            fail(f"{name}: a wrong password reads")
        except SourceError as err:
            if str(err) != f"{os.path.basename(src)}: {want}":
                fail(f"{name}: a wrong password gives {err}")


# A WAL database opened by the readers' database helper, a query that runs until the helper's
# time bound, and SIGTERM handled as otk-import's command line handles it.
SLOW_QUERY_CHILD = """
import os, signal, sqlite3, sys
sys.path.insert(0, sys.argv[1])
from otk_import import containers
from otk_import.model import Context
signal.signal(signal.SIGTERM, lambda signum, _frame: sys.exit(128 + signum))
db = os.path.join(sys.argv[2], "phone.db")
made = sqlite3.connect(db)  # left open: its log stays beside the file, as on a phone
made.execute("PRAGMA journal_mode = WAL")
made.execute("CREATE TABLE accounts (secret)")
made.commit()
containers.MAX_QUERY_SECONDS = 3
with open(db, "rb") as f:
    data = f.read()
with containers.database(data, Context("phone.db", db, None, None, None), "база") as db:
    def running():  # called once the query runs: the signal comes while it does
        copies = [name for name in os.listdir(sys.argv[2]) if name.startswith("otk-import-")]
        print("running, copies:", len(copies), flush=True)
        return 1
    db.create_function("running", 0, running)
    db.execute("WITH RECURSIVE r(n) AS (SELECT running() UNION ALL SELECT n + 1 FROM r) "
               "SELECT count(*) FROM r").fetchall()
"""


def check_signal_during_query(work):
    """SIGTERM while a WAL database is open: status 128 + 15 (not a query the helper's
    progress handler reports as interrupted, the import going on) and no copy left."""
    tmp = tempfile.mkdtemp(dir=work)
    child = subprocess.Popen(
        [sys.executable, "-c", SLOW_QUERY_CHILD, sys.path[0], tmp], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, env={**os.environ, "TMPDIR": tmp})
    running = child.stdout.readline()
    child.send_signal(signal.SIGTERM)
    _, err = child.communicate(timeout=30)
    left = [name for name in os.listdir(tmp) if name.startswith("otk-import-")]
    if (running, child.returncode, left) != (b"running, copies: 1\n", 128 + signal.SIGTERM, []):
        fail(f"SIGTERM during a query: {running!r}, status {child.returncode}, left {left}, "
             f"{err.decode(errors='replace')[-300:]}")


def main():
    rng = random.Random(int(os.environ.get("SEED", "25")))
    work = tempfile.mkdtemp(prefix="otk-readers-")
    check_keepassxc_kdf(work)
    check_wrong_password(work)
    check_signal_during_query(work)
    for name, case_indexes, records, rounds in TABLE:
        module = importlib.import_module(f"otk_import.formats.{name}")
        fixture = importlib.import_module(f"fixtures.{name}")
        outcomes = {}
        for index in case_indexes:
            case = fixture.CASES[index]
            src = case.build(work)
            with open(src, "rb") as f:
                original = f.read()
            if run_one(module, case, original, src) != "entries":
                fail(f"{name}: the unmutated fixture of {case.title!r} does not read")
            for round_ in range(rounds):
                if records and round_ % 2:
                    data = records(rng, case)
                else:
                    data = mutate_bytes(rng, original)
                outcome = run_one(module, case, data, src)
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
                if outcome not in ("entries", "error", "unrecognised"):
                    fail(f"{name}, {case.title}, mutation {round_}: {outcome}")
                    with open(os.path.join(work, f"{name}-{round_}.bin"), "wb") as f:
                        f.write(data)
        print(f"{name}: {outcomes}")
        if outcomes.get("entries", 0) == 0 or outcomes.get("error", 0) == 0:
            fail(f"{name}: the mutations reached only one outcome: {outcomes}")
    if failures:
        print(f"{failures} failure(s); mutated files kept in {work}", file=sys.stderr)
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
