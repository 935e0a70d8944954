"""CardDAV servers for a script, each from its Debian package: on 127.0.0.1 and a free port, with a
login as USER and PASSWORD, a throwaway configuration and storage in a folder of the caller's, a
fresh address book at `book`, stopped by its process.

  Radicale   htpasswd login; a file per card
  Xandikos   asks for no login at all; a file per card in a Git working tree
  Cyrus      Cyrus IMAP's httpd with CardDAV, SASL login; its master runs as the user cyrus (root only)
  Sabre      sabre/dav behind PHP's own web server, on SQLite; Basic login
  DAViCal    DAViCal behind PHP's own web server, on a PostgreSQL cluster of its own (root only)

SERVERS names them for a script's command line."""

import base64
import collections.abc
import glob
import hashlib
import http.client
import imaplib
import os
import re
import secrets
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

USER = "vellora"
PASSWORD = "throwaway-password"

DAV = "{DAV:}"
LISTING = b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>'


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, what):
    deadline = time.monotonic() + 30
    while True:
        if process.poll() is not None:
            raise RuntimeError(f"{what} ended at once")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} did not answer within 30 seconds")
            time.sleep(0.05)


def stop_process(process, sign=signal.SIGTERM):
    if process.poll() is None:
        process.send_signal(sign)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def needs(path, packages):
    if not os.path.exists(path):
        raise RuntimeError(f"{path} is missing: apt-get install {packages}")


def let_through(folder):
    """Lets every user pass through the folders down to folder (search, not read): a server that
    becomes a user of its own (cyrus, postgres) reaches its storage inside a temporary folder that is
    root's alone. Only folders inside the system's temporary folder are opened so."""
    temporary = os.path.realpath(tempfile.gettempdir())
    path = os.path.realpath(folder)
    while True:
        mode = os.stat(path).st_mode
        if not mode & stat.S_IXOTH:
            if not (path + "/").startswith(temporary + "/"):
                raise RuntimeError(f"{path} lets no other user through, which the server's own user must")
            os.chmod(path, stat.S_IMODE(mode) | stat.S_IXOTH)
        parent = os.path.dirname(path)
        if parent == path:
            return
        path = parent


def give_to(folder, user, group):
    for place, folders, files in os.walk(folder):
        shutil.chown(place, user, group)
        for name in files:
            shutil.chown(os.path.join(place, name), user, group)


def card_name(data):
    """A card's file name on the server: its UID, as a client that adds a card names it."""
    found = re.search(rb"^UID(?:;[^:\r\n]*)?:([^\r\n]+)", data, re.MULTILINE | re.IGNORECASE)
    uid = found.group(1).decode("utf-8", "replace") if found else hashlib.sha1(data).hexdigest()
    uid = uid.removeprefix("urn:uuid:")
    return re.sub(r"[^A-Za-z0-9._-]", "-", uid) + ".vcf"


class CardsOnServer(collections.abc.MutableMapping):
    """The cards of an address book by name, each read by GET when first asked for: what the server
    sends, byte for byte (the cards of a multiget report come out of an XML parser with LF for every
    CR LF)."""

    def __init__(self, server, names):
        self.server = server
        self.cards = dict.fromkeys(names)

    def __getitem__(self, name):
        if self.cards[name] is None:
            status, data = self.server.request("GET", self.server.book + name)
            if status != 200:
                raise RuntimeError(f"GET {name}: HTTP {status}")
            self.cards[name] = data
        return self.cards[name]

    def __setitem__(self, name, data):
        self.cards[name] = data

    def __delitem__(self, name):
        del self.cards[name]

    def __iter__(self):
        return iter(self.cards)

    def __len__(self):
        return len(self.cards)


