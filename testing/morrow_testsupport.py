#!/usr/bin/env python3
"""Support shared by the end-to-end tests, the window tests, the benches and the demo.

- wait_for: poll a condition until it holds or a deadline passes (no sleep-and-hope).
- build_version_library: a morrow_version.dll (product version, cid) made with windres and the
  cross compiler, as an installed client has it.
- ConfigService: tools/morrow_config_service.py serving a channel root on a loopback port, with
  its port file and request log.
- LoopbackHttpServer: a test's own request handler served on a free loopback port, on a thread
  of its own (HTTPS with a certificate given).
- ensure_display: runs the calling script again under scripts/display.sh when there is no
  $DISPLAY (the one display set-up).
- PromptSkin: the prompt's size and button rectangles, read from its markup
  (updater/skin/UpdateUI.xml), so no caller keeps its own copy of the coordinates;
  find_window and click drive a prompt with xdotool.
- run_groups: the command line of the unittest scripts that run named groups of cases.

Import from a script in the tree:
    sys.path.insert(0, os.path.join(REPO, "testing")); import morrow_testsupport

From a shell script:
    morrow_testsupport.py button NAME           prints the centre "X Y" of a prompt button
    morrow_testsupport.py version-library --out DLL --version V --cid CID [--product-name TEXT]
"""
import argparse
import atexit
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree
from http.server import ThreadingHTTPServer

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
from morrow_service.wire import QUERY_PATH  # noqa: E402

SERVICE_SCRIPT = os.path.join(REPO, "tools", "morrow_config_service.py")
DISPLAY_SCRIPT = os.path.join(REPO, "scripts", "display.sh")
SKIN_MARKUP = os.path.join(REPO, "updater", "skin", "UpdateUI.xml")
WINDRES = "i686-w64-mingw32-windres"
CROSS_CC = "i686-w64-mingw32-gcc"


