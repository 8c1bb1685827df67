"""How a release spreads: the adoption report from nginx access logs.

  report --root DIR --access-log FILE... --out DIR [--cid-encoding CP]

For each cid of the channel root and each day it saw any request (the date as the log writes
it, in the web server's time zone):
  queries              GETs of the query in the one form nginx answers, whatever their status
  clients              distinct client addresses among those queries: an estimate (clients
                       behind one NAT or proxy count once, a client whose address changes twice)
  downloads_started    GETs of the cid's installer answered 200 or 206
  downloads_completed  those whose body reached the installer's end: a 200 that sent the whole
                       file, or a 206 whose range start plus the bytes it sent is the file's size
  bytes                body bytes of every answer to those queries and installer requests
A query's cid is the one whose query text (the reply file's name) it carries; an installer's cid
is the one whose record names that file. Several records may name one file (the same installer
in two channels): a download of it counts for the cid the same address last queried among them,
or, when it queried none of them in these logs, under their cids joined by "+".
Queries of cids the root does not name and downloads of files no record names (an older
release) are left out and counted on stderr, as are lines that are not an access log line.

The logs are nginx's "combined" format, or "morrow_combined" (deploy/nginx/morrow_maps.conf),
which adds the request's Range header. A 206 counts as completed only with the Range header;
with plain "combined" a resumed download is started, never completed. Files ending in .gz are
read through gzip (rotated logs). Several files are read in the order given; pass them oldest
first. Each line is taken apart with plain string operations and the log is streamed: memory
grows with the distinct (cid, day, address) triples, not with the log.

Output: a table on stdout, DIR/report.csv (cid,day,queries,clients,downloads_started,
downloads_completed,bytes; UTF-8) and DIR/report.png, the completed downloads per day of each
channel (python3-matplotlib).
"""
import csv
import datetime
import gzip
import os
import sys
import unicodedata
import urllib.parse

from . import channels as channel_root
from .wire import PACKAGE_PREFIX, QUERY_PATH, query_cid_text

