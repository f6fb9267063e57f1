#!/usr/bin/python3
"""Looks at the running larkspan through AT-SPI, as a screen reader does (pyatspi, at-spi2-core).

  a11y_tree.py panel APP_NAME       waits for the application APP_NAME and its open panel, walks the
                                    panel's tree and checks what a reader finds there: the model
                                    rows named "name, type, size[, loaded]" with their actions, the
                                    trash buttons naming their models, the named section header, its
                                    sort, fold and folder buttons, the total, and no object without
                                    a name; prints the tree
  a11y_tree.py focus APP_NAME ROW…  presses Down once per ROW (xdotool, into the focused panel) and
                                    checks that the reader is told of a focus move to each ROW, in
                                    order
  a11y_tree.py closed APP_NAME      checks that the application lists no panel any more
Exits 1 with the reason on stderr at the first check that fails.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print(f"a11y: FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def find_app(name, seconds=15):
    deadline = time.time() + seconds
    seen = []
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        seen = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
        for app in seen:
            if app is not None and app.name == name:
                return app
        time.sleep(0.3)
    fail(f"no application named {name!r} on the accessibility bus, only {[a.name for a in seen if a is not None]}")


def panels(app):
    return [child for child in app if child is not None and child.getRoleName() in ("frame", "window")]


def find_panel(app, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = panels(app)
        if found:
            return found[0]
        time.sleep(0.3)
    fail(f"the application's accessible object lists no panel (children: "
         f"{[(c.getRoleName(), c.name) for c in app if c is not None]})")


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def check_panel(app_name):
    app = find_app(app_name)
    panel = find_panel(app)
    nodes = list(walk(panel))
    for node, depth in nodes:
        print(f"a11y: {'  ' * depth}{node.getRoleName()}: {node.name!r} {actions(node) or ''}", file=sys.stderr)

    unnamed = [node.getRoleName() for node, _ in nodes if not node.name]
    if unnamed:
        fail(f"{len(unnamed)} objects in the panel have no name: {unnamed}")
    fillers = [node.name for node, _ in nodes if node.getRoleName() in ("filler", "unknown")]
    if fillers:
        fail(f"the panel holds fillers: {fillers}")

    by_name = {}
    for node, _ in nodes:
        by_name.setdefault(node.name, node)

    def expect(name, role=None):
        node = by_name.get(name)
        if node is None:
            fail(f"nothing in the panel is named {name!r}")
        if role and node.getRoleName() != role:
            fail(f"{name!r} is a {node.getRoleName()}, not a {role}")
        return node

    row = expect("Corvid 3B Instruct, GGUF, 2.1 GB", "list item")
    if actions(row) != ["Copy key", "Open folder", "Move to Trash"]:
        fail(f"the Corvid row's actions are {actions(row)}")
    expect("Finch 7B Chat, GGUF, 5.3 GB", "list item")
    trash = expect("Move Corvid 3B Instruct to Trash", "push button")
    if trash.parent is None or trash.parent.name != row.name:
        fail("the Corvid trash button is not a child of its row")
    expect("LM Studio, 2 models", "heading")
    for button in ("Hide LM Studio models", "Sort by size", "Sort by date", "Open LM Studio folder"):
        node = expect(button)
        if "button" not in node.getRoleName():
            fail(f"{button!r} is a {node.getRoleName()}, not a button")
        if not actions(node):
            fail(f"{button!r} has no action")
    fold = by_name["Hide LM Studio models"].getState()
    if not fold.contains(pyatspi.STATE_EXPANDABLE) or not fold.contains(pyatspi.STATE_EXPANDED):
        fail("the fold button does not say that its section is expanded")
    if not any(name.startswith("Total, ") for name in by_name):
        fail("no total is named")
    expect("Search models")
    expect("Quit Larkspan")
    print(f"a11y: the panel holds {len(nodes)} objects, every one named", file=sys.stderr)


def check_focus(app_name, rows):
    app = find_app(app_name)
    find_panel(app)
    heard = []

    def on_focus(event):
        if event.detail1 == 1 and event.source is not None:
            heard.append(event.source.name)

    def press(remaining):
        if remaining:
            subprocess.run(["xdotool", "key", "Down"], check=True)
            GLib.timeout_add(400, press, remaining - 1)
        else:
            GLib.timeout_add(800, pyatspi.Registry.stop)
        return False

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    GLib.timeout_add(600, press, len(rows))
    GLib.timeout_add(15000, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    moved = [name for name in heard if name in rows]
    if moved != rows:
        fail(f"Down moved the reader's focus to {heard}, expected {rows}")
    print(f"a11y: Down moved the reader's focus to {moved}", file=sys.stderr)


def check_closed(app_name):
    app = find_app(app_name)
    deadline = time.time() + 5
    while panels(app):
        if time.time() > deadline:
            fail("the application still lists a panel after it closed")
        time.sleep(0.2)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    command, app_name = sys.argv[1], sys.argv[2]
    if command == "panel":
        check_panel(app_name)
    elif command == "focus":
        check_focus(app_name, sys.argv[3:])
    elif command == "closed":
        check_closed(app_name)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