def wait_for(condition, seconds, what, interval=0.02):
    """Polls condition() until it returns a true value, which it returns; AssertionError naming
    `what` once `seconds` have passed."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %ss waiting for %s" % (seconds, what))
        time.sleep(interval)


def version_resource(version, cid, product_name=None):
    """Resource script of a version library: a version resource with `version` (None: none at
    all) and the cid as string 101 (empty: no string table)."""
    lines = ["#include <winver.h>", ""]
    if version is not None:
        commas = version.replace(".", ",")
        values = ['      VALUE "ProductName", "%s"' % product_name] if product_name else []
        values.append('      VALUE "ProductVersion", "%s"' % version)
        lines += ["1 VERSIONINFO", "FILEVERSION 9,8,7,6", "PRODUCTVERSION " + commas,
                  "FILEOS 0x40004", "FILETYPE 0x2", "BEGIN",
                  '  BLOCK "StringFileInfo"', "  BEGIN", '    BLOCK "080404b0"', "    BEGIN"] + values + [
                  "    END", "  END",
                  '  BLOCK "VarFileInfo"', "  BEGIN", '    VALUE "Translation", 0x804, 1200', "  END",
                  "END", ""]
    if cid:
        lines += ["STRINGTABLE", "BEGIN", '  101, "%s"' % cid, "END", ""]
    return "\n".join(lines) + "\n"


def build_version_library(dll, version, cid, windres=None, cc=None, product_name=None):
    """Builds morrow_version.dll at `dll` (see version_resource); its intermediate files go to a
    scratch folder of their own. Raises CalledProcessError when a tool fails."""
    with tempfile.TemporaryDirectory(prefix="morrow-version-") as work:
        rc = os.path.join(work, "version.rc")
        obj = os.path.join(work, "version.o")
        with open(rc, "w", encoding="utf-8") as f:
            f.write(version_resource(version, cid, product_name))
        subprocess.run([windres or WINDRES, "-c", "65001", rc, "-O", "coff", "-o", obj], check=True)
        subprocess.run([cc or CROSS_CC, "-shared", "-nostdlib", "-Wl,-e,0", obj, "-o", dll], check=True)
    return dll


def endpoint_url(port, scheme="http"):
    return "%s://127.0.0.1:%d%s" % (scheme, port, QUERY_PATH)


class ConfigService:
    """The configuration service serving `root` on 127.0.0.1: `port` 0 takes a free one; `fault`
    None leaves the service's own default. Its output goes to root/service.out, the requests it
    saw to root/requests.log (request_log). AssertionError when it does not start."""

    def __init__(self, root, port=0, fault="none", extra=(), scheme="http", script=None, request_log=True,
                 start_seconds=15):
        self.root = root
        self.requests_path = os.path.join(root, "requests.log")
        self.port_file = os.path.join(root, "port")
        for stale in (self.requests_path, self.port_file):
            if os.path.exists(stale):
                os.remove(stale)
        logging = ["--request-log", self.requests_path] if request_log else []
        self.output = open(os.path.join(root, "service.out"), "w")
        self.process = subprocess.Popen(
            [sys.executable, script or SERVICE_SCRIPT, "serve", "--root", root, "--port", str(port),
             "--port-file", self.port_file] + logging + (["--fault", fault] if fault else []) + list(extra),
            stdout=self.output, stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: os.path.exists(self.port_file) or self.process.poll() is not None, start_seconds,
                     "the service")
            if self.process.poll() is not None:
                raise AssertionError("service did not start: " + open(self.output.name).read())
            wait_for(lambda: open(self.port_file).read().strip(), 5, "the service's port")
        except AssertionError:
            self.stop()
            raise
        with open(self.port_file) as f:
            self.port = int(f.read())
        self.endpoint = endpoint_url(self.port, scheme)

    def requests(self):
        """The requests seen so far, one dict each (see the service's --request-log)."""
        if not os.path.exists(self.requests_path):
            return []
        with open(self.requests_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.output.close()


class LoopbackHttpServer:
    """`handler` (a BaseHTTPRequestHandler class) served on a free 127.0.0.1 port by a thread of
    its own until stop(); with tls, a (certificate file, key file) pair, it speaks HTTPS, with
    tls_versions, a (lowest, highest) pair of ssl.TLSVersion, only those versions."""

    def __init__(self, handler, tls=None, tls_versions=None):
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            if tls_versions:
                context.minimum_version, context.maximum_version = tls_versions
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            self.scheme = "https"
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


def ensure_display(wineprefix):
    """Without $DISPLAY, runs this script again (same interpreter and arguments) under
    scripts/display.sh, which starts a private Xvfb, restarts the wineserver of `wineprefix` on
    it (one started before the display keeps a desktop on which no window can be shown) and
    stops the display afterwards. Returns only when $DISPLAY is set."""
    if os.environ.get("DISPLAY"):
        return
    sys.stdout.flush()
    os.execvp("bash", ["bash", DISPLAY_SCRIPT, "--wineprefix", wineprefix, sys.executable,
                       os.path.abspath(sys.argv[0])] + sys.argv[1:])


class PromptSkin:
    """The prompt's size and its buttons' rectangles (left, top, right, bottom) in window
    coordinates, as its markup lays them out."""

    def __init__(self, markup=SKIN_MARKUP):
        window = ElementTree.parse(markup).getroot()
        self.width, self.height = (int(v) for v in window.get("size").split(","))
        self.buttons = {}
        for button in window.iter("Button"):
            self.buttons[button.get("name")] = tuple(int(v) for v in button.get("pos").split(","))

    def rect(self, name):
        return self.buttons[name]

    def centre(self, name):
        left, top, right, bottom = self.buttons[name]
        return (left + right) // 2, (top + bottom) // 2

    def inside(self, name, dx):
        """A point `dx` pixels in from the button's left edge, on its middle line."""
        left, top, _, bottom = self.buttons[name]
        return left + dx, (top + bottom) // 2


# xdotool gives up a whole search with an X error (BadWindow) when any window on the display is
# destroyed while it walks the window tree, and then prints nothing: on a display where programs
# open and close windows, a search can fail many times in a row. find_window looks again at once
# after such an error (up to this many times) instead of taking it for "no window".
X_ERROR_RETRIES = 20


def find_window(pids=(), name="^Update$"):
    """The first visible X window named `name` (of one of `pids`, when given) as (id, x, y,
    width, height), or None. Wine marks its X windows with the process id. One xdotool call
    finds the window and reads its geometry, so a window cannot go between the two."""
    for pid in pids or (None,):
        command = (["xdotool", "search", "--onlyvisible"] + (["--pid", str(pid)] if pid else []) +
                   ["--name", name, "getwindowgeometry", "--shell"])
        for _ in range(X_ERROR_RETRIES):
            result = subprocess.run(command, capture_output=True, text=True)
            if "X Error" not in result.stderr:
                break
        values = dict(line.split("=", 1) for line in result.stdout.split() if "=" in line)
        if result.returncode == 0 and {"WINDOW", "X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
            return values["WINDOW"], int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])
    return None


def display_size():
    """(width, height) of the screen of $DISPLAY."""
    width, height = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                                   check=True).stdout.split()
    return int(width), int(height)


