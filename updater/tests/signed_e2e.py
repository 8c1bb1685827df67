#!/usr/bin/env python3
"""End-to-end runs of the keyed copy of the updater (built with the test publisher key) under Wine.

The shared machinery (clients, the service, log records, the prompt driver) is update_e2e.py's.
Groups:
  signed         version 1 records, in the copy that still accepts them: refused and deleted
                 packages, every bad record, no prompt
  records        version 2 records: every check before the download, the signed size's bounds,
                 the issued watermark, delegated keys
  signed-prompt  a signed package answered "yes", and a declined one verified at the next run
  https          the service over TLS with a CA made for the run and added to the host's trust
                 store for the run only: trusted, untrusted, wrong host, expired, https->http

In every bad row nothing unverified is kept or started and the run exits 0.

Usage: signed_e2e.py --config FILE GROUP...   (FILE is written by CMake)
"""
import base64
import datetime
import hashlib
import glob
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
from http.server import BaseHTTPRequestHandler

from cryptography.hazmat.primitives.asymmetric import ed25519

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import update_e2e as e2e  # noqa: E402
from morrow_service import channels, signing, wire  # noqa: E402
from morrow_service.wire import QUERY_PATH  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import host_ca  # noqa: E402
from update_e2e import (CONFIG, R224, R235, R240, R247, R253, R331, R358, R389, TIME_DIVISOR,  # noqa: E402
                        Case, PromptDriver, md5_upper, r188, r225, r315, wait_for)

# Records of the keyed workflow, as (line, text).
R229 = (229, "配置缺少有效签名, 不下载")
R238 = (238, "保存升级包失败")
R243 = (243, "签名验证失败, 删除已下载包")
R336 = (336, "待升级包签名无效, 删除")
def r337(version): return (337, "待升级包版本不高于本地版本, 删除: " + version)  # noqa: E302, E704
R244 = (244, "SHA-256不一致, 删除已下载包")
R260 = (260, "配置签名记录不完整或格式错误, 不下载")
R261 = (261, "配置的cid或版本含控制字符, 不下载")
R262 = (262, "配置的密钥委托无效, 不下载")
R263 = (263, "配置的密钥委托已过期, 不下载")
R264 = (264, "配置签名验证失败, 不下载")
R265 = (265, "配置已过期, 不下载")
R266 = (266, "配置早于已接受的配置, 不下载")
R278 = (278, "下载长度与签名大小不符, 放弃")
R279 = (279, "下载超过时限, 放弃")

V2_MEMBERS = ("sha256", "size", "issued", "expires", "signature2", "delegation")
DAY = 86400


def record_time(offset_seconds=0):
    """A record time (UTC, YYYY-MM-DDTHH:MM:SSZ) that far from now by this machine's clock, which
    is the one Wine gives the updater."""
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")



