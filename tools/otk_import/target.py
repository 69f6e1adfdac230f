"""The vault the accounts go into, reached only through otk's own programs.

A vault that does not exist yet is made by `otk init` (otk chooses its key provider and asks
on the terminal what it needs). The accounts then go in through one run of the batch
program otk-import-batch, built from otk's library: the whole batch on its standard input
(the vault's passphrase first, when it has one), one verdict per entry on its standard
output. It checks every entry with the rules `otk add` applies and saves all accepted ones
in one write, or with --dry-run nothing: the dry run predicts the real run exactly.

When the vault exists and nothing has to be asked for it, the program starts before the
sources are read and derives the vault's key meanwhile; an import that ends without a batch
closes its input, which tells it there is nothing to do.
"""

import json
import os
import sys

# shutil and subprocess are imported where they are used: loading them is a good part of a
# short import's time, and the installed layout needs no search of PATH.

import otk_vault

from .model import SourceError

BATCH = "otk-import-batch"


def batch_program(script):
    """The batch program: in the installed layout beside the script's share/otk, at
    <prefix>/lib/otk/; else beside the `otk` found on PATH (the build tree)."""
    here = os.path.dirname(os.path.realpath(script))
    prefix = os.path.dirname(os.path.dirname(here))
    if os.path.basename(os.path.dirname(here)) == "share":
        installed = os.path.join(prefix, "lib", "otk", BATCH)
        if os.access(installed, os.X_OK):
            return installed
    import shutil
    otk = shutil.which("otk")
    if otk is not None:
        path = os.path.join(os.path.dirname(os.path.realpath(otk)), BATCH)
        if os.access(path, os.X_OK):
            return path
    raise SourceError(f"не найдена программа {BATCH} (ни в lib/otk/ рядом с otk-import, ни "
                      "рядом с otk из PATH)")


class Target:
    def __init__(self, config, script):
        self.script = script
        self.config = ["-c", config] if config is not None else []
        self.path = otk_vault.vault_path(config)
        self.passphrase = None
        self.batch = None   # the batch program once started, until it has had its batch

    def exists(self):
        return os.path.exists(self.path)

    def create(self):
        """`otk init`, talking to the user on the terminal itself."""
        import shutil
        import subprocess
        otk = shutil.which("otk")
        if otk is None:
            raise SourceError("не найдена программа otk (она должна быть в PATH)")
        proc = subprocess.run([otk, *self.config, "init"], check=False,
                              stdout=sys.stderr.fileno(), env=_environment())
        if proc.returncode != 0:
            raise SourceError(f"не удалось создать хранилище {self.path}")

    def unlock(self, stdin_taken):
        """The vault's passphrase, asked once, when the vault has one and OTK_PASSPHRASE
        does not hold it: on the terminal, else a line of standard input."""
        if (self.batch is not None or self.passphrase is not None
                or os.environb.get(b"OTK_PASSPHRASE")):
            return
        if not self.exists() or otk_vault.read_header(self.path)["provider"] != "passphrase":
            return
        if stdin_taken or os.isatty(0):
            from .read import on_terminal
            value = on_terminal("Пароль vault: ")
        else:
            value = otk_vault.read_line(0)
        if not value:
            raise SourceError("нужен пароль хранилища: задайте его переменной OTK_PASSPHRASE "
                              "или введите на терминале")
        self.passphrase = value

    def start(self, force, dry_run, early=False):
        """Starts the batch program and gives it the vault's passphrase line, if any, so that
        it derives the key while the sources are still read; the batch follows in `run`.
        `early`: only when the vault exists and its passphrase is known without asking (in
        OTK_PASSPHRASE, or the vault needs none), and quietly not at all when the program
        cannot start: `run` starts it then and says why it could not."""
        if self.batch is not None:
            return
        if early:
            if not self.exists():
                return
            if not os.environb.get(b"OTK_PASSPHRASE"):
                try:
                    if otk_vault.read_header(self.path)["provider"] == "passphrase":
                        return  # asked for after the sources, as their passwords come first
                except otk_vault.VaultError:
                    return  # the program says what is wrong with the vault, in `run`
        try:
            argv = [batch_program(self.script), *self.config]
        except SourceError:
            if not early:
                raise
            return
        if force:
            argv.append("--force")
        if dry_run:
            argv.append("--dry-run")
        first = b""
        if self.passphrase is not None:
            argv.append("--passphrase-stdin")
            first = self.passphrase + b"\n"
        try:
            self.batch = _Batch(argv, _environment(), first)
        except OSError:
            if not early:
                raise

    def close(self, stopped=False):
        """Ends a batch program that got no batch: the end of its input tells it there is
        nothing to do, and it is waited for; `stopped` (the import was interrupted): it is
        killed at once, it has not touched the vault."""
        if self.batch is not None:
            batch, self.batch = self.batch, None
            batch.end(stopped)

    def run(self, items, force, dry_run):
        """The verdict of the batch program on each item: ("add"|"replace"|"skip"|"refuse",
        reason). A failure of the whole is said by the program on standard error (one
        line) and raised here as BatchFailed."""
        given = json.dumps({"entries": items}, ensure_ascii=False).encode("utf-8")
        self.start(force, dry_run)
        batch, self.batch = self.batch, None
        status, output = batch.exchange(given)
        if status != 0:
            raise BatchFailed(status)
        lines = output.decode("utf-8", "replace").splitlines()
        if len(lines) != len(items):
            raise SourceError(f"{BATCH}: ответов {len(lines)}, записей {len(items)}")
        verdicts = []
        for line in lines:
            verdict, _, reason = line.partition("\t")
            if verdict not in ("add", "replace", "skip", "refuse"):
                raise SourceError(f"{BATCH}: непонятный ответ")
            verdicts.append((verdict, reason))
        return verdicts


