"""The program's accessibility tree as a screen reader sees it, through AT-SPI.

    tree.py write DATA_FILE   writes the directory the check expects
    tree.py check             reads the running program's tree and checks it
"""
import struct
import sys
import time

ENTRIES = [
    ("Dubois, Ren\u00e9e", "Address: 8 Rue Haute\r\nCity: Lyon"),
    ("Becker, Tom", "Home Phone: 555-0142"),
    ("Chen, Li", ""),
]
FILE_MENU = ["New", "Save", "Edit", "Sort", "Delete"]


def write(path):
    # The data file's layout, written out here rather than by the program's own writer.
    out = bytearray(b"-09/22/00-")
    out += struct.pack("<Hh", 2, len(ENTRIES) - 1)
    for name, details in ENTRIES:
        for text in (name, details):
            data = text.encode("cp1252")
            out += struct.pack("<H", len(data)) + data
    with open(path, "wb") as f:
        f.write(out)


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, seconds=10):
    end = time.monotonic() + seconds
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > end:
            fail(what)
        time.sleep(0.05)


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def find(node, role, name):
    """The first node below node (depth first) with this role and name."""
    for child in children(node):
        if child is None:
            continue
        if child.getRoleName() == role and child.name == name:
            return child
        found = find(child, role, name)
        if found:
            return found
    return None


def check():
    import pyatspi

    # A program that stops answering must not hold the test up for D-Bus's default 25 seconds.
    pyatspi.setTimeout(2000, 5000)
    desktop = pyatspi.Registry.getDesktop(0)

    def main_window():
        for app in children(desktop):
            if app is not None and app.name == "vellora":
                return find(app, "frame", "My Vellora")
        return None

    frame = wait_for("the main window did not appear on the accessibility bus", main_window)
    names = find(frame, "list", "Names")
    if not names:
        fail("no list named Names")
    rows = [item.name for item in children(names)]
    expected = [name for name, _ in ENTRIES]
    if rows != expected:
        fail("the list Names has rows %r, expected %r" % (rows, expected))

    display = find(frame, "text", "Display")
    if not display:
        fail("no text box named Display")

    text = display.queryText()
    shown = text.getText(0, text.characterCount)
    if shown != ENTRIES[0][1].replace("\r\n", "\n"):
        fail("Display reads %r, expected the selected entry's details" % shown)

    # Picking another row, as a screen reader user does, shows that entry's details.
    names.queryTable().addRowSelection(1)
    wait_for("Display did not follow the row picked through AT-SPI",
             lambda: text.getText(0, text.characterCount) == ENTRIES[1][1].replace("\r\n", "\n"))

    file_item = find(frame, "menu item", "File")
    if not file_item:
        fail("no menu item File")
    menus = [child for child in children(file_item) if child is not None]
    items = [item.name for item in children(menus[0])] if menus else []
    # The program's own commands come first, in their order; what was added since follows them.
    if items[:len(FILE_MENU)] != FILE_MENU or "Undo" not in items[len(FILE_MENU):]:
        fail("the File menu holds %r, expected %r and then Undo among the rest" % (items, FILE_MENU))
    print("list Names: %d rows; Display: the selected entry, also one picked through AT-SPI; File menu: %s"
          % (len(rows), ", ".join(items)))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write(sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "check":
        check()
    else:
        sys.exit(__doc__)
