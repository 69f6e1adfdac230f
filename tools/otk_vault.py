"""otk_vault: reading an otk vault without otk, for the companion commands.

What otk-recover and otk-import both need: where the vault is (an argument, OTK_CONFIG,
the default path, as otk finds it), its header checked as otk checks it, the key of each
provider (the keyring entry through secret-tool, the passphrase through Argon2id), the
payload opened and its accounts read, secrets in otk's form, and otpauth:// key links.
Every failure is a VaultError whose text is one line for standard error, never a secret.

It is a second, independent reader of the vault format: it shares no code with otk.
"""

import base64
import binascii
import json
import os
import re
import stat
import sys

# argparse, shutil, subprocess, threading and urllib.parse are imported where they are used:
# a companion's start is most of what a short run costs, and most runs need none of them.

# --- what the vault format fixes ---------------------------------------------------------

FORMAT_VERSION = 1
CIPHER_OF_PROVIDER = {"plaintext": "none", "keyring": "aes-256-gcm",
                      "passphrase": "aes-256-gcm"}
KEYRING_SERVICE = "otk"
KEY_LEN = 32
NONCE_LEN = 12
# The bounds otk itself accepts for the stored Argon2id parameters.
KDF_TIME = (1, 10)
KDF_THREADS = (1, 16)
KDF_MEMORY_KIB = (8192, 1048576)
KDF_SALT_LEN = (16, 64)
# The argon2 command-line tool reads at most this many bytes of password.
ARGON2_CLI_MAX_PASSWORD = 127
# The most read of a vault file, as otk reads it: far above any real vault (10,000 accounts
# take 1.5 MB), and a bound on an endless or huge file given as one.
MAX_VAULT_BYTES = 64 << 20
# Objects and arrays nested deeper than this are refused, as otk refuses them.
MAX_JSON_DEPTH = 10000


class VaultError(Exception):
    """A failure to report on one line of standard error; never holds a secret."""


# --- JSON as otk reads it ------------------------------------------------------------------
# Member names match regardless of letter case, a repeated member's later value wins (a later
# "kdf" object is merged into the earlier one), null leaves a member unset, and unknown
# members are ignored. Objects are kept as their list of members to see all of that.


class _Members(list):
    """The (name, value) pairs of one JSON object, in file order."""


def _mend(text):
    """A text as otk reads it: each lone surrogate escape ("\\ud800" with no partner) stands
    for U+FFFD, as a byte that is not UTF-8 does. A pair is one code point already."""
    return _LONE_SURROGATE.sub("\ufffd", text)


_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def _members(pairs):
    return _Members((_mend(key), _mend(value) if isinstance(value, str) else value)
                    for key, value in pairs)


def _parse_json(data, what):
    text = data.decode("utf-8", errors="replace")
    depth = json_depth(text)
    if depth > MAX_JSON_DEPTH:
        raise VaultError(f"{what}: вложенность JSON глубже {MAX_JSON_DEPTH} уровней")
    try:
        return _deep_call(depth, lambda: json.loads(text, object_pairs_hook=_members))
    except ValueError as err:
        raise VaultError(f"{what}: {err}") from None


# A JSON string (to its end, or to the end of the text when it has none) or a bracket.
_STRING_OR_BRACKET = re.compile(r'"[^"\\]*(?:\\[\s\S][^"\\]*)*"?|[\[\]{}]')


def json_depth(text):
    """How deep objects and arrays nest in the JSON `text`, found without recursion. For text
    that is not JSON it is at least the depth a parser reaches before its error."""
    depth = deepest = 0
    for match in _STRING_OR_BRACKET.finditer(text):
        bracket = match.group()
        if bracket in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif bracket in "]}":
            depth -= 1
    return deepest


