#!/usr/bin/env python3
"""End-to-end runs of the real morrow_update.exe under Wine against the configuration service.

Each case builds a client folder (the updater, a morrow_version.dll made with windres, files
in update\\), starts the service on a free loopback port, runs the updater (which the
MORROW_E2E_ENDPOINT variable points at that service) and
checks its exit code, the files left in update\\, whether the installer ran (and with which
command line), the requests the service saw and the daily log's records in order.

Usage: update_e2e.py --config FILE GROUP...   (FILE is written by CMake; see --help)
"""
import glob
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import morrow_testsupport  # noqa: E402
from morrow_testsupport import endpoint_url, wait_for  # noqa: E402, F401 (the other e2e scripts take them from here)

CONFIG = {}

# The cases about the exchanges' time limits run the program with its limits divided by this
# (a minute becomes 15 s); the limits' proportions, and which one ends a run, stay the same.
TIME_DIVISOR = 4

LOG_HEADER = re.compile(r"^\[(\d\d):(\d\d):(\d\d)\]\[([^\]]*)\]\[PID:(\d+)\]\[TID:(\d+)\]\[([^:\]]*):(\d+)\]$")


# Records of the update workflow, as (line, text).
def r315(cid): return (315, "启动升级, cid: " + cid)
R324 = (324, "有旧包, 删除旧升级包")
R331 = (331, "有新包, 直接升级")
def r188(version): return (188, "local: " + version)
R253 = (253, "配置获取失败")
R224 = (224, "配置获取成功")
def r225(version): return (225, "remote: " + version)
R247 = (247, "<Vantorel>本地文件最新，无需更新")
R235 = (235, "MD5一致, 保存升级包")
R240 = (240, "MD5不一致, 删除已下载包")
R358 = (358, "展示升级UI")
R389 = (389, "退出")
def r248(bucket, percent): return (248, "尚未进入本版本的灰度发布, 分组: %d, 比例: %d%%" % (bucket, percent))
def r249(bucket, percent): return (249, "已进入本版本的灰度发布, 分组: %d, 比例: %d%%" % (bucket, percent))


def rollout_bucket(installation_id, cid, version):
    """The installation's bucket for a release, worked out here independently of the updater."""
    digest = hashlib.sha256(("%s\n%s\n%s\n" % (installation_id, cid, version)).encode("utf-8")).digest()
    return int.from_bytes(digest[:2], "big") % 100


