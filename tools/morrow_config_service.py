#!/usr/bin/env python3
"""Configuration service for morrow_update, and the packaging of installers for it.

  morrow_config_service.py keygen  --out FILE
  morrow_config_service.py package --root DIR --cid CID --version V --installer FILE [--signing-key FILE]
  morrow_config_service.py serve   --root DIR [--port N] [--bind ADDR] [--request-log FILE]
                                   [--tls-cert FILE --tls-key FILE]
  morrow_config_service.py publish --root DIR --out DIR --public-url URL [--cid-encoding CP]

A channel root holds two folders:
  channels/  one JSON file per cid: {"cid": ..., "version": ..., "file": ..., "md5": ...}
  packages/  the installer files the records name

`package` copies an installer into packages/ and writes (or replaces) the channel record of
the cid with the version and the upper-case MD5 of the copy. With --signing-key (a file made by
`keygen`) the record also carries "signature": the standard Base64 of the Ed25519 signature over
the UTF-8 text "morrow-package-v1\n<cid>\n<version>\n<sha256>\n", where <sha256> is the
lower-case hexadecimal SHA-256 of the installer. An updater built with the matching public key
(MORROW_PUBLISHER_KEY) accepts only packages signed so.

`keygen` writes a new Ed25519 private key (PEM, mode 0600) to --out, refuses to overwrite an
existing file, and prints the public key as 64 hexadecimal digits for MORROW_PUBLISHER_KEY.

`serve` answers
  GET /dock-admin/api/queryCidConfig?cid=<cid>&sign=<sign>
      The sign must be the Base64 of AES-128-ECB (PKCS#7) of the bytes "cid=<cid>" under the
      client's key; a request whose sign does not decrypt to its own cid is refused. The reply
      is {"msg": "success", "data": <Base64 of the encrypted record {version, url, md5}, and
      signature when the channel record has one>}, or
      {"msg": <reason>} for a refused or unknown cid.
  GET /packages/<file>
      the installer itself, with Content-Length, an ETag and a Last-Modified. A request with
      "Range: bytes=N-" gets the rest from N (206 with Content-Range) when its If-Range, if
      any, names the current ETag or Last-Modified; otherwise the whole file (200).
The url in a record points back at this service (the Host the client used, over https when
the service speaks TLS), unless --public-url gives another base. With --tls-cert and --tls-key
(PEM files; the certificate file may hold the chain) the service answers over TLS only.

`publish` writes a static tree for a web server (deploy/nginx/ serves it):
  replies/   for each cid, the very body `serve` would answer its query with, in a file named
             after the cid as it appears in the query (see reply_file_name)
  packages/  the installers the replies name, at the same paths as under `serve`
Each file is written beside the tree and renamed into place, installers before the replies that
name them; files whose content is unchanged are left alone, replies of withdrawn cids removed.

The updater's endpoint is fixed when it is built (MORROW_CONFIG_ENDPOINT); run the service on
the host and port that endpoint names. It binds 127.0.0.1 unless --bind says otherwise.

Options for tests:
  --port 0             pick a free port; the chosen port is printed ("listening on PORT")
                       and, with --port-file, written to that file
  --request-log FILE   one JSON line per request: kind, path, cid, sign_ok, status
  --fault MODE         slow-download      send installers in small pieces with pauses
                       break-download     announce the whole length, send half, hang up
                       lower-md5          publish the md5 in lower case
                       garbage-reply      answer the query with text that is not JSON
                       no-answer          accept the query and never answer it
                       hold               answer the query only once --release-file exists
                       drip-query         trickle the query's answer in, headers included,
                                          one byte per --slow-pause seconds
                       drip-download      the same for the installers' answers
                       ignore-range       always send whole installers, never 206
                       new-validator      a new ETag for every installer request, so no
                                          If-Range ever matches
                       bad-length         announce installers with --length-text as their
                                          Content-Length
"""
import argparse
import base64
import email.utils
import itertools
import re
import hashlib
import json
import os
import shutil
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.asymmetric import ed25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY = b"*QWM4DFTRB8kLpz!"
QUERY_PATH = "/dock-admin/api/queryCidConfig"
PACKAGE_PREFIX = "/packages/"
FAULTS = ("none", "slow-download", "break-download", "lower-md5", "garbage-reply", "no-answer", "hold",
          "drip-query", "drip-download", "ignore-range", "new-validator", "bad-length")