def _deep_call(depth, call):
    """call(), which recurses once for each of `depth` levels (the json module does), with
    room for them: a recursion limit above the depth, and for a deep text its own thread
    with a stack of its own size, whatever the process's stack limit is."""
    if depth < 500:
        return call()
    result, failure = [], []

    def run():
        try:
            result.append(call())
        except BaseException as err:  # handed to the caller's thread as it is
            failure.append(err)
    import threading
    saved_limit, saved_stack = sys.getrecursionlimit(), threading.stack_size()
    sys.setrecursionlimit(max(saved_limit, depth + 1000))
    try:
        threading.stack_size(max(64 << 20, depth * 2048))
        worker = threading.Thread(target=run, daemon=True)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(saved_stack)
        sys.setrecursionlimit(saved_limit)
    if failure:
        raise failure[0]
    return result[0]


def _fields(obj, names, what, merged=()):
    """The members of `obj` for the field `names` (lower-case), as a dict."""
    if obj is None:
        return {}
    if not isinstance(obj, _Members):
        raise VaultError(f"{what}: ожидался JSON-объект")
    out = {}
    for key, value in obj:
        name = key.casefold()
        if name not in names:
            continue
        if value is None:
            if name in merged:
                out.pop(name, None)  # null makes an object member absent
            continue
        if name in merged and isinstance(out.get(name), _Members) and isinstance(value, _Members):
            value = _Members(out[name] + value)
        out[name] = value
    return out


def _text(fields, name, what):
    value = fields.get(name, "")
    if not isinstance(value, str):
        raise VaultError(f"{what}: поле {name} должно быть строкой")
    return value


def _uint(fields, name, what, bits):
    value = fields.get(name, 0)
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < 1 << bits:
        raise VaultError(f"{what}: поле {name} должно быть целым числом "
                         f"от 0 до {(1 << bits) - 1}")
    return value


def _b64decode(text, message):
    """Standard Base64 with padding; line breaks inside are skipped."""
    try:
        return base64.b64decode(text.replace("\r", "").replace("\n", ""), validate=True)
    except (binascii.Error, ValueError):
        raise VaultError(message + ": это не Base64") from None