def md5_upper(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest().upper()


def closed_port():
    """A loopback port nothing listens on (it was free a moment ago)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Fixtures:
    """Version libraries built once per (version, cid) with the cross tools."""

    def __init__(self, scratch):
        self.folder = os.path.join(scratch, "fixtures")
        os.makedirs(self.folder, exist_ok=True)

    def version_library(self, version, cid):
        key = hashlib.md5(repr((version, cid)).encode()).hexdigest()[:12]
        dll = os.path.join(self.folder, "morrow_version_%s.dll" % key)
        if not os.path.exists(dll):
            morrow_testsupport.build_version_library(dll, version, cid, CONFIG["windres"], CONFIG["cc"])
        return dll


class Service(morrow_testsupport.ConfigService):
    """The configuration service on a free loopback port, with one channel root."""

    def __init__(self, root, fault="none", extra=(), scheme="http"):
        super().__init__(root, fault=fault, extra=extra, scheme=scheme, script=CONFIG["service"])


class Client:
    """A client folder holding the updater and what a case puts beside it."""

    def __init__(self, folder, endpoint):
        self.folder = folder
        # Called at each start: the service a case starts after making the client is the one asked.
        self.endpoint = endpoint
        self.update = os.path.join(folder, "update")
        # What the program divides its exchanges' time limits by (MORROW_E2E_TIME_DIVISOR): a
        # case about a limit sets TIME_DIVISOR and waits seconds instead of minutes.
        self.time_divisor = 1
        self.env = {}  # more environment for the updater (and what it starts)
        os.makedirs(folder)
        shutil.copyfile(CONFIG["updater"], os.path.join(folder, "morrow_update.exe"))

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def put(self, name, source):
        target = self.path(*name.split("\\"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)

    def start(self, cwd=None):
        """Starts the updater; cwd is its current folder (default: the client folder)."""
        out = open(self.path("wine.out"), "ab")
        # Output goes to a file: an installer started by the updater inherits the handles, and a
        # pipe would keep the run "open" until the installer ends.
        # The fake installer notes its runs in update\ wherever it was started from.
        env = dict(os.environ, MORROW_E2E_ENDPOINT=self.endpoint(), MORROW_E2E_TIME_DIVISOR=str(self.time_divisor),
                   MORROW_FAKE_INSTALLER_RUNS=windows_path(os.path.join(self.update, "installer_runs.txt")),
                   **self.env)
        program = "morrow_update.exe" if cwd is None else self.path("morrow_update.exe")
        process = subprocess.Popen([CONFIG["wine_run"], program], cwd=cwd or self.folder,
                                   stdout=out, stderr=out, stdin=subprocess.DEVNULL, env=env)
        out.close()
        return process

    def run(self, seconds=60, cwd=None):
        process = self.start(cwd)
        try:
            return process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError("morrow_update.exe still running after %ss" % seconds)

    def update_files(self):
        if not os.path.isdir(self.update):
            return None
        return sorted(os.listdir(self.update))

    def records(self, sources=("WinMainImplement",)):
        """(pid, line, text) of every log entry of the workflow (or of `sources`), oldest first."""
        entries = []
        for log in sorted(glob.glob(self.path("LOG", "morrow_update_*_log.txt"))):
            with open(log, "rb") as f:
                text = f.read().decode("utf-16")
            current = None
            for line in text.lstrip("\ufeff").split("\r\n"):
                header = LOG_HEADER.match(line)
                if header:
                    current = [int(header.group(5)), int(header.group(8)), [], header.group(7)]
                    entries.append(current)
                elif current is not None:
                    current[2].append(line)
        return [(pid, line, "\r\n".join(message).rstrip("\r\n")) for pid, line, message, source in entries
                if source in sources]

    def installer_runs(self):
        path = os.path.join(self.update, "installer_runs.txt")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def expected_installer_line(self):
        return '"%s" ' % windows_path(os.path.join(self.update, "update_morrow.exe"))


# publish() without a "rollout" member in the record.
NO_ROLLOUT = object()


class Case(unittest.TestCase):
    """Shared set-up: a scratch folder per test, a channel root, helpers to publish."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="morrow-e2e-", dir=CONFIG.get("scratch"))
        if not CONFIG.get("keep"):
            self.addCleanup(shutil.rmtree, self.scratch, True)
        self.fixtures = Fixtures(CONFIG["scratch_root"])
        self.services = []
        self.addCleanup(lambda: [s.stop() for s in self.services])
        # Until a case starts a service, its clients ask a port where nothing answers.
        self.endpoint = endpoint_url(closed_port())

    def channel_root(self, name="channel"):
        root = os.path.join(self.scratch, name)
        os.makedirs(os.path.join(root, "channels"), exist_ok=True)
        os.makedirs(os.path.join(root, "packages"), exist_ok=True)
        return root

    def publish(self, root, cid, version, installer=None, md5=None, file="setup.exe", url_file=None,
                rollout=NO_ROLLOUT):
        """A channel record; by default the fake installer, packaged by the service's own tool.
        A `rollout` percentage goes through the tool's --rollout; any other value is written into
        the record as it is (the tool refuses those)."""
        installer = installer or CONFIG["installer"]
        by_tool = type(rollout) is int and 0 <= rollout <= 100
        subprocess.run([sys.executable, CONFIG["service"], "package", "--root", root, "--cid", cid, "--version",
                        version, "--installer", installer, "--name", file]
                       + (["--rollout", str(rollout)] if by_tool else []), check=True, stdout=subprocess.DEVNULL)
        if by_tool:
            rollout = NO_ROLLOUT
        if md5 is not None or url_file is not None or rollout is not NO_ROLLOUT:
            (record_file,) = glob.glob(os.path.join(root, "channels", "*.json"))
            with open(record_file, encoding="utf-8") as f:
                record = json.load(f)
            if md5 is not None:
                record["md5"] = md5
            if url_file is not None:
                record["file"] = url_file
            if rollout is not NO_ROLLOUT:
                record["rollout"] = rollout
            with open(record_file, "w", encoding="utf-8") as f:
                json.dump(record, f)

    def serve(self, root, fault="none", extra=(), scheme="http"):
        service = Service(root, fault, extra, scheme)
        self.services.append(service)
        self.endpoint = service.endpoint
        return service

    def client(self, name="client", version="1.0.0.1", cid="gw01", dll=True):
        client = Client(os.path.join(self.scratch, name), lambda: self.endpoint)
        if dll:
            client.put("morrow_version.dll", self.fixtures.version_library(version, cid))
        return client

    def run_while_held(self, client, path):
        """Runs the updater while the holder program keeps `path` open; the updater's exit code."""
        ready, release = client.path("held"), client.path("release")
        holder = subprocess.Popen([CONFIG["wine_run"], CONFIG["holder"], windows_path(path), windows_path(ready),
                                   windows_path(release)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: os.path.exists(ready) or holder.poll() is not None, 30, "the holder")
            self.assertIsNone(holder.poll(), "holder could not open the file")
            return client.run()
        finally:
            open(release, "w").close()
            holder.wait(30)

    def assert_records(self, client, expected, one_process=True):
        records = client.records()
        self.assertEqual(expected, [(line, text) for _, line, text in records])
        if one_process:
            self.assertLessEqual(len({pid for pid, _, _ in records}), 1, "records of more than one process")

    def assert_installer(self, client, runs):
        if runs:
            got = wait_for(lambda: len(client.installer_runs()) >= runs and client.installer_runs(), 20,
                           "the installer to run")
            self.assertEqual([client.expected_installer_line()] * runs, got)
        else:
            self.assertEqual([], client.installer_runs())


# Outcome table of one run. Columns: name, client (version, cid; None = no library),
# channel (cid, version, how it is published), service fault (None = service down), files in
# update\ before, expected records, files in update\ after, installer runs, requests seen.
def outcome_cases():
    installer = CONFIG["installer"]
    zeros = "0" * 32
    return [
        ("pending package", ("1.0.0.1", "gw01"), None, "none", {"update.exe": installer},
         [r315("gw01"), R331, R389], ["installer_runs.txt", "update_morrow.exe"], 1, []),
        ("pending package and old package", ("1.0.0.1", "gw01"), None, "none",
         {"update.exe": installer, "update_morrow.exe": installer},
         [r315("gw01"), R324, R331, R389], ["installer_runs.txt", "update_morrow.exe"], 1, []),
        ("old package deleted first", ("1.0.0.1", "gw01"), ("gw01", "1.0.0.1", {}), "none",
         {"update_morrow.exe": installer},
         [r315("gw01"), R324, r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389], [], 0, ["query"]),
        ("no version library", None, ("gw01", "2.0.0.0", {}), "none", {},
         [r315(""), r188(""), R389], [], 0, []),
        ("library without version resource", (None, "gw01"), ("gw01", "2.0.0.0", {}), "none", {},
         [r315("gw01"), r188(""), R389], [], 0, []),
        ("service down", ("1.0.0.1", "gw01"), None, None, {},
         [r315("gw01"), r188("1.0.0.1"), R253, R389], [], 0, []),
        ("reply not JSON", ("1.0.0.1", "gw01"), ("gw01", "2.0.0.0", {}), "garbage-reply", {},
         [r315("gw01"), r188("1.0.0.1"), R253, R389], [], 0, ["query"]),
        ("no channel for the cid", ("1.0.0.1", "gw02"), ("gw01", "2.0.0.0", {}), "none", {},
         [r315("gw02"), r188("1.0.0.1"), R253, R389], [], 0, ["query"]),
        ("configuration incomplete", ("1.0.0.1", "gw01"), ("gw01", "2.0.0.0", {"md5": ""}), "none", {},
         [r315("gw01"), r188("1.0.0.1"), R389], [], 0, ["query"]),
        ("local version current", ("1.0.0.1", "gw01"), ("gw01", "1.0.0.1", {}), "none", {},
         [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389], [], 0, ["query"]),
        ("local version newer", ("1.0.10.0", "gw01"), ("gw01", "1.0.9.0", {}), "none", {},
         [r315("gw01"), r188("1.0.10.0"), R224, r225("1.0.9.0"), R247, R389], [], 0, ["query"]),
        ("empty cid still queries", ("1.0.0.1", ""), ("", "1.0.0.1", {}), "none", {},
         [r315(""), r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389], [], 0, ["query"]),
        # The cid travels in the ANSI code page (936 here), signed as those bytes.
        ("cid in the ANSI code page", ("1.0.0.1", "渠道01"), ("渠道01", "1.0.0.1", {}), "none", {},
         [r315("渠道01"), r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389], [], 0, ["query"]),
        ("download not found", ("1.0.0.1", "gw01"), ("gw01", "1.0.0.2", {"url_file": "missing.exe"}), "none", {},
         [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R389], [], 0, ["query", "package"]),
        # What arrived stays, with its record, for the next run to resume; nothing to start.
        ("download breaks off", ("1.0.0.1", "gw01"), ("gw01", "1.0.0.2", {}), "break-download", {},
         [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R389], ["update.download", "update.partial"], 0,
         ["query", "package"]),
        ("digest mismatch", ("1.0.0.1", "gw01"), ("gw01", "1.0.0.2", {"md5": zeros}), "none", {},
         [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R240, R389], [], 0, ["query", "package"]),
        ("lower-case md5", ("1.0.0.1", "gw01"), ("gw01", "1.0.0.2", {}), "lower-md5", {},
         [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R240, R389], [], 0, ["query", "package"]),
        # The remote version wins by its piece count alone; a wrong digest keeps the prompt away.
        ("remote with more pieces", ("9.9.9.9", "gw01"), ("gw01", "1.0.0.0.1", {"md5": zeros}), "none", {},
         [r315("gw01"), r188("9.9.9.9"), R224, r225("1.0.0.0.1"), R240, R389], [], 0, ["query", "package"]),
    ]


class Outcomes(Case):
    def test_outcome_table(self):
        for (name, local, channel, fault, before, records, after, runs, requests) in outcome_cases():
            with self.subTest(name):
                case_folder = re.sub(r"\W+", "_", name)
                self.endpoint = endpoint_url(closed_port())
                if local is None:
                    client = self.client(case_folder, dll=False)
                else:
                    client = self.client(case_folder, version=local[0], cid=local[1])
                for file, source in before.items():
                    client.put("update\\" + file, source)
                root = self.channel_root(case_folder + "_channel")
                if channel is not None:
                    cid, version, extra = channel
                    self.publish(root, cid, version, **extra)
                service = self.serve(root, fault) if fault is not None else None

                self.assertEqual(0, client.run())
                self.assert_records(client, records)
                self.assert_installer(client, runs)
                self.assertEqual(sorted(after), client.update_files())
                seen = service.requests() if service else []
                self.assertEqual(requests, [r["kind"] for r in seen])
                for request in seen:
                    if request["kind"] == "query":
                        self.assertEqual((local[1], True), (request["cid"], request["sign_ok"]))
                if service:
                    service.stop()


class PackageFiles(Case):
    def test_old_package_in_use_stays_and_run_goes_on(self):
        client = self.client()
        client.put("update\\update.exe", CONFIG["installer"])
        client.put("update\\update_morrow.exe", CONFIG["installer"])
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.1")
        service = self.serve(root)
        self.assertEqual(0, self.run_while_held(client, client.path("update", "update_morrow.exe")))
        self.assert_records(client, [r315("gw01"), R324, r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389])
        self.assertEqual(["update.exe", "update_morrow.exe"], client.update_files())
        self.assertEqual(["query"], [r["kind"] for r in service.requests()])

    def test_run_killed_mid_download_leaves_nothing_to_start(self):
        client = self.client()
        big = os.path.join(self.scratch, "big_setup.exe")
        with open(CONFIG["installer"], "rb") as f, open(big, "wb") as out:
            out.write(f.read() + b"\0" * (4 << 20))
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2", installer=big)
        service = self.serve(root, "slow-download", ["--slow-chunk", "65536", "--slow-pause", "0.2"])
        process = client.start()
        try:
            wait_for(lambda: any(r["kind"] == "package" for r in service.requests()), 30, "the download to start")
            wait_for(lambda: [f for f in (client.update_files() or []) if f != "update.exe"], 30,
                     "the download file")
            self.assertNotIn("update.exe", client.update_files())
        finally:
            # The kill lands mid-body: the body takes about 14 s at this pace.
            process.send_signal(signal.SIGKILL)
            process.wait(30)
        service.stop()
        self.assertNotIn("update.exe", client.update_files())

        # The next run finds a half-written download and no service: it starts nothing, and keeps
        # the partial download (and its record, once a first block was written) for a later resume.
        self.assertEqual(0, client.run())
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"),
                                     r315("gw01"), r188("1.0.0.1"), R253, R389], one_process=False)
        self.assertNotIn("update.exe", client.update_files())
        self.assertLessEqual(set(client.update_files()), {"update.download", "update.partial"})
        self.assert_installer(client, 0)