def click(x, y):
    """Moves the pointer to screen point (x, y) and clicks the left button."""
    # A --sync move to where the pointer already is waits for motion that never comes.
    subprocess.run(["xdotool", "mousemove", str(x - 40), str(y - 40)], check=True)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "click", "1"], check=True)


def load_config(path, config, scratch_prefix):
    """Fills `config` from the JSON file CMake writes, with a fixtures folder removed at exit."""
    with open(path, encoding="utf-8") as f:
        config.update(json.load(f))
    config["scratch_root"] = tempfile.mkdtemp(prefix=scratch_prefix)
    if not config.get("keep"):
        atexit.register(shutil.rmtree, config["scratch_root"], True)


def run_groups(doc, groups, config, scratch_prefix, before=None, all_by_default=False):
    """Command line of a script of named groups of cases: --config FILE [--keep] GROUP... (none
    at all: every group, with all_by_default); fills `config`, calls before(options) (when
    given), needs a display. The exit code."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--config", required=True, help="JSON file with the paths of the built programs")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders")
    # Checked here: argparse refuses an empty list given "choices".
    parser.add_argument("groups", nargs="*" if all_by_default else "+", metavar="GROUP",
                        help="one of: " + ", ".join(sorted(groups)))
    options = parser.parse_args()
    unknown = [g for g in options.groups if g not in groups]
    if unknown:
        parser.error("unknown group(s): %s" % ", ".join(unknown))
    options.groups = options.groups or list(groups)
    config["keep"] = options.keep
    load_config(options.config, config, scratch_prefix)
    if before:
        before(options)
    if not os.environ.get("DISPLAY"):
        print("DISPLAY is not set: the updater needs one (Xvfb)", file=sys.stderr)
        return 1
    suite = unittest.TestSuite()
    for group in options.groups:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(groups[group]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    button = commands.add_parser("button", help="print the centre X Y of a prompt button")
    button.add_argument("name", help="the button's name in the markup, e.g. yes_install_btn")
    button.add_argument("--markup", default=SKIN_MARKUP)
    library = commands.add_parser("version-library", help="build a morrow_version.dll")
    library.add_argument("--out", required=True)
    library.add_argument("--version", required=True)
    library.add_argument("--cid", required=True)
    library.add_argument("--product-name")
    library.add_argument("--windres", default=WINDRES)
    library.add_argument("--cc", default=CROSS_CC)
    options = parser.parse_args()
    if options.command == "button":
        skin = PromptSkin(options.markup)
        if options.name not in skin.buttons:
            print("no button %r in %s" % (options.name, options.markup), file=sys.stderr)
            return 1
        print("%d %d" % skin.centre(options.name))
    else:
        build_version_library(options.out, options.version, options.cid, options.windres, options.cc,
                              options.product_name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