def _json_string(text):
    """A JSON string literal written the way otk writes it (it matters for the AAD)."""
    out = ['"']
    short = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
             "\t": "\\t"}
    for ch in text:
        if ch in short:
            out.append(short[ch])
        elif ch < " " or ch in "<>&\u2028\u2029":
            out.append(f"\\u{ord(ch):04x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


# --- the header ----------------------------------------------------------------------------

HEADER_FIELDS = {"version", "vault_id", "provider", "cipher", "nonce", "kdf", "ciphertext"}
KDF_FIELDS = ("name", "salt", "time", "memory", "threads", "key_len")


def read_header(path):
    """The header of the vault file at `path`, checked as otk checks it."""
    return parse_header(read_vault_file(path))


def read_vault_file(path):
    """The bytes of the vault file at `path`: a regular file of at most MAX_VAULT_BYTES. A
    device, FIFO or directory is refused unopened (and a FIFO put there after the look is
    opened without waiting for a writer); an endless file is read no further than the bound."""
    shown = visible(path)
    try:
        kind = os.stat(path).st_mode
        if stat.S_ISREG(kind):
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
            try:
                info = os.fstat(fd)
                kind = info.st_mode
                data = b""
                if stat.S_ISREG(kind) and info.st_size <= MAX_VAULT_BYTES:
                    with os.fdopen(fd, "rb", closefd=False) as f:
                        data = f.read(MAX_VAULT_BYTES + 1)
            finally:
                os.close(fd)
    except FileNotFoundError:
        raise VaultError(f"хранилище не найдено: {shown}") from None
    except OSError as err:
        raise VaultError(f"не удалось прочитать хранилище {shown}: {err.strerror}") from None
    if stat.S_ISDIR(kind):
        raise VaultError(f"хранилище {shown} — каталог, а не файл")
    if not stat.S_ISREG(kind):
        raise VaultError(f"хранилище {shown} — не обычный файл (устройство, канал или сокет)")
    if info.st_size > MAX_VAULT_BYTES or len(data) > MAX_VAULT_BYTES:
        raise VaultError(f"хранилище {shown} больше {MAX_VAULT_BYTES >> 20} МиБ: "
                         "это не файл хранилища otk")
    return data


def parse_header(data):
    """The header of the vault file whose bytes are `data`, checked as otk checks it."""
    what = "повреждённый файл хранилища"
    fields = _fields(_parse_json(data, what), HEADER_FIELDS, what, merged=("kdf",))
    header = {
        "version": fields.get("version", 0),
        "vault_id": _text(fields, "vault_id", what),
        "provider": _text(fields, "provider", what),
        "cipher": _text(fields, "cipher", what),
        "nonce": _text(fields, "nonce", what),
        "ciphertext": _text(fields, "ciphertext", what),
        "kdf": None,
    }
    if "kdf" in fields:
        kdf = _fields(fields["kdf"], set(KDF_FIELDS), what)
        header["kdf"] = {
            "name": _text(kdf, "name", what), "salt": _text(kdf, "salt", what),
            "time": _uint(kdf, "time", what, 32), "memory": _uint(kdf, "memory", what, 32),
            "threads": _uint(kdf, "threads", what, 8), "key_len": _uint(kdf, "key_len", what, 32),
        }
    if isinstance(header["version"], bool) or not isinstance(header["version"], int):
        raise VaultError(f"{what}: поле version должно быть целым числом")
    if header["version"] != FORMAT_VERSION:
        raise VaultError(f"неподдерживаемая версия формата vault: {header['version']}")
    if not header["vault_id"]:
        raise VaultError("в заголовке vault отсутствует vault_id")
    provider, cipher = header["provider"], header["cipher"]
    if provider not in CIPHER_OF_PROVIDER:
        raise VaultError(f"неподдерживаемый провайдер ключа vault: {provider!r}")
    if CIPHER_OF_PROVIDER[provider] != cipher:
        raise VaultError(f"несовместимые провайдер и шифр vault: {provider!r}/{cipher!r}")
    return header


def header_aad(header):
    """The additional authenticated data: the compact JSON of version, vault_id, provider,
    cipher and, when present, kdf, in that order."""
    parts = [f'"version":{header["version"]}', f'"vault_id":{_json_string(header["vault_id"])}',
             f'"provider":{_json_string(header["provider"])}',
             f'"cipher":{_json_string(header["cipher"])}']
    kdf = header["kdf"]
    if kdf is not None:
        value = lambda v: _json_string(v) if isinstance(v, str) else str(v)  # noqa: E731
        members = [f'"{name}":{value(kdf[name])}' for name in KDF_FIELDS]
        parts.append('"kdf":{' + ",".join(members) + "}")
    return ("{" + ",".join(parts) + "}").encode("utf-8")


# --- keys ----------------------------------------------------------------------------------


def keyring_key(header):
    """The key that the keyring provider stored: Base64 of 32 bytes, in the Secret Service
    item with the attributes service=otk and username=vault:<vault_id>."""
    import shutil
    import subprocess
    tool = shutil.which("secret-tool")
    if tool is None:
        raise VaultError("для keyring-хранилища нужна программа secret-tool "
                         "(пакет libsecret-tools)")
    user = "vault:" + header["vault_id"]
    if "\0" in user:  # no command line, nor a D-Bus text, can carry it
        raise VaultError("не удалось получить ключ из keyring: vault_id содержит нулевой символ")
    proc = subprocess.run([tool, "lookup", "service", KEYRING_SERVICE, "username", user],
                          stdin=subprocess.DEVNULL, capture_output=True, check=False)
    if proc.returncode != 0 or not proc.stdout:
        reason = proc.stderr.decode("utf-8", errors="replace").strip()
        if reason:
            raise VaultError(f"не удалось получить ключ из keyring: {visible(reason)}")
        # secret-tool also answers so when the keyring stays locked (a dismissed prompt).
        raise VaultError(f"ключ vault не найден в keyring (служба {KEYRING_SERVICE}, "
                         f"пользователь {visible(user)}; keyring должен быть разблокирован)")
    try:
        key = _b64decode(proc.stdout.decode("ascii").strip(), "повреждённый ключ в keyring")
    except UnicodeDecodeError:
        raise VaultError("повреждённый ключ в keyring: это не Base64") from None
    if len(key) != KEY_LEN:
        raise VaultError(f"неверная длина ключа в keyring: {len(key)}")
    return key


def read_passphrase():
    """OTK_PASSPHRASE when set and not empty; else typed on the terminal with echo off when
    standard input is one; else one line of standard input (one trailing CR dropped)."""
    value = os.environb.get(b"OTK_PASSPHRASE", b"")
    if not value:
        if os.isatty(0):
            value = read_hidden(0, "Пароль vault: ")
        else:
            value = read_line(0)
    if not value:
        raise VaultError("пароль не может быть пустым")
    return value


def read_line(fd):
    """One line of `fd`, read byte by byte so nothing after it is consumed; one trailing CR
    dropped."""
    line = bytearray()
    while True:
        byte = os.read(fd, 1)
        if not byte or byte == b"\n":
            break
        line += byte
    if line.endswith(b"\r"):
        del line[-1]
    return bytes(line)


def read_hidden(fd, prompt):
    """One line typed on the terminal `fd` with echo off, `prompt` shown on standard error;
    CRs dropped. The terminal's modes come back whatever happens, Ctrl-C too."""
    import termios  # only here: the rest works where there is no terminal module

    saved = termios.tcgetattr(fd)
    quiet = termios.tcgetattr(fd)
    quiet[3] &= ~termios.ECHO
    try:
        # Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
        termios.tcsetattr(fd, termios.TCSAFLUSH, quiet)
        sys.stderr.write(prompt)
        sys.stderr.flush()
        line = bytearray()
        while True:
            byte = os.read(fd, 1)
            if not byte:
                if not line:
                    raise VaultError("не удалось прочитать скрытый ввод: EOF")
                break
            if byte == b"\n":
                break
            if byte != b"\r":
                line += byte
    finally:
        termios.tcsetattr(fd, termios.TCSAFLUSH, saved)
        sys.stderr.write("\n")
        sys.stderr.flush()
    return bytes(line)


def check_kdf(kdf):
    """The stored Argon2id parameters, checked against the bounds otk accepts; gives the salt."""
    if kdf is None or kdf["name"] != "argon2id":
        raise VaultError("в vault отсутствуют корректные параметры KDF")
    if kdf["key_len"] != KEY_LEN:
        raise VaultError(f"неподдерживаемая длина ключа KDF: {kdf['key_len']}")
    for name, (low, high), message in (
            ("time", KDF_TIME, "недопустимое число итераций KDF: {}"),
            ("threads", KDF_THREADS, "недопустимое число потоков KDF: {}"),
            ("memory", KDF_MEMORY_KIB, "недопустимый объём памяти KDF: {} КиБ")):
        if not low <= kdf[name] <= high:
            raise VaultError(message.format(kdf[name]))
    salt = _b64decode(kdf["salt"], "повреждённая соль KDF")
    if not KDF_SALT_LEN[0] <= len(salt) <= KDF_SALT_LEN[1]:
        raise VaultError(f"недопустимая длина соли KDF: {len(salt)} байт")
    return salt


def derive_key(passphrase, kdf, salt):
    """Argon2id (version 0x13) over the passphrase's bytes, with the stored parameters."""
    choice = os.environ.get("OTK_RECOVER_ARGON2", "")
    if choice not in ("", "module", "cli"):
        raise VaultError(f"OTK_RECOVER_ARGON2: ожидалось module или cli, а не {choice!r}")
    if choice != "cli":
        try:
            from argon2.low_level import Type, hash_secret_raw
        except ImportError:
            if choice == "module":
                raise VaultError("нет модуля Python argon2 (пакет python3-argon2)") from None
        else:
            try:
                return hash_secret_raw(passphrase, salt, time_cost=kdf["time"],
                                       memory_cost=kdf["memory"], parallelism=kdf["threads"],
                                       hash_len=kdf["key_len"], type=Type.ID, version=19)
            except Exception as err:  # argon2.exceptions.HashingError and kin
                raise VaultError(f"не удалось вычислить ключ Argon2id: {err}") from None
    return _argon2_cli(passphrase, kdf, salt)


def _argon2_cli(passphrase, kdf, salt):
    # The tool takes the salt as a command-line argument, so up to its first zero byte, and
    # the password from standard input, all of it (no newline), up to 127 bytes.
    import shutil
    import subprocess
    tool = shutil.which("argon2")
    if tool is None:
        raise VaultError("для passphrase-хранилища нужен модуль Python argon2 (пакет "
                         "python3-argon2) или программа argon2 (пакет argon2)")
    advice = "; нужен модуль Python argon2 (пакет python3-argon2)"
    if b"\0" in salt:
        raise VaultError("соль содержит нулевой байт, программа argon2 не может её принять"
                         + advice)
    if len(passphrase) > ARGON2_CLI_MAX_PASSWORD:
        raise VaultError(f"пароль длиннее {ARGON2_CLI_MAX_PASSWORD} байт, программа argon2 "
                         "не может его принять" + advice)
    usage = subprocess.run([tool, "-h"], capture_output=True, check=False)
    memory = kdf["memory"]
    if b"-k N" in usage.stdout + usage.stderr:
        memory_args = [b"-k", str(memory).encode()]
    elif memory & (memory - 1) == 0:
        memory_args = [b"-m", str(memory.bit_length() - 1).encode()]
    else:
        raise VaultError(f"объём памяти {memory} КиБ не степень двойки, а эта версия "
                         "программы argon2 принимает только степени двойки (-m)" + advice)
    args = [tool.encode(), salt, b"-id", b"-v", b"13", b"-t", str(kdf["time"]).encode(),
            *memory_args, b"-p", str(kdf["threads"]).encode(), b"-l",
            str(kdf["key_len"]).encode(), b"-r"]
    proc = subprocess.run(args, input=passphrase, capture_output=True, check=False)
    try:
        key = bytes.fromhex(proc.stdout.decode("ascii").strip())
    except ValueError:
        key = b""
    if proc.returncode != 0 or len(key) != kdf["key_len"]:
        reason = proc.stderr.decode("utf-8", errors="replace").strip()
        raise VaultError(f"программа argon2 не вычислила ключ: {reason or proc.returncode}")
    return key


# --- the payload ---------------------------------------------------------------------------

ACCOUNT_FIELDS = {"secret", "description", "favorite", "created_at", "updated_at"}


def open_payload(header, passphrase=None):
    """The payload's JSON bytes: Base64-decoded, and for a sealed vault decrypted with
    AES-256-GCM under the provider's key, the header's AAD authenticated. A passphrase
    vault's key comes from `passphrase` (bytes) when given, else from read_passphrase()."""
    sealed = _b64decode(header["ciphertext"], "повреждённое поле ciphertext")
    if header["cipher"] == "none":
        return sealed
    try:
        from cryptography.exceptions import InvalidTag
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    except ImportError:
        raise VaultError("нет модуля Python cryptography (пакет python3-cryptography)") from None
    nonce = _b64decode(header["nonce"], "повреждённое поле nonce")
    if len(nonce) != NONCE_LEN:
        raise VaultError("неверная длина nonce")
    if header["provider"] == "keyring":
        key = keyring_key(header)
    else:
        salt = check_kdf(header["kdf"])
        if passphrase is None:
            passphrase = read_passphrase()
        key = derive_key(passphrase, header["kdf"], salt)
    try:
        return AESGCM(key).decrypt(nonce, sealed, header_aad(header))
    except InvalidTag:
        raise VaultError("не удалось расшифровать хранилище "
                         "(неверный пароль или повреждённый файл)") from None


def accounts(payload_json):
    """The accounts, in the order `otk list` shows them."""
    what = "повреждённые данные хранилища"
    top = _fields(_parse_json(payload_json, what), {"accounts"}, what)
    listed = top.get("accounts") or _Members()
    if not isinstance(listed, _Members):
        raise VaultError(f"{what}: поле accounts должно быть объектом")
    found = {}
    for name, record in listed:
        if record is None:
            continue  # otk reads a null account as an empty record; it has no secret
        fields = _fields(record, ACCOUNT_FIELDS, what)
        found[name] = {
            "name": name,
            "secret": normalise_secret(_text(fields, "secret", what)),
            "description": _text(fields, "description", what),
            "favorite": fields.get("favorite") is True,
            "created_at": _text(fields, "created_at", what),
            "updated_at": _text(fields, "updated_at", what),
        }
    # Names lower-cased letter by letter (one-letter mappings only), ties by the name itself.
    def order(name):
        return ("".join(c.lower() if len(c.lower()) == 1 else c for c in name), name)
    return [found[name] for name in sorted(found, key=order)]


def normalise_secret(secret):
    """The form otk stores and uses: white space removed, upper case, no "=" padding."""
    return "".join(secret.split()).upper().rstrip("=")


# --- key links -----------------------------------------------------------------------------


def otpauth_link(account):
    """otpauth://totp/<name>?secret=<BASE32>. The name is the label, every byte of its UTF-8
    outside the URI's unreserved characters percent-encoded. There is no issuer: otk has
    none, and the description is free text that would show as one."""
    import urllib.parse
    label = urllib.parse.quote(account["name"].encode("utf-8"), safe="")
    return f"otpauth://totp/{label}?secret={account['secret']}"


# --- where the vault is --------------------------------------------------------------------


def vault_path(argument):
    """The argument, else OTK_CONFIG when not empty, else the default path; a leading "~"
    stands for HOME."""
    path = argument or os.environ.get("OTK_CONFIG", "")
    if not path:
        config = os.environ.get("XDG_CONFIG_HOME", "")
        if config and os.path.isabs(config):
            return os.path.normpath(os.path.join(config, "otk", "accounts.json"))
        path = "~/.config/otk/accounts.json"
    if path == "~" or path.startswith("~/"):
        home = os.environ.get("HOME", "")
        if not home:
            raise VaultError(f"не удалось раскрыть домашний каталог в пути {path!r}: "
                             "HOME не задан")
        path = os.path.normpath(os.path.join(home, path[2:]))
    return path


def read_vault(path):
    """The accounts of the vault at `path`, in the order `otk list` shows them; a sealed
    vault's key is found as its header says."""
    return accounts(open_payload(read_header(path)))


# --- messages ------------------------------------------------------------------------------


def quote(text):
    """`text` in double quotes, as otk quotes a name in a message: backslash escapes for
    quotes, backslashes and what cannot be shown; a byte of the command line that is not
    UTF-8 (a surrogate escape) as \\xNN."""
    out = ['"']
    short = {'"': '\\"', "\\": "\\\\", "\a": "\\a", "\b": "\\b", "\f": "\\f",
             "\n": "\\n", "\r": "\\r", "\t": "\\t", "\v": "\\v"}
    for ch in text:
        code = ord(ch)
        if ch in short:
            out.append(short[ch])
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02x}")
        elif ch.isprintable():
            out.append(ch)
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif code < 0x10000:
            out.append(f"\\u{code:04x}")
        else:
            out.append(f"\\U{code:08x}")
    out.append('"')
    return "".join(out)


