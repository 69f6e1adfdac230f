#!/usr/bin/env python3
"""Writes a plaintext otk vault with N accounts (bench-0 .. bench-N-1) for benchmarks.

make_vault.py [--escaped-description LEN] N PATH: with the option, every account has a
description of LEN '<' characters, each written as the escape \\u003c as otk itself does.
"""
import base64
import json
import sys

args = sys.argv[1:]
escaped = 0
if args[0] == "--escaped-description":
    escaped, args = int(args[1]), args[2:]
count, path = int(args[0]), args[1]
stamp = "2026-01-01T00:00:00Z"
accounts = {
    f"bench-{i}": {"secret": "JBSWY3DPEHPK3PXP", "created_at": stamp, "updated_at": stamp}
    for i in range(count)
}
if escaped:
    for account in accounts.values():
        account["description"] = "<" * escaped
payload = json.dumps({"accounts": dict(sorted(accounts.items()))}, separators=(",", ":"))
payload = payload.replace("<", "\\u003c")
header = {
    "version": 1,
    "vault_id": "00112233445566778899aabbccddeeff",
    "provider": "plaintext",
    "cipher": "none",
    "ciphertext": base64.b64encode(payload.encode()).decode(),
}
with open(path, "w", encoding="utf-8") as f:
    f.write(json.dumps(header, indent=2) + "\n")
