"""The publisher's commands on a channel root: keygen, delegate, package and resign.

`package` copies an installer into packages/ and writes (or replaces) the channel record of the
cid with the version and the upper-case MD5 of the copy, and with --rollout its percentage. The copy is named by its content,
<stem>-<first 12 hex digits of its SHA-256>.exe, unless --name gives a name. With a signing
key the record is signed (signing.py): the version 2 members, valid for --expires-days, and,
when the key is the channel's own (no delegation), the version 1 "signature" as well, so keyed
clients of the old format go on working while the channel moves over. The channel's public key
is kept in the root (channels.KEY_FILE); a key other than the one recorded there is refused.

`resign` renews every record of a root: new issued and expires times and signatures over the
same installers (checked against their records first; if anything is wrong nothing is written).
Run it from a scheduled job well within --expires-days.

`delegate` lets an online key sign for the root key until an expiry; it prints the delegation
(written to --out as well when given) as JSON: the record's "delegation" member plus
"root_key", the root's public key, from which package and resign check it.

`keygen` makes a new Ed25519 private key file (PEM, mode 0600, never overwriting one) and
prints its public key as 64 hex digits.

Every refusal exits with a message and leaves the root as it was.
"""
import datetime
import json
import os
import shutil
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

from . import channels as channel_root
from . import rollouts, signing


class Signer:
    """A signing key and, when it signs for the root key, its delegation."""

    def __init__(self, key_file, delegation_file, now):
        self.key = signing.load_private_key(key_file)
        self.delegation = None
        self.root_key = signing.public_hex(self.key)
        if delegation_file:
            try:
                with open(delegation_file, encoding="utf-8") as f:
                    given = json.load(f)
                root_key = given["root_key"]
                self.delegation = {m: given[m] for m in signing.DELEGATION_MEMBERS}
            except (OSError, ValueError, KeyError, TypeError) as error:
                sys.exit("%s is not a delegation made by delegate: %s" % (delegation_file, error))
            wrong, _ = signing.check_delegation(self.delegation, signing.public_key(root_key), now)
            if wrong:
                sys.exit("%s: %s" % (delegation_file, "; ".join(wrong)))
            if self.delegation["key"] != self.root_key:
                sys.exit("%s delegates to %s, not to the signing key %s" % (delegation_file, self.delegation["key"],
                                                                            self.root_key))
            self.root_key = root_key

    def sign(self, record, sha256, size, issued, expires):
        """Adds the signature members to record (cid and version already in it)."""
        cid, version = record["cid"], record["version"]
        record.update(sha256=sha256, size=size, issued=signing.format_time(issued),
                      expires=signing.format_time(expires))
        record["signature2"] = signing.sign(self.key, signing.statement_v2(
            cid, version, sha256, size, record["issued"], record["expires"]))
        if self.delegation:
            record["delegation"] = dict(self.delegation)
        else:
            record.pop("delegation", None)
            record["signature"] = signing.sign(self.key, signing.statement_v1(cid, version, sha256))
        return record


def refuse_unsignable(cid, version, size):
    for name, text in (("cid", cid), ("version", version)):
        found = signing.control_character(text)
        if found is not None:
            sys.exit("the %s %r holds the control character U+%04X: it cannot be signed unambiguously"
                     % (name, text, ord(found)))
    if not 1 <= size <= signing.SIZE_MAX:
        sys.exit("a signed installer must be 1 to %d bytes long, not %d" % (signing.SIZE_MAX, size))


def expiry_days(days):
    if days < 1:
        sys.exit("--expires-days must be at least 1")
    return datetime.timedelta(days=days)


