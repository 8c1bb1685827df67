"""Configuration service for morrow_update, and the packaging of installers for it.

  keygen   --out FILE
  delegate --root-key FILE --key HEX [--expires-days N] [--out FILE]
  package  --root DIR --cid CID --version V --installer FILE [--name NAME] [--rollout P]
           [--signing-key FILE [--delegation FILE] [--expires-days N]]
  resign   --root DIR --signing-key FILE [--delegation FILE] [--expires-days N]
  serve    --root DIR [--port N] [--bind ADDR] [--public-url URL] [--request-log FILE]
           [--tls-cert FILE --tls-key FILE]
  publish  --root DIR --out DIR --public-url URL [--cid-encoding CP] [--verify-key HEX]
  rollout  --root DIR --cid CID --percent P
  halt     --root DIR --cid CID
  status   --root DIR
  report   --root DIR --access-log FILE... --out DIR [--cid-encoding CP]
           adoption per cid and day from nginx access logs (morrow_service/report.py)

A channel root holds:
  channels/      one JSON file per cid: {"cid": ..., "version": ..., "file": ..., "md5": ...}
                 and the signature members of a signed channel
  packages/      the installer files the records name
  publisher_key  the public key the channel's records are signed with (64 hex digits)

`package` copies an installer into packages/, named <stem>-<first 12 hex digits of its SHA-256>.exe
unless --name says otherwise, and writes (or replaces) the channel record of the cid with the
version and the upper-case MD5 of the copy. With --signing-key (a file made by `keygen`) the
record is signed for --expires-days (default 30):
  "sha256", "size", "issued", "expires" (UTC, YYYY-MM-DDTHH:MM:SSZ) and "signature2", the
  standard Base64 of the Ed25519 signature over the UTF-8 text
  "morrow-package-v2\\n<cid>\\n<version>\\n<sha256>\\n<size>\\n<issued>\\n<expires>\\n";
  "signature" over "morrow-package-v1\\n<cid>\\n<version>\\n<sha256>\\n" for clients of the older
  format, when the key is the channel's own key;
  with --delegation (made by `delegate` for the signing key), "delegation", and no "signature".
A cid or version with a line break or other control character is not signed. An updater built
with the channel's public key (MORROW_PUBLISHER_KEY) accepts only packages signed so.

`rollout` sets the record member "rollout" of a cid: the percentage (0 to 100; absent means 100)
of installations that take its release; the client draws which. It is not signed, so it changes
in a signed record too, without the key. `halt` is --percent 0. `status` prints one line per
channel: version, installer name and size, rollout, signed or not, and the expiry.

`resign` renews every record of the root: new times, new signatures, the same installers.

`delegate` signs with the root key (kept offline) that the online key --key may sign records
until --expires-days (default 30) from now; it prints the delegation for package and resign.

`keygen` writes a new Ed25519 private key (PEM, mode 0600) to --out, refuses to overwrite an
existing file, and prints the public key as 64 hexadecimal digits for MORROW_PUBLISHER_KEY.

`serve` answers
  GET /dock-admin/api/queryCidConfig?cid=<cid>&sign=<sign>
      The sign must be the Base64 of AES-128-ECB (PKCS#7) of the bytes "cid=<cid>" under the
      client's key; a request whose sign does not decrypt to its own cid is refused. The reply
      is {"msg": "success", "data": <Base64 of the encrypted record {version, url, md5}, and
      the channel record's signature members when it has them>}, or
      {"msg": <reason>} for a refused or unknown cid.
  GET /packages/<file>
      the installer itself, with Content-Length, an ETag and a Last-Modified. A request with
      "Range: bytes=N-" gets the rest from N (206 with Content-Range) when its If-Range, if
      any, names the current ETag or Last-Modified; otherwise the whole file (200).
The url in a record points back at this service (the Host the client used, over https when
the service speaks TLS), unless --public-url gives another base. With --tls-cert and --tls-key
(PEM files; the certificate file may hold the chain) the service answers over TLS only.

`publish` writes a static tree for a web server (deploy/nginx/ serves it):
  replies/   for each cid, the very body `serve` would answer its query with
  packages/  the installers the replies name, at the same paths as under `serve`
Each file is written beside the tree and renamed into place, installers (checked once copied)
before the replies that name them; files whose content is unchanged are left alone, replies of
withdrawn cids removed. Every signed record must verify with the root's publisher_key (or
--verify-key) and be unexpired, or nothing is written.

The updater's endpoint is fixed when it is built (MORROW_CONFIG_ENDPOINT); run the service on
the host and port that endpoint names. It binds 127.0.0.1 unless --bind says otherwise.

Options for tests:
  --port 0             pick a free port; the chosen port is printed ("listening on PORT")
                       and, with --port-file, written to that file
  --request-log FILE   one JSON line per request: kind, path, cid, sign_ok, status
  --fault MODE         misbehave on purpose (below)
"""
import argparse

from . import faults, packaging, publish, report, rollouts, serve


def run_serve(options):
    serve.command_serve(options, faults.behaviour(options.fault))


