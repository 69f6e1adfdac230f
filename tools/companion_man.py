#!/usr/bin/env python3
"""Writes the man pages of the companion commands, otk-import(1) and otk-recover(1).

    companion_man.py OUTPUT_DIR
    companion_man.py --readme README.md

The second form writes the README's table of sources (between its markers) from the same
table; the import's test checks that the README holds exactly that table.

Run at build time. The pages are plain roff (the man macros, and tbl for the table of
sources), in Russian like otk's own manual. otk-import's table of sources is made from the
import's own table, otk_import.sources.FORMATS (each row's name, whether it asks for a
password, the Debian packages it needs), so the page cannot list a source the program does
not read, nor miss one it does.
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))


def roff_text(text):
    """Text for a line of roff: backslashes and hyphens escaped (a "-" in an option or a
    package name must stay an ASCII minus for copying), each line guarded with "\\&" so
    that a "." or "'" from the text never starts a request, tabs made spaces."""
    text = text.replace("\\", "\\e").replace("-", "\\-").replace("\t", " ")
    return "\n".join("\\&" + line for line in text.split("\n"))


def option(names, text):
    """One entry of OPTIONS: its names in bold (roff already), then the text."""
    return f".TP\n{names}\n{text}\n"


def sources_table(formats):
    """The table of sources as tbl input: one row per row of FORMATS, in the order the import
    tries them. Each text cell is a text block, so long names and package lists wrap inside
    the page's width, left-aligned: a narrow column cannot be adjusted to both margins."""
    if not formats:
        return ".PP\nИсточников нет.\n"
    lines = [".ad l", ".TS", "tab(@);", "lbx lb lbx", "lx l lx.",
             "Источник@Пароль@Пакеты", "_"]
    for index, row in enumerate(formats):
        if index:
            lines.append(".sp")  # a row's texts wrap: a blank line tells the rows apart
        name = row.name + (" (каталог)" if getattr(row, "directory", False) else "")
        needs = ", ".join(row.needs) if row.needs else "\u2014"
        lines.append("T{\n" + roff_text(name) + "\nT}@" + ("да" if row.password else "нет")
                     + "@T{\n" + roff_text(needs) + "\nT}")
    lines += [".TE", ".ad b"]
    return "\n".join(lines) + "\n"


README_MARKERS = ("<!-- otk-import sources -->\n", "<!-- end -->\n")


def readme_table(formats):
    """The table of sources in Markdown, as the README shows it between README_MARKERS."""
    lines = ["| Источник | Пароль | Пакеты |", "|---|---|---|"]
    for row in formats:
        lines.append(f"| {row.name} | {'да' if row.password else ''} | {', '.join(row.needs)} |")
    return "\n".join(lines) + "\n"


def readme_with_table(readme, formats):
    """`readme` with the text between its markers replaced by the table of sources."""
    start, end = README_MARKERS
    head, rest = readme.split(start, 1)
    return head + start + readme_table(formats) + end + rest.split(end, 1)[1]