CSV_COLUMNS = ("cid", "day", "queries", "clients", "downloads_started", "downloads_completed", "bytes")
MONTHS = {name.encode(): number for number, name in enumerate(
    ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"), 1)}
QUERY_PREFIX = (QUERY_PATH + "?cid=").encode("ascii")
SIGN_PREFIX = b"sign="
INSTALLER_PREFIX = PACKAGE_PREFIX.encode("ascii")
# Channels drawn one by one in the chart; the rest are summed into one line.
CHART_CHANNELS = 10


class Channels:
    """What the report needs of a channel root: cids by query text, and installers by file.

    query_cids: {query text as bytes: cid}
    installers: {file name: (cids naming it, sorted; its size in bytes, or None when missing)}
    """

    def __init__(self, records, packages, encoding):
        self.query_cids = {}
        named = {}
        for cid, record in records.items():
            text = query_cid_text(cid, encoding)
            if text is not None:
                self.query_cids[text.encode("ascii")] = cid
            file = str(record.get("file", ""))
            if file:
                named.setdefault(file, []).append(cid)
        self.installers = {}
        for file, cids in named.items():
            path = os.path.join(packages, file)
            size = os.path.getsize(path) if os.path.isfile(path) else None
            self.installers[file] = (tuple(sorted(cids)), size)


class Counts:
    """What one cid saw on one day; clients holds the addresses of its queries."""
    __slots__ = ("queries", "clients", "started", "completed", "bytes")

    def __init__(self):
        self.queries = self.started = self.completed = self.bytes = 0
        self.clients = set()


# What a request names: a channel's query or installer, or one of a cid or file the root does
# not name.
QUERY, DOWNLOAD, UNKNOWN_QUERY, UNKNOWN_DOWNLOAD = 1, 2, 3, 4
# Requests already taken apart, by their text and day: a channel's clients send the same few.
SLOT_LIMIT = 100000


class Tally:
    """Counts by (cid, day), filled by read(); rows() gives the result."""

    def __init__(self, channels):
        self.channels = channels
        self.counts = {}
        self.days = {}
        self.slots = {}
        self.addresses = {}
        self.last_query = {}
        self.skipped_lines = 0
        self.unknown_queries = 0
        self.unknown_downloads = 0

    def day(self, text):
        """'13/Dec/2026' as '2026-12-13' (None when it is no date), worked out once per day."""
        found = self.days.get(text)
        if found is None:
            try:
                found = datetime.date(int(text[7:11]), MONTHS[text[3:6]], int(text[0:2])).isoformat()
            except (KeyError, ValueError):
                found = ""
            self.days[text] = found
        return found or None

    def counts_of(self, cid, day):
        found = self.counts.get((cid, day))
        if found is None:
            found = self.counts[cid, day] = Counts()
        return found

    def classify(self, text):
        """What a request names: (QUERY, cid), (DOWNLOAD, cids, size), (UNKNOWN_QUERY,),
        (UNKNOWN_DOWNLOAD,), or () when it is neither a query nor an installer."""
        parts = text.split(b" ")
        if len(parts) != 3 or parts[0] != b"GET":
            return ()
        target = parts[1]
        if target.startswith(QUERY_PREFIX):
            cid_text, separator, rest = target[len(QUERY_PREFIX):].partition(b"&")
            # Only the form nginx answers: the cid, then at most one sign.
            if separator and (not rest.startswith(SIGN_PREFIX) or b"&" in rest):
                return ()
            cid = self.channels.query_cids.get(cid_text)
            return (QUERY, cid) if cid is not None else (UNKNOWN_QUERY,)
        if target.startswith(INSTALLER_PREFIX):
            name = urllib.parse.unquote(target[len(INSTALLER_PREFIX):].split(b"?", 1)[0].decode("latin-1"),
                                        encoding="utf-8", errors="replace")
            installer = self.channels.installers.get(name)
            return (DOWNLOAD,) + installer if installer is not None else (UNKNOWN_DOWNLOAD,)
        return ()

    def slot(self, request, day_text):
        """(kind, counts of its cid and day or None, cids, size) for a request on a day;
        None when the day is no date. Kept, so the next line with both costs one look-up."""
        day = self.day(day_text)
        if day is None:
            return None
        kind = self.classify(request)
        if not kind:
            found = (0, None, (), None)
        elif kind[0] == QUERY:
            found = (QUERY, self.counts_of(kind[1], day), (kind[1],), None)
        elif kind[0] == DOWNLOAD:
            cids, size = kind[1], kind[2]
            # One installer in several channels: the counts depend on who asks (read()).
            found = (DOWNLOAD, self.counts_of(cids[0], day) if len(cids) == 1 else day, cids, size)
        else:
            found = (kind[0], None, (), None)
        if len(self.slots) >= SLOT_LIMIT:
            self.slots.clear()
        self.slots[request, day_text] = found
        return found

    def read(self, lines):
        """Adds every line of an access log (an iterable of bytes)."""
        # $remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent
        # "$http_referer" "$http_user_agent" ["$http_range"]. nginx writes a quote inside a
        # value as \x22, so the quotes cut the line into its fields in one step; $time_local is
        # always 26 characters. This loop runs per line: what it uses is in local names, and
        # one look-up of (request, day) finds what to count.
        slots, addresses, last_query, slot_of = self.slots, self.addresses, self.last_query, self.slot
        skipped = unknown_queries = unknown_downloads = 0
        # Who asked for what last matters only for an installer several channels name.
        shared = any(len(cids) > 1 for cids, _ in self.channels.installers.values())
        for line in lines:
            fields = line.split(b'"')
            prefix = fields[0]
            if len(fields) < 7 or prefix[-29:-28] != b"[":
                skipped += 1
                continue
            day_text = prefix[-28:-17]
            slot = slots.get((fields[1], day_text)) or slot_of(fields[1], day_text)
            if slot is None:
                skipped += 1
                continue
            kind, found = slot[0], slot[1]
            if kind != QUERY and kind != DOWNLOAD:
                unknown_queries += kind == UNKNOWN_QUERY
                unknown_downloads += kind == UNKNOWN_DOWNLOAD
                continue
            # ' <status> <bytes> ': the status has three digits.
            answer = fields[2]
            try:
                sent = int(answer[5:])
            except ValueError:
                skipped += 1
                continue
            # One object per address, however many days and channels hold it.
            address = prefix[:prefix.find(b" ")]
            address = addresses.setdefault(address, address)
            if kind == QUERY:
                found.queries += 1
                found.clients.add(address)
                found.bytes += sent
                if shared:
                    last_query[address] = slot[2][0]
                continue
            cids, size = slot[2], slot[3]
            if len(cids) > 1:
                cid = last_query.get(address)
                found = self.counts_of(cid if cid in cids else "+".join(cids), found)
            found.bytes += sent
            status = answer[1:4]
            if status == b"200" or status == b"206":
                found.started += 1
                if size is not None and completes(status, sent, size, fields[7] if len(fields) > 8 else b"-"):
                    found.completed += 1
        self.skipped_lines += skipped
        self.unknown_queries += unknown_queries
        self.unknown_downloads += unknown_downloads

    def rows(self):
        """(cid, day, queries, clients, started, completed, bytes) sorted by cid, then day."""
        return sorted((cid, day, c.queries, len(c.clients), c.started, c.completed, c.bytes)
                      for (cid, day), c in self.counts.items())


def completes(status, sent, size, range_header):
    """Whether an answer's body reached the end of an installer of `size` bytes."""
    if status == b"200":
        return sent == size
    # A 206 answers one range: "bytes=N-", "bytes=N-M" or "bytes=-K" (the last K bytes).
    if not range_header.startswith(b"bytes=") or b"," in range_header:
        return False
    first, _, last = range_header[6:].partition(b"-")
    if first.isdigit():
        start = int(first)
        end = int(last) if last.isdigit() else size - 1
        return start + sent == size and end >= size - 1
    if not first and last.isdigit():
        return sent == min(int(last), size)
    return False


def open_log(path):
    return gzip.open(path, "rb") if path.endswith(".gz") else open(path, "rb", buffering=1 << 20)


def tally_logs(channels, paths):
    tally = Tally(channels)
    for path in paths:
        with open_log(path) as f:
            tally.read(f)
    return tally


def columns(text):
    """Terminal columns a text takes: Chinese characters take two."""
    return sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)


def format_table(rows):
    header = ("cid", "day", "queries", "clients", "started", "completed", "bytes")
    lines = [header] + [tuple(str(value) for value in row) for row in rows]
    widths = [max(columns(line[i]) for line in lines) for i in range(len(header))]
    text = []
    for line in lines:
        cells = [cell + " " * (width - columns(cell)) for cell, width in zip(line[:2], widths)]
        cells += [" " * (width - len(cell)) + cell for cell, width in zip(line[2:], widths[2:])]
        text.append("  ".join(cells).rstrip())
    return "\n".join(text) + "\n"


def write_csv(rows, path):
    with open(path, "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(CSV_COLUMNS)
        writer.writerows(rows)


def chart_series(rows):
    """(days, [(label, completed per day)]): every day from the first to the last, the
    CHART_CHANNELS channels with the most completed downloads, the others summed."""
    if not rows:
        return [], []
    first = datetime.date.fromisoformat(min(row[1] for row in rows))
    last = datetime.date.fromisoformat(max(row[1] for row in rows))
    days = [(first + datetime.timedelta(n)).isoformat() for n in range((last - first).days + 1)]
    index = {day: n for n, day in enumerate(days)}
    per_cid = {}
    for cid, day, _, _, _, completed, _ in rows:
        per_cid.setdefault(cid, [0] * len(days))[index[day]] += completed
    ranked = sorted(per_cid, key=lambda cid: (-sum(per_cid[cid]), cid))
    series = [(cid, per_cid[cid]) for cid in ranked[:CHART_CHANNELS]]
    rest = ranked[CHART_CHANNELS:]
    if rest:
        summed = [sum(per_cid[cid][n] for cid in rest) for n in range(len(days))]
        series.append(("%d other channels" % len(rest), summed))
    return days, series


def draw_chart(rows, path):
    """Writes the chart as a PNG; False (and a message) when matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        print("report: %s not written: matplotlib is missing (apt-get install python3-matplotlib)" % path,
              file=sys.stderr)
        return False
    # A cid may be Chinese: a CJK font behind the default one, where the machine has one
    # (fonts-noto-cjk).
    from matplotlib import font_manager
    installed = {font.name for font in font_manager.fontManager.ttflist}
    matplotlib.rcParams["font.family"] = ["DejaVu Sans"] + [name for name in ("Noto Sans CJK JP",) if name in installed]
    days, series = chart_series(rows)
    figure, axes = pyplot.subplots(figsize=(9, 4.5), dpi=100)
    positions = range(len(days))
    for label, values in series:
        axes.plot(positions, values, marker="o", markersize=3, label=label)
    axes.set_title("Completed installer downloads per day")
    axes.set_ylabel("downloads completed")
    step = max(1, len(days) // 12)
    axes.set_xticks(list(positions)[::step], days[::step], rotation=30, ha="right")
    axes.set_ylim(bottom=0)
    axes.grid(True, alpha=0.3)
    if series:
        axes.legend(title="channel", fontsize="small", loc="upper left")
    else:
        axes.text(0.5, 0.5, "no downloads in these logs", ha="center", va="center", transform=axes.transAxes)
    figure.tight_layout()
    figure.savefig(path, format="png")
    pyplot.close(figure)
    return True


def command_report(options):
    records = channel_root.load_channels(options.root)
    if not records:
        sys.exit("report: no channel records in %s" % os.path.join(options.root, "channels"))
    for path in options.access_log:
        if not os.path.isfile(path):
            sys.exit("report: no access log at %s" % path)
    channels = Channels(records, os.path.join(options.root, "packages"), options.cid_encoding)
    for file, (cids, size) in sorted(channels.installers.items()):
        if size is None:
            print("report: %s (named by %s) is not in the channel root: none of its downloads counts as completed"
                  % (file, ", ".join(cids)), file=sys.stderr)
    tally = tally_logs(channels, options.access_log)
    rows = tally.rows()
    sys.stdout.write(format_table(rows))
    for count, what in ((tally.unknown_queries, "queries of cids the channel root does not name"),
                        (tally.unknown_downloads, "downloads of files no channel record names"),
                        (tally.skipped_lines, "lines that are not access log lines")):
        if count:
            print("report: left out %d %s" % (count, what), file=sys.stderr)
    os.makedirs(options.out, exist_ok=True)
    write_csv(rows, os.path.join(options.out, "report.csv"))
    if not draw_chart(rows, os.path.join(options.out, "report.png")):
        sys.exit(1)


def add_command(commands):
    command = commands.add_parser("report", help="adoption per cid and day from nginx access logs")
    command.add_argument("--root", required=True, help="channel root (channels/ and packages/)")
    command.add_argument("--access-log", required=True, nargs="+", metavar="FILE",
                         help="nginx access logs, oldest first (.gz read as gzip)")
    command.add_argument("--out", required=True, help="folder for report.csv and report.png")
    command.add_argument("--cid-encoding", default="gbk",
                         help="the clients' ANSI code page, in which cids travel (default gbk)")
    command.set_defaults(run=command_report)
