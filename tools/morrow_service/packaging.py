"""The publisher's commands on a channel root: keygen and package.

`package` copies an installer into packages/ and writes (or replaces) the channel record of the
cid with the version and the upper-case MD5 of the copy; with a signing key, the record is
signed (signing.py). `keygen` makes a new Ed25519 private key file (PEM, mode 0600, never
overwriting one) and prints its public key as 64 hex digits.
"""
import json
import os
import shutil
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

from . import channels as channel_root
from . import signing


def command_package(options):
    if not os.path.isfile(options.installer):
        sys.exit("no installer at %s" % options.installer)
    packages = os.path.join(options.root, "packages")
    os.makedirs(packages, exist_ok=True)
    name = options.name or os.path.basename(options.installer)
    if os.path.basename(name) != name or not name:
        sys.exit("--name must be a plain file name")
    target = os.path.join(packages, name)
    shutil.copyfile(options.installer, target)
    md5, sha256, _ = channel_root.file_digests(target)
    record = {"cid": options.cid, "version": options.version, "file": name, "md5": md5}
    if options.signing_key:
        key = signing.load_private_key(options.signing_key)
        record["signature"] = signing.sign(key, signing.statement_v1(options.cid, options.version, sha256))
    channel_root.write_channel(options.root, record)
    print(json.dumps(record, ensure_ascii=False))


def command_keygen(options):
    key = ed25519.Ed25519PrivateKey.generate()
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    try:
        # Created with its final mode, never readable by others even for a moment.
        fd = os.open(options.out, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except FileExistsError:
        sys.exit("%s exists: not overwriting a signing key" % options.out)
    with os.fdopen(fd, "wb") as f:
        f.write(pem)
    os.chmod(options.out, 0o600)
    print(signing.public_hex(key))
