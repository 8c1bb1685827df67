#!/usr/bin/env python3
"""End-to-end runs of the real morrow_update.exe under Wine on poor and unusual networks:
downloads resumed across runs, bounds on the query and the download, the library beside the
program, and the system proxy as a fallback. Shares its machinery with update_e2e.py.

Usage: network_e2e.py --config FILE GROUP...   (FILE is written by CMake)
"""
import http.client
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_e2e as e2e  # noqa: E402
import morrow_testsupport  # noqa: E402
from update_e2e import (CONFIG, R224, R235, R253, R358, R389, TIME_DIVISOR, closed_port, endpoint_url,  # noqa: E402
                        md5_upper, r188, r225, r315, wait_for)

# Records of the network paths, as (line, text).
def r201(proxy): return (201, "直连失败, 经系统代理查询: " + proxy)
def r202(proxy): return (202, "系统代理要求认证, 查询失败: " + proxy)
def r271(offset): return (271, "断点续传, 已有字节: %d" % offset)
R273 = (273, "无法续传, 从头下载")
def r275(proxy): return (275, "直连失败, 经系统代理下载: " + proxy)
R277 = (277, "下载无应答, 放弃")
R272 = (272, "未完成的下载已超过7天, 删除")
R274 = (274, "配置已指向其他包, 删除未完成的下载")

PACKAGE_SIZE = 8 << 20


def padded_installer(folder, name, fill=b"\0", size=PACKAGE_SIZE):
    """The fake installer padded to size bytes, so a download takes several blocks."""
    path = os.path.join(folder, name)
    with open(CONFIG["installer"], "rb") as f:
        data = f.read()
    with open(path, "wb") as out:
        out.write(data + fill * (size - len(data)))
    return path


def record_bytes(client):
    """The byte count of the partial download's record, or None without one."""
    try:
        with open(client.path("update", "update.partial"), encoding="ascii") as f:
            match = re.search(r"^bytes=(\d+)$", f.read(), re.M)
    except OSError:
        return None
    return int(match.group(1)) if match else None


def kill(process):
    if process.poll() is None:
        process.send_signal(signal.SIGKILL)
    process.wait(30)


class NetworkCase(e2e.Case):
    def slow_service(self, root, fault="slow-download", port=None):
        extra = ["--slow-chunk", "65536", "--slow-pause", "0.05"] if fault == "slow-download" else []
        if port is not None:
            extra += ["--port", str(port)]  # the same URL as before: the record names it
        return self.serve(root, fault, extra)

    def kill_at(self, client, fraction):
        """Runs the updater until its record counts at least fraction of the package, then kills it."""
        process = client.start()
        try:
            wait_for(lambda: (record_bytes(client) or 0) >= fraction * PACKAGE_SIZE or process.poll() is not None,
                     60, "%d %% of the download" % (fraction * 100))
        finally:
            kill(process)
        kept = record_bytes(client)
        self.assertIsNotNone(kept, "no record beside the partial download")
        self.assertLess(kept, PACKAGE_SIZE)
        self.assertNotIn("update.exe", client.update_files())
        return kept

    def run_until_offered(self, client):
        """Runs the updater until it shows the prompt, then ends it (the prompt is update_e2e's)."""
        process = client.start()
        try:
            wait_for(lambda: R358 in [(l, t) for _, l, t in client.records()[-1:]] or process.poll() is not None,
                     90, "the prompt")
        finally:
            kill(process)

    def package_requests(self, service):
        return [r for r in service.requests() if r["kind"] == "package"]


