"""otk-import as a package: accounts from other authenticators into an otk vault.

Layout:
  model.py     the entry model (`Entry`), the row of the source table (`Format`), the
               context a reader gets (`Context`), `SourceError` and the bounds of a source
  parsing.py   bounded JSON, Base64, hex and Java-byte helpers shared by the readers
  crypto.py    the key derivations and ciphers the exports use, with their parameters capped
  sources.py   the table of sources: every format module's rows, in the order they are tried
  formats/     one module per source app: how its files are recognised and read into entries

A new source is one module in formats/ that defines `FORMATS` (rows of `Format`) and one
line in sources.py's list of modules.
"""
