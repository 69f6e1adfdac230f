"""otk-import as a package: accounts from other authenticators into an otk vault.

Layout:
  model.py     the entry model (`Entry`), the row of the source table (`Format`), the
               context a reader gets (`Context`), `SourceError` and the bounds of a source
  parsing.py   bounded JSON, Base64, hex and Java-byte helpers shared by the readers
  crypto.py    the key derivations and ciphers the exports use, with their parameters capped
  sources.py   the table of sources: every format module's rows, in the order they are tried
  formats/     one module per source app: how its files are recognised and read into entries
  links.py     key links (otpauth://, steam://, motp://) and Google's transfer export
  read.py      one source: its bytes (bounded), its row of the table, its entries; passwords
  names.py     the name and description an entry gets
  checks.py    its parameters and whether it has a secret (otk judges the secret itself)
  target.py    the vault: otk init when missing, its passphrase, one run of otk-import-batch
  report.py    one line per entry, then the counts
  pipeline.py  one import, from the sources to the report
  cli.py       the command line and its help (with the table of sources)

A new source is one module in formats/ that defines `FORMATS` (rows of `Format`) and one
line in sources.py's list of modules.
"""
