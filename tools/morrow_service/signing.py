"""What a publisher signs, and the checks a channel's records must pass.

A keyed updater trusts one Ed25519 public key, the root key, compiled in. A channel record
signed with it carries two signatures:
  "signature"   (version 1) over  morrow-package-v1\\n<cid>\\n<version>\\n<sha256>\\n
  "signature2"  (version 2) over  morrow-package-v2\\n<cid>\\n<version>\\n<sha256>\\n<size>\\n
                                  <issued>\\n<expires>\\n
with the members "sha256" (64 lower-case hex digits), "size" (an integer from 1 to
4294967295), "issued" and "expires" (UTC, YYYY-MM-DDTHH:MM:SSZ). Each value enters the statement
as the record gives it; the statement is UTF-8. A record may carry "delegation":
  {"key": "<64 hex>", "expires": "<time>", "signature": "<Base64>"}
where the signature is the root key's over  morrow-delegation-v1\\n<key hex>\\n<expires>\\n ;
"signature2" is then by the delegated key, and there is no version 1 signature (an old client
knows only the root key). Signatures are the standard Base64 of the 64 signature bytes.

Nothing here is part of what is signed but the members named above: "rollout", "file", "md5"
and the url may change without a new signature.

check_record(record, root_public, now, sha256=None, size=None) returns the list of what is
wrong with a record (empty when it verifies). Nothing here raises on bad input but the key
loaders, which exit with a message.
"""
import base64
import binascii
import datetime
import sys
import unicodedata

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
SIZE_MAX = 4294967295
V2_MEMBERS = ("sha256", "size", "issued", "expires", "signature2")
DELEGATION_MEMBERS = ("key", "expires", "signature")


def format_time(moment):
    return moment.astimezone(datetime.timezone.utc).strftime(TIME_FORMAT)


def parse_time(text):
    """A UTC time in the record's one form, or None."""
    if not isinstance(text, str) or len(text) != 20:
        return None
    try:
        return datetime.datetime.strptime(text, TIME_FORMAT).replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        return None


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def control_character(text):
    """The first line break or other control character in text, or None."""
    for ch in text:
        if unicodedata.category(ch) in ("Cc", "Zl", "Zp"):
            return ch
    return None


def statement_v1(cid, version, sha256):
    return ("morrow-package-v1\n%s\n%s\n%s\n" % (cid, version, sha256)).encode("utf-8")


def statement_v2(cid, version, sha256, size, issued, expires):
    return ("morrow-package-v2\n%s\n%s\n%s\n%d\n%s\n%s\n" % (cid, version, sha256, size, issued, expires)).encode(
        "utf-8")


def delegation_statement(key_hex, expires):
    return ("morrow-delegation-v1\n%s\n%s\n" % (key_hex, expires)).encode("utf-8")


def load_private_key(path):
    try:
        with open(path, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
    except (OSError, ValueError, TypeError) as error:
        sys.exit("cannot read the signing key %s: %s" % (path, error))
    if not isinstance(key, ed25519.Ed25519PrivateKey):
        sys.exit("%s is not an Ed25519 private key" % path)
    return key


def public_hex(private_key):
    raw = private_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return raw.hex()


def is_key_hex(text):
    return isinstance(text, str) and len(text) == 64 and all(c in "0123456789abcdef" for c in text)


def public_key(key_hex):
    """The public key of 64 lower-case hex digits, or None."""
    if not is_key_hex(key_hex):
        return None
    return ed25519.Ed25519PublicKey.from_public_bytes(bytes.fromhex(key_hex))


def sign(private_key, statement):
    return base64.b64encode(private_key.sign(statement)).decode("ascii")


def verifies(key, signature_text, statement):
    """Whether signature_text (standard Base64 of 64 bytes) is key's signature over statement."""
    if key is None or not isinstance(signature_text, str):
        return False
    try:
        raw = base64.b64decode(signature_text, validate=True)
    except (binascii.Error, ValueError):
        return False
    if len(raw) != 64:
        return False
    try:
        key.verify(raw, statement)
        return True
    except InvalidSignature:
        return False


def make_delegation(root_private, key_hex, expires):
    return {"key": key_hex, "expires": expires,
            "signature": sign(root_private, delegation_statement(key_hex, expires))}


def check_delegation(delegation, root_public, now):
    """What is wrong with a delegation (a list of texts), and the delegated key when nothing is."""
    if not isinstance(delegation, dict) or any(m not in delegation for m in DELEGATION_MEMBERS):
        return ["the delegation lacks one of %s" % ", ".join(DELEGATION_MEMBERS)], None
    key_hex, expires = delegation["key"], delegation["expires"]
    until = parse_time(expires)
    if not is_key_hex(key_hex) or until is None:
        return ["the delegation's key or expiry is malformed"], None
    if not verifies(root_public, delegation["signature"], delegation_statement(key_hex, expires)):
        return ["the delegation is not signed by the channel's key"], None
    if until < now:
        return ["the delegation expired at %s" % expires], None
    return [], public_key(key_hex)


def check_record(record, root_public, now, sha256=None, size=None):
    """What is wrong with a signed record's version 2 members and signatures, given the root key
    and the time; sha256 and size, when given, are the installer's own."""
    cid, version = record.get("cid"), record.get("version")
    if not isinstance(cid, str) or not isinstance(version, str):
        return ["cid or version is not a text"]
    problems = []
    if control_character(cid) is not None or control_character(version) is not None:
        problems.append("a line break or control character in the cid or version")
    if "signature2" in record:
        missing = [m for m in V2_MEMBERS if m not in record]
        if missing:
            return problems + ["missing %s" % ", ".join(missing)]
        digest, length, issued, expires = record["sha256"], record["size"], record["issued"], record["expires"]
        if not isinstance(digest, str) or len(digest) != 64 or any(c not in "0123456789abcdef" for c in digest):
            problems.append("sha256 is not 64 lower-case hex digits")
        if type(length) is not int or not 1 <= length <= SIZE_MAX:
            problems.append("size is not an integer from 1 to %d" % SIZE_MAX)
        if parse_time(issued) is None or parse_time(expires) is None:
            problems.append("issued or expires is not a UTC time YYYY-MM-DDTHH:MM:SSZ")
        if problems:
            return problems
        signer = root_public
        if "delegation" in record:
            wrong, signer = check_delegation(record["delegation"], root_public, now)
            if wrong:
                return wrong
        if not verifies(signer, record["signature2"], statement_v2(cid, version, digest, length, issued, expires)):
            problems.append("signature2 does not verify")
        elif parse_time(expires) < now:
            problems.append("expired at %s (resign renews it)" % expires)
        if sha256 is not None and digest != sha256:
            problems.append("sha256 differs from the installer's")
        if size is not None and length != size:
            problems.append("size differs from the installer's")
    if "signature" in record:
        digest = sha256 if sha256 is not None else record.get("sha256")
        if not isinstance(digest, str) or not verifies(root_public, record["signature"],
                                                       statement_v1(cid, version, digest)):
            problems.append("signature (version 1) does not verify")
    return problems


def is_signed(record):
    return "signature" in record or "signature2" in record