def import_page(formats):
    return ("'\\\" t\n"
            ".nh\n"
            ".TH otk\\-import 1\n"
            ".nh\n"
            ".SH NAME\n"
            "otk\\-import \\- переносит аккаунты из других аутентификаторов в хранилище otk\n"
            ".SH SYNOPSIS\n"
            ".B otk\\-import\n"
            "[\\fB\\-c\\fR \\fIПУТЬ\\fR | \\fB\\-\\-config\\fR \\fIПУТЬ\\fR] [\\fB\\-\\-force\\fR]"
            " [\\fB\\-\\-dry\\-run\\fR] \\fIИСТОЧНИК\\fR...\n"
            ".br\n"
            ".B otk\\-import \\-\\-help\n"
            ".SH DESCRIPTION\n"
            "Каждый \\fIИСТОЧНИК\\fR \\(em файл, каталог, \\fB\\-\\fR (стандартный ввод) или"
            " ссылка, данная самим аргументом (\\fBotpauth://\\fR...,"
            " \\fBotpauth\\-migration://\\fR...). Что в источнике, определяется по его"
            " содержимому, а не по имени файла; поддерживаемые форматы перечислены в разделе"
            " SOURCES.\n"
            ".PP\n"
            "Сначала читаются и расшифровываются все источники. Затем все записи разом"
            " передаются вспомогательной программе otk\\-import\\-batch, собранной из того же"
            " кода, что и otk: она один раз берёт блокировку хранилища и один раз открывает"
            " его (один пароль, одно вычисление ключа), проверяет каждую запись теми же"
            " правилами имён и секретов, что и \\fBotk add\\fR, и сохраняет все принятые"
            " записи одной атомарной записью файла. Поэтому импорт не останавливается на"
            " середине, а \\fB\\-\\-dry\\-run\\fR предсказывает настоящий запуск в точности."
            " Секреты передаются через канал, никогда не в командной строке.\n"
            ".PP\n"
            "В хранилище попадают только записи TOTP с SHA1, 6 цифрами и шагом 30 секунд."
            " Остальные (HOTP, Steam, другой алгоритм, число цифр или шаг, секрет, который"
            " otk не принимает) перечисляются со всеми причинами отказа. Имя аккаунта \\(em"
            " \\(FoИздатель:аккаунт\\(Fc, когда известны оба, иначе то, что известно; пробелы"
            " внутри становятся \\(Fo_\\(Fc, управляющие символы убираются. Описание \\(em"
            " заметка из источника, иначе метка, которую показывало приложение. Аккаунты"
            " из другого хранилища otk и из вывода \\fBotk\\-recover\\fR сохраняют имена,"
            " описания и время создания и изменения.\n"
            ".PP\n"
            "Аккаунт с именем, которое уже есть в хранилище, пропускается; с \\fB\\-\\-force\\fR"
            " заменяется. Тексты из файлов (имена, описания, параметры) выводятся с видимыми"
            " управляющими символами. Вывод \\(em по строке на запись (добавлена, заменена,"
            " пропущена, отклонена и почему; никогда не секрет), затем итог.\n"
            ".SH OPTIONS\n"
            + option("\\fB\\-c\\fR, \\fB\\-\\-config\\fR \\fIПУТЬ\\fR",
                     "Файл хранилища. По умолчанию \\(em \\fBOTK_CONFIG\\fR, затем путь otk по"
                     " умолчанию, как у otk.")
            + option("\\fB\\-\\-force\\fR", "Заменять аккаунты, которые уже есть в хранилище.")
            + option("\\fB\\-\\-dry\\-run\\fR",
                     "Только показать, что будет сделано, ничего не меняя.")
            + option("\\fB\\-h\\fR, \\fB\\-\\-help\\fR", "Показать справку и выйти.")
            + ".SH SOURCES\n"
            "Форматы в том порядке, в котором они проверяются. \\(FoПароль\\(Fc: спрашивается"
            " ли пароль источника; \\(FoПакеты\\(Fc: пакеты Debian, которые нужны для его"
            " чтения (пакет otk их рекомендует или предлагает).\n"
            + sources_table(formats)
            + ".SH ENVIRONMENT\n"
            ".TP\n.B OTK_CONFIG\n"
            "Путь к файлу хранилища, если не указан \\fB\\-\\-config\\fR.\n"
            ".TP\n.B OTK_PASSPHRASE\n"
            "Пароль хранилища в режиме passphrase. Без неё пароль спрашивается один раз в"
            " терминале без эха, иначе читается строкой стандартного ввода.\n"
            ".TP\n.B OTK_IMPORT_PASSWORD\n"
            "Пароль зашифрованных источников (один на все). Без неё пароль читается строкой"
            " стандартного ввода, если это не терминал и ни один источник его не читает,"
            " иначе спрашивается в терминале без эха; каждый пароль \\(em не больше одного"
            " раза.\n"
            ".SH EXIT STATUS\n"
            ".TP\n.B 0\nВсе записи добавлены, заменены или пропущены.\n"
            ".TP\n.B 1\nЕсть отклонённые записи, нечитаемый источник или другая ошибка"
            " (её текст \\(em в стандартном потоке ошибок после \\(FoОшибка:\\(Fc).\n"
            ".TP\n.B 2\nОшибка в командной строке.\n"
            ".SH EXAMPLES\n"
            "Посмотреть, что будет перенесено из экспорта Aegis, ничего не меняя:\n"
            ".PP\n.RS\n.nf\n"
            "$ otk\\-import \\-\\-dry\\-run aegis\\-export.json\n"
            ".fi\n.RE\n"
            ".PP\n"
            "Перенести аккаунты из QR\\-кодов переноса Google Authenticator (все части"
            " одним вызовом):\n"
            ".PP\n.RS\n.nf\n"
            "$ otk\\-import part1.png part2.png\n"
            ".fi\n.RE\n"
            ".PP\n"
            "Зашифрованная копия 2FAS в хранилище passphrase, оба пароля из окружения:\n"
            ".PP\n.RS\n.nf\n"
            "$ OTK_IMPORT_PASSWORD=... OTK_PASSPHRASE=... otk\\-import backup.2fas\n"
            ".fi\n.RE\n"
            ".PP\n"
            "Вернуть аккаунты, выведенные \\fBotk\\-recover\\fR, в новое хранилище:\n"
            ".PP\n.RS\n.nf\n"
            "$ otk\\-recover \\-\\-json old.json | otk\\-import \\-c new.json \\-\n"
            ".fi\n.RE\n"
            ".SH SEE ALSO\n"
            ".BR otk (1),\n"
            ".BR otk\\-recover (1)\n")