# What must never reach a terminal raw: C0 and C1 controls (an escape sequence can clear the
# screen, write links or the clipboard) and the bidi embedding, override and isolate
# characters (they reorder what is shown around them).
_UNSHOWABLE = re.compile("[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]")


def visible(text):
    """`text` for a terminal: every C0/C1 control and bidi embedding, override or isolate
    character written as the escape quote() uses for it (\\x1b, \\u009b, \\u202e, \\n);
    every other character unchanged."""
    return _UNSHOWABLE.sub(lambda m: quote(m.group())[1:-1], text)


def redact_key_link(text):
    """`text` for a message: a key link (it begins with "otpauth:" in any case) with the
    value of every secret parameter replaced by "***"; any other text unchanged. Every piece
    between "?", "&" and "#" is looked at, so a link typed without its "?" keeps its secret
    out too."""
    if not is_key_link(text):
        return text
    pieces = re.split("([?&#])", text)
    for i in range(0, len(pieces), 2):
        if _is_secret_piece(pieces[i]):
            pieces[i] = pieces[i].partition("=")[0] + "=***"
    return "".join(pieces)


def key_link_has_secret(text):
    """Whether `text` is a key link holding a secret parameter (the pieces redact_key_link
    masks, an empty or malformed one too): otk refuses such a text as an account name."""
    return is_key_link(text) and any(_is_secret_piece(p) for p in re.split("[?&#]", text))


