"""python3-vobject, the vCard library of many Python programs, reads our vCard 3.0 and 4.0 exports:
every entry is a card with a UID of its own, and each card's values are what the entry says."""

import vobject

import outside


def values(card, name):
    return [line.value for line in card.contents.get(name, [])]


def single(card, name):
    """A property a card has once, as its value ("" when it has none); a list when it has more."""
    found = values(card, name)
    if not found:
        return ""
    if len(found) > 1:
        return found
    value = found[0]
    # ORG is a list of components: one component is what the entry has.
    if isinstance(value, list) and len(value) == 1:
        return value[0]
    return value


def address(value):
    return tuple(getattr(value, part) for part in ("box", "extended", "street", "city", "region", "code", "country"))


# The properties checked one by one, and those that only frame a card.
CHECKED = {"version", "uid", "fn", "n", "tel", "adr", "email", "bday", "url", "nickname", "role", "org", "title",
           "note", "x-vellora-name", "x-vellora-details", "prodid", "rev", "x-ablabel"}


def others(card):
    """Every property beyond those checked one by one, with the second and further ORG and TITLE."""
    found = [(name, line.value) for name, lines in card.contents.items() if name not in CHECKED for line in lines]
    for name in ("org", "title"):
        found += [(name, v[0] if isinstance(v, list) and len(v) == 1 else v) for v in values(card, name)[1:]]
    return found


def first(card, name):
    found = values(card, name)
    if not found:
        return ""
    value = found[0]
    return value[0] if isinstance(value, list) and len(value) == 1 else value


def impp(card):
    """Every IMPP as (URI, the service X-SERVICE-TYPE names or "")."""
    return [(line.value, (line.params.get("X-SERVICE-TYPE") or [""])[0]) for line in card.contents.get("impp", [])]


def name_parts(card):
    """N as vobject reads it: family, given, additional names, prefixes and suffixes, each a list."""
    names = values(card, "n")
    if len(names) != 1:
        return names
    parts = []
    for part in ("family", "given", "additional", "prefix", "suffix"):
        value = getattr(names[0], part)
        parts.append([outside.shown(v) for v in (value if isinstance(value, list) else [value]) if v])
    return parts


def shown_card(card):
    bdays = values(card, "bday")
    return {
        "fn": single(card, "fn"),
        "tel": [(line.value, line.params.get("TYPE", [])) for line in card.contents.get("tel", [])],
        "adr": [address(v) for v in values(card, "adr")],
        "bday": outside.birthday_of(bdays[0]) if len(bdays) == 1 else (bdays or None),
        "email": values(card, "email"),
        "url": values(card, "url"),
        "nickname": values(card, "nickname"),
        "role": values(card, "role"),
        "org": first(card, "org"),
        "title": first(card, "title"),
        "note": "\n".join(values(card, "note")),
        "n": name_parts(card),
        "others": others(card),
        "impp": impp(card),
    }


def main():
    run = outside.Run()
    for fmt in ("vcard", "vcard4"):
        try:
            cards = list(vobject.readComponents(run.export(fmt)))
        except Exception as e:  # vobject raises several kinds: any of them is a refused export
            run.fail(fmt, "vobject cannot read the export: %s" % e)
            continue
        run.check(fmt, "cards", len(run.expected), len(cards))
        uids = {}
        for i, (entry, card) in enumerate(zip(run.expected, cards)):
            where = "%s, %s" % (fmt, outside.entry_label(entry))
            uid = single(card, "uid")
            if not isinstance(uid, str) or not uid.strip():
                run.fail(where, "no UID (%r)" % (uid,))
            elif uid in uids:
                run.fail(where, "UID %r is also entry %d's" % (uid, uids[uid] + 1))
            else:
                uids[uid] = i
            outside.check_common(run, where, entry, shown_card(card))
    run.finish()


main()