def add_serve(commands):
    """Commands of the service."""
    command = commands.add_parser("serve", help="answer configuration queries and serve installers")
    command.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    command.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    command.add_argument("--port", type=int, default=80, help="port; 0 picks a free one (default 80)")
    command.add_argument("--port-file", help="write the port here once listening")
    command.add_argument("--public-url", help="base URL of the installers in the records")
    command.add_argument("--request-log", help="append one JSON line per request to this file")
    command.add_argument("--cid-encoding", default="gbk",
                         help="code page of non-UTF-8 cids in queries (default gbk)")
    command.add_argument("--fault", choices=faults.FAULTS, default="none", help="misbehave on purpose (tests)")
    command.add_argument("--release-file", help="with --fault hold: answer once this file exists")
    command.add_argument("--slow-chunk", type=int, default=16384, help="slow-download piece size")
    command.add_argument("--slow-pause", type=float, default=0.2, help="slow-download pause in seconds")
    command.add_argument("--length-text", default="99999999999", help="bad-length Content-Length text")
    command.add_argument("--tls-cert", help="PEM certificate (chain) file: answer over TLS")
    command.add_argument("--tls-key", help="PEM private key of --tls-cert")
    command.add_argument("--verbose", action="store_true", help="log each request to stderr")
    command.set_defaults(run=run_serve)


def add_key_commands(commands):
    """Commands of the publisher's keys and signatures."""
    command = commands.add_parser("keygen", help="make a publisher signing key")
    command.add_argument("--out", required=True, help="private key file to create (mode 0600)")
    command.set_defaults(run=packaging.command_keygen)

    command = commands.add_parser("delegate", help="let an online key sign for the root key until an expiry")
    command.add_argument("--root-key", required=True, help="the root's private key file (from keygen)")
    command.add_argument("--key", required=True, help="the online key's public key, 64 hex digits")
    command.add_argument("--expires-days", type=int, default=30, help="days the delegation lasts (default 30)")
    command.add_argument("--out", help="also write the delegation to this file")
    command.set_defaults(run=packaging.command_delegate)

    command = commands.add_parser("resign", help="renew the signatures of every record of a channel root")
    command.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    command.add_argument("--signing-key", required=True, help="private key file from keygen")
    command.add_argument("--delegation", help="the delegation of --signing-key (from delegate)")
    command.add_argument("--expires-days", type=int, default=30, help="days the records stay valid (default 30)")
    command.set_defaults(run=packaging.command_resign)


def add_package_and_publish(commands):
    """Commands of filling a channel root and the static tree made of it."""
    command = commands.add_parser("package", help="publish an installer for a cid")
    command.add_argument("--root", required=True, help="channel root (created if missing)")
    command.add_argument("--cid", required=True, help="channel identifier (may be empty)")
    command.add_argument("--version", required=True, help="installer version, e.g. 1.0.2.0")
    command.add_argument("--installer", required=True, help="installer executable to publish")
    command.add_argument("--name", help="file name under packages/ (default: <stem>-<sha256 start>.exe)")
    command.add_argument("--signing-key", help="private key file from keygen: sign the package")
    command.add_argument("--delegation", help="the delegation of --signing-key (from delegate)")
    command.add_argument("--expires-days", type=int, default=30, help="days the signed record stays valid (default 30)")
    command.add_argument("--rollout", help="percentage of installations that take it, 0 to 100 (default: all)")
    command.set_defaults(run=packaging.command_package)

    command = commands.add_parser("publish", help="write the static tree a web server answers from")
    command.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    command.add_argument("--out", required=True, help="tree to write (replies/ and packages/)")
    command.add_argument("--public-url", required=True, help="base URL the installers are served from")
    command.add_argument("--cid-encoding", default="gbk",
                         help="the clients' ANSI code page, in which cids travel (default gbk)")
    command.add_argument("--verify-key", help="public key (64 hex digits) signed records must verify with "
                                              "(default: the root's publisher_key)")
    command.set_defaults(run=publish.command_publish)


def add_rollout_commands(commands):
    """Commands of staged releases."""
    command = commands.add_parser("rollout", help="set the percentage of installations that take a release")
    command.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    command.add_argument("--cid", required=True, help="channel identifier")
    command.add_argument("--percent", required=True, help="0 to 100")
    command.set_defaults(run=rollouts.command_rollout)

    command = commands.add_parser("halt", help="stop a release from reaching more installations (rollout 0)")
    command.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    command.add_argument("--cid", required=True, help="channel identifier")
    command.set_defaults(run=rollouts.command_halt)

    command = commands.add_parser("status", help="one line per channel of a channel root")
    command.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    command.set_defaults(run=rollouts.command_status)


def parser():
    top = argparse.ArgumentParser(prog="morrow_config_service.py", description=__doc__ + "\n" + faults.__doc__,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = top.add_subparsers(dest="command", required=True)
    add_serve(commands)
    add_key_commands(commands)
    add_package_and_publish(commands)
    add_rollout_commands(commands)
    report.add_command(commands)
    return top


def main(argv=None):
    options = parser().parse_args(argv)
    options.run(options)
