"""khard, an address book for the terminal, lists and shows the cards of our vCard 3.0 and 4.0
exports, kept one file per card in a folder (a vdir) as it expects them. It drops a card without a
UID, so every card must have its own."""

import ast
import os
import re
import subprocess

import outside

FIELDS = ["uid", "formatted_name", "phone_numbers", "post_addresses", "birthday", "emails", "webpages", "notes",
          "organisations", "titles", "nicknames", "roles", "last_name", "first_name"]


def uid_of(card):
    m = re.search(r"^UID(?:;[^:\r\n]*)?:([^\r\n]*(?:\r\n[ \t][^\r\n]*)*)", card, re.M)
    return re.sub(r"\r\n[ \t]", "", m.group(1)) if m else None


def literal(text, empty):
    return ast.literal_eval(text) if text else empty


def birthday(text):
    """khard stands 1900 for a year a birthday does not have."""
    if not text:
        return None
    b = outside.birthday_of(text)
    return (0, b[1], b[2]) if isinstance(b, tuple) and b[0] == 1900 else b


def number(text):
    """khard shows a number without the "tel:" a number may start with, even a text one."""
    text = outside.shown(text)
    return text[4:] if text[:4].lower() == "tel:" else text


def shown_row(row):
    """What khard lists of one contact, in the shape outside.check_common takes."""
    f = dict(zip(FIELDS, row.split("\t")))
    phones = [(n, t.split(", ")) for t, numbers in literal(f["phone_numbers"], {}).items() for n in numbers]
    addresses = [tuple(a[p] for p in ("box", "extended", "street", "city", "region", "code", "country"))
                 for found in literal(f["post_addresses"], {}).values() for a in found]
    orgs = literal(f["organisations"], [])
    titles = literal(f["titles"], [])
    return {
        "fn": f["formatted_name"],
        "tel": phones,
        "adr": addresses,
        "bday": birthday(f["birthday"]),
        "email": [e for found in literal(f["emails"], {}).values() for e in found],
        "url": literal(f["webpages"], []),
        "nickname": literal(f["nicknames"], []),
        "role": literal(f["roles"], []),
        "org": [o[0] if len(o) == 1 else o for o in orgs],
        "title": titles,
        "note": "\n".join(literal(f["notes"], [])),
    }


def write_config(run, vdir, fmt):
    """A khard configuration of its own for the folder, and its path."""
    config = vdir + ".conf"
    with open(config, "w", encoding="utf-8") as f:
        f.write("[addressbooks]\n[[vellora]]\npath = %s\n"
                "[general]\neditor = /bin/false\nmerge_editor = /bin/false\n"
                "[contact table]\ndisplay = formatted_name\nlocalize_dates = no\n"
                "[vcard]\npreferred_version = %s\nskip_unparsable = no\n" % (vdir, "4.0" if fmt == "vcard4" else "3.0"))
    return config


def main():
    run = outside.Run()
    for fmt in ("vcard", "vcard4"):
        vdir = run.path("vdir-" + fmt)
        os.mkdir(vdir)
        cards = outside.split_cards(run.export(fmt))
        run.check(fmt, "cards", len(run.expected), len(cards))
        entry_of = {}
        for i, card in enumerate(cards):
            with open(os.path.join(vdir, "%03d.vcf" % i), "w", encoding="utf-8", newline="") as f:
                f.write(card)
            entry_of.setdefault(uid_of(card), i)
        config = write_config(run, vdir, fmt)
        khard = ["khard", "-c", config]
        listed = subprocess.run(khard + ["list", "--parsable", "--fields", ",".join(FIELDS)], env=run.env,
                                capture_output=True, encoding="utf-8",
                                stdin=subprocess.DEVNULL, timeout=60)
        if listed.returncode != 0:
            run.fail(fmt, "khard list exited with %d:\n%s" % (listed.returncode, listed.stderr))
            continue
        for line in listed.stderr.splitlines():
            if "UID" in line or "rror" in line:
                run.fail(fmt, "khard: " + line)
        seen = set()
        for row in listed.stdout.splitlines():
            uid = row.split("\t", 1)[0]
            i = entry_of.get(uid)
            if i is None:
                run.fail(fmt, "khard lists a card of UID %r that no entry has" % uid)
                continue
            seen.add(i)
            card = shown_row(row)
            # khard lists a contact's organizations and titles in an order of its own: the one the
            # entry's line gives is looked for among them.
            for key in ("org", "title"):
                want = outside.shown(run.expected[i][key])
                card[key] = next((v for v in card[key] if isinstance(v, str) and outside.shown(v) == want),
                                 card[key][0] if card[key] else "")
            # A birthday on 29 February without a year has no date in khard (1900 was no leap year).
            if card["bday"] is None and outside.expected_birthday(run.expected[i]) == (0, 2, 29):
                card["bday"] = (0, 2, 29)
            where = "%s, khard, %s" % (fmt, outside.entry_label(run.expected[i]))
            outside.check_common(run, where, run.expected[i], card, number)
            # khard lists and sorts people by their family and given names from N.
            fields = dict(zip(FIELDS, row.split("\t")))
            n = run.expected[i]["n"]
            run.check(where, "last name", outside.shown(" ".join(n[0])), outside.shown(fields["last_name"]))
            run.check(where, "first name", outside.shown(" ".join(n[1])), outside.shown(fields["first_name"]))
        for i, entry in enumerate(run.expected):
            if i not in seen:
                run.fail("%s, %s" % (fmt, outside.entry_label(entry)), "not listed by khard")
        # A person looks one up: the realistic entries come first, and each shows whole. khard asks which
        # one is meant when a search matches more than one (a UID may hold another), so each is shown
        # from a folder of its own.
        for i, entry in enumerate(run.expected[:4]):
            if i >= len(cards):
                break
            where = "%s, khard show, %s" % (fmt, outside.entry_label(entry))
            one = run.path("vdir-%s-%d" % (fmt, i))
            os.mkdir(one)
            with open(os.path.join(one, "card.vcf"), "w", encoding="utf-8", newline="") as f:
                f.write(cards[i])
            show = subprocess.run(["khard", "-c", write_config(run, one, fmt), "show"], env=run.env,
                                  capture_output=True, encoding="utf-8", stdin=subprocess.DEVNULL, timeout=60)
            if show.returncode != 0:
                run.fail(where, "exited with %d:\n%s%s" % (show.returncode, show.stdout, show.stderr))
                continue
            wanted = [entry["name"]] + [t["number"] for t in entry["tel"]] + entry["email"] + entry["url"]
            # Not the labelled lines: khard shows no property of its own for them (RELATED).
            wanted += [re.sub(r"^Note:\s*", "", item["text"], flags=re.I) for item in entry["note"]
                       if not item["optional"] and not item["labelled"]]
            for text in wanted:
                if text not in show.stdout:
                    run.fail(where, "%r not shown:\n%s" % (text, show.stdout))
    run.finish()


main()
