#!/usr/bin/python3
"""A CardDAV server that lies, for the sync's tests: one address book, /u/book/, that answers as a
plain server would, except for what --mode makes it do wrong. Every request it gets is written to
--log as one JSON line (method, path as sent, headers, body), so that a test can tell what the client
sent back. It listens on 127.0.0.1 only.

    hostile_dav.py --port 8123 --mode outside --log requests.log
"""

import argparse
import gzip
import json
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

BOOK = "/u/book/"
MODES = {
    "plain", "huge", "huge-announced", "many", "trickle", "stall", "crlf-etag", "outside", "twice",
    "latin1", "redirect-foreign", "xml-bomb", "xxe", "gzip-bomb", "redirect-loop", "auth-loop", "put-507",
    "no-etags", "token-churn", "photos",
}


def card(uid, name, phone):
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone Contacts//EN\r\nUID:%s\r\nN:%s;;;;\r\nFN:%s\r\n"
            "TEL;TYPE=CELL:%s\r\nEND:VCARD\r\n" % (uid, name.split()[-1], name, phone)).encode()


class Book:
    """The cards by path as the client sends it, with a version for sync-collection."""

    def __init__(self, mode):
        self.lock = threading.Lock()
        self.version = 1
        self.cards = {}  # path -> [etag, bytes, version]
        self.deleted = {}  # path -> version
        for name, uid, phone in (("Ann Lindqvist", "a", "+46 70 111 11 11"),
                                 ("Bo Berg", "b", "+46 70 222 22 22"),
                                 ("Cai Dahl", "c", "+46 70 333 33 33")):
            self.cards[BOOK + uid + ".vcf"] = ['"%s1"' % uid, card(uid, name, phone), 1]
        if mode == "crlf-etag":
            self.cards[BOOK + "b.vcf"][0] = '"b1"\r\nX-Injected: yes'
        if mode == "photos":
            # A thousand cards with a photo of 300 KB each: 300 MB in all, each answer under 64 MiB.
            photo = "PHOTO;ENCODING=b;TYPE=JPEG:" + "A" * (300 * 1024) + "\r\n"
            for i in range(1000):
                data = card("p%d" % i, "Photo Person%d" % i, "+1 555 %04d" % i).replace(
                    b"END:VCARD", photo.encode() + b"END:VCARD")
                self.cards[BOOK + "p%d.vcf" % i] = ['"p%d"' % i, data, 1]
        if mode == "latin1":
            # The server keeps the name's bytes as it got them: ISO-8859-1, not UTF-8.
            self.cards[BOOK + "%E9t%E9.vcf"] = ['"e1"', card("ete", "Hélène Été", "+33 6 44 44 44 44"), 1]

    def put(self, path, data, if_match, if_none_match):
        with self.lock:
            have = self.cards.get(path)
            if if_none_match == "*" and have:
                return 412, None
            if if_match and (not have or have[0] != if_match):
                return 412, None
            self.version += 1
            etag = '"%d"' % self.version
            self.cards[path] = [etag, data, self.version]
            self.deleted.pop(path, None)
            return (204 if have else 201), etag

    def delete(self, path, if_match):
        with self.lock:
            have = self.cards.get(path)
            if not have:
                return 404
            if if_match and have[0] != if_match:
                return 412
            self.version += 1
            del self.cards[path]
            self.deleted[path] = self.version
            return 204


def response(href, props="", status="HTTP/1.1 200 OK"):
    return ("<d:response><d:href>%s</d:href><d:propstat><d:prop>%s</d:prop><d:status>%s</d:status>"
            "</d:propstat></d:response>" % (href, props, status))


def multistatus(inner, token=None):
    tail = "<d:sync-token>%s</d:sync-token>" % token if token else ""
    return ('<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" '
            'xmlns:card="urn:ietf:params:xml:ns:carddav">%s%s</d:multistatus>' % (inner, tail)).encode()


