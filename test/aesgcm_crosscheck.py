#!/usr/bin/python3
"""AES-256-GCM from the Python 'cryptography' package, to check otk's sealing against an
independent implementation.

    aesgcm_crosscheck.py seal|open KEY_HEX NONCE_B64 AAD_HEX DATA_B64

prints the Base64 of the sealed data (ciphertext and tag) or of the opened plaintext; a
failed authentication exits with status 2.
"""
import base64
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main() -> int:
    mode, key_hex, nonce_b64, aad_hex, data_b64 = sys.argv[1:]
    aead = AESGCM(bytes.fromhex(key_hex))
    nonce = base64.b64decode(nonce_b64, validate=True)
    aad = bytes.fromhex(aad_hex)
    data = base64.b64decode(data_b64, validate=True)
    if mode == "seal":
        out = aead.encrypt(nonce, data, aad)
    elif mode == "open":
        try:
            out = aead.decrypt(nonce, data, aad)
        except InvalidTag:
            return 2
    else:
        return 64
    print(base64.b64encode(out).decode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