class BatchFailed(Exception):
    """The batch program failed as a whole and said why on standard error."""


class _Batch:
    """A run of the batch program: started, then (maybe much later) its input written and
    its output read, our standard error its own.

    What subprocess would do, without loading subprocess (with threading, selectors and
    locale, a good part of a short import's time): the program started by posix_spawn with
    SIGPIPE and SIGXFSZ back at their defaults and no other descriptor of ours (every one is
    close-on-exec), then its input written and its output read as each is ready, so that
    neither side can block the other. When the import is stopped (Ctrl-C, SIGTERM), so is
    the program, and it is waited for."""

    def __init__(self, argv, env, first):
        """Starts `argv` and writes `first` (a passphrase line, far below a pipe's buffer)
        to its input at once."""
        import signal
        in_read, in_write = os.pipe()
        out_read, out_write = os.pipe()
        try:
            self.pid = os.posix_spawn(argv[0], argv, env,
                                      file_actions=[(os.POSIX_SPAWN_DUP2, in_read, 0),
                                                    (os.POSIX_SPAWN_DUP2, out_write, 1)],
                                      setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
        except BaseException:
            os.close(in_write)
            os.close(out_read)
            raise
        finally:
            os.close(in_read)
            os.close(out_write)
        self.in_write, self.out_read = in_write, out_read
        try:
            if first:
                os.write(in_write, first)
        except BrokenPipeError:
            pass  # it has ended already: exchange gives its status
        except BaseException:
            self.end(True)
            raise

    def exchange(self, given):
        """(exit status, standard output) of the program once `given` is its input (after
        the first line); a negative status is the signal that ended it."""
        import select
        import signal
        in_write, out_read = self.in_write, self.out_read
        output = bytearray()
        try:
            os.set_blocking(in_write, False)
            poll = select.poll()
            poll.register(out_read, select.POLLIN)
            sent = 0
            if given:
                poll.register(in_write, select.POLLOUT)
            else:
                os.close(in_write)
                in_write = -1
            while True:
                events = dict(poll.poll())
                if in_write >= 0 and events.get(in_write):
                    try:
                        sent += os.write(in_write, given[sent:sent + (1 << 16)])
                    except BlockingIOError:
                        pass
                    except BrokenPipeError:
                        sent = len(given)  # it stopped reading: its status says why
                    if sent == len(given):
                        poll.unregister(in_write)
                        os.close(in_write)
                        in_write = -1
                if events.get(out_read):
                    chunk = os.read(out_read, 1 << 16)
                    if not chunk:
                        break
                    output += chunk
            if in_write >= 0:   # it closed its output before reading all of its input
                os.close(in_write)
                in_write = -1
            return os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1]), bytes(output)
        except BaseException:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            raise
        finally:
            if in_write >= 0:
                os.close(in_write)
            os.close(out_read)

    def end(self, stopped):
        """No batch after all: its input closed with nothing more (it exits as soon as it
        sees that, the vault untouched), or with `stopped` the program killed; then it is
        waited for."""
        os.close(self.in_write)
        try:
            if stopped:
                import signal
                os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except BaseException:
            import signal
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            raise
        finally:
            os.close(self.out_read)


def _environment():
    """The environment of otk's programs: the source's password is not theirs."""
    return {k: v for k, v in os.environb.items() if k != b"OTK_IMPORT_PASSWORD"}
