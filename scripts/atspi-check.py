#!/usr/bin/python3
"""Checks Quillo from outside, as a screen reader or an automation tool sees it over the
desktop's accessibility bus: log in with key presses, set the number box's text through the
editable-text interface and read it back by lines, type a message, send it with Alt+G against
the stand-in gateway, read the balance and the counts, and open the sent records with Ctrl+3.

Run it under scripts/with-atspi.sh with the program folder and the built tools:
    scripts/with-atspi.sh scripts/atspi-check.py BUILD_DIR
It prints what it read and exits non-zero at the first thing that is not as expected."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
port = 18097


def wait_for(what, find, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.2)
    sys.exit(f"FAILED: {what} did not appear")


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def named(root, prefix, role=None):
    for node in walk(root):
        try:
            if node.name.startswith(prefix) and (role is None or node.getRole() == role):
                if node.getState().contains(pyatspi.STATE_SHOWING):
                    return node
        except Exception:
            pass
    return None


def keys(text=None, keysym=None, modifiers=(), keycode=None):
    gen = pyatspi.Registry.generateKeyboardEvent
    # modifiers are held by key code (the X server's usual ones for the left Control and Alt)
    mods = {"Control": 37, "Alt": 64, "Shift": 50}
    for m in modifiers:
        gen(mods[m], None, pyatspi.KEY_PRESS)
    if text is not None:
        gen(0, text, pyatspi.KEY_STRING)
    elif keycode is not None:
        gen(keycode, None, pyatspi.KEY_PRESSRELEASE)
    else:
        gen(keysym, None, pyatspi.KEY_SYM)
    for m in reversed(modifiers):
        gen(mods[m], None, pyatspi.KEY_RELEASE)
    time.sleep(0.3)


RETURN, TAB, ESCAPE, DOWN = 0xFF0D, 0xFF09, 0xFF1B, 0xFF54
MENU_KEY, F10_KEY = 135, 76  # the X server's key codes of the menu key and F10


def focused_nodes(root):
    # hidden pages keep the focus state they had; only what is showing counts
    return [n for n in walk(root) if n.getState().contains(pyatspi.STATE_FOCUSED)
            and n.getState().contains(pyatspi.STATE_SHOWING)]

folder = tempfile.mkdtemp(prefix="quillo-atspi-")
shutil.copy(os.path.join(build, "src/app/quillo"), folder)
subprocess.run([os.path.join(build, "tools/dbinit/dbinit"), os.path.join(folder, "db.db")], check=True)
with open(os.path.join(folder, "install.ini"), "w") as ini:
    host = f"http://127.0.0.1:{port}"
    ini.write(f"[gateway]\nendpoint={host}/service.asmx\nnamespace=http://tempuri.org/\n"
              f"http_host={host}\ndownload_host={host}\nservice_host={host}\n")
sim = subprocess.Popen([os.path.join(build, "tools/gateway-sim/gateway-sim"), "--port", str(port),
                        "--state", os.path.join(folder, "sim.json")])
program = subprocess.Popen([os.path.join(folder, "quillo")], cwd=folder)
try:
    desktop = pyatspi.Registry.getDesktop(0)
    app = wait_for("the program on the bus", lambda: next(
        (a for a in desktop if a is not None and a.get_process_id() == program.pid), None))
    account = wait_for("the log-in window", lambda: named(app, "账号", pyatspi.ROLE_TEXT))
    keys("demo"); keys(keysym=RETURN); keys("demo123"); keys(keysym=RETURN)
    box = wait_for("the number box", lambda: named(app, "接收短信号码", pyatspi.ROLE_TEXT))

    numbers = "13800000001\n13800000002\n13800000003"
    box.queryEditableText().setTextContents(numbers)
    text = box.queryText()
    whole = text.getText(0, -1)
    line = text.getTextAtOffset(14, pyatspi.TEXT_BOUNDARY_LINE_START)
    print(f"number box: {text.characterCount} characters, text {whole!r}, line at 14 {line!r}")
    assert whole == numbers, whole
    box.queryEditableText().insertText(0, "13900000000\n", 12)
    box.queryEditableText().deleteText(0, 12)
    balance = int(named(app, "余额 ").name.split()[1])
    print("balance before:", named(app, "余额 ").name)
    hm = named(app, "号码个数 ")
    print("count:", hm.name)
    assert hm.name == "号码个数 3", hm.name

    # From here on, keys only: the send page's first control, Tab to the message, Alt+G.
    keys(keysym=ord("1"), modifiers=("Control",))
    for _ in range(30):
        if any(n.name == "短信内容" for n in focused_nodes(app)):
            break
        keys(keysym=TAB)
    else:
        sys.exit("FAILED: Tab never reached the message text")
    keys("MeetingAt3pm")  # the synthesised typing of this X server drops spaces
    print("message typed:", repr(named(app, "短信内容", pyatspi.ROLE_TEXT).queryText().getText(0, -1)))
    keys(keysym=ord("g"), modifiers=("Alt",))
    wait_for("the end of the send", lambda: named(app, "号码个数 0"), timeout=60)
    money = named(app, "余额 ")
    print("after the send:", money.name, "/", named(app, "号码个数 ").name, "/", named(app, "将分成 ").name,
          "/", named(app, "字符数 ").name)
    assert money.name == f"余额 {balance - 3} 条", money.name
    keys(keysym=ord("3"), modifiers=("Control",))
    total = wait_for("the sent records' footer", lambda: named(app, "共 1 条"))
    print("sent records:", total.name, "/", named(app, "选中 ").name)

    # The contacts page's category tree, and its menu opened with the menu key.
    keys(keysym=ord("2"), modifiers=("Control",))
    for _ in range(30):
        if any(n.name == "组别" and n.getRole() == pyatspi.ROLE_TREE for n in focused_nodes(app)):
            break
        keys(keysym=TAB)
    else:
        sys.exit("FAILED: Tab never reached the category tree")
    # A popup menu is no child of the program on the bus; a screen reader hears of it by the
    # focus moving to its items (Down picks the first).
    heard = []
    pyatspi.Registry.registerEventListener(lambda e: heard.append(e.source), "object:state-changed:focused")

    def open_menu():
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        for source in heard:
            try:
                if source.getRole() == pyatspi.ROLE_MENU_ITEM:
                    return source.parent
            except Exception:
                pass
        return None
    for name, press in (("Shift+F10", lambda: keys(keycode=F10_KEY, modifiers=("Shift",))),
                        ("the menu key", lambda: keys(keycode=MENU_KEY))):
        press()
        keys(keysym=DOWN)
        menu = wait_for(f"the tree's menu after {name}", open_menu, timeout=5)
        print(f"{name} on the tree:", [menu.getChildAtIndex(i).name for i in range(menu.childCount)])
        keys(keysym=ESCAPE)
        heard.clear()
    print("OK")
finally:
    program.terminate()
    sim.terminate()
    program.wait()
    sim.wait()
    shutil.rmtree(folder, ignore_errors=True)