class ReplyServer:
    """A loopback server for what the service never does: one fixed query reply, and packages
    from a channel root or a redirect of every package request to another base URL."""

    def __init__(self, root=None, redirect_base=None, tls=None, drip=None, tls_versions=None):
        """drip: (bytes, seconds): packages go out in pieces of that many bytes, one per interval.
        tls_versions: (lowest, highest) ssl.TLSVersion the server speaks."""
        self.kinds = []
        self.reply_data = None  # Base64 text of the encrypted record the query gets
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.partition("?")[0]
                if path == QUERY_PATH and owner.reply_data is not None:
                    owner.kinds.append("query")
                    self.send_bytes(200, json.dumps({"msg": "success", "data": owner.reply_data}).encode())
                elif path.startswith("/packages/") and redirect_base:
                    owner.kinds.append("package")
                    self.send_response(302)
                    self.send_header("Location", redirect_base.rstrip("/") + path)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif path.startswith("/packages/") and root:
                    owner.kinds.append("package")
                    with open(os.path.join(root, "packages", os.path.basename(path)), "rb") as f:
                        body = f.read()
                    if drip:
                        self.drip_bytes(body, *drip)
                    else:
                        self.send_bytes(200, body, "application/octet-stream")
                else:
                    owner.kinds.append("other")
                    self.send_bytes(404, b"not found")

            def drip_bytes(self, body, piece, seconds):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    for at in range(0, len(body), piece):
                        self.wfile.write(body[at:at + piece])
                        self.wfile.flush()
                        time.sleep(seconds)
                except OSError:
                    pass  # the client gave up

            def send_bytes(self, status, body, content_type="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.http = e2e.morrow_testsupport.LoopbackHttpServer(Handler, tls, tls_versions)
        self.scheme = self.http.scheme
        self.port = self.http.port
        self.base = "%s://127.0.0.1:%d" % (self.scheme, self.port)

    def stop(self):
        self.http.stop()


# The command line of an installer started from a start folder of its own (keyed builds).
START_FOLDER_LINE = re.compile(r'"[A-Za-z]:\\.*\\morrow_start_[0-9a-f]+_[0-9a-f]+_[0-9a-f]+\\update_morrow\.exe" ')


class SignedCase(Case):
    """Publishing with the test publisher key (or another one)."""

    # The copy a case's clients run: the keyed one (version 2 records only) unless a class says.
    copy = "signed_updater"

    def client(self, *args, **kwargs):
        client = super().client(*args, **kwargs)
        shutil.copyfile(CONFIG[self.copy], client.path("morrow_update.exe"))
        client.keyed = True
        return client

    def publish_signed(self, root, cid, version, key=None, edit=None, installer=None):
        """A version 1 signed channel record made by the service's own tool (members of later
        versions taken out); `edit(record)` may then change it."""
        subprocess.run([sys.executable, CONFIG["service"], "package", "--root", root, "--cid", cid, "--version",
                        version, "--installer", installer or CONFIG["installer"], "--name", "setup.exe",
                        "--signing-key", key or CONFIG["signing_key"]], check=True, stdout=subprocess.DEVNULL)
        (record_file,) = glob.glob(os.path.join(root, "channels", "*.json"))
        with open(record_file, encoding="utf-8") as f:
            record = json.load(f)
        for member in V2_MEMBERS:
            record.pop(member, None)
        if edit:
            edit(record)
        with open(record_file, "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        return record

    def root_key(self):
        return signing.load_private_key(CONFIG["signing_key"])

    def record_v2(self, root, version, key=None, cid="gw01", issued=-3600, expires=30 * DAY, size=None,
                  installer=None, delegated_by=None, forge=None):
        """A version 2 record of `installer` (copied to root's packages/setup.exe) signed by `key`
        (default: the test publisher key), issued and expiring that many seconds from now; with
        delegated_by, (root key, expiry) of a delegation to `key`. forge(record) runs after
        signing. The url is not signed: serve_record sets it."""
        installer = installer or CONFIG["installer"]
        target = os.path.join(root, "packages", "setup.exe")
        shutil.copyfile(installer, target)
        with open(target, "rb") as f:
            data = f.read()
        record = {"version": version, "md5": hashlib.md5(data).hexdigest().upper(),
                  "sha256": hashlib.sha256(data).hexdigest(), "size": len(data) if size is None else size,
                  "issued": record_time(issued), "expires": record_time(expires)}
        key = key or self.root_key()
        record["signature2"] = signing.sign(key, signing.statement_v2(
            cid, version, record["sha256"], record["size"], record["issued"], record["expires"]))
        if delegated_by:
            record["delegation"] = signing.make_delegation(delegated_by[0], signing.public_hex(key), delegated_by[1])
        if forge:
            forge(record)
        return record

    def serve_record(self, root, record, drip=None):
        """A loopback server answering the query with `record` and serving root's packages."""
        server = ReplyServer(root=root, drip=drip)
        self.addCleanup(server.stop)
        self.answer_with(server, record)
        self.endpoint = server.base + QUERY_PATH
        return server

    def answer_with(self, server, record):
        record = dict(record, url=server.base + "/packages/setup.exe")
        server.reply_data = base64.b64encode(wire.encrypt(json.dumps(record).encode())).decode()

    def other_key(self):
        path = os.path.join(self.scratch, "other_publisher.key")
        if not os.path.exists(path):
            subprocess.run([sys.executable, CONFIG["service"], "keygen", "--out", path], check=True,
                           stdout=subprocess.DEVNULL)
        return path

    def swapped_installer(self):
        """Another program that still runs as the fake installer does: its bytes plus a tail."""
        path = os.path.join(self.scratch, "swapped_setup.exe")
        with open(CONFIG["installer"], "rb") as f, open(path, "wb") as out:
            out.write(f.read() + b"\0swapped" * 512)
        return path

    def unkeyed(self, client):
        """Makes the client run the copy built without a publisher key."""
        shutil.copyfile(CONFIG["unkeyed_updater"], client.path("morrow_update.exe"))
        client.keyed = False
        return client

    def assert_installer(self, client, runs):
        # The keyed copy starts the installer from a start folder of its own, not from update\.
        if not runs or not client.keyed:
            return super().assert_installer(client, runs)
        got = wait_for(lambda: len(client.installer_runs()) >= runs and client.installer_runs(), 20,
                       "the installer to run")
        self.assertEqual(runs, len(got))
        for line in got:
            self.assertRegex(line, START_FOLDER_LINE)
            self.assertEqual(len(line), START_FOLDER_LINE.match(line).end(), line)

    def pending_package(self, client, root, version, installer=None):
        """update\\update.exe with the record a keyed run keeps beside it, signed for `version`."""
        record = self.record_v2(root, version, installer=installer)
        record["url"] = "http://127.0.0.1:9/packages/setup.exe"
        client.put("update\\update.exe", installer or CONFIG["installer"])
        with open(client.path("update", "update.exe.sig"), "w", encoding="utf-8", newline="") as f:
            f.write("morrow-pending 2\n" + json.dumps(record))

    def assert_nothing_kept(self, client):
        self.assertEqual([], client.update_files())
        self.assert_installer(client, 0)


def edit_version(version):
    def edit(record):
        record["version"] = version
    return edit


class Signed(SignedCase):
    copy = "signed_v1_updater"

    def test_refusal_table(self):
        forged = "1.0.0.9\r\n[12:00:00][Info][PID:1][TID:1][WinMainImplement:235]\r\nMD5一致, 保存升级包"
        long_version = "1." + "9" * 300

        def swap(root, record):
            shutil.copyfile(self.swapped_installer(), os.path.join(root, "packages", "setup.exe"))
            record["md5"] = md5_upper(self.swapped_installer())

        # name, publish(root), files in update\ before, records between 315 and 389, requests seen.
        rows = [
            ("no signature", lambda root: self.publish(root, "gw01", "1.0.0.2"), {},
             [r188("1.0.0.1"), R224, r225("1.0.0.2"), R229], ["query"]),
            ("signature without its padding",
             lambda root: self.publish_signed(root, "gw01", "1.0.0.2",
                                              edit=lambda r: r.update(signature=r["signature"][:-2])), {},
             [r188("1.0.0.1"), R224, r225("1.0.0.2"), R229], ["query"]),
            ("signature by another key", lambda root: self.publish_signed(root, "gw01", "1.0.0.2", key=self.other_key()),
             {}, [r188("1.0.0.1"), R224, r225("1.0.0.2"), R243], ["query", "package"]),
            ("signature made for another cid",
             lambda root: self.publish_signed(root, "gw02", "1.0.0.2", edit=lambda r: r.update(cid="gw01")), {},
             [r188("1.0.0.1"), R224, r225("1.0.0.2"), R243], ["query", "package"]),
            ("older version's signature replayed with a higher version",
             lambda root: self.publish_signed(root, "gw01", "1.0.0.1", edit=edit_version("1.0.0.2")), {},
             [r188("1.0.0.1"), R224, r225("1.0.0.2"), R243], ["query", "package"]),
            ("installer swapped with a recomputed MD5",
             lambda root: self.publish_signed(root, "gw01", "1.0.0.2", edit=lambda r: swap(root, r)), {},
             [r188("1.0.0.1"), R224, r225("1.0.0.2"), R243], ["query", "package"]),
            # A copy that accepts version 1 still checks a record carrying both as version 2.
            ("both signatures, version 2 expired",
             lambda root: self.publish_signed(root, "gw01", "1.0.0.2", edit=lambda r: r.update(
                 self.record_v2(root, "1.0.0.2", issued=-40 * DAY, expires=-8 * DAY))), {},
             [r188("1.0.0.1"), R224, r225("1.0.0.2"), R265], ["query"]),
            ("pending package without its signature file", lambda root: self.publish_signed(root, "gw01", "1.0.0.1"),
             {"update.exe": CONFIG["installer"]}, [R336, r188("1.0.0.1"), R224, r225("1.0.0.1"), R247], ["query"]),
            # Text from the service cannot forge records, however it is made.
            ("line breaks in the version escaped", lambda root: self.publish(root, "gw01", forged), {},
             [r188("1.0.0.1"), R224, r225(forged.replace("\r", "\\r").replace("\n", "\\n")), R229], ["query"]),
            ("long version cut in the log", lambda root: self.publish(root, "gw01", long_version), {},
             [r188("1.0.0.1"), R224, r225(long_version[:128] + "..."), R229], ["query"]),
        ]
        for name, publish, before, records, requests in rows:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                client = self.client(folder)
                for file, source in before.items():
                    client.put("update\\" + file, source)
                root = self.channel_root(folder + "_channel")
                publish(root)
                service = self.serve(root)
                self.assertEqual(0, client.run())
                self.assert_records(client, [r315("gw01")] + records + [R389])
                self.assert_nothing_kept(client)
                self.assertEqual(requests, [r["kind"] for r in service.requests()])
                service.stop()

    def test_package_that_cannot_take_its_name(self):
        # A busy update.exe (a running installer holds its image so) keeps the verified download
        # from taking the name, past every retry: the download stays, with a record naming it
        # whole, for the next run. The keyed copy first refuses the busy update.exe itself (it has
        # no record beside it) but cannot delete it either.
        for name, unkeyed in (("keyed copy", False), ("copy without a key", True)):
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                client = self.client(folder)
                if unkeyed:
                    self.unkeyed(client)
                client.put("update\\update.exe", CONFIG["installer"])
                root = self.channel_root(folder + "_channel")
                self.publish_signed(root, "gw01", "1.0.0.2")
                service = self.serve(root)
                self.assertEqual(0, self.run_while_held(client, client.path("update", "update.exe")))
                self.assert_records(client, [r315("gw01")] + ([] if unkeyed else [R336]) +
                                    [r188("1.0.0.1"), R224, r225("1.0.0.2"), R238, R389])
                self.assertEqual(["update.download", "update.exe", "update.partial"], client.update_files())
                self.assert_installer(client, 0)
                self.assertEqual(["query", "package"], [r["kind"] for r in service.requests()])
                service.stop()

    def test_spliced_record(self):
        # Two genuine signed replies; the first cipher block of the newer one pasted onto the older
        # one decrypts to a record whose version reads higher than either, with the older signature.
        packages = self.channel_root("packages")
        server = ReplyServer(root=packages)
        self.addCleanup(server.stop)
        ciphers = {}
        for version in ("1.0.0.2", "2.0.0.0"):
            root = self.channel_root("channel_" + version)
            channel = self.publish_signed(root, "gw01", version)
            shutil.copyfile(os.path.join(root, "packages", "setup.exe"), os.path.join(packages, "packages", "setup.exe"))
            record = {"version": version, "url": server.base + "/packages/setup.exe", "md5": channel["md5"],
                      "signature": channel["signature"]}
            ciphers[version] = wire.encrypt(json.dumps(record).encode())
        spliced = ciphers["2.0.0.0"][:16] + ciphers["1.0.0.2"][16:]
        self.assertEqual("2.0.0.2", json.loads(wire.decrypt(spliced))["version"], "the splice itself")
        server.reply_data = base64.b64encode(spliced).decode()
        self.endpoint = server.base + QUERY_PATH

        client = self.client()
        self.assertEqual(0, client.run())
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("2.0.0.2"), R243, R389])
        self.assert_nothing_kept(client)
        self.assertEqual(["query", "package"], server.kinds)


