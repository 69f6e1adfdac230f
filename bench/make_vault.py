#!/usr/bin/env python3
"""Writes a plaintext otk vault with N accounts (bench-0 .. bench-N-1) for benchmarks."""
import base64
import json
import sys

count, path = int(sys.argv[1]), sys.argv[2]
stamp = "2026-01-01T00:00:00Z"
accounts = {
    f"bench-{i}": {"secret": "JBSWY3DPEHPK3PXP", "created_at": stamp, "updated_at": stamp}
    for i in range(count)
}
payload = json.dumps({"accounts": dict(sorted(accounts.items()))}, separators=(",", ":"))
header = {
    "version": 1,
    "vault_id": "00112233445566778899aabbccddeeff",
    "provider": "plaintext",
    "cipher": "none",
    "ciphertext": base64.b64encode(payload.encode()).decode(),
}
with open(path, "w", encoding="utf-8") as f:
    f.write(json.dumps(header, indent=2) + "\n")
