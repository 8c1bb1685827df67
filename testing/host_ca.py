#!/usr/bin/env python3
"""A test run's CA in the host's certificate store, taken out again on every way out.

Wine's TLS trusts what the host's store trusts, so an HTTPS test adds the CA it made for the run
as one file of its own in /usr/local/share/ca-certificates, named by the adding process's id
(two runs on one machine never take each other's CA away), and refreshes the store.

    ca = HostCa(path_of_ca_crt)
    ca.add()        # in the store from here on
    ...
    ca.remove()     # optional: every way out below removes it anyway

Who takes the file out, by the way the run ends:
- a normal end, a failing assertion, an uncaught exception: `remove()` if the caller calls it,
  else the interpreter's exit clean-up (atexit);
- SIGTERM, SIGHUP, SIGINT: the handler hands the removal to the guard below at once (it takes no
  lock itself, so it cannot wait on a refresh it interrupted), then the run exits with
  128 + signal;
- SIGKILL of the run or of its whole process tree (what CTest does at a time-out): a guard
  process, started by `add()` outside the run's tree, waits for the end of a pipe only the run
  holds and removes the file when it sees it;
- the guard killed as well (a machine switched off): `add()` at the next start removes every
  file of ours whose process is gone.
Refreshes of the store are serialised by a lock file, so runs side by side never interleave
them. Needs root, as the store does.

Internal: host_ca.py guard --file F --certificate C is the guard, reading the pipe on stdin.
"""
import argparse
import atexit
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HOST_CA_FOLDER = "/usr/local/share/ca-certificates"
HOST_CA_PREFIX = "morrow-e2e-test-ca-"
HOST_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
REFRESH_LOCK = os.path.join(tempfile.gettempdir(), "morrow-host-ca.lock")


def refresh_host_store(unless_gone=None):
    """Rebuilds the host's bundle from its folders; with unless_gone (a PEM body), only while the
    bundle still holds that certificate."""
    with open(REFRESH_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if unless_gone is not None and not bundle_holds(unless_gone):
            return
        subprocess.run(["update-ca-certificates"], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def host_ca_file(pid, folder=HOST_CA_FOLDER):
    return os.path.join(folder, "%s%d.crt" % (HOST_CA_PREFIX, pid))


def remove_stale_host_cas(folder=HOST_CA_FOLDER):
    """Removes our files whose process is gone (the caller refreshes the store)."""
    for name in os.listdir(folder):
        match = re.fullmatch(re.escape(HOST_CA_PREFIX) + r"(\d+)\.crt", name)
        if match and not process_alive(int(match.group(1))):
            os.remove(os.path.join(folder, name))


def pem_body(path):
    """The Base64 body of a PEM certificate file, without its armour lines and line breaks."""
    with open(path) as f:
        return "".join(line.strip() for line in f if not line.startswith("-----"))


def bundle_holds(body):
    """True when the host's bundle holds the certificate of that PEM body."""
    try:
        with open(HOST_BUNDLE) as f:
            return body in "".join(line.strip() for line in f)
    except FileNotFoundError:
        return False


def take_out(path, body):
    """Removes the file, then refreshes the store if its bundle still holds the certificate (so
    whoever comes last after an interrupted removal still refreshes)."""
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    refresh_host_store(unless_gone=body)


class HostCa:
    def __init__(self, certificate):
        self.certificate = certificate
        self.body = pem_body(certificate)
        self.file = host_ca_file(os.getpid())
        self._guard_pipe = None
        self.file_added = False

    def add(self):
        remove_stale_host_cas()
        self._start_guard()
        atexit.register(self.remove)
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(number, self._on_signal)
        self.file_added = True
        shutil.copyfile(self.certificate, self.file)
        # One refresh takes the stale files out and ours in.
        refresh_host_store()

    def remove(self):
        if self.file_added:
            take_out(self.file, self.body)
            self.file_added = False
        self._release_guard()

    def _release_guard(self):
        # The guard removes whatever is still there once the pipe ends, and then ends itself.
        pipe, self._guard_pipe = self._guard_pipe, None
        if pipe is not None:
            os.close(pipe)

    def _on_signal(self, number, _frame):
        self._release_guard()
        sys.exit(128 + number)

    def _start_guard(self):
        # The run keeps the write end (not inherited by anything it starts); the guard reads the
        # other end until every copy of the write end is closed, which is when the run has ended.
        read_end, write_end = os.pipe()
        guard = subprocess.Popen([sys.executable, os.path.abspath(__file__), "guard", "--file", self.file,
                                  "--certificate", self.certificate],
                                 stdin=read_end, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        os.close(read_end)
        # The guard forks once more and its first process ends at once, so what guards is no
        # child of the run and survives a kill of the run's whole tree.
        guard.wait()
        self._guard_pipe = write_end


def guard(path, certificate):
    body = pem_body(certificate)
    if os.fork() > 0:
        os._exit(0)
    while os.read(0, 4096):
        pass
    try:
        take_out(path, body)
    except Exception:
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    guarding = commands.add_parser("guard", help="remove --file once stdin ends (internal)")
    guarding.add_argument("--file", required=True)
    guarding.add_argument("--certificate", required=True, help="the CA the file holds a copy of")
    options = parser.parse_args()
    guard(options.file, options.certificate)


if __name__ == "__main__":
    main()