class Server:
    name = "server"
    connection = None
    process = None

    def start(self, folder, command, environment=None, directory=None):
        self.folder = folder
        self.log = open(os.path.join(folder, "server.log"), "w")
        self.process = subprocess.Popen(
            command,
            stdout=self.log,
            stderr=subprocess.STDOUT,
            env=dict(environment or os.environ, PYTHONDONTWRITEBYTECODE="1"),
            cwd=directory,
        )
        try:
            wait_for_port(self.port, self.process, f"{self.name} (see {self.log.name})")
        except Exception:
            self.stop()
            raise
        self.root = f"http://127.0.0.1:{self.port}/"

    def stop(self):
        if self.connection:
            self.connection.close()
            self.connection = None
        if self.process:
            stop_process(self.process)
            self.log.close()

    def request(self, method, url, body=None, headers=None):
        """Status and body of one request on a connection kept open from one request to the next."""
        parts = urllib.parse.urlsplit(url)
        target = parts.path + (f"?{parts.query}" if parts.query else "")
        headers = dict(headers or {})
        token = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        headers["Authorization"] = f"Basic {token}"
        for attempt in range(2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
            try:
                self.connection.request(method, target, body, headers)
                answer = self.connection.getresponse()
                return answer.status, answer.read()
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # The server closed the kept connection before it read this request: once more.
                self.connection.close()
                self.connection = None
                if attempt:
                    raise

    def make_book(self, url):
        """An address book made by extended MKCOL (RFC 5689)."""
        status, body = self.request(
            "MKCOL", url,
            b'<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" '
            b'xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype><d:collection/>'
            b'<c:addressbook/></d:resourcetype><d:displayname>Book</d:displayname></d:prop></d:set>'
            b'</d:mkcol>',
            {"Content-Type": "application/xml; charset=utf-8"})
        if status not in (200, 201):
            raise RuntimeError(f"{self.name}: MKCOL {url}: HTTP {status} {body[:300]!r}")
        self.book = url

    def put(self, name, card):
        status, _ = self.request("PUT", self.book + name, card, {"Content-Type": "text/vcard"})
        if status not in (200, 201, 204):
            raise RuntimeError(f"PUT {name}: HTTP {status}")

    def delete(self, name):
        status, _ = self.request("DELETE", self.book + name)
        if status not in (200, 204):
            raise RuntimeError(f"DELETE {name}: HTTP {status}")

    def upload_book(self, cards):
        """Puts the cards into the fresh address book one by one, each under its UID, as a client that
        adds them does."""
        for data in cards:
            name = card_name(data)
            status, body = self.request("PUT", self.book + name, data,
                                        {"Content-Type": "text/vcard; charset=utf-8", "If-None-Match": "*"})
            if status not in (200, 201, 204):
                raise RuntimeError(f"{self.name}: PUT {name}: HTTP {status} {body[:300]!r}")

    def card_names(self):
        """The names of the book's cards, as the server spells them in its listing."""
        status, body = self.request("PROPFIND", self.book, LISTING,
                                    {"Depth": "1", "Content-Type": "application/xml"})
        if status != 207:
            raise RuntimeError(f"{self.name}: PROPFIND {self.book}: HTTP {status}")
        book = urllib.parse.urlsplit(self.book).path
        names = []
        for response in ElementTree.fromstring(body).iter(f"{DAV}response"):
            path = urllib.parse.urlsplit(response.findtext(f"{DAV}href", "").strip()).path
            if path.startswith(book) and path != book and "/" not in path[len(book):]:
                names.append(path[len(book):])
        return names

    def card_files(self):
        """The cards as the server hands them out: name -> bytes."""
        return CardsOnServer(self, self.card_names())


class FileServer(Server):
    def card_files(self):
        """The cards as the server stores them: file name -> bytes."""
        cards = {}
        for name in os.listdir(self.storage):
            if name.endswith(".vcf"):
                with open(os.path.join(self.storage, name), "rb") as f:
                    cards[name] = f.read()
        return cards


class Radicale(FileServer):
    name = "Radicale"

    def __init__(self, folder):
        self.port = free_port()
        users = os.path.join(folder, "users")
        with open(users, "w") as f:
            f.write(f"{USER}:{PASSWORD}\n")
        config = os.path.join(folder, "radicale.conf")
        with open(config, "w") as f:
            f.write(
                f"[server]\nhosts = 127.0.0.1:{self.port}\n"
                f"[auth]\ntype = htpasswd\nhtpasswd_filename = {users}\nhtpasswd_encryption = plain\n"
                f"[rights]\ntype = owner_only\n"
                f"[storage]\nfilesystem_folder = {os.path.join(folder, 'collections')}\n"
                f"[web]\ntype = none\n[logging]\nlevel = warning\n"
            )
        # The Debian package's own Python, whatever python3 comes first on PATH.
        self.start(folder, ["/usr/bin/python3", "-m", "radicale", "--config", config])
        self.book = f"{self.root}{USER}/book/"
        self.storage = os.path.join(folder, "collections", "collection-root", USER, "book")

    def upload_book(self, cards):
        """Makes the address book hold exactly these cards (one PUT of the whole collection), each
        stored under its UID."""
        status, _ = self.request("PUT", self.book, b"".join(cards), {"Content-Type": "text/vcard"})
        if status not in (200, 201, 204):
            raise RuntimeError(f"PUT of the address book: HTTP {status}")


class Xandikos(FileServer):
    name = "Xandikos"

    def __init__(self, folder):
        needs("/usr/lib/python3/dist-packages/xandikos", "xandikos")
        self.port = free_port()
        store = os.path.join(folder, "xandikos")
        # --defaults makes the principal /user/ with its address book home /user/contacts/.
        self.start(folder, ["/usr/bin/python3", "-m", "xandikos.web", "--defaults", "-d", store,
                            "-l", "127.0.0.1", "-p", str(self.port)])
        try:
            self.make_book(f"{self.root}user/contacts/book/")
        except Exception:
            self.stop()
            raise
        self.storage = os.path.join(store, "user", "contacts", "book")


class Cyrus(Server):
    name = "Cyrus"
    programs = "/usr/lib/cyrus/bin/"

    def __init__(self, folder):
        needs(self.programs + "httpd", "cyrus-imapd cyrus-caldav sasl2-bin")
        if os.geteuid() != 0:
            raise RuntimeError("Cyrus's master becomes the user cyrus, which only root can start it as")
        self.port = free_port()
        self.imap_port = free_port()
        while self.imap_port == self.port:
            self.imap_port = free_port()
        root = os.path.join(folder, "cyrus")
        for sub in ("lib", "spool", "sieve", "run/proc", "run/lock", "run/socket"):
            os.makedirs(os.path.join(root, sub))
        admin_password = secrets.token_hex(16)
        imapd = os.path.join(root, "imapd.conf")
        with open(imapd, "w") as f:
            f.write(f"configdirectory: {root}/lib\nproc_path: {root}/run/proc\n"
                    f"mboxname_lockpath: {root}/run/lock\ndefaultpartition: default\n"
                    f"partition-default: {root}/spool\nsievedir: {root}/sieve\n"
                    f"lmtpsocket: {root}/run/socket/lmtp\nidlesocket: {root}/run/socket/idle\n"
                    f"notifysocket: {root}/run/socket/notify\nadmins: cyrus\nservername: localhost\n"
                    f"altnamespace: no\nunixhierarchysep: no\nallowplaintext: yes\nallowanonymouslogin: no\n"
                    f"sasl_pwcheck_method: auxprop\nsasl_auxprop_plugin: sasldb\n"
                    f"sasl_sasldb_path: {root}/sasldb2\nsasl_mech_list: PLAIN LOGIN\n"
                    f"httpmodules: carddav\nhttpallowcompress: no\nautocreate_quota: 0\numask: 077\n"
                    f"hashimapspool: true\nsyslog_prefix: vellora-bench\n")
        services = os.path.join(root, "cyrus.conf")
        with open(services, "w") as f:
            f.write(f'START {{\n  recover cmd="{self.programs}ctl_cyrusdb -C {imapd} -r"\n}}\n'
                    f"SERVICES {{\n"
                    f'  imap cmd="{self.programs}imapd -C {imapd}" listen="127.0.0.1:{self.imap_port}" '
                    f"prefork=0 maxchild=10\n"
                    f'  http cmd="{self.programs}httpd -C {imapd}" listen="127.0.0.1:{self.port}" '
                    f"prefork=0 maxchild=20\n}}\nEVENTS {{\n}}\nDAEMON {{\n}}\n")
        for user, password in ((USER, PASSWORD), ("cyrus", admin_password)):
            subprocess.run(["/usr/sbin/saslpasswd2", "-p", "-c", "-f", f"{root}/sasldb2", "-u", "localhost", user],
                           input=password.encode(), check=True)
        let_through(folder)
        give_to(root, "cyrus", "mail")
        # The master stays in the foreground (no -d), so that its process is the one to stop; on
        # SIGTERM it ends its services with it.
        self.start(folder, [self.programs + "master", "-C", imapd, "-M", services, "-p", f"{root}/run/master.pid"])
        try:
            wait_for_port(self.imap_port, self.process, "Cyrus's imapd")
            # The user's mailbox, which the administrator makes; the httpd makes the address book home
            # on the user's first request there.
            imap = imaplib.IMAP4("127.0.0.1", self.imap_port)
            imap.login("cyrus", admin_password)
            status, answer = imap.create(f"user.{USER}")
            imap.logout()
            if status != "OK":
                raise RuntimeError(f"Cyrus did not make the mailbox user.{USER}: {answer}")
            home = f"{self.root}dav/addressbooks/user/{USER}/"
            status, _ = self.request("PROPFIND", home, LISTING, {"Depth": "0", "Content-Type": "application/xml"})
            if status != 207:
                raise RuntimeError(f"Cyrus gave HTTP {status} for the address book home {home}")
            self.make_book(home + "book/")
        except Exception:
            self.stop()
            raise


# The sabre/dav server the tests run (tests/sabre_dav.php): run by PHP's command line with a database,
# a user and a password, it makes the database; served by PHP's web server with SABRE_DB naming the
# database, it answers with a Basic login.
SABRE_SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                            "tests", "sabre_dav.php")


