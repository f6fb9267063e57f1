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
  a11y_tree.py explore APP_NAME     presses the Explore tab through its action, checks that the hub's
                                    models are read with their download state and buttons named after
                                    them, asks for Plover 1B's download through its row's action and
                                    checks the list of choices that opens (its own window, reached from
                                    the application) by its quantisations; Escape then closes the list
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

    row = expect("Corvid 3B Instruct, GGUF Q4_K_M, 2.1 GB", "list item")
    if actions(row) != ["Copy key", "Open folder", "Move to Trash"]:
        fail(f"the Corvid row's actions are {actions(row)}")
    expect("Finch 7B Chat, GGUF Q5_K_M, 5.3 GB", "list item")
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


def wait_for(what, seconds, probe):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.3)
    fail(f"timed out waiting for {what}")


def named(root, role, name_test):
    return [node for node, _ in walk(root) if node.getRoleName() == role and name_test(node.name)]


def press(node, action_name):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == action_name:
            action.doAction(i)
            return
    fail(f"{node.name!r} has no action {action_name!r}, only {actions(node)}")


def check_explore(app_name):
    app = find_app(app_name)
    panel = find_panel(app)
    tab = named(panel, "page tab", lambda name: name == "Explore")
    if not tab:
        fail("no Explore tab")
    press(tab[0], "Press")

    def results():
        lists = named(find_panel(app), "list", lambda name: name == "Models on Hugging Face")
        rows = [row for row in lists[0] if row is not None and row.getRoleName() == "list item"] if lists else []
        return rows if any(row.name.startswith("Plover 1B") for row in rows) else None

    rows = wait_for("the hub's models in the Explore tab", 15, results)
    for row in rows:
        print(f"a11y: explore row {row.name!r} {actions(row)}", file=sys.stderr)
        if not row.name.endswith(", not downloaded"):
            fail(f"the explore row {row.name!r} does not say that it is not downloaded")
        model = row.name.split(", ")[0]
        buttons = [child.name for child in row if child is not None]
        if buttons != [f"Download {model}"]:
            fail(f"the explore row {row.name!r} holds {buttons}, not one button naming its model")
        if actions(row) != ["Download"]:
            fail(f"the explore row {row.name!r} offers {actions(row)}")

    plover = next(row for row in rows if row.name.startswith("Plover 1B"))
    press(plover, "Download")

    def choice_list():
        lists = [child for child in app if child is not None and child.getRoleName() == "list"]
        return lists[0] if lists else None

    choices = wait_for("the list of Plover's choices among the application's windows", 10, choice_list)
    names = [item.name for item in choices if item is not None]
    print(f"a11y: choices {names}", file=sys.stderr)
    for label in ("Q4_K_M", "Q8_0", "F16", "All files"):
        if not any(name.startswith(label + " ") or name.startswith(label + ",") for name in names):
            fail(f"no choice named after {label}: {names}")
    if sum(name.endswith(", default") for name in names) != 1:
        fail(f"not exactly one choice reads as the default: {names}")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("the list of choices to close", 5, lambda: choice_list() is None)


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
    elif command == "explore":
        check_explore(app_name)
    elif command == "closed":
        check_closed(app_name)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
