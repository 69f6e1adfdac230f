"""The table of sources: every format the import reads, in the order they are tried.

Each module of formats/ defines FORMATS, rows of model.Format; the help, the manual page
and the README's table of sources are made from, or checked against, this table. Order
matters only where two recognisers could both say yes: the more specific comes first, and
a row marked `last` (one that takes what no other row claims) after all the others.
"""

# One line per source app.
MODULES = (
    "otkvault",
    "otkrecover",
    "aegis",
    "twofas",
    "bitwarden",
    "freeotp",
    "duo",
    "andotp",
    "authy",
    "battlenet",
    "totp_authenticator",
    "google_authenticator",
    "microsoft_authenticator",
    "stratum",
    "proton",
    "ente",
    "steam",
    "authenticator_plus",
    "winauth",
    "qrimage",
    "keepassxc",
    "pass_store",
    "keylinks",
)

# __import__ with a from-list gives the module itself; importlib would load warnings too.
# Rows marked `last` go after all others, in their modules' order (the sort is stable).
FORMATS = tuple(sorted((row for module in MODULES
                        for row in __import__(f"{__package__}.formats.{module}",
                                              fromlist=("FORMATS",)).FORMATS),
                       key=lambda row: row.last))
