#!/usr/bin/env python3
"""End-to-end runs of the keyed copy of the updater (built with the test publisher key) under Wine.

The shared machinery (clients, the service, log records, the prompt driver) is update_e2e.py's.
Groups:
  signed         refused and deleted packages: every bad record, no prompt
  signed-prompt  a signed package answered "yes", and a declined one verified at the next run
  https          the service over TLS with a CA made for the run and added to the host's trust
                 store for the run only: trusted, untrusted, wrong host, expired, https->http

In every bad row nothing unverified is kept or started and the run exits 0.

Usage: signed_e2e.py --config FILE GROUP...   (FILE is written by CMake)
"""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import update_e2e as e2e  # noqa: E402
from morrow_service import wire  # noqa: E402
from morrow_service.wire import QUERY_PATH  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import host_ca  # noqa: E402
from update_e2e import (CONFIG, R224, R235, R240, R247, R253, R331, R358, R389, Case, PromptDriver,  # noqa: E402
                        md5_upper, r188, r225, r315)

# Records of the keyed workflow, as (line, text).
R229 = (229, "配置缺少有效签名, 不下载")
R238 = (238, "保存升级包失败")
R243 = (243, "签名验证失败, 删除已下载包")
R336 = (336, "待升级包签名无效, 删除")

class ReplyServer:
    """A loopback server for what the service never does: one fixed query reply, and packages
    from a channel root or a redirect of every package request to another base URL."""

    def __init__(self, root=None, redirect_base=None, tls=None):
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
                        self.send_bytes(200, f.read(), "application/octet-stream")
                else:
                    owner.kinds.append("other")
                    self.send_bytes(404, b"not found")

            def send_bytes(self, status, body, content_type="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.http = e2e.morrow_testsupport.LoopbackHttpServer(Handler, tls)
        self.scheme = self.http.scheme
        self.port = self.http.port
        self.base = "%s://127.0.0.1:%d" % (self.scheme, self.port)

    def stop(self):
        self.http.stop()


class SignedCase(Case):
    """Publishing with the test publisher key (or another one)."""

    def publish_signed(self, root, cid, version, key=None, edit=None, installer=None):
        """A signed channel record made by the service's own tool; `edit(record)` may then change it."""
        subprocess.run([sys.executable, CONFIG["service"], "package", "--root", root, "--cid", cid, "--version",
                        version, "--installer", installer or CONFIG["installer"], "--name", "setup.exe",
                        "--signing-key", key or CONFIG["signing_key"]], check=True, stdout=subprocess.DEVNULL)
        (record_file,) = glob.glob(os.path.join(root, "channels", "*.json"))
        with open(record_file, encoding="utf-8") as f:
            record = json.load(f)
        if edit:
            edit(record)
            with open(record_file, "w", encoding="utf-8") as f:
                json.dump(record, f, ensure_ascii=False)
        return record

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
        return client

    def assert_nothing_kept(self, client):
        self.assertEqual([], client.update_files())
        self.assert_installer(client, 0)


def edit_version(version):
    def edit(record):
        record["version"] = version
    return edit


class Signed(SignedCase):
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
            ("pending package without its signature file", lambda root: self.publish_signed(root, "gw01", "1.0.0.1"),
             {"update.exe": CONFIG["installer"]}, [R336, r188("1.0.0.1"), R224, r225("1.0.0.1"), R247], ["query"]),
            # Text from the service cannot forge records, however it is made.
            ("line breaks in the version escaped", lambda root: self.publish(root, "gw01", forged), {},
             [r188("1.0.0.1"), R224, r225(forged.replace("\r", "\\r").replace("\n", "\\n")), R229], ["query"]),
            ("long version cut in the log", lambda root: self.publish(root, "gw01", long_version), {},
             [r188("1.0.0.1"), R224, r225(long_version[:128] + "..."), R247], ["query"]),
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
        # from taking the name: the download goes, with a record of its own, in either copy.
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
                self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R238, R389])
                self.assertEqual(["update.exe"], client.update_files())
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


class SignedPrompt(SignedCase, PromptDriver):
    def prompted_run(self, answer, root=None, name="client"):
        client = self.client(name)
        if root is None:
            root = self.channel_root()
            self.publish_signed(root, "gw01", "1.0.0.2")
            self.serve(root)
        self.assertEqual(0, self.answer_prompt(client.start(), answer))
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        return client

    def test_yes_starts_the_signed_installer(self):
        client = self.prompted_run("yes")
        self.assert_installer(client, 1)
        self.assertEqual(["installer_runs.txt", "update_morrow.exe"], client.update_files())

    def test_copy_without_a_key_ignores_the_signature(self):
        client = self.unkeyed(self.client())
        root = self.channel_root()
        self.publish_signed(root, "gw01", "1.0.0.2")
        self.serve(root)
        self.assertEqual(0, self.answer_prompt(client.start(), "no"))
        self.assert_records(client, [r315("gw01"), r188("1.0.0.1"), R224, r225("1.0.0.2"), R235, R358])
        self.assertEqual(["update.exe"], client.update_files())

    def test_declined_package_is_verified_again(self):
        for name, replaced in (("kept as it was: started", False), ("replaced after the prompt: deleted", True)):
            with self.subTest(name):
                folder = re.sub(r"\W+", "_", name)
                root = self.channel_root(folder + "_channel")
                self.publish_signed(root, "gw01", "1.0.0.2")
                service = self.serve(root)
                client = self.prompted_run("no", root, folder)
                self.assertEqual(["update.exe", "update.exe.sig"], client.update_files())
                if replaced:
                    shutil.copyfile(self.swapped_installer(), client.path("update", "update.exe"))
                    # The channel is current by then: the run ends after its query.
                    self.publish_signed(root, "gw01", "1.0.0.1")
                self.assertEqual(0, client.run())
                tail = [(line, text) for _, line, text in client.records()][6:]
                if replaced:
                    self.assertEqual([r315("gw01"), R336, r188("1.0.0.1"), R224, r225("1.0.0.1"), R247, R389], tail)
                    self.assert_nothing_kept(client)
                    self.assertEqual(["query", "package", "query"], [r["kind"] for r in service.requests()])
                else:
                    self.assertEqual([r315("gw01"), R331, R389], tail)
                    self.assert_installer(client, 1)
                    self.assertEqual(["installer_runs.txt", "update_morrow.exe"], client.update_files())
                    self.assertEqual(["query", "package"], [r["kind"] for r in service.requests()])
                service.stop()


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


GROUPS = {"signed": Signed, "signed-prompt": SignedPrompt, "https": Https}


def prepare(options):
    # The keyed copy takes the updater's place in the shared machinery; the unkeyed one stays
    # at hand for the run that shows it ignores signatures.
    CONFIG["unkeyed_updater"] = CONFIG["updater"]
    CONFIG["updater"] = CONFIG["signed_updater"]


def main():
    return e2e.morrow_testsupport.run_groups(__doc__, GROUPS, CONFIG, "morrow-e2e-fixtures-", before=prepare)


if __name__ == "__main__":
    sys.exit(main())