RANGE = re.compile(r"bytes=(\d+)-")
VALIDATOR_COUNTER = itertools.count(1)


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


def sign_matches(cid_bytes, sign_text):
    # The client's Base64 may carry line feeds; they are not part of the alphabet.
    cleaned = "".join(ch for ch in sign_text if not ch.isspace())
    try:
        raw = base64.b64decode(cleaned, validate=True)
    except ValueError:
        return False
    return decrypt(raw) == b"cid=" + cid_bytes


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest().upper()


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def package_statement(cid, version, sha256):
    """What the publisher vouches for: the channel, the version text and the installer's bytes."""
    return ("morrow-package-v1\n%s\n%s\n%s\n" % (cid, version, sha256)).encode("utf-8")


def load_signing_key(path):
    with open(path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    if not isinstance(key, ed25519.Ed25519PrivateKey):
        sys.exit("%s is not an Ed25519 private key" % path)
    return key


def public_key_hex(private_key):
    raw = private_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return raw.hex()


def sign_package(private_key, cid, version, sha256):
    return base64.b64encode(private_key.sign(package_statement(cid, version, sha256))).decode("ascii")


def channel_file_name(cid):
    # A readable start of the cid, short enough for any file system (a cid may be 259 units,
    # three UTF-8 bytes each); the digest of the whole cid keeps the names apart.
    safe = "".join(ch if ch.isalnum() or ch in "-_." else "_" for ch in cid)[:64]
    return "channel_%s_%s.json" % (safe, hashlib.md5(cid.encode("utf-8")).hexdigest()[:8])


def load_channels(root):
    channels = {}
    folder = os.path.join(root, "channels")
    if not os.path.isdir(folder):
        return channels
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        try:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                record = json.load(f)
            channels[str(record["cid"])] = record
        except (OSError, ValueError, KeyError, TypeError) as error:
            print("skipping channel file %s: %s" % (name, error), file=sys.stderr)
    return channels


def split_query(raw_query):
    """The raw (still percent-encoded) values of the query keys."""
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


def build_reply(channel, base, fault="none"):
    """The record of a channel and the whole reply body that carries it (serve and publish)."""
    md5 = channel.get("md5", "")
    if fault == "lower-md5":
        md5 = md5.lower()
    record = {
        "version": channel.get("version", ""),
        "url": base.rstrip("/") + PACKAGE_PREFIX + urllib.parse.quote(channel.get("file", "")),
        "md5": md5,
    }
    if "signature" in channel:
        record["signature"] = channel["signature"]
    data = base64.b64encode(encrypt(json.dumps(record).encode("utf-8"))).decode("ascii")
    return record, json.dumps({"msg": "success", "data": data}).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "morrow-config"

    def log_message(self, fmt, *args):
        if self.server.options.verbose:
            sys.stderr.write("%s\n" % (fmt % args))

    def record(self, **entry):
        self.server.write_request_log(entry)

    def send_body(self, status, body, content_type="application/json; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path, _, raw_query = self.path.partition("?")
        try:
            if path == QUERY_PATH:
                self.answer_query(raw_query)
            elif path.startswith(PACKAGE_PREFIX):
                self.send_package(urllib.parse.unquote(path[len(PACKAGE_PREFIX):]))
            else:
                self.record(kind="other", path=path, status=404)
                self.send_body(404, b'{"msg":"not found"}')
        except (BrokenPipeError, ConnectionResetError):
            pass

    def answer_query(self, raw_query):
        options = self.server.options
        values = split_query(raw_query)
        cid_bytes = urllib.parse.unquote_to_bytes(values.get("cid", ""))
        cid = decode_cid(cid_bytes, options.cid_encoding)
        sign_ok = "sign" in values and sign_matches(cid_bytes, urllib.parse.unquote(values["sign"]))
        entry = dict(kind="query", path=QUERY_PATH, cid=cid, sign_ok=sign_ok)

        if options.fault == "no-answer":
            self.record(status=None, **entry)
            self.server.stopped.wait()
            return
        if options.fault == "hold":
            self.record(status=None, held=True, **entry)
            while not os.path.exists(options.release_file) and not self.server.stopped.is_set():
                time.sleep(0.05)
        if options.fault == "drip-query":
            self.record(status=200, dripped=True, **entry)
            self.drip_head()
            return
        if options.fault == "garbage-reply":
            self.record(status=200, **entry)
            self.send_body(200, b"<html>this is not the service</html>", "text/html")
            return
        if not sign_ok:
            self.record(status=403, **entry)
            self.send_body(403, b'{"msg":"sign mismatch"}')
            return
        channel = load_channels(options.root).get(cid)
        if channel is None:
            self.record(status=404, **entry)
            self.send_body(404, b'{"msg":"no configuration for this cid"}')
            return
        scheme = "https" if options.tls_cert else "http"
        base = options.public_url or "%s://%s" % (scheme, self.headers.get("Host", "%s:%d" % self.server.server_address))
        record, body = build_reply(channel, base, options.fault)
        self.record(status=200, record=record, **entry)
        self.send_body(200, body)

    def drip_head(self):
        """Trickles in an answer's head, one byte per --slow-pause, and never gets to a body."""
        head = b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nX-Pad: " + b"." * 4096 + b"\r\n\r\n"
        for byte in head:
            self.wfile.write(bytes([byte]))
            self.wfile.flush()
            if self.server.stopped.wait(self.server.options.slow_pause):
                return

    def send_package(self, name):
        options = self.server.options
        path = os.path.join(options.root, "packages", os.path.basename(name))
        if not name or os.path.basename(name) != name or not os.path.isfile(path):
            self.record(kind="package", path=PACKAGE_PREFIX + name, status=404)
            self.send_body(404, b"not found", "text/plain")
            return
        if options.fault == "drip-download":
            self.record(kind="package", path=PACKAGE_PREFIX + name, status=200, dripped=True)
            self.drip_head()
            return
        status = os.stat(path)
        size = status.st_size
        etag = '"%x-%x"' % (size, status.st_mtime_ns)
        if options.fault == "new-validator":
            etag = '"%x-%x-%d"' % (size, status.st_mtime_ns, next(VALIDATOR_COUNTER))
        last_modified = email.utils.formatdate(status.st_mtime, usegmt=True)
        start = 0
        wanted = RANGE.fullmatch((self.headers.get("Range") or "").strip())
        if_range = self.headers.get("If-Range")
        if (wanted and options.fault != "ignore-range" and int(wanted.group(1)) < size
                and (if_range is None or if_range in (etag, last_modified))):
            start = int(wanted.group(1))
        self.record(kind="package", path=PACKAGE_PREFIX + name, status=206 if start else 200, size=size,
                    range=self.headers.get("Range"), if_range=if_range, start=start)
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", options.length_text if options.fault == "bad-length" else str(size - start))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", last_modified)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            if options.fault == "break-download":
                self.wfile.write(f.read(max(size // 2 - start, 1)))
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if options.fault == "slow-download":
                for chunk in iter(lambda: f.read(options.slow_chunk), b""):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    if self.server.stopped.wait(options.slow_pause):
                        return
                return
            shutil.copyfileobj(f, self.wfile, 1 << 20)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, options):
        super().__init__((options.bind, options.port), Handler)
        self.options = options
        self.stopped = threading.Event()
        self.log_lock = threading.Lock()

    def write_request_log(self, entry):
        if not self.options.request_log:
            return
        with self.log_lock, open(self.options.request_log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def command_serve(options):
    if options.fault == "hold" and not options.release_file:
        sys.exit("--fault hold needs --release-file")
    if bool(options.tls_cert) != bool(options.tls_key):
        sys.exit("--tls-cert and --tls-key go together")
    server = Server(options)
    if options.tls_cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if options.port_file:
        with open(options.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.replace(options.port_file + ".tmp", options.port_file)
    print("listening on %d" % port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopped.set()
        server.server_close()


# The bytes the updater leaves as they are when it puts the cid into the query; every other
# byte of the cid (in the ANSI code page) travels as %XX with upper-case digits.
QUERY_SAFE = frozenset(b"!$()*,-._0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
# Reply files are named by the cid's query text, cut into pieces short enough for any file
# system; the nginx configuration cuts $arg_cid the same way and refuses anything longer.
REPLY_NAME_PIECE = 240
REPLY_NAME_MAX = 2160


def query_cid_text(cid, encoding):
    """The cid as the updater writes it after "cid=", or None if the code page cannot hold it."""
    try:
        raw = cid.encode(encoding)
    except (UnicodeEncodeError, LookupError):
        return None
    return "".join(chr(b) if b in QUERY_SAFE else "%%%02X" % b for b in raw)


def reply_file_name(cid_text):
    """Path of a cid's reply under the tree, from its query text (None when too long).

    Every piece gets a leading "c", so no piece is empty, "." or ".."; the query text has no
    "/" of its own (it would be %2F), so a cid cannot name anything outside replies/.
    """
    if len(cid_text) > REPLY_NAME_MAX:
        return None
    pieces = [cid_text[i:i + REPLY_NAME_PIECE] for i in range(0, len(cid_text), REPLY_NAME_PIECE)] or [""]
    return "replies/" + "/".join("c" + piece for piece in pieces) + ".json"


def replace_file(staging, target, write):
    """Writes a new file beside the tree and renames it over target in one step."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    temporary = os.path.join(staging, "%d_%s" % (os.getpid(), os.path.basename(target)))
    with open(temporary, "wb") as f:
        write(f)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, target)


def same_content(path, data=None, md5=None):
    if not os.path.isfile(path):
        return False
    if data is not None:
        with open(path, "rb") as f:
            return f.read() == data
    return file_md5(path) == md5


def remove_stale_replies(out, keep):
    removed = 0
    replies = os.path.join(out, "replies")
    for folder, subfolders, files in os.walk(replies, topdown=False):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.relpath(path, out).replace(os.sep, "/") not in keep:
                os.remove(path)
                removed += 1
        if folder != replies and not os.listdir(folder):
            os.rmdir(folder)
    return removed


def command_publish(options):
    channels = load_channels(options.root)
    packages = os.path.join(options.root, "packages")
    replies, installers, errors = {}, {}, []
    # Everything is checked before anything is written: a bad channel leaves the tree as it was.
    for cid, channel in channels.items():
        cid_text = query_cid_text(cid, options.cid_encoding)
        name = reply_file_name(cid_text) if cid_text is not None else None
        file = str(channel.get("file", ""))
        source = os.path.join(packages, file)
        if cid_text is None:
            errors.append("cid %r cannot be written in code page %s" % (cid, options.cid_encoding))
        elif name is None:
            errors.append("cid %r is longer than a query can carry" % cid)
        elif name in replies:
            errors.append("cid %r gives the same query as %r" % (cid, replies[name][0]))
        elif not file or os.path.basename(file) != file or not os.path.isfile(source):
            errors.append("cid %r names no installer in %s (%r)" % (cid, packages, file))
        elif file_md5(source) != channel.get("md5"):
            errors.append("cid %r: the md5 of %s differs from its record" % (cid, source))
        else:
            replies[name] = (cid, build_reply(channel, options.public_url)[1])
            installers[file] = (source, channel["md5"])
    if errors:
        for error in errors:
            print("publish: " + error, file=sys.stderr)
        sys.exit(1)

    staging = os.path.join(options.out, ".staging")
    os.makedirs(staging, exist_ok=True)
    # What an interrupted publish left half-written; nothing outside the staging folder saw it.
    for leftover in os.listdir(staging):
        os.remove(os.path.join(staging, leftover))
    copied = changed = 0
    for file, (source, md5) in sorted(installers.items()):
        target = os.path.join(options.out, "packages", file)
        if not same_content(target, md5=md5):
            with open(source, "rb") as f:
                replace_file(staging, target, lambda out, f=f: shutil.copyfileobj(f, out, 1 << 20))
            copied += 1
    for name, (cid, body) in sorted(replies.items()):
        target = os.path.join(options.out, *name.split("/"))
        if not same_content(target, data=body):
            replace_file(staging, target, lambda out, body=body: out.write(body))
            changed += 1
    removed = remove_stale_replies(options.out, set(replies))
    print(json.dumps({"replies": len(replies), "replies_written": changed, "replies_removed": removed,
                      "installers": len(installers), "installers_copied": copied}))


def command_package(options):
    if not os.path.isfile(options.installer):
        sys.exit("no installer at %s" % options.installer)
    packages = os.path.join(options.root, "packages")
    channels = os.path.join(options.root, "channels")
    os.makedirs(packages, exist_ok=True)
    os.makedirs(channels, exist_ok=True)
    name = options.name or os.path.basename(options.installer)
    if os.path.basename(name) != name or not name:
        sys.exit("--name must be a plain file name")
    target = os.path.join(packages, name)
    shutil.copyfile(options.installer, target)
    record = {"cid": options.cid, "version": options.version, "file": name, "md5": file_md5(target)}
    if options.signing_key:
        record["signature"] = sign_package(load_signing_key(options.signing_key), options.cid, options.version,
                                           file_sha256(target))
    for existing in os.listdir(channels):
        # One record per cid: drop an older record of the same cid under another file name.
        path = os.path.join(channels, existing)
        try:
            with open(path, encoding="utf-8") as f:
                if json.load(f).get("cid") == options.cid:
                    os.remove(path)
        except (OSError, ValueError, AttributeError):
            continue
    with open(os.path.join(channels, channel_file_name(options.cid)), "w", encoding="utf-8") as f:
        json.dump(record, f, ensure_ascii=False, indent=2)
        f.write("\n")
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
    print(public_key_hex(key))


def main(argv=None):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    serve = commands.add_parser("serve", help="answer configuration queries and serve installers")
    serve.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    serve.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    serve.add_argument("--port", type=int, default=80, help="port; 0 picks a free one (default 80)")
    serve.add_argument("--port-file", help="write the port here once listening")
    serve.add_argument("--public-url", help="base URL of the installers in the records")
    serve.add_argument("--request-log", help="append one JSON line per request to this file")
    serve.add_argument("--cid-encoding", default="gbk",
                       help="code page of non-UTF-8 cids in queries (default gbk)")
    serve.add_argument("--fault", choices=FAULTS, default="none", help="misbehave on purpose (tests)")
    serve.add_argument("--release-file", help="with --fault hold: answer once this file exists")
    serve.add_argument("--slow-chunk", type=int, default=16384, help="slow-download piece size")
    serve.add_argument("--slow-pause", type=float, default=0.2, help="slow-download pause in seconds")
    serve.add_argument("--length-text", default="99999999999", help="bad-length Content-Length text")
    serve.add_argument("--tls-cert", help="PEM certificate (chain) file: answer over TLS")
    serve.add_argument("--tls-key", help="PEM private key of --tls-cert")
    serve.add_argument("--verbose", action="store_true", help="log each request to stderr")
    serve.set_defaults(run=command_serve)

    keygen = commands.add_parser("keygen", help="make a publisher signing key")
    keygen.add_argument("--out", required=True, help="private key file to create (mode 0600)")
    keygen.set_defaults(run=command_keygen)

    package = commands.add_parser("package", help="publish an installer for a cid")
    package.add_argument("--root", required=True, help="channel root (created if missing)")
    package.add_argument("--cid", required=True, help="channel identifier (may be empty)")
    package.add_argument("--version", required=True, help="installer version, e.g. 1.0.2.0")
    package.add_argument("--installer", required=True, help="installer executable to publish")
    package.add_argument("--name", help="file name under packages/ (default: the installer's)")
    package.add_argument("--signing-key", help="private key file from keygen: sign the package")
    package.set_defaults(run=command_package)

    publish = commands.add_parser("publish", help="write the static tree a web server answers from")
    publish.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    publish.add_argument("--out", required=True, help="tree to write (replies/ and packages/)")
    publish.add_argument("--public-url", required=True, help="base URL the installers are served from")
    publish.add_argument("--cid-encoding", default="gbk",
                         help="the clients' ANSI code page, in which cids travel (default gbk)")
    publish.set_defaults(run=command_publish)

    options = parser.parse_args(argv)
    options.run(options)


if __name__ == "__main__":
    main()
