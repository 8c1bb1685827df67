"""`publish`: the static tree a web server answers the updater from (deploy/nginx/ serves it).

  replies/   for each cid, the very body `serve` would answer its query with, in a file named
             after the cid as it appears in the query (reply_file_name)
  packages/  the installers the replies name, at the same paths as under `serve`

Everything is checked before anything is written: a bad channel leaves the tree as it was.
A signed record must verify (signing.check_record) with the channel's public key, the one
`package` keeps in the root (channels.KEY_FILE) or --verify-key, against its installer, and
must not have expired; an unsigned record is published as it is. Each installer is checked
again (MD5, SHA-256, size) once copied, before it is renamed into place. Each file is written into .staging/ beside the tree and renamed into place, installers before
the replies that name them; files whose content is unchanged are left alone, replies of
withdrawn cids removed, installers kept (a cached reply may still name one).
"""
import json
import os
import shutil
import sys

from . import channels as channel_root
from . import signing
from .wire import query_cid_text, reply_body

# Reply files are named by the cid's query text, cut into pieces short enough for any file
# system; the nginx configuration cuts $arg_cid the same way and refuses anything longer.
REPLY_NAME_PIECE = 240
REPLY_NAME_MAX = 2160


def reply_file_name(cid_text):
    """Path of a cid's reply under the tree, from its query text (None when too long).

    Every piece gets a leading "c", so no piece is empty, "." or ".."; the query text has no
    "/" of its own (it would be %2F), so a cid cannot name anything outside replies/.
    """
    if len(cid_text) > REPLY_NAME_MAX:
        return None
    pieces = [cid_text[i:i + REPLY_NAME_PIECE] for i in range(0, len(cid_text), REPLY_NAME_PIECE)] or [""]
    return "replies/" + "/".join("c" + piece for piece in pieces) + ".json"


def replace_file(staging, target, write, digests=None):
    """Writes a new file beside the tree and renames it over target in one step; with digests
    (channels.file_digests of what it must hold), only once the written file matches them."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    temporary = os.path.join(staging, "%d_%s" % (os.getpid(), os.path.basename(target)))
    with open(temporary, "wb") as f:
        write(f)
        f.flush()
        os.fsync(f.fileno())
    if digests is not None and channel_root.file_digests(temporary) != digests:
        os.remove(temporary)
        sys.exit("publish: the copy of %s differs from the installer; no reply was changed" % os.path.basename(target))
    os.replace(temporary, target)


def copy_file(source, out):
    with open(source, "rb") as f:
        shutil.copyfileobj(f, out, 1 << 20)


def same_content(path, data=None, md5=None):
    if not os.path.isfile(path):
        return False
    if data is not None:
        with open(path, "rb") as f:
            return f.read() == data
    return channel_root.file_md5(path) == md5


def remove_stale_replies(out, keep):
    removed = 0
    replies = os.path.join(out, "replies")
    for folder, subfolders, files in os.walk(replies, topdown=False):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.relpath(path, out).replace(os.sep, "/") not in keep:
                os.remove(path)
                removed += 1
        if folder != replies and not os.listdir(folder):
            os.rmdir(folder)
    return removed


def channel_key(options):
    """The public key signed records must verify with (None when there is none), or exits."""
    key_hex = options.verify_key or channel_root.read_root_key(options.root)
    if key_hex is None:
        return None
    key = signing.public_key(key_hex.lower())
    if key is None:
        sys.exit("publish: the channel key %r is not 64 hex digits" % key_hex)
    return key


def signature_problems(channel, key, digests, now):
    if not signing.is_signed(channel):
        return []
    if key is None:
        return ["signed, but there is no key to verify it with (%s in the root, or --verify-key)"
                % channel_root.KEY_FILE]
    return signing.check_record(channel, key, now, sha256=digests[1], size=digests[2])


def checked_tree(options):
    """What the tree must hold: ({reply path: (cid, body)}, {installer file: (source, digests)}),
    and the list of everything that is wrong with the root (empty when nothing is)."""
    packages = os.path.join(options.root, "packages")
    key = channel_key(options)
    now = signing.utc_now()
    replies, installers, errors = {}, {}, []
    for cid, channel in channel_root.load_channels(options.root).items():
        cid_text = query_cid_text(cid, options.cid_encoding)
        name = reply_file_name(cid_text) if cid_text is not None else None
        file = str(channel.get("file", ""))
        source = os.path.join(packages, file)
        if cid_text is None:
            errors.append("cid %r cannot be written in code page %s" % (cid, options.cid_encoding))
        elif name is None:
            errors.append("cid %r is longer than a query can carry" % cid)
        elif name in replies:
            errors.append("cid %r gives the same query as %r" % (cid, replies[name][0]))
        elif not file or os.path.basename(file) != file or not os.path.isfile(source):
            errors.append("cid %r names no installer in %s (%r)" % (cid, packages, file))
        elif "rollout" in channel and not channel_root.valid_rollout(channel["rollout"]):
            errors.append("cid %r: rollout %r is not an integer from 0 to 100" % (cid, channel["rollout"]))
        else:
            digests = channel_root.file_digests(source)
            problems = signature_problems(channel, key, digests, now)
            if digests[0] != channel.get("md5"):
                errors.append("cid %r: the md5 of %s differs from its record" % (cid, source))
            elif problems:
                errors.append("cid %r: the signed record does not verify: %s" % (cid, "; ".join(problems)))
            else:
                replies[name] = (cid, reply_body(channel_root.reply_record(channel, options.public_url)))
                installers[file] = (source, digests)
    return replies, installers, errors


def command_publish(options):
    replies, installers, errors = checked_tree(options)
    if errors:
        for error in errors:
            print("publish: " + error, file=sys.stderr)
        sys.exit(1)

    staging = os.path.join(options.out, ".staging")
    os.makedirs(staging, exist_ok=True)
    # What an interrupted publish left half-written; nothing outside the staging folder saw it.
    for leftover in os.listdir(staging):
        os.remove(os.path.join(staging, leftover))
    copied = changed = 0
    for file, (source, digests) in sorted(installers.items()):
        target = os.path.join(options.out, "packages", file)
        if not same_content(target, md5=digests[0]):
            replace_file(staging, target, lambda out, source=source: copy_file(source, out), digests)
            copied += 1
    for name, (cid, body) in sorted(replies.items()):
        target = os.path.join(options.out, *name.split("/"))
        if not same_content(target, data=body):
            replace_file(staging, target, lambda out, body=body: out.write(body))
            changed += 1
    removed = remove_stale_replies(options.out, set(replies))
    print(json.dumps({"replies": len(replies), "replies_written": changed, "replies_removed": removed,
                      "installers": len(installers), "installers_copied": copied}))