def is_key_link(text):
    return text.strip().lower().startswith("otpauth:")


def _is_secret_piece(piece):
    """"secret=..." with the name in any ASCII case, perhaps percent-encoded."""
    name, eq, _ = piece.partition("=")
    if not eq:
        return False
    import urllib.parse
    name = urllib.parse.unquote(name, errors="replace")
    return name.translate(_ASCII_LOWER) == "secret"


_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


# --- the command line and standard output --------------------------------------------------

def discard_stdout():
    """Standard output after a write to it failed: /dev/null from here on, so that neither a
    later write nor the flush at exit fails again (the one error line says what happened)."""
    try:
        fd = os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)
        os.dup2(fd, 1)
        os.close(fd)
    except OSError:
        pass


# argparse's messages (after "argument NAME: ", which is translated on its own), in Russian.
_ARGPARSE_MESSAGES = (
    ("unrecognized arguments: (.*)", "неизвестные аргументы: {0}"),
    ("the following arguments are required: (.*)", "не хватает аргументов: {0}"),
    ("one of the arguments (.*) is required", "нужен один из аргументов: {0}"),
    ("expected one argument", "нужно значение"),
    ("expected at most one argument", "нужно не больше одного значения"),
    ("expected at least one argument", "нужно хотя бы одно значение"),
    (r"expected (\d+) arguments?", "нужно значений: {0}"),
    ("not allowed with argument (.*)", "нельзя вместе с аргументом {0}"),
    ("ignored explicit argument (.*)", "лишнее значение {0}"),
    (r"invalid choice: (.*) \(choose from (.*)\)", "недопустимое значение {0} (можно: {1})"),
    (r"invalid \S+ value: (.*)", "недопустимое значение {0}"),
    (r"ambiguous option: (\S+) could match (.*)", "неоднозначный флаг {0}: подходят {1}"),
)
_ARGPARSE_HEADINGS = (("usage:", "использование:"), ("positional arguments:", "аргументы:"),
                      ("options:", "флаги:"),
                      ("show this help message and exit", "показать эту справку и выйти"))


