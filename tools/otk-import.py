#!/usr/bin/env python3
"""otk-import: brings accounts from other authenticators into an otk vault.

    otk-import [-c PATH | --config PATH] [--force] [--dry-run] SOURCE...

The importer is the package otk_import beside this file (its __init__ says where each part
lives); `otk-import --help` lists every source it reads.
"""

import os
import sys

# otk_vault.py and the package stand beside the real file, also when this runs through a
# link in bin/; no __pycache__ is left in an installed share/otk.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from otk_import.cli import main  # noqa: E402  (beside this script, wherever it is installed)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], __file__))