def command_package(options):
    if not os.path.isfile(options.installer):
        sys.exit("no installer at %s" % options.installer)
    now = signing.utc_now()
    rollout = None if options.rollout is None else rollouts.percent(options.rollout)
    md5, sha256, size = channel_root.file_digests(options.installer)
    signer = None
    if options.signing_key:
        lifetime = expiry_days(options.expires_days)
        refuse_unsignable(options.cid, options.version, size)
        signer = Signer(options.signing_key, options.delegation, now)
    elif options.delegation:
        sys.exit("--delegation goes with --signing-key, the delegated key")
    name = options.name or channel_root.content_name(options.installer, sha256)
    if os.path.basename(name) != name or not name or name in (".", ".."):
        sys.exit("--name must be a plain file name")
    if signer:
        complaint = channel_root.keep_root_key(options.root, signer.root_key)
        if complaint:
            sys.exit(complaint)
    packages = os.path.join(options.root, "packages")
    os.makedirs(packages, exist_ok=True)
    target = os.path.join(packages, name)
    shutil.copyfile(options.installer, target)
    if channel_root.file_digests(target) != (md5, sha256, size):
        sys.exit("the copy %s differs from %s" % (target, options.installer))
    record = {"cid": options.cid, "version": options.version, "file": name, "md5": md5}
    if signer:
        signer.sign(record, sha256, size, now, now + lifetime)
    if rollout is not None:
        record["rollout"] = rollout
    channel_root.write_channel(options.root, record)
    print(json.dumps(record, ensure_ascii=False))


def command_resign(options):
    now = signing.utc_now()
    lifetime = expiry_days(options.expires_days)
    signer = Signer(options.signing_key, options.delegation, now)
    complaint = channel_root.keep_root_key(options.root, signer.root_key)
    if complaint:
        sys.exit(complaint)
    renewed, errors = [], []
    for path, record in channel_root.channel_files(options.root):
        cid, version, file = record.get("cid"), record.get("version"), str(record.get("file", ""))
        source = os.path.join(options.root, "packages", file)
        if not isinstance(cid, str) or not isinstance(version, str):
            errors.append("%s: cid or version is not a text" % path)
        elif any(signing.control_character(text) is not None for text in (cid, version)):
            errors.append("cid %r: a control character in the cid or version" % cid)
        elif not file or os.path.basename(file) != file or not os.path.isfile(source):
            errors.append("cid %r names no installer in packages/ (%r)" % (cid, file))
        else:
            md5, sha256, size = channel_root.file_digests(source)
            if md5 != record.get("md5"):
                errors.append("cid %r: the md5 of %s differs from its record" % (cid, source))
            elif not 1 <= size <= signing.SIZE_MAX:
                errors.append("cid %r: %s is %d bytes long" % (cid, source, size))
            else:
                old_v1 = record.get("signature")
                signer.sign(record, sha256, size, now, now + lifetime)
                if signer.delegation and old_v1 is not None:
                    # The root's own version 1 signature names no time: it stays valid for old
                    # clients as long as it verifies.
                    if signing.verifies(signing.public_key(signer.root_key), old_v1,
                                        signing.statement_v1(cid, version, sha256)):
                        record["signature"] = old_v1
                    else:
                        record.pop("signature", None)
                renewed.append(record)
    if errors:
        for error in errors:
            print("resign: " + error, file=sys.stderr)
        sys.exit(1)
    for record in renewed:
        channel_root.write_channel(options.root, record)
    expires = signing.format_time(now + lifetime)
    print(json.dumps({"renewed": len(renewed), "expires": expires}))


def command_delegate(options):
    root = signing.load_private_key(options.root_key)
    key = options.key.lower()
    if signing.public_key(key) is None:
        sys.exit("--key must be an Ed25519 public key as 64 hex digits")
    expires = signing.format_time(signing.utc_now() + expiry_days(options.expires_days))
    delegation = dict(signing.make_delegation(root, key, expires), root_key=signing.public_hex(root))
    text = json.dumps(delegation, indent=2) + "\n"
    if options.out:
        with open(options.out + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(options.out + ".tmp", options.out)
    sys.stdout.write(text)


def command_keygen(options):
    key = ed25519.Ed25519PrivateKey.generate()
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    try:
        # Created with its final mode, never readable by others even for a moment.
        fd = os.open(options.out, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except FileExistsError:
        sys.exit("%s exists: not overwriting a signing key" % options.out)
    with os.fdopen(fd, "wb") as f:
        f.write(pem)
    os.chmod(options.out, 0o600)
    print(signing.public_hex(key))