def xml_text(value):
    return escape(value).replace("\r", "&#13;").replace("\n", "&#10;")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "hostile/1"

    def log_message(self, *args):
        pass

    # What was asked, written before it is answered.
    def record(self, body):
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace")}
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if not any(name.lower() == "content-type" for name, _ in headers):
            self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # A body far larger than any answer should be, streamed until the client hangs up.
    def stream(self, announce):
        block = multistatus("")[:-len("</d:multistatus>")]
        filler = ("<d:response><d:href>%sfiller.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status>"
                  "</d:response>" % BOOK).encode() * 8000
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        if announce:
            self.send_header("Content-Length", str(1 << 30))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(block)
            sent = len(block)
            while sent < (1 << 30):
                self.wfile.write(filler)
                sent += len(filler)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def trickle(self, body):
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.2)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_one(self):
        body = self.body()
        self.record(body)
        mode = self.server.mode
        book = self.server.book
        path = self.path.split("?")[0]
        if mode == "auth-loop":
            return self.answer(401, b"", [("WWW-Authenticate", 'Basic realm="loop"')])
        if mode == "redirect-loop":
            return self.answer(301, b"", [("Location", path)])
        if mode == "redirect-foreign":
            if self.command == "GET" and path == "/.well-known/carddav":
                return self.answer(301, b"", [("Location", "http://127.0.0.2:%d/dav/" % self.server.port)])
            return self.answer(404)
        if self.command == "PROPFIND":
            return self.propfind(path, self.headers.get("Depth", "1"))
        if self.command == "REPORT":
            if b"addressbook-multiget" in body:
                return self.multiget(body)
            return self.sync_collection(body)
        if self.command == "PUT":
            if mode == "put-507":
                return self.answer(507, b"<error/>")
            status, etag = book.put(path, body, self.headers.get("If-Match"), self.headers.get("If-None-Match"))
            headers = [] if etag is None or mode == "no-etags" else [("ETag", etag)]
            return self.answer(status, b"", headers)
        if self.command == "DELETE":
            return self.answer(book.delete(path, self.headers.get("If-Match")))
        if self.command == "GET" and path in book.cards:
            return self.answer(200, book.cards[path][1], [("Content-Type", "text/vcard")])
        return self.answer(404)

    def propfind(self, path, depth):
        if path in ("/", "/u/"):
            inner = response(path, "<d:current-user-principal><d:href>/u/</d:href></d:current-user-principal>"
                                   "<card:addressbook-home-set><d:href>/u/</d:href></card:addressbook-home-set>"
                                   "<d:resourcetype><d:collection/></d:resourcetype>")
            if path == "/u/" and depth == "1":
                inner += response(BOOK, "<d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>"
                                        "<d:displayname>Book</d:displayname>")
            return self.answer(207, multistatus(inner))
        if path != BOOK:
            return self.answer(404)
        if depth == "0":
            return self.answer(207, multistatus(response(
                BOOK, "<d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>"
                      "<d:displayname>Book</d:displayname>")))
        return self.listing(with_token=False)

    def sync_collection(self, body):
        mode = self.server.mode
        if mode == "token-churn":
            self.server.churn += 1
            return self.answer(207, multistatus(
                response(BOOK + "a.vcf", "<d:getetag>\"a%d\"</d:getetag>" % self.server.churn) +
                "<d:response><d:href>%s</d:href><d:status>HTTP/1.1 507 Insufficient Storage</d:status>"
                "</d:response>" % BOOK, "http://hostile/t/%d" % self.server.churn))
        found = re.search(rb"<d:sync-token>([^<]*)</d:sync-token>", body)
        token = found.group(1).decode() if found else ""
        since = int(token.rsplit("/", 1)[-1]) if token.startswith("http://hostile/t/") else 0
        return self.listing(with_token=True, since=since)

    # The book's cards with their ETags, and what each mode puts among them.
    def listing(self, with_token, since=0):
        mode = self.server.mode
        book = self.server.book
        if mode in ("huge", "huge-announced"):
            return self.stream(mode == "huge-announced")
        if mode == "stall":
            time.sleep(3600)
            return None
        if mode == "xml-bomb":
            lol = '<!ENTITY l0 "lollollollollollollollollollol">' + "".join(
                '<!ENTITY l%d "%s">' % (i, ("&l%d;" % (i - 1)) * 10) for i in range(1, 10))
            return self.answer(207, ('<?xml version="1.0"?><!DOCTYPE d:multistatus [%s]><d:multistatus '
                                     'xmlns:d="DAV:">%s</d:multistatus>' % (
                                         lol, response(BOOK + "a.vcf", "<d:getetag>&l9;</d:getetag>"))).encode())
        if mode == "xxe":
            return self.answer(207, ('<?xml version="1.0"?><!DOCTYPE d:multistatus [<!ENTITY xxe SYSTEM '
                                     '"file:///etc/passwd">]><d:multistatus xmlns:d="DAV:">%s</d:multistatus>' %
                                     response(BOOK + "a.vcf", "<d:getetag>&xxe;</d:getetag>")).encode())
        if mode == "gzip-bomb":
            bomb = gzip.compress(b"\0" * (256 << 20), compresslevel=9) if not self.server.bomb else self.server.bomb
            self.server.bomb = bomb
            return self.answer(207, bomb, [("Content-Encoding", "gzip")])
        with book.lock:
            cards = sorted(book.cards.items())
            deleted = sorted(book.deleted.items())
            version = book.version
        inner = []
        if not with_token:
            inner.append(response(BOOK, "<d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>"))
        for path, (etag, _, changed) in cards:
            if changed <= since:
                continue
            props = "" if mode == "no-etags" else "<d:getetag>%s</d:getetag>" % xml_text(etag)
            inner.append(response(path, props + "<d:getcontenttype>text/vcard</d:getcontenttype>"))
            if mode == "twice" and path.endswith("/a.vcf"):
                inner.append(response(BOOK + "%61.vcf", props))
        for path, gone in deleted:
            if gone > since:
                inner.append("<d:response><d:href>%s</d:href><d:status>HTTP/1.1 404 Not Found</d:status>"
                             "</d:response>" % path)
        if mode == "outside":
            for href in self.outside_hrefs():
                inner.append(response(xml_text(href), '<d:getetag>"x"</d:getetag>'))
        if mode == "many":
            inner.extend(response(BOOK + "m%d.vcf" % i, '<d:getetag>"m"</d:getetag>') for i in range(100000))
        body = multistatus("".join(inner), "http://hostile/t/%d" % version if with_token else None)
        if mode == "trickle":
            return self.trickle(body)
        return self.answer(207, body)

    def outside_hrefs(self):
        return [BOOK + "../other/secret.vcf", BOOK + "%2e%2e/other/secret.vcf", "/u/other/secret.vcf",
                "/etc/passwd", "http://127.0.0.2:%d%sx.vcf" % (self.server.port, BOOK), BOOK + "sub/deeper.vcf",
                BOOK + "a%2F..%2F..%2Fother%2Fsecret.vcf", BOOK + "crlf%0D%0AX-Injected:%20yes.vcf",
                BOOK + "raw\r\nX-Injected: yes.vcf"]

    def multiget(self, body):
        mode = self.server.mode
        book = self.server.book
        asked = [re.sub(r"^https?://[^/]+", "", h.decode()) for h in re.findall(rb"<d:href>([^<]*)</d:href>", body)]
        inner = []
        for href in asked:
            href = href.replace("&amp;", "&")
            have = book.cards.get(href)
            if have is None and mode == "outside":
                have = ['"x"', card("secret", "Secret Other", "+1 555 0199"), 1]
            if have is None:
                inner.append("<d:response><d:href>%s</d:href><d:status>HTTP/1.1 404 Not Found</d:status>"
                             "</d:response>" % xml_text(href))
                continue
            etag = "" if mode == "no-etags" else "<d:getetag>%s</d:getetag>" % xml_text(have[0])
            one = response(xml_text(href), etag + "<card:address-data>%s</card:address-data>" %
                           escape(have[1].decode("utf-8")))
            inner.append(one)
            if mode == "twice":
                inner.append(one)
        if mode == "outside":
            inner.append(response("/u/other/secret.vcf", '<d:getetag>"x"</d:getetag><card:address-data>%s'
                                  '</card:address-data>' % escape(card("s", "Secret Other", "1").decode())))
        return self.answer(207, multistatus("".join(inner)))

    def do_PROPFIND(self):
        self.handle_one()

    def do_REPORT(self):
        self.handle_one()

    def do_PUT(self):
        self.handle_one()

    def do_DELETE(self):
        self.handle_one()

    def do_GET(self):
        self.handle_one()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", choices=sorted(MODES), default="plain")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.mode = args.mode
    server.port = args.port
    server.book = Book(args.mode)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.churn = 0
    server.bomb = None
    open(args.log, "w").close()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
