"""A Radicale server (the Debian package) for a script: on 127.0.0.1 and a free port, with htpasswd
login as USER and PASSWORD, a throwaway configuration and storage in a folder of the caller's, stopped
by its process."""

import base64
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

USER = "vellora"
PASSWORD = "throwaway-password"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    def start(self, folder, arguments):
        self.folder = folder
        self.log = open(os.path.join(folder, "server.log"), "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", *arguments],
            stdout=self.log,
            stderr=subprocess.STDOUT,
            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
        )
        deadline = time.monotonic() + 30
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"the server ended at once; see {self.log.name}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the server did not answer within 30 seconds")
                time.sleep(0.05)
        self.root = f"http://127.0.0.1:{self.port}/"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    def request(self, method, url, body=None, headers=None):
        request = urllib.request.Request(url, data=body, method=method, headers=dict(headers or {}))
        token = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        request.add_header("Authorization", f"Basic {token}")
        try:
            with urllib.request.urlopen(request, timeout=600) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()


    def put(self, name, card):
        status, _ = self.request("PUT", self.book + name, card, {"Content-Type": "text/vcard"})
        if status not in (200, 201, 204):
            raise RuntimeError(f"PUT {name}: HTTP {status}")

    def delete(self, name):
        status, _ = self.request("DELETE", self.book + name)
        if status not in (200, 204):
            raise RuntimeError(f"DELETE {name}: HTTP {status}")

    def card_files(self):
        """The cards as the server stores them: file name -> bytes."""
        cards = {}
        for name in os.listdir(self.storage):
            if name.endswith(".vcf"):
                with open(os.path.join(self.storage, name), "rb") as f:
                    cards[name] = f.read()
        return cards


class Radicale(Server):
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
        self.start(folder, ["-m", "radicale", "--config", config])
        self.book = f"{self.root}{USER}/book/"
        self.storage = os.path.join(folder, "collections", "collection-root", USER, "book")

    def upload_book(self, cards):
        """Makes the address book hold exactly these cards (one PUT of the whole collection), each
        stored under its UID."""
        status, _ = self.request("PUT", self.book, b"".join(cards), {"Content-Type": "text/vcard"})
        if status not in (200, 201, 204):
            raise RuntimeError(f"PUT of the address book: HTTP {status}")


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
