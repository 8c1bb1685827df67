#!/usr/bin/env python3
"""A Wine prefix and an X display of one test entry's own, so that entries which would otherwise
share them run side by side.

What entries share when they run in the build's prefix on the run's display:
- the wineserver, and with it every named kernel object: the updater's single-instance event, so
  two end-to-end entries in one prefix would make each other's runs exit as "already running";
- the prefix's registry: the proxy group sets the current user's connection settings, the
  scaled prompt cases set LogPixels;
- the display's one pointer and keyboard focus, which the window entries move and click with.

    private_wine.py --base PREFIX --work DIR [--name NAME] [--no-display] -- COMMAND [ARGS...]

runs COMMAND with WINEPREFIX set to a copy of PREFIX made under DIR and, unless --no-display,
DISPLAY set to an Xvfb of its own; its wineserver is started (with Wine's background processes,
their output detached) before COMMAND and stopped after it, then the copy is removed and the
display stopped. Exits with COMMAND's status (128 + N when a signal N ended it). SIGTERM, SIGINT
and SIGHUP are passed on to COMMAND and the clean-up still runs. What a SIGKILL leaves (a copy and
its wineserver) is removed by the next call with the same DIR. The base prefix is made first if it
does not exist yet (one caller makes it, the others wait for it).

The copy costs well under a second: the files Wine never writes after the prefix is made (the
system folder's libraries and the side-by-side store, 570 of its 590 MB) are hard links, the rest
(registry, user folders, settings files) real copies. The copy carries no "wineserver" file: that
file names the base prefix's server, and a copy must start its own.

From Python: copy_prefix(base, dest) and ensure_prefix(base, wine_run).
"""
import argparse
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_ca import process_alive  # noqa: E402

# Folders of a prefix whose files Wine writes once, when it makes or updates the prefix.
LINKED_FOLDERS = ("drive_c/windows/system32/", "drive_c/windows/syswow64/", "drive_c/windows/winsxs/")
# The prefix's pointer to its running wineserver (a Debian addition): never copied.
SERVER_POINTER = "wineserver"
COPY_NAME = re.compile(r"(?P<name>.+)\.(?P<pid>\d+)$")
# A user's temporary folder, where tests running in the base prefix make and remove scratch files
# while a copy is made: a copy's starts empty.
TEMP_FOLDER = re.compile(r"drive_c/users/[^/]+/Temp")


def quiet():
    return dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def copy_prefix(base, dest):
    """Copies the Wine prefix `base` to `dest` (which must not exist): the files of LINKED_FOLDERS
    as hard links (copies where linking fails), everything else as copies, symbolic links as
    links; not the server pointer, and the users' temporary folders empty. `base` may be in use
    meanwhile: what vanishes during the copy is left out of it."""
    base = os.path.abspath(base)

    def link_or_copy(source, target):
        relative = os.path.relpath(source, base).replace(os.sep, "/")
        if relative.startswith(LINKED_FOLDERS):
            try:
                os.link(source, target)
                return target
            except OSError:
                pass
        return shutil.copy2(source, target)

    def ignore(folder, names):
        relative = os.path.relpath(folder, base).replace(os.sep, "/")
        if relative == ".":
            return [SERVER_POINTER]
        if TEMP_FOLDER.fullmatch(relative):
            return names
        return []

    try:
        shutil.copytree(base, dest, symlinks=True, copy_function=link_or_copy, ignore=ignore)
    except shutil.Error as error:
        # Programs running in the base prefix meanwhile may remove what the walk has just listed:
        # a file or folder gone before its turn is simply not in the copy.
        lasting = [entry for entry in error.args[0] if os.path.lexists(entry[0])]
        if lasting:
            raise shutil.Error(lasting)


def ensure_prefix(base, wine_run):
    """Makes the prefix `base` with `wine_run` unless it exists; callers side by side make it once."""
    os.makedirs(os.path.dirname(os.path.abspath(base)), exist_ok=True)
    with open(os.path.abspath(base) + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(base, "system.reg")):
            subprocess.run([wine_run, "cmd", "/c", "exit"], env=dict(os.environ, WINEPREFIX=base), **quiet())
            subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=base), **quiet())
        if not os.path.exists(os.path.join(base, "system.reg")):
            raise RuntimeError("could not make the Wine prefix " + base)


def stop_wineserver(prefix):
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run(["wineserver", "-k"], env=env, **quiet())
    subprocess.run(["wineserver", "-w"], env=env, **quiet())


def remove_stale_copies(work):
    """Stops the wineserver of and removes every copy in `work` whose caller is gone."""
    for entry in os.listdir(work):
        match = COPY_NAME.match(entry)
        if not match or process_alive(int(match.group("pid"))):
            continue
        copy = os.path.join(work, entry)
        if os.path.exists(os.path.join(copy, "system.reg")):
            stop_wineserver(copy)
        shutil.rmtree(copy, ignore_errors=True)


class Display:
    """An Xvfb of its own on a free display number (Xvfb picks it and says which)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as answer:
            number = answer.readline().strip()  # written once the server accepts connections
        if not number.isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start (is xvfb installed?)")
        self.name = ":" + number

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def run(options):
    work = os.path.abspath(options.work)
    os.makedirs(work, exist_ok=True)
    remove_stale_copies(work)
    ensure_prefix(options.base, options.wine_run)
    copy = os.path.join(work, "%s.%d" % (options.name, os.getpid()))
    display = None
    child = None
    received = []

    def on_signal(number, _frame):
        received.append(number)
        if child is not None and child.poll() is None:
            child.send_signal(number)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)
    try:
        copy_prefix(options.base, copy)
        env = dict(os.environ, WINEPREFIX=copy)
        if options.display:
            display = Display()
            env["DISPLAY"] = display.name
        # The server and Wine's background processes start here, on this display, with their
        # output detached: started by COMMAND's first program they would hold its pipes open.
        subprocess.run([options.wine_run, "cmd", "/c", "exit"], env=env, **quiet())
        if received:
            return 128 + received[0]
        child = subprocess.Popen(options.command, env=env)
        while True:
            try:
                code = child.wait()
                break
            except InterruptedError:
                continue
        return code if code >= 0 else 128 - code
    finally:
        if os.path.exists(os.path.join(copy, "system.reg")):
            stop_wineserver(copy)
        shutil.rmtree(copy, ignore_errors=True)
        if display:
            display.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", required=True, help="the prefix to copy (made first when missing)")
    parser.add_argument("--work", required=True, help="where the copies are made")
    parser.add_argument("--wine-run", required=True, help="the build's wine-run")
    parser.add_argument("--name", default="entry", help="the copy's name (the entry's)")
    parser.add_argument("--no-display", dest="display", action="store_false", help="keep $DISPLAY")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if options.command[:1] == ["--"]:
        options.command = options.command[1:]
    if not options.command:
        parser.error("no COMMAND")
    return run(options)


if __name__ == "__main__":
    sys.exit(main())
