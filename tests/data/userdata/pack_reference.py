#!/usr/bin/env python3
"""Independent reader and writer of the launcher's encrypted instance pack,
written from the format description only (standard library + cryptography).

  make <out> <password> <name>=<file>...   pack the files under those names
  raw  <out> <password> <file>             pack bytes that are not an archive
  open <pack> <password>                   print {"header": ..., "entries": {name: sha256}}
"""
import hashlib
import io
import json
import os
import struct
import sys
import time
import zipfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def derive(password: bytes, salt: bytes) -> bytes:
    k = hashlib.sha256(salt + password).digest()
    for _ in range(100000):
        k = hashlib.sha256(k + salt).digest()
    return k


def seal(out: str, password: str, plain: bytes) -> None:
    salt, nonce = os.urandom(16), os.urandom(12)
    sealed = AESGCM(derive(password.encode(), salt)).encrypt(nonce, plain, None)
    header = json.dumps({"magic": "TOVRA2", "version": 1,
                         "createdAt": time.strftime("%Y-%m-%d %H:%M:%S"),
                         "salt": salt.hex(), "nonce": nonce.hex(),
                         "cipherLen": len(sealed)}, separators=(",", ":")).encode()
    with open(out, "wb") as f:
        f.write(struct.pack(">I", len(header)) + header + sealed)


def make(out: str, password: str, pairs) -> None:
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for pair in pairs:
            name, path = pair.split("=", 1)
            with open(path, "rb") as f:
                z.writestr(zipfile.ZipInfo(name), f.read(), compress_type=zipfile.ZIP_DEFLATED)
    seal(out, password, buf.getvalue())


def open_pack(path: str, password: str) -> None:
    data = open(path, "rb").read()
    (n,) = struct.unpack(">I", data[:4])
    header = json.loads(data[4:4 + n])
    key = derive(password.encode(), bytes.fromhex(header["salt"]))
    plain = AESGCM(key).decrypt(bytes.fromhex(header["nonce"]), data[4 + n:], None)
    entries = {}
    with zipfile.ZipFile(io.BytesIO(plain)) as z:
        for info in z.infolist():
            if info.compress_type != zipfile.ZIP_DEFLATED:
                raise SystemExit("entry %s is not deflated" % info.filename)
            entries[info.filename] = hashlib.sha256(z.read(info)).hexdigest()
    print(json.dumps({"header": header, "entries": entries, "cipherBytes": len(data) - 4 - n}))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif cmd == "raw":
        seal(sys.argv[2], sys.argv[3], open(sys.argv[4], "rb").read())
    elif cmd == "open":
        open_pack(sys.argv[2], sys.argv[3])
