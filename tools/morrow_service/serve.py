"""`serve`: the configuration service over HTTP (or HTTPS with a certificate).

  GET /dock-admin/api/queryCidConfig?cid=<cid>&sign=<sign>
      The sign must decrypt to "cid=<cid>" (wire.sign_matches); otherwise 403. The reply is
      wire.reply_body of the channel's reply_record (channels.py), or 404 for an unknown cid.
  GET /packages/<file>
      the installer, with Content-Length, an ETag and a Last-Modified. "Range: bytes=N-" gets
      the rest from N (206 with Content-Range) when its If-Range, if any, names the current
      ETag or Last-Modified; otherwise the whole file (200).
  anything else: 404.

Every request appends one JSON line to --request-log when given: kind, path, cid, sign_ok,
status and what the step adds. The records are read from the channel root at each query, so
a new `package` or `rollout` is answered at once.

How each step answers is a Behaviour: this file holds the service's own; the test-only fault
modes (faults.py) each replace one step of it.
"""
import email.utils
import json
import os
import re
import shutil
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import channels as channel_root
from .wire import PACKAGE_PREFIX, QUERY_PATH, decode_cid, reply_body, sign_matches, split_query

RANGE = re.compile(r"bytes=(\d+)-")


class Behaviour:
    """The service as it answers clients. Each method is one step a fault mode may replace."""

    def check(self, options):
        """A complaint about the options, or None."""
        return None

    def before_query(self, handler, entry):
        """True when the query has been answered (or abandoned) here."""
        return False

    def edit_record(self, record):
        return record

    def before_package(self, handler, entry):
        return False

    def etag(self, size, mtime_ns):
        return '"%x-%x"' % (size, mtime_ns)

    def honours_range(self):
        return True

    def content_length(self, length):
        return str(length)

    def send_file(self, handler, f, start, size):
        shutil.copyfileobj(f, handler.wfile, 1 << 20)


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
        options, behaviour = self.server.options, self.server.behaviour
        values = split_query(raw_query)
        cid_bytes = urllib.parse.unquote_to_bytes(values.get("cid", ""))
        cid = decode_cid(cid_bytes, options.cid_encoding)
        sign_ok = "sign" in values and sign_matches(cid_bytes, urllib.parse.unquote(values["sign"]))
        entry = dict(kind="query", path=QUERY_PATH, cid=cid, sign_ok=sign_ok)
        if behaviour.before_query(self, entry):
            return
        if not sign_ok:
            self.record(status=403, **entry)
            self.send_body(403, b'{"msg":"sign mismatch"}')
            return
        channel = channel_root.load_channels(options.root).get(cid)
        if channel is None:
            self.record(status=404, **entry)
            self.send_body(404, b'{"msg":"no configuration for this cid"}')
            return
        scheme = "https" if options.tls_cert else "http"
        base = options.public_url or "%s://%s" % (scheme, self.headers.get("Host", "%s:%d" % self.server.server_address))
        record = behaviour.edit_record(channel_root.reply_record(channel, base))
        self.record(status=200, record=record, **entry)
        self.send_body(200, reply_body(record))

    def send_package(self, name):
        options, behaviour = self.server.options, self.server.behaviour
        path = os.path.join(options.root, "packages", os.path.basename(name))
        entry = dict(kind="package", path=PACKAGE_PREFIX + name)
        if not name or os.path.basename(name) != name or not os.path.isfile(path):
            self.record(status=404, **entry)
            self.send_body(404, b"not found", "text/plain")
            return
        if behaviour.before_package(self, entry):
            return
        status = os.stat(path)
        size = status.st_size
        etag = behaviour.etag(size, status.st_mtime_ns)
        last_modified = email.utils.formatdate(status.st_mtime, usegmt=True)
        start = 0
        wanted = RANGE.fullmatch((self.headers.get("Range") or "").strip())
        if_range = self.headers.get("If-Range")
        if (wanted and behaviour.honours_range() and int(wanted.group(1)) < size
                and (if_range is None or if_range in (etag, last_modified))):
            start = int(wanted.group(1))
        self.record(status=206 if start else 200, size=size, range=self.headers.get("Range"), if_range=if_range,
                    start=start, **entry)
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", behaviour.content_length(size - start))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", last_modified)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            behaviour.send_file(self, f, start, size)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, options, behaviour):
        super().__init__((options.bind, options.port), Handler)
        self.options = options
        self.behaviour = behaviour
        self.stopped = threading.Event()
        self.log_lock = threading.Lock()

    def write_request_log(self, entry):
        if not self.options.request_log:
            return
        with self.log_lock, open(self.options.request_log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def command_serve(options, behaviour=None):
    behaviour = behaviour or Behaviour()
    complaint = behaviour.check(options)
    if complaint:
        sys.exit(complaint)
    if bool(options.tls_cert) != bool(options.tls_key):
        sys.exit("--tls-cert and --tls-key go together")
    server = Server(options, behaviour)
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
