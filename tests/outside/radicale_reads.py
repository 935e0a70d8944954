"""A CardDAV server, Radicale, stores each card of our vCard 3.0 and 4.0 exports as its own resource
and hands them back; importing what it hands back into an empty data file gives every entry as it
was. The server rewrites the cards (it orders properties its own way and folds lines anew), as
servers do, so this is the round trip a person's address book on a server makes."""

import base64
import ctypes
import json
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

import outside

USER = "vellora"
# Radicale with authentication "none" takes any password; this one exists for this run only.
AUTH = "Basic " + base64.b64encode(b"vellora:throwaway").decode()

MKCOL_ADDRESS_BOOK = b"""<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">
  <D:set><D:prop>
    <D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>
    <D:displayname>Vellora export</D:displayname>
  </D:prop></D:set>
</D:mkcol>
"""


def die_with_parent():
    # The server ends with this test, even when the test itself is killed (a CTest time-out).
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """Radicale on 127.0.0.1 and a free port, with a configuration and storage of its own."""

    def __init__(self, run):
        self.run = run
        self.process = None
        # Another program may take the free port before the server does: then it tries another.
        for attempt in range(3):
            self.port = free_port()
            config = run.path("radicale-%d.conf" % attempt)
            with open(config, "w", encoding="utf-8") as f:
                f.write("[server]\nhosts = 127.0.0.1:%d\n"
                        "[auth]\ntype = none\n"
                        "[rights]\ntype = owner_only\n"
                        "[storage]\nfilesystem_folder = %s\n"
                        "[web]\ntype = none\n"
                        "[logging]\nlevel = warning\n" % (self.port, run.path("collections")))
            self.log = run.path("radicale-%d.log" % attempt)
            with open(self.log, "wb") as log:
                self.process = subprocess.Popen([sys.executable, "-m", "radicale", "--config", config],
                                                env=run.env, stdin=subprocess.DEVNULL, stdout=log,
                                                stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
            if self.wait_until_up():
                return
            self.stop()
        sys.exit("Radicale did not start:\n" + self.log_text())

    def wait_until_up(self, limit=30.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def log_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def request(self, method, path, body=None, headers=None):
        """(status, body) of one request."""
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=body, method=method,
                                         headers=dict(headers or {}, Authorization=AUTH))
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()


def expected_entries(expected):
    """The entries an import of the export gives: control characters as spaces (an import stores
    none), and an entry equal to one before it skipped."""
    entries = []
    for e in expected:
        entry = {"name": outside.without_controls(e["name"]), "details": outside.without_controls(e["details"])}
        if entry not in entries:
            entries.append(entry)
    return entries


def round_trip(run, server, fmt):
    book = "/%s/%s/" % (USER, fmt)
    status, body = server.request("MKCOL", book, MKCOL_ADDRESS_BOOK, {"Content-Type": "application/xml"})
    if status != 201:
        run.fail(fmt, "MKCOL %s gave %d: %s" % (book, status, body[:500]))
        return
    cards = outside.split_cards(run.export(fmt))
    run.check(fmt, "cards", len(run.expected), len(cards))
    hrefs = []
    for i, card in enumerate(cards):
        href = "%scard-%03d.vcf" % (book, i)
        status, body = server.request("PUT", href, card.encode("utf-8"),
                                      {"Content-Type": "text/vcard; charset=utf-8", "If-None-Match": "*"})
        if status // 100 != 2:
            run.fail("%s, %s" % (fmt, outside.entry_label(run.expected[i]) if i < len(run.expected) else "card %d" % (i + 1)),
                     "PUT gave %d: %s" % (status, body[:500]))
        else:
            hrefs.append(href)
    if not hrefs:
        run.fail(fmt, "the server stored no card")
        return
    back = b""
    for href in hrefs:
        status, body = server.request("GET", href)
        if status != 200:
            run.fail(fmt, "GET %s gave %d" % (href, status))
        back += body if body.endswith(b"\n") else body + b"\r\n"
    served = run.path("served-%s.vcf" % fmt)
    with open(served, "wb") as f:
        f.write(back)

    data_file = run.path("back-%s.dat" % fmt)
    run.run([run.cli, "--file", data_file, "import", served])
    got = json.loads(run.run([run.fixture, "dump", data_file]).stdout)
    want = expected_entries(run.expected)
    run.check(fmt, "entries after the round trip", len(want), len(got))
    for i, (w, g) in enumerate(zip(want, got)):
        if w != g:
            run.fail("%s, round trip, entry %d" % (fmt, i + 1), "expected %r, got %r" % (w, g))
    # The program's own view of both files: a CSV export carries every name and details whole.
    if len(want) == len(run.expected):
        original = run.run([run.cli, "--file", run.data_file, "export", "--format", "csv"]).stdout
        served_back = run.run([run.cli, "--file", data_file, "export", "--format", "csv"]).stdout
        if original != served_back:
            run.fail(fmt, "the CSV export of the round trip differs from the original's")


def main():
    run = outside.Run()
    # CTest ends a test that runs too long with a signal: the server goes down with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    server = Server(run)
    run.on_failure.append(lambda: "Radicale's log:\n" + server.log_text())
    run.before_cleanup.append(server.stop)
    try:
        for fmt in ("vcard", "vcard4"):
            round_trip(run, server, fmt)
    finally:
        server.stop()
    run.finish()


main()
