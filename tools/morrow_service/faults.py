"""Test-only fault modes of `serve` (--fault MODE): each replaces one step of the service's own
Behaviour (serve.py) to misbehave the way a broken or hostile server does. Nothing here runs
unless a mode is asked for.

  slow-download   send installers in pieces of --slow-chunk bytes, --slow-pause seconds apart
  break-download  announce the whole length, send half, hang up
  lower-md5       publish the md5 in lower case
  garbage-reply   answer the query with text that is not JSON
  no-answer       accept the query and never answer it
  hold            answer the query only once --release-file exists
  drip-query      trickle the query's answer in, headers included, one byte per --slow-pause
  drip-download   the same for the installers' answers
  ignore-range    always send whole installers, never 206
  new-validator   a new ETag for every installer request, so no If-Range ever matches
  bad-length      announce installers with --length-text as their Content-Length
"""
import itertools
import os
import socket

from .serve import Behaviour


def drip_head(handler):
    """Trickles in an answer's head, one byte per --slow-pause, and never gets to a body."""
    head = b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nX-Pad: " + b"." * 4096 + b"\r\n\r\n"
    for byte in head:
        handler.wfile.write(bytes([byte]))
        handler.wfile.flush()
        if handler.server.stopped.wait(handler.server.options.slow_pause):
            return


class SlowDownload(Behaviour):
    def send_file(self, handler, f, start, size):
        for chunk in iter(lambda: f.read(handler.server.options.slow_chunk), b""):
            handler.wfile.write(chunk)
            handler.wfile.flush()
            if handler.server.stopped.wait(handler.server.options.slow_pause):
                return


class BreakDownload(Behaviour):
    def send_file(self, handler, f, start, size):
        handler.wfile.write(f.read(max(size // 2 - start, 1)))
        handler.wfile.flush()
        handler.connection.shutdown(socket.SHUT_RDWR)


class LowerMd5(Behaviour):
    def edit_record(self, record):
        return dict(record, md5=record["md5"].lower())


class GarbageReply(Behaviour):
    def before_query(self, handler, entry):
        handler.record(status=200, **entry)
        handler.send_body(200, b"<html>this is not the service</html>", "text/html")
        return True


class NoAnswer(Behaviour):
    def before_query(self, handler, entry):
        handler.record(status=None, **entry)
        handler.server.stopped.wait()
        return True


class Hold(Behaviour):
    def check(self, options):
        return None if options.release_file else "--fault hold needs --release-file"

    def before_query(self, handler, entry):
        handler.record(status=None, held=True, **entry)
        release = handler.server.options.release_file
        while not os.path.exists(release) and not handler.server.stopped.wait(0.05):
            pass
        return False


class DripQuery(Behaviour):
    def before_query(self, handler, entry):
        handler.record(status=200, dripped=True, **entry)
        drip_head(handler)
        return True


class DripDownload(Behaviour):
    def before_package(self, handler, entry):
        handler.record(status=200, dripped=True, **entry)
        drip_head(handler)
        return True


class IgnoreRange(Behaviour):
    def honours_range(self):
        return False


class NewValidator(Behaviour):
    def __init__(self):
        self.counter = itertools.count(1)

    def etag(self, size, mtime_ns):
        return '"%x-%x-%d"' % (size, mtime_ns, next(self.counter))


class BadLength(Behaviour):
    def __init__(self):
        self.text = None

    def check(self, options):
        self.text = options.length_text
        return None

    def content_length(self, length):
        return self.text


MODES = {
    "none": Behaviour,
    "slow-download": SlowDownload,
    "break-download": BreakDownload,
    "lower-md5": LowerMd5,
    "garbage-reply": GarbageReply,
    "no-answer": NoAnswer,
    "hold": Hold,
    "drip-query": DripQuery,
    "drip-download": DripDownload,
    "ignore-range": IgnoreRange,
    "new-validator": NewValidator,
    "bad-length": BadLength,
}
FAULTS = tuple(MODES)


def behaviour(mode):
    return MODES[mode]()
