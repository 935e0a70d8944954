"""What the tests of our exports in other programs share: a private folder and environment, the
fixture's data file and expectations, the export, and the comparison of what a program shows with
what each entry should show.

Each test runs as: python3 TEST.py VELLORA_CLI OUTSIDE_FIXTURE. It fails (exit 1) with every
mismatch listed, each with the entry's number and name, so one run shows the whole extent of a fault.
"""

import json
import os
import re
import subprocess
import sys
import tempfile


class Run:
    def __init__(self):
        if len(sys.argv) != 3:
            sys.exit("usage: %s VELLORA_CLI OUTSIDE_FIXTURE" % sys.argv[0])
        self.cli, self.fixture = sys.argv[1], sys.argv[2]
        self._tmp = tempfile.TemporaryDirectory(prefix="vellora-outside-")
        self.dir = self._tmp.name
        # The other programs keep settings and caches under HOME and XDG folders: theirs must never
        # be read or written, and a fresh machine has none.
        home = self.path("home")
        os.mkdir(home)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), LC_ALL="C.UTF-8", TZ="UTC")
        self.failures = []
        # Texts to show after the mismatches when there are any (a server's log), and what to end
        # before the folder goes (a server that writes in it).
        self.on_failure = []
        self.before_cleanup = []
        self.run([self.fixture, "write", self.dir])
        self.data_file = self.path("Vellora.dat")
        with open(self.path("expected.json"), encoding="utf-8") as f:
            # The entries that make cards, in table order as the export writes them.
            self.expected = [e for e in json.load(f) if e["exported"]]

    def path(self, name):
        return os.path.join(self.dir, name)

    def run(self, args, **kwargs):
        result = subprocess.run(args, env=self.env, capture_output=True, stdin=subprocess.DEVNULL, timeout=120,
                                **kwargs)
        if result.returncode != 0:
            # What went wrong before often says why: it is listed too.
            self.fail(" ".join(args), "exited with %d:\n%s" % (result.returncode,
                                                               result.stderr.decode("utf-8", "replace")))
            self.finish()
        return result

    def export(self, fmt):
        """The data file exported in fmt (vcard, vcard4 or csv), as text."""
        out = self.path("export." + fmt)
        self.run([self.cli, "--file", self.data_file, "export", "--format", fmt, "-o", out])
        with open(out, encoding="utf-8", newline="") as f:
            return f.read()

    def fail(self, where, what):
        self.failures.append("%s: %s" % (where, what))

    def check(self, where, what, expected, actual):
        if expected != actual:
            self.fail(where, "%s: expected %r, got %r" % (what, expected, actual))

    def finish(self):
        if self.failures:
            print("%d mismatches:" % len(self.failures))
            for f in self.failures:
                print("  " + f)
            for more in self.on_failure:
                print(more())
        else:
            print("all entries as expected")
        for end in self.before_cleanup:
            end()
        self._tmp.cleanup()
        sys.exit(1 if self.failures else 0)


def entry_label(entry):
    """The entry by its row in the data file (blank entries make no card, so a card's number may be
    less) and its name."""
    return "entry %d (%r)" % (entry["row"], entry["name"])


def split_cards(text):
    """The cards of an export, each with its CR LF line breaks, for one file or request per card."""
    return re.findall(r"BEGIN:VCARD\r\n.*?\r\nEND:VCARD\r\n", text, re.S)


_CONTROLS = re.compile("[\x00-\x1f\x7f-\x9f]")


def shown(text):
    """A value as a person sees it: control characters as spaces, no blanks at either end. Another
    program may drop or replace such characters; that is no fault of the export."""
    return _CONTROLS.sub(" ", text).strip(" \t")


def without_controls(text):
    """What an import keeps of a text: every control but tab, CR and LF as a space."""
    return re.sub("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]", " ", text)


def words(text):
    return _CONTROLS.sub(" ", text).split()


def note_matches(items, note):
    """How NOTE holds the expected lines: in their order and nothing else, compared word by word so
    that where a line breaks (a lone CR or LF inside a line of the details) does not matter. An
    optional item (a label with nothing after it) may be left out, and so may a labelled one
    ("Spouse: Ann"), which must then travel as a property of its own; the Note line may lose its
    label. The labelled items left out, or None when NOTE does not match."""
    actual = words(note)
    choices = []
    for item in items:
        form = words(item["text"])
        forms = [form]
        if form and form[0].lower() == "note:":
            forms.append(form[1:])
        choices.append((forms, item["optional"] or item["labelled"], item))

    def match(i, at):
        if i == len(choices):
            return [] if at == len(actual) else None
        forms, may_skip, item = choices[i]
        if not forms[0]:  # nothing but blanks (a no-break space): nothing to see
            return match(i + 1, at)
        for form in forms:
            if form and actual[at:at + len(form)] == form:
                rest = match(i + 1, at + len(form))
                if rest is not None:
                    return rest
        if may_skip:
            rest = match(i + 1, at)
            if rest is not None:
                return ([item] if item["labelled"] else []) + rest
        return None

    return match(0, 0)


def note_text(items):
    return "\n".join(i["text"] + (" (may be left out)" if i["optional"] else
                                  " (or as a property of its own)" if i["labelled"] else "") for i in items)


def label_and_value(text):
    label, _, value = text.partition(":")
    return label.strip(), value.strip()