def russian_argparse_message(message):
    """An error message of argparse in Russian; one it does not know stays as it is."""
    prefix = ""
    named = re.match(r"argument (\S+): ", message)
    if named:
        prefix, message = f"аргумент {named.group(1)}: ", message[named.end():]
    for english, russian in _ARGPARSE_MESSAGES:
        found = re.fullmatch(english, message, re.S)
        if found:
            return prefix + russian.format(*found.groups())
    return prefix + message


def _russian_argument_parser():
    import argparse

    class RussianArgumentParser(argparse.ArgumentParser):
        """argparse with its usage, help and errors in Russian. A wrong command line: the usage
        and one "Ошибка: ..." line on standard error, status 2. Help that cannot be written
        (a full device): one error line, status 1, nothing raised at exit."""

        def error(self, message):
            self.print_usage(sys.stderr)
            self.exit(2, f"Ошибка: {visible(russian_argparse_message(message))}\n")

        def format_usage(self):
            return self._russian(super().format_usage())

        def format_help(self):
            return self._russian(super().format_help())

        @staticmethod
        def _russian(text):
            for english, russian in _ARGPARSE_HEADINGS:
                text = text.replace(english, russian, 1)
            return text

        def _print_message(self, message, file=None):
            if not message:
                return
            file = file or sys.stderr
            try:
                file.write(message)
                file.flush()
            except OSError as err:
                if file is not sys.stdout:
                    return  # standard error: there is nowhere left to say it
                discard_stdout()
                print(f"Ошибка: не удалось записать справку: {err.strerror}", file=sys.stderr)
                sys.exit(1)

    return RussianArgumentParser


def __getattr__(name):
    # RussianArgumentParser is made on first use, so that argparse is loaded only by the
    # programs that parse a command line with it.
    if name == "RussianArgumentParser":
        globals()[name] = made = _russian_argument_parser()
        return made
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