class Records(SignedCase):
    """Version 2 records in the keyed copy that accepts nothing else."""

    def filler(self, size):
        """A package of `size` bytes that never gets to run."""
        path = os.path.join(self.scratch, "filler_%d.exe" % size)
        with open(path, "wb") as out:
            out.write(b"\x90" * size)
        return path

    def same_size_installer(self):
        """Other bytes of the fake installer's length: its last byte changed."""
        path = os.path.join(self.scratch, "same_size_setup.exe")
        with open(CONFIG["installer"], "rb") as f:
            data = bytearray(f.read())
        data[-1] ^= 0xFF
        with open(path, "wb") as out:
            out.write(bytes(data))
        return path

    def test_record_table(self):
        root_key = self.root_key()
        online = ed25519.Ed25519PrivateKey.generate()
        stranger = ed25519.Ed25519PrivateKey.generate()
        R = self.record_v2

        def swapped(root, record):
            shutil.copyfile(self.same_size_installer(), os.path.join(root, "packages", "setup.exe"))
            record["md5"] = md5_upper(self.same_size_installer())

        def v1_record(root):
            return self.publish_signed(root, "gw01", "1.0.0.2", edit=lambda r: r.update(file="setup.exe"))

        # name, earlier runs' records (accepted, version current), record(root), drip, records between
        # 188 and 389, requests seen, files in update\ after. Every row's version is 1.0.0.2 unless the
        # record says otherwise; the client has 1.0.0.1.
        # 16 s at 16 KiB/s: a deadline of 76 s, 19 s in a run whose limits are divided by
        # TIME_DIVISOR. Dripped 8 KiB every 2 s (well above the pace floor of 64 KiB a minute,
        # 16 KiB in 15 s when divided), the body would take 64 s.
        slow = 256 * 1024
        rows = [
            ("size differs from the Content-Length: no file created",
             [], lambda root: R(root, "1.0.0.2", size=os.path.getsize(CONFIG["installer"]) + 1), None,
             [R224, r225("1.0.0.2"), R278], ["query", "package"], ["update.issued"]),
            ("expired record", [], lambda root: R(root, "1.0.0.2", issued=-40 * DAY, expires=-8 * DAY), None,
             [R224, r225("1.0.0.2"), R265], ["query"], []),
            ("expired within the tolerance", [], lambda root: R(root, "1.0.0.1", issued=-40 * DAY, expires=-6 * DAY),
             None, [R224, r225("1.0.0.1"), R247], ["query"], ["update.issued"]),
            ("issued before one already accepted", [lambda root: R(root, "1.0.0.1", issued=-3600)],
             lambda root: R(root, "1.0.0.2", issued=-2 * DAY), None,
             [R224, r225("1.0.0.2"), R266], ["query"], ["update.issued"]),
            ("current record by a delegated key",
             [], lambda root: R(root, "1.0.0.1", key=online, delegated_by=(root_key, record_time(90 * DAY))), None,
             [R224, r225("1.0.0.1"), R247], ["query"], ["update.issued"]),
            ("expired delegation",
             [], lambda root: R(root, "1.0.0.2", key=online, delegated_by=(root_key, record_time(-8 * DAY))), None,
             [R224, r225("1.0.0.2"), R263], ["query"], []),
            ("key the root never delegated",
             [], lambda root: R(root, "1.0.0.2", key=online, delegated_by=(stranger, record_time(90 * DAY))), None,
             [R224, r225("1.0.0.2"), R262], ["query"], []),
            ("delegated key's record without its delegation", [], lambda root: R(root, "1.0.0.2", key=online), None,
             [R224, r225("1.0.0.2"), R264], ["query"], []),
            ("signed by another key", [], lambda root: R(root, "1.0.0.2", key=stranger), None,
             [R224, r225("1.0.0.2"), R264], ["query"], []),
            ("version edited after signing",
             [], lambda root: R(root, "1.0.0.2", forge=lambda r: r.update(version="1.0.0.3")), None,
             [R224, r225("1.0.0.3"), R264], ["query"], []),
            ("line break in the version", [], lambda root: R(root, "1.0.0.2\n"), None,
             [R224, r225("1.0.0.2\\n"), R261], ["query"], []),
            ("size with a fraction", [], lambda root: R(root, "1.0.0.2", forge=lambda r: r.update(size=r["size"] + 0.0)),
             None, [R224, r225("1.0.0.2"), R260], ["query"], []),
            ("version 1 record", [], v1_record, None, [R224, r225("1.0.0.2"), R229], ["query"], []),
            ("installer swapped, same size, MD5 recomputed",
             [], lambda root: R(root, "1.0.0.2", forge=lambda r: swapped(root, r)), None,
             [R224, r225("1.0.0.2"), R244], ["query", "package"], ["update.issued"]),
            ("slow sender past the deadline the size gives",
             [], lambda root: R(root, "1.0.0.2", installer=self.filler(slow)), (8 * 1024, 2),
             [R224, r225("1.0.0.2"), R279], ["query", "package"], ["update.issued"]),
        ]
        for name, earlier, record, drip, records, requests, after in rows:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                client = self.client(folder)
                root = self.channel_root(folder + "_channel")
                for make in earlier:
                    self.serve_record(root, make(root))
                    self.assertEqual(0, client.run())
                    shutil.rmtree(client.path("LOG"))
                made = record(root)
                if "signature" in made:  # the tool's version 1 record
                    server = ReplyServer(root=root)
                    self.addCleanup(server.stop)
                    self.answer_with(server, {k: v for k, v in made.items() if k in ("version", "md5", "signature")})
                    self.endpoint = server.base + QUERY_PATH
                else:
                    server = self.serve_record(root, made, drip)
                if drip:
                    client.time_divisor = TIME_DIVISOR
                started = time.monotonic()
                self.assertEqual(0, client.run(150))
                took = time.monotonic() - started
                self.assert_records(client, [r315("gw01"), r188("1.0.0.1")] + records + [R389])
                self.assertEqual(after, client.update_files())
                self.assert_installer(client, 0)
                self.assertEqual(requests, server.kinds)
                if drip:
                    # Ended by the deadline (76 s / TIME_DIVISOR; under Wine up to one piece later),
                    # long before the sender would have finished; the files above show the client
                    # ended it itself.
                    deadline = (slow * 1000 // (16 * 1024) + 60000) / 1000 / TIME_DIVISOR
                    self.assertGreater(took, deadline - 1)
                    self.assertLess(took, deadline + 30)

    def test_update_folder_table(self):
        # What a keyed run makes of what it finds in update\: a package older than the installed
        # client, a DLL planted beside the pending package, links planted at the files' names.
        def older(client, root):
            client.put("morrow_version.dll", self.fixtures.version_library("1.0.0.3", "gw01"))
            self.pending_package(client, self.channel_root(os.path.basename(client.folder) + "_old"), "1.0.0.2")
            return self.serve_record(root, self.record_v2(root, "1.0.0.3"))

        def planted(client, root):
            self.pending_package(client, root, "1.0.0.2", installer=CONFIG["importing_installer"])
            client.put("update\\morrow_probe.dll", CONFIG["planted_probe"])
            # The genuine one, where the installer's normal search finds it (its working folder).
            client.put("morrow_probe.dll", CONFIG["genuine_probe"])
            client.env["MORROW_PROBE_LOADS"] = e2e.windows_path(client.path("probe_loads.txt"))
            return self.serve_record(root, self.record_v2(root, "1.0.0.2"))

        victims = {}

        def links(client, root):
            server = self.serve_record(root, self.record_v2(root, "1.0.0.2"))
            os.makedirs(client.update)
            for name in ("update.download", "update.exe", "update.exe.sig", "update.partial", "update.issued.tmp"):
                victim = os.path.join(self.scratch, "victim_" + name)
                with open(victim, "wb") as f:
                    f.write(b"a file of someone else's: " + name.encode())
                victims[victim] = md5_upper(victim)
                os.symlink(victim, client.path("update", name))
            return server

        def probe_loads(client):
            if not os.path.exists(client.path("probe_loads.txt")):
                return []
            with open(client.path("probe_loads.txt"), encoding="utf-8", errors="replace") as f:
                return [line.split(" ")[0] for line in f.read().splitlines()]

        # name, keyed, prepare(client, root), records, files in update\ after, installer runs,
        # requests, probe loads
        rows = [
            ("pending package signed for an older version", True, older,
             [r315("gw01"), r337("1.0.0.2"), r188("1.0.0.3"), R224, r225("1.0.0.3"), R247, R389], ["update.issued"],
             0, ["query"], []),
            ("DLL planted beside the pending package", True, planted, [r315("gw01"), R331, R389],
             ["installer_runs.txt", "morrow_probe.dll", "update_morrow.exe"], 1, [], ["genuine"]),
            # What the start folder prevents: started from update\, the installer loads the plant.
            ("the same without a key", False, planted, [r315("gw01"), R331, R389],
             ["installer_runs.txt", "morrow_probe.dll", "update.exe.sig", "update_morrow.exe"], 1, [], ["planted"]),
            ("update.download, update.exe and the record files planted as links", True, links,
             [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R389],
             ["update.download", "update.exe", "update.exe.sig", "update.issued.tmp", "update.partial"],
             0, ["query"], []),
        ]
        for name, keyed, prepare, records, after, runs, requests, loads in rows:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                client = self.client(folder)
                if not keyed:
                    self.unkeyed(client)
                root = self.channel_root(folder + "_channel")
                server = prepare(client, root)
                self.assertEqual(0, client.run())
                self.assert_records(client, records)
                self.assert_installer(client, runs)
                self.assertEqual(after, client.update_files())
                self.assertEqual(requests, server.kinds)
                self.assertEqual(loads, probe_loads(client))
                for victim, digest in victims.items():
                    self.assertEqual(digest, md5_upper(victim), "a link's target was touched")



class SignedPrompt(SignedCase, PromptDriver):
    def prompted_run(self, answer, root=None, name="client"):
        client = self.client(name)
        if root is None:
            root = self.channel_root()
            self.serve_record(root, self.record_v2(root, "1.0.0.2"))
        self.assertEqual(0, self.answer_prompt(client.start(), answer))
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        return client

    def test_yes_starts_the_signed_installer(self):
        client = self.prompted_run("yes")
        self.assert_installer(client, 1)
        self.assertEqual(["installer_runs.txt", "update.issued", "update_morrow.exe"], client.update_files())

    def test_copy_without_a_key_ignores_every_new_member(self):
        # Expired, a size that is not the installer's, a signature by nobody: a copy without a key
        # reads version, url and md5 only, keeps no watermark, and prompts as it always did.
        client = self.unkeyed(self.client())
        root = self.channel_root()
        self.serve_record(root, self.record_v2(root, "1.0.0.2", issued=-40 * DAY, expires=-30 * DAY,
                                               size=os.path.getsize(CONFIG["installer"]) + 1,
                                               forge=lambda r: r.update(signature2="A" * 86 + "==")))
        self.assertEqual(0, self.answer_prompt(client.start(), "no"))
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        self.assertEqual(["update.exe"], client.update_files())

    def test_declined_package_is_verified_again(self):
        online = ed25519.Ed25519PrivateKey.generate()
        delegated = {"key": online, "delegated_by": (self.root_key(), record_time(90 * DAY))}
        rows = (("kept as it was: started", False, {}),
                ("by a delegated key, kept as it was: started", False, delegated),
                ("replaced after the prompt: deleted", True, {}))
        for name, replaced, signer in rows:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                root = self.channel_root(folder + "_channel")
                server = self.serve_record(root, self.record_v2(root, "1.0.0.2", **signer))
                client = self.prompted_run("no", root, folder)
                self.assertEqual(["update.exe", "update.exe.sig", "update.issued"], client.update_files())
                if replaced:
                    shutil.copyfile(self.swapped_installer(), client.path("update", "update.exe"))
                    # The channel is current by then: the run ends after its query.
                    self.answer_with(server, self.record_v2(self.channel_root(folder + "_current"), "1.0.0.1"))
                self.assertEqual(0, client.run())
                tail = [(line, text) for _, line, text in client.records()][6:]
                if replaced:
                    self.assertEqual([r315("gw01"), R336, r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389], tail)
                    self.assertEqual(["update.issued"], client.update_files())
                    self.assert_installer(client, 0)
                    self.assertEqual(["query", "package", "query"], server.kinds)
                else:
                    self.assertEqual([r315("gw01"), R331, R389], tail)
                    self.assert_installer(client, 1)
                    self.assertEqual(["installer_runs.txt", "update.issued", "update_morrow.exe"],
                                     client.update_files())
                    self.assertEqual(["query", "package"], server.kinds)


class Certificates:
    """A CA and server certificates made with openssl for this run; the keys die with the folder."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca = self.authority("ca", "morrow e2e test CA")
        self.stranger = self.authority("stranger", "morrow e2e untrusted CA")

    def openssl(self, *args):
        subprocess.run(["openssl"] + list(args), check=True, cwd=self.folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def authority(self, name, subject):
        self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                     name + ".crt", "-days", "2", "-subj", "/CN=" + subject,
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        return name

    # Wine matches the host against the DNS names only, so the address is given both ways.
    def server(self, name, authority, alt_name="IP:127.0.0.1,DNS:127.0.0.1", days="2"):
        """(certificate, key) paths of a server certificate issued by `authority`."""
        with open(os.path.join(self.folder, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % alt_name)
        self.openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                     "-subj", "/CN=" + alt_name.split(",")[-1].split(":", 1)[1])
        self.openssl("x509", "-req", "-in", name + ".csr", "-CA", authority + ".crt", "-CAkey", authority + ".key",
                     "-CAcreateserial", "-out", name + ".crt", "-days", days, "-extfile", name + ".ext")
        return os.path.join(self.folder, name + ".crt"), os.path.join(self.folder, name + ".key")


class Https(SignedCase, PromptDriver):
    copy = "signed_v1_updater"
    @classmethod
    def setUpClass(cls):
        cls.certificates_folder = tempfile.mkdtemp(prefix="morrow-e2e-tls-")
        cls.certificates = Certificates(cls.certificates_folder)
        # In the host's store for this run only, whichever way the run ends (host_ca.py).
        cls.host_ca = host_ca.HostCa(os.path.join(cls.certificates_folder, "ca.crt"))
        cls.host_ca.add()

    @classmethod
    def tearDownClass(cls):
        cls.host_ca.remove()
        shutil.rmtree(cls.certificates_folder, True)

    def tls_service(self, root, certificate, extra=()):
        cert, key = certificate
        return self.serve(root, extra=["--tls-cert", cert, "--tls-key", key] + list(extra), scheme="https")

    def test_trusted_certificate_completes_the_verified_path(self):
        root = self.channel_root()
        self.publish_signed(root, "gw01", "1.0.0.2")
        service = self.tls_service(root, self.certificates.server("trusted", "ca"))
        self.assertTrue(service.endpoint.startswith("https://"))
        client = self.client()
        self.assertEqual(0, self.answer_prompt(client.start(), "yes"))
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        self.assert_installer(client, 1)
        self.assertEqual(["installer_runs.txt", "update_morrow.exe"], client.update_files())
        self.assertEqual(["query", "package"], [r["kind"] for r in service.requests()])

    def test_server_speaking_only_tls12_completes_the_verified_path(self):
        # Windows 7 offers TLS 1.0 unless the program asks for more; the client asks for 1.1 to 1.3.
        packages = self.channel_root("tls12")
        channel = self.publish_signed(packages, "gw01", "1.0.0.2")
        server = ReplyServer(root=packages, tls=self.certificates.server("tls12", "ca"),
                             tls_versions=(ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2))
        self.addCleanup(server.stop)
        record = channels.reply_record(channel, server.base)
        server.reply_data = base64.b64encode(wire.encrypt(json.dumps(record).encode())).decode()
        self.endpoint = server.base + QUERY_PATH
        client = self.client()
        self.assertEqual(0, self.answer_prompt(client.start(), "yes"))
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        self.assert_installer(client, 1)
        self.assertEqual(["query", "package"], server.kinds)

    def test_refused_certificates(self):
        rows = [
            ("untrusted issuer", lambda: self.certificates.server("untrusted", "stranger")),
            ("wrong host name", lambda: self.certificates.server("wrong_host", "ca", alt_name="DNS:wrong-host.invalid")),
            ("expired", lambda: self.certificates.server("expired", "ca", days="-1")),
        ]
        for name, make in rows:
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                root = self.channel_root(folder + "_channel")
                self.publish_signed(root, "gw01", "1.0.0.2")
                service = self.tls_service(root, make())
                client = self.client(folder)
                self.assertEqual(0, client.run())
                self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R253, R389])
                self.assert_nothing_kept(client)
                self.assertEqual([], service.requests(), "a request got past the handshake")
                service.stop()

    def test_https_package_redirects(self):
        # The package's https URL answers with a redirect. To another https server it is followed
        # (the download completes; a wrong md5 in the record keeps the prompt away); to plain
        # http it is not, and the http server never sees a request.
        for name, target_scheme in (("to https: followed", "https"), ("to http: not followed", "http")):
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                target_root = self.channel_root(folder + "_target")
                self.publish_signed(target_root, "gw01", "1.0.0.2")
                if target_scheme == "https":
                    target = ReplyServer(root=target_root, tls=self.certificates.server(folder + "_target", "ca"))
                    self.addCleanup(target.stop)
                    target_kinds = lambda: target.kinds  # noqa: E731
                else:
                    target = self.serve(target_root)
                    target.base = "http://127.0.0.1:%d" % target.port
                    target_kinds = lambda: [r["kind"] for r in target.requests()]  # noqa: E731
                redirector = ReplyServer(redirect_base=target.base,
                                         tls=self.certificates.server(folder + "_redirector", "ca"))
                self.addCleanup(redirector.stop)
                root = self.channel_root(folder + "_channel")
                self.publish_signed(root, "gw01", "1.0.0.2", edit=lambda r: r.update(md5="0" * 32))
                service = self.tls_service(root, self.certificates.server(folder + "_query", "ca"),
                                           ["--public-url", redirector.base])
                client = self.client(folder)
                self.assertEqual(0, client.run())
                followed = target_scheme == "https"
                self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2")] +
                                    ([R240] if followed else []) + [R389])
                self.assert_nothing_kept(client)
                self.assertEqual(["query"], [r["kind"] for r in service.requests()])
                self.assertEqual(["package"], redirector.kinds)
                self.assertEqual(["package"] if followed else [], target_kinds())
                service.stop()


GROUPS = {"signed": Signed, "records": Records, "signed-prompt": SignedPrompt, "https": Https}


def prepare(options):
    # The keyed copy takes the updater's place in the shared machinery; the unkeyed one stays
    # at hand for the run that shows it ignores signatures.
    CONFIG["unkeyed_updater"] = CONFIG["updater"]
    CONFIG["updater"] = CONFIG["signed_updater"]


def main():
    return e2e.morrow_testsupport.run_groups(__doc__, GROUPS, CONFIG, "morrow-e2e-fixtures-", before=prepare)


if __name__ == "__main__":
    sys.exit(main())