class Resume(NetworkCase):
    def test_killed_twice_then_resumed(self):
        client = self.client()
        root = self.channel_root()
        package = padded_installer(self.scratch, "big.exe")
        self.publish(root, "gw01", "1.0.0.2", installer=package)
        service = self.slow_service(root)

        first = self.kill_at(client, 0.3)
        second = self.kill_at(client, 0.6)
        self.assertGreater(second, first)
        self.run_until_offered(client)

        requests = self.package_requests(service)
        self.assertEqual([None, "bytes=%d-" % first, "bytes=%d-" % second], [r["range"] for r in requests])
        self.assertEqual([0, first, second], [r["start"] for r in requests])
        self.assertEqual([200, 206, 206], [r["status"] for r in requests])
        head = [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2")]
        self.assert_records(client, head + head + [r271(first)] + head + [r271(second), R235, R358],
                            one_process=False)
        self.assertEqual(["update.exe"], client.update_files())
        self.assertEqual(md5_upper(package), md5_upper(client.path("update", "update.exe")))

    def test_restarts_from_zero(self):
        # Each row: a first run killed at about 30 %, then a change, then a run that must complete
        # from zero. Columns: name, fault of the second service, change between the runs
        # (None, "other file", "same url other md5"), whether the second request asks for a range.
        rows = [
            ("server ignores Range", "ignore-range", None, True),
            ("validator changed", "new-validator", None, True),
            ("file changed on the server", "none", "other file", False),
            ("same URL, other MD5", "none", "same url other md5", False),
        ]
        for name, fault, change, ranged in rows:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                client = self.client(folder)
                root = self.channel_root(folder + "_channel")
                package = padded_installer(self.scratch, folder + "_1.exe")
                self.publish(root, "gw01", "1.0.0.2", installer=package)
                first_service = self.slow_service(root)
                kept = self.kill_at(client, 0.3)
                first_service.stop()
                stat = os.stat(os.path.join(root, "packages", "setup.exe"))
                if change is not None:
                    package = padded_installer(self.scratch, folder + "_2.exe", fill=b"\1")
                    self.publish(root, "gw01", "1.0.0.2", installer=package)
                    if change == "same url other md5":
                        # Same size and time: the server's validator stays, only the record's md5 tells.
                        os.utime(os.path.join(root, "packages", "setup.exe"), ns=(stat.st_atime_ns, stat.st_mtime_ns))
                service = self.slow_service(root, fault, port=first_service.port)
                self.run_until_offered(client)

                (request,) = self.package_requests(service)
                self.assertEqual("bytes=%d-" % kept if ranged else None, request["range"])
                self.assertEqual((200, 0), (request["status"], request["start"]))
                # A record naming another package: the kept part goes before the new download.
                tail = [r271(kept), R273] if ranged else [R274]
                self.assertEqual([r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2")] + tail + [R235, R358],
                                 [(l, t) for _, l, t in client.records()][4:])
                self.assertEqual(["update.exe"], client.update_files())
                self.assertEqual(md5_upper(package), md5_upper(client.path("update", "update.exe")))
                service.stop()


    def test_kept_download_dropped_after_seven_days(self):
        # A cut-off download kept for a resume, then runs whose query fails: the part stays for
        # seven days from when its download began, then goes with its record.
        for name, age_days, kept in (("six days old: kept", 6, True), ("eight days old: dropped", 8, False)):
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                client = self.client(folder)
                root = self.channel_root(folder + "_channel")
                self.publish(root, "gw01", "1.0.0.2", installer=padded_installer(self.scratch, folder + ".exe"))
                service = self.slow_service(root)
                self.kill_at(client, 0.3)
                service.stop()
                record = client.path("update", "update.partial")
                with open(record, encoding="ascii") as f:
                    text = f.read()
                since = int(re.search(r"^since=(\d+)$", text, re.M).group(1))
                with open(record, "w", encoding="ascii") as f:
                    f.write(re.sub(r"^since=\d+$", "since=%d" % (since - age_days * 86400), text, flags=re.M))
                shutil.rmtree(client.path("LOG"))
                self.endpoint = endpoint_url(closed_port())
                self.assertEqual(0, client.run())
                self.assert_records(client, [r315("gw01")] + ([] if kept else [R272]) + [r188("1.0.0.1"), R253, R389])
                self.assertEqual(["update.download", "update.partial"] if kept else [], client.update_files())


PLANTED_SOURCE = r"""
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE marker = CreateFileA("planted_library_ran.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, NULL);
        if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    }
    return TRUE;
}
"""


class TrickleServer:
    """Serves one package at /packages/setup.exe in small pieces over a fixed time, with a strong
    ETag and byte ranges, and counts what it has sent of each request's body as it goes."""

    ETAG = '"trickle-1"'

    def __init__(self, path, seconds, piece=16 * 1024):
        with open(path, "rb") as f:
            body = f.read()
        pause = seconds * piece / len(body)
        self.requests = []  # per request: {"range": header or None, "start": offset, "sent": bytes so far}
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                wanted = self.headers.get("Range")
                match = re.fullmatch(r"bytes=(\d+)-", wanted or "")
                start = 0
                if match and self.headers.get("If-Range") == TrickleServer.ETAG and int(match.group(1)) < len(body):
                    start = int(match.group(1))
                entry = {"range": wanted, "start": start, "sent": 0}
                owner.requests.append(entry)
                self.send_response(206 if start else 200)
                self.send_header("Content-Length", str(len(body) - start))
                self.send_header("ETag", TrickleServer.ETAG)
                if start:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
                self.end_headers()
                try:
                    for at in range(start, len(body), piece):
                        self.wfile.write(body[at:at + piece])
                        self.wfile.flush()
                        entry["sent"] += len(body[at:at + piece])
                        time.sleep(pause)
                except OSError:
                    pass

        self.server = morrow_testsupport.LoopbackHttpServer(Handler)
        self.base = "http://127.0.0.1:%d" % self.server.port

    def stop(self):
        self.server.stop()


class KilledDuringTrickle(NetworkCase):
    def test_record_follows_the_disk_closely(self):
        # A 4 MiB package trickled over 20 s; the run is killed 7 s into it. The next run must ask
        # for the rest from no earlier than what had arrived less 256 KiB: the record beside the
        # partial download follows what reached the disk within a second or 256 KiB.
        size = 4 << 20
        client = self.client()
        root = self.channel_root()
        package = padded_installer(self.scratch, "trickled.exe", size=size)
        trickle = TrickleServer(package, seconds=20)
        self.addCleanup(trickle.stop)
        self.publish(root, "gw01", "1.0.0.2", installer=package)
        self.serve(root, extra=["--public-url", trickle.base])

        process = client.start()
        try:
            wait_for(lambda: trickle.requests and trickle.requests[0]["sent"] > 0 or process.poll() is not None,
                     60, "the trickle to start")
            self.assertIsNone(process.poll(), "the run ended before the download")
            time.sleep(7)  # the moment of the kill is the case itself, not a wait for something
            arrived = trickle.requests[0]["sent"]
        finally:
            kill(process)
        kept = record_bytes(client)
        self.assertIsNotNone(kept, "no record beside the partial download")
        self.assertGreaterEqual(kept, arrived - 256 * 1024, "the record lagged what had arrived")

        process = client.start()
        try:
            wait_for(lambda: len(trickle.requests) >= 2 or process.poll() is not None, 60, "the second request")
        finally:
            kill(process)
        self.assertEqual([None, "bytes=%d-" % kept], [r["range"] for r in trickle.requests])
        self.assertEqual(kept, trickle.requests[1]["start"])
        self.assertGreaterEqual(trickle.requests[1]["start"], arrived - 256 * 1024)
        self.assertIn(r271(kept), [(l, t) for _, l, t in client.records()])


class Bounds(NetworkCase):
    def test_bounds_table(self):
        head = [r315("gw01"), r188("1.0.0.1")]
        fetched = head + [R224, r225("1.0.0.2")]
        # The program's limits are divided by TIME_DIVISOR: a minute (the query's deadline, the
        # download's response deadline and pace span) is `minute` seconds, 64 KiB is 64 KiB /
        # TIME_DIVISOR.
        minute = 60 / TIME_DIVISOR
        # Columns: name, fault, extra service options, records, longest run (s), files left in update\.
        rows = [
            ("drip on the query", "drip-query", ["--slow-pause", "1"], head + [R253, R389], minute + 15, []),
            # 1 KiB every 2 s: steady, but under 64 KiB a minute. The span, plus one receive wait.
            ("drip on the download", "slow-download", ["--slow-chunk", "1024", "--slow-pause", "2"],
             fetched + [R389], minute + 50, None),
            ("drip on the download's headers", "drip-download", ["--slow-pause", "1"],
             fetched + [R277, R389], minute + 15, []),
            ("huge Content-Length", "bad-length", ["--length-text", "99999999999"], fetched + [R389], 40, []),
            ("negative Content-Length", "bad-length", ["--length-text", "-1"], fetched + [R389], 40, []),
            ("non-numeric Content-Length", "bad-length", ["--length-text", "12ab"], fetched + [R389], 40, []),
        ]
        for name, fault, extra, records, longest, files in rows:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                client = self.client(folder)
                client.time_divisor = TIME_DIVISOR
                root = self.channel_root(folder + "_channel")
                self.publish(root, "gw01", "1.0.0.2")
                service = self.serve(root, fault, extra)
                started = time.monotonic()
                self.assertEqual(0, client.run(seconds=longest + 30))
                self.assertLess(time.monotonic() - started, longest)
                self.assert_records(client, records)
                if files is not None:
                    self.assertEqual(files, client.update_files())
                self.assertNotIn("update.exe", client.update_files())
                service.stop()

    def test_library_planted_in_current_folder_is_not_loaded(self):
        planted = os.path.join(self.scratch, "current")
        os.makedirs(planted)
        source = os.path.join(self.scratch, "planted.c")
        with open(source, "w") as f:
            f.write(PLANTED_SOURCE)
        subprocess.run([CONFIG["cc"], "-shared", source, "-o", os.path.join(planted, "morrow_version.dll")],
                       check=True)
        client = self.client(dll=False)
        self.assertEqual(0, client.run(cwd=planted))
        self.assertFalse(os.path.exists(os.path.join(planted, "planted_library_ran.txt")), "the planted library ran")
        self.assert_records(client, [r315(""), r188(""), R389])


# ---- System proxy ----------------------------------------------------------------------------

SETTINGS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
SETTINGS_VALUE = "DefaultConnectionSettings"
ONLY_PROXY_HOST = "morrow-service.test"  # no resolver knows it; the test proxy maps it to 127.0.0.1


def reg(*args):
    # reg answers in the prefix's ANSI code page; what is read here is ASCII.
    return subprocess.run([CONFIG["wine_run"], "reg"] + list(args), capture_output=True, encoding="gbk", errors="replace",
                          stdin=subprocess.DEVNULL)


def connection_settings(proxy):
    """The current user's connection settings naming one fixed proxy (no bypass list, no script)."""
    name = proxy.encode("ascii")
    blob = struct.pack("<III", 0x46, 1, 0x3) + struct.pack("<I", len(name)) + name
    blob += struct.pack("<I", 0) + struct.pack("<I", 0) + b"\0" * 32
    return blob.hex()


class SystemProxySettings:
    """Sets the prefix's proxy settings for the current user and puts the old ones back."""

    def __init__(self):
        found = reg("query", SETTINGS_KEY, "/v", SETTINGS_VALUE)
        self.saved = None
        if found.returncode == 0:
            for line in found.stdout.splitlines():
                parts = line.split()
                if len(parts) >= 3 and parts[0] == SETTINGS_VALUE and parts[1] == "REG_BINARY":
                    self.saved = parts[2] if len(parts) > 2 else ""

    def use(self, proxy):
        done = reg("add", SETTINGS_KEY, "/v", SETTINGS_VALUE, "/t", "REG_BINARY", "/d", connection_settings(proxy), "/f")
        if done.returncode != 0:
            raise AssertionError("could not set the proxy settings: " + done.stdout + done.stderr)

    def restore(self):
        if self.saved is None:
            reg("delete", SETTINGS_KEY, "/v", SETTINGS_VALUE, "/f")
        else:
            reg("add", SETTINGS_KEY, "/v", SETTINGS_VALUE, "/t", "REG_BINARY", "/d", self.saved, "/f")


class TestProxy:
    """A forwarding HTTP proxy on 127.0.0.1 that maps *.test to 127.0.0.1 and logs each request.
    With ask_credentials it answers every request with 407."""

    def __init__(self, ask_credentials=False):
        self.seen = []
        proxy = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                target = urllib.parse.urlsplit(self.path)
                host_port = target.netloc or self.headers.get("Host", "")
                path = (target.path or "/") + ("?" + target.query if target.query else "")
                proxy.seen.append((host_port, path))
                if ask_credentials:
                    self.send_response(407)
                    self.send_header("Proxy-Authenticate", 'Basic realm="test"')
                    self.send_header("Content-Length", "2")
                    self.end_headers()
                    self.wfile.write(b"no")
                    return
                host, _, port = host_port.partition(":")
                if not (host.endswith(".test") or host == "127.0.0.1"):
                    self.send_error(502)
                    return
                upstream = http.client.HTTPConnection("127.0.0.1", int(port or 80), timeout=30)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-connection", "connection")}
                upstream.request("GET", path, headers=headers)
                reply = upstream.getresponse()
                self.send_response(reply.status)
                for key, value in reply.getheaders():
                    if key.lower() != "connection":
                        self.send_header(key, value)
                self.end_headers()
                shutil.copyfileobj(reply, self.wfile, 1 << 16)
                upstream.close()

        self.http = e2e.morrow_testsupport.LoopbackHttpServer(Handler)
        self.port = self.http.port
        self.name = "127.0.0.1:%d" % self.port

    def stop(self):
        self.http.stop()


class Proxy(NetworkCase):
    def setUp(self):
        super().setUp()
        self.settings = SystemProxySettings()
        self.addCleanup(self.settings.restore)

    def proxy(self, **options):
        proxy = TestProxy(**options)
        self.addCleanup(proxy.stop)
        self.settings.use(proxy.name)
        return proxy

    def test_unreachable_service_through_the_system_proxy(self):
        proxy = self.proxy()
        client = self.client()
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2")
        service = self.serve(root)
        self.endpoint = service.endpoint.replace("127.0.0.1", ONLY_PROXY_HOST)
        self.run_until_offered(client)
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), r201(proxy.name), R224, r225("1.0.0.2"),
                                     r275(proxy.name), R235, R358])
        host = "%s:%d" % (ONLY_PROXY_HOST, service.port)
        self.assertEqual([host, host], [h for h, _ in proxy.seen])
        self.assertEqual(["query", "package"], [r["kind"] for r in service.requests()])
        self.assertEqual(md5_upper(CONFIG["installer"]), md5_upper(client.path("update", "update.exe")))

    def test_working_direct_route_never_touches_the_proxy(self):
        proxy = self.proxy()
        client = self.client()
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2")
        service = self.serve(root)
        self.run_until_offered(client)
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        self.assertEqual([], proxy.seen)
        self.assertEqual(["query", "package"], [r["kind"] for r in service.requests()])

    def test_proxy_asking_for_credentials_fails_as_before(self):
        proxy = self.proxy(ask_credentials=True)
        client = self.client()
        root = self.channel_root()
        self.publish(root, "gw01", "1.0.0.2")
        service = self.serve(root)
        self.endpoint = service.endpoint.replace("127.0.0.1", ONLY_PROXY_HOST)
        self.assertEqual(0, client.run())
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), r202(proxy.name), R253, R389])
        self.assertEqual(1, len(proxy.seen))
        self.assertEqual([], service.requests())


GROUPS = {"resume": Resume, "kill": KilledDuringTrickle, "bounds": Bounds, "proxy": Proxy}


def main():
    return e2e.morrow_testsupport.run_groups(__doc__, GROUPS, CONFIG, "morrow-net-fixtures-")


if __name__ == "__main__":
    sys.exit(main())