class Sabre(Server):
    name = "sabre/dav"

    def __init__(self, folder):
        needs("/usr/share/php/Sabre/CardDAV", "php-cli php-sabre-dav php-sqlite3")
        self.port = free_port()
        root = os.path.join(folder, "sabre")
        os.makedirs(root)
        script = SABRE_SERVER
        database = os.path.join(root, "sabre.sqlite")
        subprocess.run(["/usr/bin/php", script, database, USER, PASSWORD], check=True)
        environment = dict(os.environ, SABRE_DB=database)
        # One PHP process answers every request, one at a time, as `php -S` does by default.
        environment.pop("PHP_CLI_SERVER_WORKERS", None)
        self.start(folder, ["/usr/bin/php", "-S", f"127.0.0.1:{self.port}", script], environment)
        try:
            self.make_book(f"{self.root}addressbooks/{USER}/book/")
        except Exception:
            self.stop()
            raise


class DAViCal(Server):
    name = "DAViCal"
    htdocs = "/usr/share/davical/htdocs"

    def __init__(self, folder):
        needs(self.htdocs, "davical php-pgsql postgresql")
        if os.geteuid() != 0:
            raise RuntimeError("DAViCal's PostgreSQL runs as the user postgres, which only root can start it as")
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"), key=lambda p: int(p.split("/")[4]))
        if not found:
            raise RuntimeError("no PostgreSQL server: apt-get install postgresql")
        postgres = os.path.dirname(found[-1])
        self.database = None
        root = os.path.join(folder, "davical")
        sockets = os.path.join(root, "sockets")
        os.makedirs(sockets)
        database_port = free_port()  # names the socket alone: the cluster listens on no TCP port
        if len(os.path.join(sockets, f".s.PGSQL.{database_port}")) > 107:
            raise RuntimeError(f"{folder} is too deep for a Unix socket in it")
        let_through(folder)
        give_to(root, "postgres", "postgres")
        as_postgres = dict(user="postgres", group="postgres", extra_groups=[], cwd="/")
        data = os.path.join(root, "cluster")
        self.database_log = open(os.path.join(folder, "postgresql.log"), "w")
        try:
            subprocess.run([f"{postgres}/initdb", "-D", data, "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8"],
                           stdout=self.database_log, stderr=subprocess.STDOUT, check=True, **as_postgres)
            self.database = subprocess.Popen(
                [f"{postgres}/postgres", "-D", data, "-k", sockets, "-c", "listen_addresses=", "-p",
                 str(database_port)], stdout=self.database_log, stderr=subprocess.STDOUT, **as_postgres)
            client = dict(os.environ, PGHOST=sockets, PGPORT=str(database_port), PGUSER="postgres")
            deadline = time.monotonic() + 30
            while subprocess.run([f"{postgres}/pg_isready", "-q"], env=client).returncode != 0:
                if self.database.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"DAViCal's PostgreSQL did not start (see {self.database_log.name})")
                time.sleep(0.1)
            subprocess.run(["/usr/share/davical/dba/create-database.sh", "davical", secrets.token_hex(16)],
                           cwd="/usr/share/davical/dba", env=client, stdout=self.database_log, stderr=subprocess.STDOUT,
                           check=True)
            subprocess.run(
                ["psql", "-qXAt", "-v", "ON_ERROR_STOP=1", "-v", f"user={USER}", "-v", f"password=**{PASSWORD}",
                 "davical"],
                input=b"INSERT INTO usr (username, password, fullname, email, active) "
                      b"VALUES (:'user', :'password', :'user', :'user' || '@example.org', true);\n"
                      b"INSERT INTO principal (type_id, user_no, displayname, default_privileges) "
                      b"SELECT 1, user_no, :'user', privilege_to_bits(ARRAY['read', 'write', 'schedule-send', "
                      b"'schedule-deliver']) FROM usr WHERE username = :'user';\n",
                env=client, stdout=self.database_log, stderr=subprocess.STDOUT, check=True)
            # DAViCal reads /etc/davical/SERVER_NAME-conf.php before the system's config.php: a server
            # name that leads from there into this folder gives this instance a configuration of its
            # own, and leaves /etc as it is. The configuration then puts the real name back.
            config = os.path.join(root, "instance")
            with open(f"{config}-conf.php", "w") as f:
                f.write(f"<?php\n$c->pg_connect[] = 'dbname=davical user=davical_app host={sockets} "
                        f"port={database_port}';\n$c->system_name = 'DAViCal';\n"
                        f"$c->admin_email = 'admin@example.org';\n$c->domain_name = '127.0.0.1';\n"
                        f"$c->readonly_webdav_collections = false;\n"
                        f"$_SERVER['SERVER_NAME'] = '127.0.0.1';\n")
            prepend = os.path.join(root, "server-name.php")
            with open(prepend, "w") as f:
                f.write(f"<?php\n$_SERVER['SERVER_NAME'] = '../..{config}';\n")
            self.port = free_port()
            environment = dict(os.environ)
            environment.pop("PHP_CLI_SERVER_WORKERS", None)
            self.start(folder, ["/usr/bin/php", "-d", f"auto_prepend_file={prepend}", "-S",
                                f"127.0.0.1:{self.port}", "-t", self.htdocs], environment, self.htdocs)
            self.make_book(f"{self.root}caldav.php/{USER}/book/")
        except Exception:
            self.stop()
            raise

    def upload_book(self, cards):
        """Makes the address book hold exactly these cards (one PUT of the whole collection, which
        the configuration allows), each stored under its UID. Behind PHP's web server every request
        starts DAViCal afresh, one at a time, which thousands of cards put one by one would wait for;
        a card is stored the same either way."""
        status, body = self.request("PUT", self.book, b"".join(cards), {"Content-Type": "text/vcard"})
        if status not in (200, 201, 204):
            raise RuntimeError(f"DAViCal: PUT of the address book: HTTP {status} {body[:300]!r}")

    def stop(self):
        super().stop()
        if self.database:
            # SIGINT is PostgreSQL's fast shutdown: it ends the sessions and stops at once.
            stop_process(self.database, signal.SIGINT)
            self.database = None
        self.database_log.close()


SERVERS = {"radicale": Radicale, "xandikos": Xandikos, "cyrus": Cyrus, "sabre": Sabre, "davical": DAViCal}


def card(uid, name, phone):
    given, _, family = name.rpartition(" ")
    return (
        "BEGIN:VCARD\r\nVERSION:3.0\r\n"
        f"UID:{uid}\r\nFN:{name}\r\nN:{family};{given};;;\r\n"
        f"TEL;TYPE=CELL:{phone}\r\nEND:VCARD\r\n"
    ).encode()


def formatted_name(data):
    """The FN of a card, unfolded and unescaped."""
    text = data.decode("utf-8", "replace").replace("\r\n ", "").replace("\r\n\t", "")
    for line in text.split("\r\n"):
        head, _, value = line.partition(":")
        if head.split(";")[0].split(".")[-1].upper() == "FN":
            out, escaped = [], False
            for c in value:
                if escaped:
                    out.append("\n" if c in "nN" else c)
                    escaped = False
                elif c == "\\":
                    escaped = True
                else:
                    out.append(c)
            return "".join(out)
    return None
