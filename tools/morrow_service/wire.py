"""The updater's configuration query and reply on the wire, for the service and its tools.

- QUERY_PATH: the one path of the query; PACKAGE_PREFIX: where installers are served.
- encrypt / decrypt: AES-128-ECB with PKCS#7 padding under the key every updater carries.
  decrypt returns None for a length or padding that is wrong, never raises.
- make_sign(cid_bytes): the query's sign as the updater makes it (standard Base64, no line
  breaks); sign_matches(cid_bytes, text) checks one, line breaks in it allowed.
- split_query / decode_cid: the raw query keys, and the cid as text (UTF-8, else the clients'
  code page, else Latin-1: never fails).
- query_cid_text(cid, encoding): the cid as the updater writes it after "cid=" (None when the
  code page cannot hold it).
- reply_body(record): the whole reply that carries a record: {"msg": "success", "data": ...}.

This module does no I/O.
"""
import base64
import json

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY = b"*QWM4DFTRB8kLpz!"
QUERY_PATH = "/dock-admin/api/queryCidConfig"
PACKAGE_PREFIX = "/packages/"

# The bytes the updater leaves as they are when it puts the cid into the query; every other
# byte of the cid (in the ANSI code page) travels as %XX with upper-case digits.
QUERY_SAFE = frozenset(b"!$()*,-._0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")


def encrypt(plain):
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    encryptor = Cipher(algorithms.AES(KEY), modes.ECB()).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def decrypt(cipher_bytes):
    """Plain bytes, or None when the length or the padding is wrong."""
    if not cipher_bytes or len(cipher_bytes) % 16:
        return None
    decryptor = Cipher(algorithms.AES(KEY), modes.ECB()).decryptor()
    data = decryptor.update(cipher_bytes) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    try:
        return unpadder.update(data) + unpadder.finalize()
    except ValueError:
        return None


def make_sign(cid_bytes):
    return base64.b64encode(encrypt(b"cid=" + cid_bytes)).decode("ascii")


def sign_matches(cid_bytes, sign_text):
    # The client's Base64 may carry line feeds; they are not part of the alphabet.
    cleaned = "".join(ch for ch in sign_text if not ch.isspace())
    try:
        raw = base64.b64decode(cleaned, validate=True)
    except ValueError:
        return False
    return decrypt(raw) == b"cid=" + cid_bytes


def split_query(raw_query):
    """The raw (still percent-encoded) values of the query keys; the first of a repeated key."""
    values = {}
    for part in raw_query.split("&"):
        key, _, value = part.partition("=")
        values.setdefault(key, value)
    return values


def decode_cid(cid_bytes, encoding):
    for candidate in ("utf-8", encoding):
        try:
            return cid_bytes.decode(candidate)
        except (UnicodeDecodeError, LookupError):
            continue
    return cid_bytes.decode("latin-1")


def query_cid_text(cid, encoding):
    """The cid as the updater writes it after "cid=", or None if the code page cannot hold it."""
    try:
        raw = cid.encode(encoding)
    except (UnicodeEncodeError, LookupError):
        return None
    return "".join(chr(b) if b in QUERY_SAFE else "%%%02X" % b for b in raw)


def reply_body(record):
    data = base64.b64encode(encrypt(json.dumps(record).encode("utf-8"))).decode("ascii")
    return json.dumps({"msg": "success", "data": data}).encode("utf-8")