def recover_page():
    return (".nh\n"
            ".TH otk\\-recover 1\n"
            ".nh\n"
            ".SH NAME\n"
            "otk\\-recover \\- читает хранилище otk без otk и печатает его аккаунты\n"
            ".SH SYNOPSIS\n"
            ".B otk\\-recover\n"
            "[\\fB\\-\\-json\\fR] [\\fIХРАНИЛИЩЕ\\fR]\n"
            ".br\n"
            ".B otk\\-recover\n"
            "[\\fIХРАНИЛИЩЕ\\fR] \\fB\\-\\-qr\\fR [\\fIИМЯ\\fR...]\n"
            ".br\n"
            ".B otk\\-recover \\-\\-help\n"
            ".SH DESCRIPTION\n"
            "Второй, независимый от otk читатель файла хранилища: он не делит с otk ни"
            " строчки кода, и им можно достать аккаунты, когда otk нет или он не"
            " запускается. Читает хранилище любого режима и печатает каждый аккаунт"
            " ссылкой \\fBotpauth://\\fR, по одной в строке (её примет любое приложение TOTP),"
            " с \\fB\\-\\-json\\fR \\(em массивом JSON, с \\fB\\-\\-qr\\fR \\(em QR\\-кодами в"
            " терминале.\n"
            ".PP\n"
            "\\fIХРАНИЛИЩЕ\\fR \\(em файл хранилища; без него \\fBOTK_CONFIG\\fR, а без неё"
            " путь по умолчанию (\\fI$XDG_CONFIG_HOME/otk/accounts.json\\fR или"
            " \\fI~/.config/otk/accounts.json\\fR), как его находит otk.\n"
            ".PP\n"
            "Ключ находится по заголовку хранилища:\n"
            ".TP\n.B plaintext\nключа нет;\n"
            ".TP\n.B passphrase\n"
            "Argon2id над паролем из \\fBOTK_PASSPHRASE\\fR, иначе введённым в терминале без"
            " эха, иначе строкой стандартного ввода;\n"
            ".TP\n.B keyring\n"
            "ключ, который печатает \\fBsecret\\-tool lookup service otk username"
            " vault:\\fR\\fIvault_id\\fR (связка ключей рабочего стола, Secret Service).\n"
            ".PP\n"
            "Нужны Python 3 и AES\\-256\\-GCM из python3\\-cryptography; для хранилищ"
            " passphrase \\(em python3\\-argon2 или программа argon2 (пакет argon2); для"
            " keyring \\(em secret\\-tool (libsecret\\-tools); для \\fB\\-\\-qr\\fR \\(em"
            " python3\\-qrcode. При установке из пакета сама программа лежит в"
            " \\fI/usr/share/otk/otk\\-recover.py\\fR.\n"
            ".SH OPTIONS\n"
            + option("\\fIХРАНИЛИЩЕ\\fR",
                     "Файл хранилища. Стоит перед \\fB\\-\\-qr\\fR (или после \\(Fo\\-\\-\\(Fc).")
            + option("\\fB\\-\\-json\\fR",
                     "Печатать JSON: массив из имени, секрета, описания, отметки избранного"
                     " и времени создания и изменения каждого аккаунта.")
            + option("\\fB\\-\\-qr\\fR [\\fIИМЯ\\fR...]",
                     "Показать ссылки названных аккаунтов (без имён \\(em всех) QR\\-кодами,"
                     " каждый под именем аккаунта, чтобы перенести их в приложение на"
                     " телефоне. Берёт как имена все слова после себя.")
            + option("\\fB\\-h\\fR, \\fB\\-\\-help\\fR", "Показать справку и выйти.")
            + ".SH ENVIRONMENT\n"
            ".TP\n.B OTK_CONFIG\n"
            "Путь к файлу хранилища, если \\fIХРАНИЛИЩЕ\\fR не указано; пустое значение"
            " означает путь по умолчанию.\n"
            ".TP\n.B OTK_PASSPHRASE\n"
            "Пароль хранилища в режиме passphrase.\n"
            ".TP\n.B OTK_RECOVER_ARGON2\n"
            "\\fBmodule\\fR или \\fBcli\\fR: брать Argon2id только из модуля Python argon2"
            " или только из программы argon2. По умолчанию \\(em модуль, а без него"
            " программа.\n"
            ".TP\n.BR XDG_CONFIG_HOME \", \" HOME\n"
            "Из них складывается путь хранилища по умолчанию.\n"
            ".SH EXIT STATUS\n"
            ".TP\n.B 0\nУспех.\n"
            ".TP\n.B 1\nЛюбая ошибка; её текст \\(em в стандартном потоке ошибок после"
            " \\(FoОшибка:\\(Fc.\n"
            ".TP\n.B 2\nОшибка в командной строке.\n"
            ".TP\n.B 130\nПрервано (Ctrl\\-C при вводе пароля).\n"
            ".SH EXAMPLES\n"
            "Все аккаунты хранилища по умолчанию ссылками:\n"
            ".PP\n.RS\n.nf\n"
            "$ otk\\-recover\n"
            ".fi\n.RE\n"
            ".PP\n"
            "Копия хранилища passphrase в JSON:\n"
            ".PP\n.RS\n.nf\n"
            "$ otk\\-recover \\-\\-json backup.json > accounts.json\n"
            ".fi\n.RE\n"
            ".PP\n"
            "Перенести два аккаунта в телефон:\n"
            ".PP\n.RS\n.nf\n"
            "$ otk\\-recover \\-\\-qr mail work\n"
            ".fi\n.RE\n"
            ".SH SEE ALSO\n"
            ".BR otk (1),\n"
            ".BR otk\\-import (1)\n")


def main(argv):
    if len(argv) not in (1, 2) or (len(argv) == 2) != (argv[0] == "--readme"):
        print("использование: companion_man.py OUTPUT_DIR | --readme README.md", file=sys.stderr)
        return 2
    from otk_import.sources import FORMATS
    if argv[0] == "--readme":
        with open(argv[1], encoding="utf-8") as f:
            readme = readme_with_table(f.read(), FORMATS)
        with open(argv[1] + ".tmp", "w", encoding="utf-8") as out:
            out.write(readme)
        os.replace(argv[1] + ".tmp", argv[1])
        return 0
    for name, page in (("otk-import.1", import_page(FORMATS)),
                       ("otk-recover.1", recover_page())):
        path = os.path.join(argv[0], name)
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            out.write(page)
        os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
