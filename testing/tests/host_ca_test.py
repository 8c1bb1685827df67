#!/usr/bin/env python3
"""A run that adds a test CA to the host's store (testing/host_ca.py) and then fails part-way
leaves no CA behind, whichever way it ends: a failing assertion, an uncaught exception, SIGTERM,
or its whole process tree killed with SIGKILL as CTest does at a time-out. A file left by a run
whose process is gone is removed at the next start.

Each case runs this script as a child ("child WAY CERTIFICATE"), checks while the child waits that
its CA really is in the store (the folder and the bundle Wine reads), makes it end that way, and
then waits until the CA is out of both. Needs root (the store) and openssl; skips otherwise.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import host_ca  # noqa: E402
import morrow_testsupport  # noqa: E402

# A refresh of the store takes seconds, much longer on a loaded machine.
STORE_SECONDS = 240


def added_then_wait():
    """Tells the test the CA is in, then waits for its word (or its signal)."""
    print("added", flush=True)
    sys.stdin.readline()


def child(way, certificate):
    ca = host_ca.HostCa(certificate)
    if way == "failing assertion":
        class Failing(unittest.TestCase):
            @classmethod
            def setUpClass(cls):
                ca.add()

            def test_fails(self):
                added_then_wait()
                self.assertEqual(1, 2)

        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Failing)
        return 0 if unittest.TextTestRunner().run(suite).wasSuccessful() else 1
    ca.add()
    if way == "tree killed":
        # Something of the run's own below it, as a test has its services and Wine processes.
        subprocess.Popen(["sleep", "600"])
    added_then_wait()
    if way == "uncaught exception":
        raise RuntimeError("the run breaks off")
    return 0


def tree_of(pid):
    """pid and every process below it, children first (the order CTest kills them in)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    order = []

    def visit(p):
        for c in children.get(p, []):
            visit(c)
        order.append(p)

    visit(pid)
    return order


def kill_tree(pid):
    os.kill(pid, signal.SIGSTOP)
    for p in tree_of(pid):
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass


def go_on(process):
    process.stdin.write("go\n")
    process.stdin.flush()


def processes_naming(text):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if text.encode() in f.read():
                        found.append(int(entry))
            except OSError:
                pass
    return found


class HostCaCleanUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the host's store needs root")
        cls.folder = tempfile.mkdtemp(prefix="morrow-host-ca-test-")
        cls.addClassCleanup(subprocess.run, ["rm", "-rf", cls.folder])

    def make_ca(self, name):
        crt = os.path.join(self.folder, name + ".crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        os.path.join(self.folder, name + ".key"), "-out", crt, "-days", "1", "-subj",
                        "/CN=morrow host CA test " + name, "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return crt

    def dead_pid(self):
        process = subprocess.Popen(["true"])
        process.wait()
        return process.pid

    def test_no_ca_left_whichever_way_the_run_ends(self):
        rows = [
            # name, how the test ends it, its exit code
            ("failing assertion", go_on, 1),
            ("uncaught exception", go_on, 1),
            ("SIGTERM", lambda p: p.send_signal(signal.SIGTERM), 128 + signal.SIGTERM),
            ("tree killed", lambda p: kill_tree(p.pid), -signal.SIGKILL),
        ]
        for index, (way, end, code) in enumerate(rows):
            with self.subTest(way):
                certificate = self.make_ca("case%d" % index)
                body = host_ca.pem_body(certificate)
                # What a killed run of long ago left: the next start takes it out.
                stale = host_ca.host_ca_file(self.dead_pid())
                shutil.copyfile(certificate, stale)
                process = subprocess.Popen([sys.executable, __file__, "child", way, certificate],
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                try:
                    line = process.stdout.readline()
                    self.assertEqual("added", line.strip())
                    mine = host_ca.host_ca_file(process.pid)
                    self.assertTrue(os.path.exists(mine), "the CA is not in the store's folder")
                    self.assertTrue(host_ca.bundle_holds(body), "the CA is not in the store's bundle")
                    self.assertFalse(os.path.exists(stale), "a stale CA survived a new start")
                    end(process)
                    self.assertEqual(code, process.wait(STORE_SECONDS))
                finally:
                    if process.poll() is None:
                        kill_tree(process.pid)
                        process.wait()
                    process.stdin.close()
                    process.stdout.close()
                morrow_testsupport.wait_for(lambda: not os.path.exists(mine) and not host_ca.bundle_holds(body),
                                     STORE_SECONDS, "the CA to leave the store")
                morrow_testsupport.wait_for(lambda: not processes_naming(mine), STORE_SECONDS, "the guard to end")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "child":
        sys.exit(child(sys.argv[2], sys.argv[3]))
    unittest.main(verbosity=2)
