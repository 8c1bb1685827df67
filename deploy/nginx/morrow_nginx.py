#!/usr/bin/env python3
"""Debian's nginx with this repository's configuration, as an ordinary process on loopback.

Used by the tests and the bench: Nginx(tree, folder) starts nginx in the foreground on a free
127.0.0.1 port, serving the published tree `tree` through deploy/nginx/morrow_*.conf, with its
configuration, pid file, logs and temporary folders under `folder`. stop() ends it. With
access_log=True it writes folder/access.log in `log_format` (morrow_combined, or nginx's
combined).
raw_get() sends one request with any bytes in its target (the escape tests need NUL and the
like, which http.client refuses) and reads the whole response.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from morrow_service.wire import QUERY_PATH  # noqa: E402,F401  (callers import it from here)


def nginx_program():
    found = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(found):
        raise RuntimeError("nginx is not installed (scripts/bootstrap.sh installs nginx-light)")
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raw_get(port, target, timeout=10, method=b"GET", headers=(), source="127.0.0.1"):
    """(status, {lower-case header: value}, body) of one request for the raw bytes `target`,
    with the extra `headers` ("Name: value" texts), from the loopback address `source`."""
    if isinstance(target, str):
        target = target.encode("latin-1")
    extra = b"".join(header.encode("latin-1") + b"\r\n" for header in headers)
    with socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0)) as s:
        s.sendall(method + b" " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + b"\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


class Nginx:
    def __init__(self, tree, folder, workers=1, access_log=False, attempts=5, log_format="morrow_combined"):
        self.tree = os.path.abspath(tree)
        self.log_format = log_format
        self.folder = os.path.abspath(folder)
        os.makedirs(self.folder, exist_ok=True)
        self.error_log = os.path.join(self.folder, "error.log")
        self.access_log = os.path.join(self.folder, "access.log") if access_log else None
        self.process = None
        # The port was free when picked; another program may take it first, so a few tries.
        for _ in range(attempts):
            self.port = free_port()
            if self._start(workers):
                return
        raise RuntimeError("nginx did not start: " + self.errors())

    def _start(self, workers):
        with open(os.path.join(HERE, "nginx.conf.in"), encoding="utf-8") as f:
            text = f.read()
        # Started by root (a container, CI), nginx would hand its workers to "nobody", who cannot
        # read a private scratch folder; the tests' nginx keeps the starting user.
        user = "user root;" if os.geteuid() == 0 else ""
        access_log = "%s %s" % (self.access_log, self.log_format) if self.access_log else "off"
        for key, value in (("@USER@", user), ("@WORKERS@", str(workers)), ("@FOLDER@", self.folder),
                           ("@ACCESS_LOG@", access_log), ("@CONF@", HERE),
                           ("@PORT@", str(self.port)), ("@ROOT@", self.tree)):
            text = text.replace(key, value)
        self.config = os.path.join(self.folder, "nginx.conf")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(text)
        if os.path.exists(self.error_log):
            os.remove(self.error_log)
        self.process = subprocess.Popen([nginx_program(), "-p", self.folder, "-e", self.error_log, "-c", self.config],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.02)
        self.stop()
        return False

    def errors(self):
        if not os.path.exists(self.error_log):
            return ""
        with open(self.error_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def endpoint(self):
        return "http://127.0.0.1:%d%s" % (self.port, QUERY_PATH)

    def stop(self):
        if self.process and self.process.poll() is None:
            # QUIT: finish what is in flight, then end; TERM if that takes too long.
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.terminate()
                self.process.wait(10)