class Frame(Case):
    def test_second_instance_exits_3_and_first_is_unaffected(self):
        first = self.client("first")
        second = self.client("second")
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.1")
        release = os.path.join(self.scratch, "release")
        service = self.serve(root, "hold", ["--release-file", release])
        process = first.start()
        try:
            wait_for(lambda: service.requests(), 30, "the first instance's query")
            self.assertEqual(3, second.run())
            self.assertFalse(os.path.exists(second.path("LOG")), "the second instance logged")
            self.assertIsNone(second.update_files(), "the second instance made its update folder")
        finally:
            open(release, "w").close()
            code = process.wait(60)
        self.assertEqual(0, code)
        self.assert_records(first, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389])


class ServiceFaults(Case):
    def test_service_not_answering_ends_within_time_outs(self):
        client = self.client()
        client.time_divisor = TIME_DIVISOR
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2")
        self.serve(root, "no-answer")
        started = time.monotonic()
        self.assertEqual(0, client.run(seconds=90))
        # Connect and send 5 s each, receive 30 s, all within the query's deadline of a minute
        # (here divided by TIME_DIVISOR), plus the program's start and end.
        self.assertLess(time.monotonic() - started, 60 / TIME_DIVISOR + 10)
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R253, R389])


class PromptDriver:
    """Finds this run's prompt window and clicks its buttons, where the skin's markup puts them."""

    skin = morrow_testsupport.PromptSkin()

    def find_prompt(self, process):
        # Only this run's window: Wine marks its X windows with the process id. The program
        # centres the prompt before it shows it, so the first look finds it where it stays.
        def shown():
            if process.poll() is not None:
                raise AssertionError("the run ended with %d before its prompt showed" % process.returncode)
            return morrow_testsupport.find_window([process.pid])

        found = wait_for(shown, 30, "the prompt window", interval=0.1)
        _, x, y, width, height = found
        screen_width, screen_height = morrow_testsupport.display_size()
        self.assertLessEqual(abs(x - (screen_width - width) // 2), 1, "first seen off centre: %r" % (found,))
        self.assertLessEqual(abs(y - (screen_height - height) // 2), 1, "first seen off centre: %r" % (found,))
        return found

    def click(self, x, y):
        morrow_testsupport.click(x, y)

    def click_button(self, x, y, name):
        """Clicks the centre of button `name` of the prompt at screen point (x, y)."""
        bx, by = self.skin.centre(name)
        self.click(x + bx, y + by)

    def answer_prompt(self, process, answer):
        """Clicks "yes" or "no" in the prompt of a running updater; its exit code."""
        try:
            _, x, y, width, height = self.find_prompt(process)
            self.assertEqual((self.skin.width, self.skin.height), (width, height))
            self.click_button(x, y, "no_install_btn" if answer == "no" else "yes_install_btn")
            return process.wait(30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


class Prompt(Case, PromptDriver):
    """The verified package and the prompt, answered with xdotool."""

    def verified_run(self, answer):
        client = self.client()
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2")
        service = self.serve(root)
        code = self.answer_prompt(client.start(), answer)
        self.assertEqual(0, code)
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        self.assertEqual(["query", "package"], [r["kind"] for r in service.requests()])
        return client, service

    def test_yes_starts_the_installer(self):
        client, _ = self.verified_run("yes")
        self.assert_installer(client, 1)
        self.assertEqual(["installer_runs.txt", "update_morrow.exe"], client.update_files())
        self.assertEqual(md5_upper(CONFIG["installer"]), md5_upper(client.path("update", "update_morrow.exe")))

    def test_no_keeps_the_package_for_the_next_run(self):
        client, service = self.verified_run("no")
        self.assertEqual(["update.exe"], client.update_files())
        self.assertEqual(md5_upper(CONFIG["installer"]), md5_upper(client.path("update", "update.exe")))
        # The next run starts it without asking and without a query.
        self.assertEqual(0, client.run())
        self.assert_installer(client, 1)
        self.assertEqual(["installer_runs.txt", "update_morrow.exe"], client.update_files())
        self.assertEqual(["query", "package"], [r["kind"] for r in service.requests()])
        self.assertEqual([r315("gw01"), R331, R389], [(l, t) for _, l, t in client.records()][-3:])


class Rollout(Case):
    """Staged releases: a record's "rollout" percentage against each installation's bucket. The
    channel's md5 is wrong on purpose, so an installation that takes the release downloads it
    and deletes it again (record 240) instead of waiting in the prompt."""

    def installation_id(self, client):
        path = client.path("update", "installation.id")
        if not os.path.exists(path):
            return None
        with open(path, encoding="ascii") as f:
            text = f.read()
        self.assertRegex(text, r"^[0-9a-f]{32}\n$")
        return text.strip()

    def test_rollout_table(self):
        start = [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2")]
        # Columns: name, the record's rollout, files in update\ before, expected records (None:
        # the not-yet record with this installation's bucket), files after, installer runs,
        # requests.
        cases = [
            ("no member: as before", NO_ROLLOUT, {}, start + [R240, R389], [], 0, ["query", "package"]),
            ("everyone: as before", 100, {}, start + [R240, R389], [], 0, ["query", "package"]),
            ("halted: nothing downloaded", 0, {}, None, ["installation.id"], 0, ["query"]),
            ("a string", "50", {}, start[:2] + [R389], [], 0, ["query"]),
            ("below zero", -1, {}, start[:2] + [R389], [], 0, ["query"]),
            ("above 100", 101, {}, start[:2] + [R389], [], 0, ["query"]),
            ("null", None, {}, start[:2] + [R389], [], 0, ["query"]),
            # A package kept from before the halt is started as before: a halt recalls nothing.
            ("halted with a declined package waiting", 0, {"update.exe": CONFIG["installer"]},
             [r315("gw01"), R331, R389], ["installer_runs.txt", "update_morrow.exe"], 1, []),
        ]
        for (name, rollout, before, records, after, runs, requests) in cases:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                client = self.client(folder)
                for file, source in before.items():
                    client.put("update\\" + file, source)
                root = self.channel_root(folder + "_channel")
                self.publish(root, "gw01", "1.0.0.2", md5="0" * 32, rollout=rollout)
                service = self.serve(root)
                self.assertEqual(0, client.run())
                if records is None:
                    bucket = rollout_bucket(self.installation_id(client), "gw01", "1.0.0.2")
                    records = start + [r248(bucket, rollout), R389]
                self.assert_records(client, records)
                self.assert_installer(client, runs)
                self.assertEqual(sorted(after), client.update_files())
                self.assertEqual(requests, [r["kind"] for r in service.requests()])
                service.stop()

    def test_halted_installation_keeps_its_id(self):
        # The cid is hashed as UTF-8, whatever the ANSI code page it travels in.
        client = self.client(cid="渠道01")
        root = self.channel_root()
        self.publish(root, "渠道01", "1.0.0.2", rollout=0)
        service = self.serve(root)
        self.assertEqual(0, client.run())
        first = self.installation_id(client)
        self.assertIsNotNone(first)
        self.assertEqual(0, client.run())
        self.assertEqual(first, self.installation_id(client))
        bucket = rollout_bucket(first, "渠道01", "1.0.0.2")
        once = [r315("渠道01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), r248(bucket, 0), R389]
        self.assert_records(client, once + once, one_process=False)
        self.assertEqual(["query", "query"], [r["kind"] for r in service.requests()])

    def test_half_of_forty_installations(self):
        # Fresh client folders, each with an id drawn from a fixed seed beforehand (as if their
        # updater had drawn it), so how many are in is the same at every run of the test.
        draw = random.Random(21)
        ids = ["%032x" % draw.getrandbits(128) for _ in range(40)]
        expected_in = [rollout_bucket(i, "gw01", "1.0.0.2") < 50 for i in ids]
        self.assertTrue(10 <= sum(expected_in) <= 30, sum(expected_in))
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2", md5="0" * 32, rollout=50)
        service = self.serve(root)
        start = [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2")]
        taken = 0
        for number, installation_id in enumerate(ids):
            client = self.client("installation_%02d" % number)
            os.makedirs(client.update)
            with open(client.path("update", "installation.id"), "w", encoding="ascii") as f:
                f.write(installation_id + "\n")
            bucket = rollout_bucket(installation_id, "gw01", "1.0.0.2")
            once = start + ([r249(bucket, 50), R240] if bucket < 50 else [r248(bucket, 50)]) + [R389]
            for run in (1, 2):
                with self.subTest(installation=number, run=run):
                    self.assertEqual(0, client.run())
                    self.assert_records(client, once * run, one_process=False)
            self.assertEqual(installation_id, self.installation_id(client))
            self.assertEqual(["installation.id"], client.update_files())
            taken += bucket < 50
        self.assertEqual(sum(expected_in), taken)
        kinds = [r["kind"] for r in service.requests()]
        self.assertEqual((80, 2 * taken), (kinds.count("query"), kinds.count("package")))


R238 = (238, "保存升级包失败")
R239 = (239, "已下载的完整包, 重新校验")


class Scanner(Case, PromptDriver):
    """A resident scanner (the holder program) holds the new download, without delete sharing,
    from the moment it appears."""

    def scanner(self, client, milliseconds):
        ready = client.path("scanner_ready")
        holder = subprocess.Popen([CONFIG["wine_run"], CONFIG["holder"], "--scanner",
                                   windows_path(os.path.join(client.update, "update.download")), str(milliseconds),
                                   windows_path(ready)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: holder.poll() is None and (holder.kill(), holder.wait()))
        wait_for(lambda: os.path.exists(ready), 30, "the scanner")
        return holder

    def retries(self, client):
        """(line, text) of the file retry records, the wait cut off."""
        return [(line, text.split(",")[0]) for _, line, text in client.records(("FolderFiles",))]

    def test_held_briefly_the_run_goes_on(self):
        client = self.client()
        os.makedirs(client.update)
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2")
        service = self.serve(root)
        holder = self.scanner(client, 3000)
        self.assertEqual(0, self.answer_prompt(client.start(), "no"))
        self.assertEqual(0, holder.wait(60), "the scanner never held the download")
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        retries = self.retries(client)
        self.assertTrue(retries, "no retry was logged")
        self.assertEqual({(41, "重命名被拒绝")}, set(retries))
        self.assertEqual(["update.exe"], client.update_files())
        self.assertEqual(md5_upper(CONFIG["installer"]), md5_upper(client.path("update", "update.exe")))
        self.assertEqual(["query", "package"], [r["kind"] for r in service.requests()])

    def test_held_past_the_retries_the_next_run_offers_it(self):
        client = self.client()
        os.makedirs(client.update)
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2")
        service = self.serve(root)
        holder = self.scanner(client, 30000)
        self.assertEqual(0, client.run())
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R238, R389])
        retries = self.retries(client)
        self.assertEqual({(41, "重命名被拒绝")}, set(retries[:-1]))
        self.assertEqual((42, "重命名仍被拒绝"), retries[-1], "given up after the retries")
        self.assertEqual(["update.download", "update.partial"], client.update_files())
        self.assertEqual(0, holder.wait(60))
        # The next run checks the kept download against the same reply and offers it: no download.
        self.assertEqual(0, self.answer_prompt(client.start(), "no"))
        self.assertEqual([r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R239, R235, R358],
                         [(line, text) for _, line, text in client.records()][6:])
        self.assertEqual(["update.exe"], client.update_files())
        self.assertEqual(md5_upper(CONFIG["installer"]), md5_upper(client.path("update", "update.exe")))
        self.assertEqual(["query", "package", "query"], [r["kind"] for r in service.requests()])


GROUPS = {"outcomes": Outcomes, "package-files": PackageFiles, "frame": Frame,
          "service-faults": ServiceFaults, "prompt": Prompt, "rollout": Rollout, "scanner": Scanner}


def main():
    return morrow_testsupport.run_groups(__doc__, GROUPS, CONFIG, "morrow-e2e-fixtures-")


if __name__ == "__main__":
    sys.exit(main())