def same_value(value, prop):
    """Whether a property's value is the value of a labelled line: the same text, the same date
    (ANNIVERSARY:1961-03-14 for "Anniversary: 03/14/1961"), the same list (CATEGORIES) or the same
    address after its URI scheme (IMPP:xmpp:ann@example.com for "Jabber: ann@example.com")."""
    if isinstance(prop, list):
        prop = ",".join(prop)
    if not isinstance(prop, str):
        return False
    value, prop = shown(value), shown(prop)
    if value == prop or prop.split(":", 1)[-1] == value:
        return True
    date = re.fullmatch(r"(\d{1,2})/(\d{1,2})(?:/(\d{4}))?", value)
    if date:
        return birthday_of(prop) == (int(date.group(3) or 0), int(date.group(1)), int(date.group(2)))
    return False


def birthday_of(value):
    """(year, month, day) of a BDAY value of either version; year 0 when it has none."""
    m = re.fullmatch(r"(\d{4})-?(\d{2})-?(\d{2})(?:[T ].*)?|--(\d{2})-?(\d{2})", value.strip())
    if not m:
        return value
    if m.group(1):
        return (int(m.group(1)), int(m.group(2)), int(m.group(3)))
    return (0, int(m.group(4)), int(m.group(5)))


def expected_birthday(entry):
    b = entry["bday"]
    return None if b is None else (b["year"], b["month"], b["day"])


def date_of_birth_text(details):
    """The text of the Date of Birth line: after the label, or on the line under it."""
    lines = details.split("\r\n")
    for i, line in enumerate(lines):
        label, _, value = line.partition(":")
        if label.strip().lower() == "date of birth" and _:
            if not shown(value) and i + 1 < len(lines) and not re.match(r"[^:]{1,20}:", lines[i + 1]):
                value = lines[i + 1]
            return shown(value)
    return None


def expected_addresses(entry):
    """The addresses an entry has, each as its seven parts; one with every part empty says nothing."""
    return sorted(tuple(shown(p) for p in a["parts"]) for a in entry["adr"] if any(shown(p) for p in a["parts"]))


def check_phones(run, where, entry, phones, number_form=shown):
    """phones: (number, types) as the program shows them. Every expected number with at least its
    types (a program may add "voice"), and no number beyond them."""
    left = [(number_form(n), {t.lower() for t in types}) for n, types in phones]
    for tel in entry["tel"]:
        number, types = number_form(tel["number"]), set(tel["types"])
        found = next((p for p in left if p[0] == number and types <= p[1]), None)
        if found is None:
            run.fail(where, "TEL %r of types %s missing; the card has %r" % (number, sorted(types), left))
        else:
            left.remove(found)
    for p in left:
        run.fail(where, "TEL %r is no number of the entry" % (p,))


def check_common(run, where, entry, card, number_form=shown):
    """card: what a program shows of one card, as a dict of the keys of expected.json (lists in any
    order; tel as (number, types) pairs; adr as 7-tuples; bday as (year, month, day) or None), and
    where the program shows them, "others": (name, value) of every property beyond those."""
    run.check(where, "FN", shown(entry["name"]), shown(card["fn"]))
    check_phones(run, where, entry, card["tel"], number_form)
    run.check(where, "ADR", expected_addresses(entry),
              sorted(tuple(shown(p) if isinstance(p, str) else p for p in a) for a in card["adr"]
                     if any(a)))
    bday = card["bday"]
    others = list(card.get("others", []))
    # A date of birth that is no date may travel as BDAY of text.
    items = entry["note"]
    if expected_birthday(entry) is None and isinstance(bday, str) and bday:
        run.check(where, "BDAY of text", date_of_birth_text(entry["details"]), shown(bday))
        others.append(("bday", bday))
        # Then NOTE need not hold it: neither the value on its own line nor its labelled line.
        items = [dict(i, optional=True) if shown(i["text"]) == shown(bday) else i for i in items]
    else:
        run.check(where, "BDAY", expected_birthday(entry), bday)
    for key in ("email", "url", "nickname", "role"):
        run.check(where, key.upper(), sorted(shown(v) for v in entry[key]),
                  sorted(shown(v) if isinstance(v, str) else v for v in card[key]))
    for key in ("org", "title"):
        run.check(where, key.upper(), shown(entry[key]), shown(card[key]) if isinstance(card[key], str) else card[key])
    if "n" in card:
        # Phones and mail programs file people by N: each part as the list of its values.
        run.check(where, "N", [[shown(v) for v in part] for part in entry["n"]], card["n"])
    if "impp" in card:
        # Where the program shows them: every messaging address as its IMPP, the same URI and service.
        run.check(where, "IMPP", sorted((shown(i["uri"]), i["service"]) for i in entry["impp"]),
                  sorted((shown(uri) if isinstance(uri, str) else uri, service) for uri, service in card["impp"]))
    elsewhere = note_matches(items, card["note"])
    if elsewhere is None:
        run.fail(where, "NOTE should hold, in this order:\n%s\n    but holds:\n%s" % (
            indent(note_text(items)), indent(card["note"])))
    elif "others" in card:
        # What NOTE leaves out travels as a property of its own, each property taken once.
        for item in elsewhere:
            value = label_and_value(item["text"])[1]
            found = next((o for o in others if same_value(value, o[1])), None)
            if found is None:
                run.fail(where, "%r is neither in NOTE nor a property of its own; the card's others: %r"
                         % (item["text"], others))
            else:
                others.remove(found)


def indent(text):
    return "\n".join("      | " + line for line in text.split("\n"))
