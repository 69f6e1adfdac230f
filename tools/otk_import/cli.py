"""The command line of otk-import: its arguments, its help (with the table of sources) and
its exit statuses: 0 when every entry was imported or skipped, 1 when any was refused or a
source could not be read, 2 for a wrong command line."""

import signal
import sys

import otk_vault
from otk_vault import visible

from .model import SourceError
from .target import BatchFailed, Target

# The pipeline, the report and the table of sources are loaded once the batch program has
# started: it derives the vault's key meanwhile.

# The command line: each argument's names and what argparse is told of it.
OPTIONS = (
    (("-c", "--config"), {"metavar": "PATH", "help": "путь к файлу хранилища (по умолчанию: "
                                                     "OTK_CONFIG, затем путь otk по умолчанию)"}),
    (("--force",), {"action": "store_true",
                    "help": "заменять аккаунты, которые уже есть в хранилище"}),
    (("--dry-run",), {"action": "store_true",
                      "help": "только показать, что будет сделано, ничего не меняя"}),
    (("sources",), {"nargs": "*", "metavar": "SOURCE",
                    "help": "файл или каталог, - (стандартный ввод) или ссылка otpauth:// "
                            "или otpauth-migration://"}),
)


def sources_table():
    """The table of sources for the help: each row, with what it needs."""
    from .sources import FORMATS
    rows = []
    for row in FORMATS:
        extra = []
        if row.password:
            extra.append("пароль")
        if row.needs:
            extra.append(", ".join(row.needs))
        rows.append(f"  {row.name}" + (f" ({'; '.join(extra)})" if extra else ""))
    return "\n".join(rows)


EPILOG = """Источники (формат узнаётся по содержимому, не по имени файла):
{table}

Каждая запись проверяется правилами otk add; все принятые записи сохраняются одной
записью хранилища (или, с --dry-run, ничего не меняется: пробный прогон показывает ровно
то, что сделает настоящий). Пароль источника: OTK_IMPORT_PASSWORD, иначе строка
стандартного ввода, иначе терминал. Пароль хранилища: OTK_PASSPHRASE, иначе терминал,
иначе строка стандартного ввода.
Код выхода: 0 — все записи добавлены или пропущены, 1 — есть отказы или ошибка,
2 — неверная командная строка.
"""


def parser():
    """argparse, told every argument; loaded only for the help and for a command line that
    quick_args() leaves to it."""
    import argparse

    made = otk_vault.RussianArgumentParser(
        prog="otk-import",
        description="Переносит аккаунты из других аутентификаторов в хранилище otk одной "
                    "операцией.",
        epilog=EPILOG.format(table=sources_table()),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    for option_names, options in OPTIONS:
        made.add_argument(*option_names, **options)
    return made


class Args:
    """The parsed command line, as argparse's namespace has it."""

    def __init__(self):
        self.config = None
        self.force = False
        self.dry_run = False
        self.sources = []


def quick_args(argv):
    """The command line of an ordinary run, read without argparse (loading it is a good part
    of a short import's time), or None for anything else: the help, "--", abbreviated or
    unknown flags, a value that begins with "-", no SOURCE, SOURCEs split by a flag. What it
    reads, argparse reads the same way (a test checks the two agree)."""
    args = Args()
    i, block = 0, 0   # block: 0 before the SOURCEs, 1 within them, 2 after them
    while i < len(argv):
        arg = argv[i]
        if arg == "-" or not arg.startswith("-"):
            if block == 2:
                return None  # argparse takes the SOURCEs once, before or after the flags
            block = 1
            args.sources.append(arg)
            i += 1
            continue
        if block == 1:
            block = 2
        if arg in ("-c", "--config"):
            if i + 1 == len(argv) or argv[i + 1].startswith("-"):
                return None
            args.config = argv[i + 1]
            i += 1
        elif arg.startswith("--config="):
            args.config = arg[len("--config="):]
        elif arg == "--force":
            args.force = True
        elif arg == "--dry-run":
            args.dry_run = True
        else:
            return None
        i += 1
    return args if args.sources else None


def _stop(signum, _frame):
    # SIGTERM and SIGHUP end the import as Ctrl-C does: the terminal's modes come back and
    # nothing is left behind.
    raise SystemExit(128 + signum)


def main(argv, script):
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _stop)
    args = quick_args(argv)
    if args is None:
        command = parser()
        args = command.parse_args(argv)
        if not args.sources:
            command.error("укажите хотя бы один источник (SOURCE)")
    target = Target(args.config, script)
    target.start(args.force, args.dry_run, early=True)
    try:
        from . import pipeline
        from .report import OutputError
    except BaseException:
        target.close(stopped=True)
        raise
    try:
        return pipeline.run(args, target)
    except BatchFailed:
        return 1  # the batch program said why on standard error
    except (SourceError, otk_vault.VaultError) as err:
        print(f"Ошибка: {visible(str(err))}", file=sys.stderr)
        return 1
    except OutputError as err:
        # Nothing more can reach standard output; standard error says why.
        otk_vault.discard_stdout()
        print(f"Ошибка: не удалось записать в стандартный вывод: {err}", file=sys.stderr)
        return 1
    except OSError as err:  # reading a password from a closed standard input, and kin
        print(f"Ошибка: {visible(err.strerror or str(err))}", file=sys.stderr)
        return 1
    except MemoryError:
        print("Ошибка: не хватило памяти", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
