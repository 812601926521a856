#!/usr/bin/python3
"""The built DownloadVorn, as a player with a screen reader meets it.

The window runs in a process of its own against publishers on loopback and is driven only
through the accessibility bus (AT-SPI), as a screen reader drives it: buttons are found by
the names they speak and pressed through their actions, the status line and the boxes are
read by what they say. What lands on disk and what the window asked the desktop to open
are checked from outside. It catches what tests of the widgets miss: the settings file
next to the program, the desktop's opener, a restart of the real process after kill -9.

Run inside a session bus and a display of its own:
    dbus-run-session -- xvfb-run -a window_blackbox.py BUILD_DIR
"""
import hashlib
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

BUILD = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="vorn-blackbox.")
children = []
failures = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def spawn(args, log, env=None):
    p = subprocess.Popen(args, stdout=open(log, "wb"), stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, env=env)
    children.append(p)
    return p


def wait_for(what, check, seconds=60.0):
    """Polls check() until it gives something true, at most `seconds`; fails with `what`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            got = check()
        except Exception:  # a node that went away while it was read
            got = None
        if got:
            return got
        time.sleep(0.2)
    raise AssertionError(f"{what}: not within {seconds:.0f} s")


# --- the accessibility tree -------------------------------------------------------------

def the_app(pid):
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        try:
            a = desk.getChildAtIndex(i)
            if a is not None and a.get_process_id() == pid:
                return a
        except Exception:  # an application that has just gone
            continue
    return None


def nodes(root, depth=0):
    if root is None or depth > 12:
        return
    yield root
    for i in range(root.childCount):
        yield from nodes(root.getChildAtIndex(i), depth + 1)


def text_of(node):
    """What a screen reader reads of a node: its name, else its text."""
    if node.name:
        return node.name
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ""


def find(app, role, name=None, contains=None):
    for n in nodes(app):
        if n.getRole() != role:
            continue
        said = text_of(n)
        if name is not None and said != name:
            continue
        if contains is not None and contains not in said:
            continue
        return n
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def status(app):
    bar = find(app, pyatspi.ROLE_STATUS_BAR)
    return text_of(bar) if bar else ""


def box_saying(app, words):
    """The box (a dialog or alert window) that says `words`, or None."""
    for n in nodes(app):
        if n.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
            if any(words in text_of(m) for m in nodes(n)):
                return n
    return None


def answer_box(app, words, button, seconds=120.0):
    box = wait_for(f"a box saying {words!r}", lambda: box_saying(app, words), seconds)
    said = " / ".join(text_of(m) for m in nodes(box) if text_of(m))
    press(wait_for(f"its button {button}", lambda: find(box, pyatspi.ROLE_PUSH_BUTTON, button), 10))
    wait_for(f"the box saying {words!r} to close", lambda: box_saying(app, words) is None, 20)
    return said


def action_button(app):
    """The window's one action button: whatever it says now (开始下载, 继续下载 ...)."""
    others = {"最小化", "关闭", "选择路径"}
    for n in nodes(app):
        if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name and n.name not in others:
            if n.parent is not None and n.parent.getRole() == pyatspi.ROLE_FRAME:
                return n
    return None


# --- the world around the window --------------------------------------------------------

def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def same(a, b):
    return os.path.getsize(a) == os.path.getsize(b) and md5(a) == md5(b)


class Program:
    """A copy of DownloadVorn in a folder of its own, with its settings file beside it and a
    stand-in for the desktop's opener that writes down what it was asked to open."""

    def __init__(self, name, server, save_path):
        self.dir = os.path.join(WORK, name)
        os.makedirs(os.path.join(self.dir, "bin"))
        self.exe = os.path.join(self.dir, "DownloadVorn")
        shutil.copy2(os.path.join(BUILD, "app", "DownloadVorn"), self.exe)
        with open(os.path.join(self.dir, "DownloadVorn.ini"), "w", encoding="utf-8") as f:
            f.write(f"[Setting]\nSavePath={save_path}\n")
        self.opened = os.path.join(self.dir, "opened.txt")
        opener = os.path.join(self.dir, "bin", "xdg-open")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(opener, 0o755)
        # A runtime folder of its own: the single-copy lock of a player's DownloadVorn,
        # or of another test's, is not this one's.
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, VORN_SERVER_BASE_URL=server, XDG_RUNTIME_DIR=runtime,
                        PATH=os.path.join(self.dir, "bin") + ":" + os.environ["PATH"],
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        self.runs = 0
        self.proc = None

    def start(self):
        self.runs += 1
        self.proc = spawn([self.exe], os.path.join(self.dir, f"run{self.runs}.log"), self.env)
        return wait_for("the window on the accessibility bus",
                        lambda: (lambda a: a if a is not None and find(a, pyatspi.ROLE_FRAME)
                                 else None)(the_app(self.proc.pid)), 60)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(20)

    def opened_files(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened, encoding="utf-8") as f:
            return f.read().split("\n")[:-1]


def demo_publisher(rate_kib):
    port = free_port()
    folder = os.path.join(WORK, f"publisher-{port}")
    spawn([os.path.join(BUILD, "demo", "VornPublisher"), "--port", str(port), "--folder", folder,
           "--rate", str(rate_kib)], folder + ".log")
    url = f"http://127.0.0.1:{port}"
    wait_for("the demo publisher", lambda: os.path.exists(os.path.join(folder, "files", "readme.txt"))
             and socket.create_connection(("127.0.0.1", port), 1).close() is None, 60)
    return url, os.path.join(folder, "files")


class Quiet(http.server.SimpleHTTPRequestHandler):
    """Static files; with `pace` (bytes a second) each body comes at that pace, so a
    transfer lasts long enough to be watched."""
    pace = 0

    def log_message(self, *args):
        pass

    def copyfile(self, source, outputfile):
        if not self.pace:
            return super().copyfile(source, outputfile)
        block = max(self.pace // 10, 1)
        while True:
            data = source.read(block)
            if not data:
                return
            outputfile.write(data)
            time.sleep(0.1)


def list_publisher(files, listed_base=None, mirrors=False, pace=0):
    """A plain static server whose list names `files` ({name: bytes}) below `listed_base`
    (default: its own files), with a mirrors file that names it as their mirror."""
    root = os.path.join(WORK, f"static-{len(children)}-{free_port()}")
    os.makedirs(os.path.join(root, "activity", "ahtml"))
    os.makedirs(os.path.join(root, "files"))
    port = free_port()
    url = f"http://127.0.0.1:{port}"
    base = listed_base or f"{url}/files"
    entries = []
    for name, data in files.items():
        with open(os.path.join(root, "files", name), "wb") as f:
            f.write(data)
        entries.append(f"{base}/{name};{hashlib.md5(data).hexdigest()}")
    page = os.path.join(root, "activity", "ahtml", "downloadIni.html")
    with open(page, "w") as f:
        f.write("|".join(entries))
    if mirrors:
        with open(page + ".mirrors", "w") as f:
            f.write(f"vorn-mirrors 1\nbase: {base}\nmirror: {url}/files\n")
    handler_type = type("Paced", (Quiet,), {"pace": pace})
    handler = lambda *a, **k: handler_type(*a, directory=root, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return url, os.path.join(root, "files")


# --- the scenarios ----------------------------------------------------------------------

def happy_path_into_a_folder_written_without_its_separator():
    url, served = demo_publisher(0)
    parent = os.path.join(WORK, "games")
    save = os.path.join(parent, "save")  # as a publisher or a player writes it by hand
    program = Program("happy", url, save)
    app = program.start()
    path_box = wait_for("the save path box", lambda: find(app, pyatspi.ROLE_TEXT, "保存路径"), 20)
    assert path_box.description.rstrip("/") == save, path_box.description
    press(wait_for("the start button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "开始下载"), 30))
    answer_box(app, "是否进行MD5校验", "确定")
    answer_box(app, "MD5校验成功", "确定")
    opened = wait_for("the installer opened", program.opened_files, 30)
    assert opened == [os.path.join(save, "setup.exe")], opened
    for name in os.listdir(served):
        assert same(os.path.join(served, name), os.path.join(save, name)), name
    assert sorted(os.listdir(parent)) == ["save"], os.listdir(parent)


def a_restart_after_kill_9_says_what_is_kept_and_goes_on():
    url, served = demo_publisher(2048)
    save = os.path.join(WORK, "kept") + "/"
    program = Program("restart", url, save)
    app = program.start()
    press(wait_for("the start button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "开始下载"), 30))

    def on_disk():
        return sum(os.path.getsize(os.path.join(save, n)) for n in os.listdir(save)) \
            if os.path.isdir(save) else 0

    wait_for("4 MiB on disk", lambda: on_disk() >= 4 << 20, 60)
    program.kill()
    kept = {n: os.path.getsize(os.path.join(save, n)) for n in os.listdir(save)}
    for name, size in kept.items():
        with open(os.path.join(served, name), "rb") as a, open(os.path.join(save, name), "rb") as b:
            assert a.read(size) == b.read(), f"{name}: the kept bytes are the publisher's"

    app = program.start()
    # Before any press, the window says that the earlier download goes on, and how much
    # of it is there; its button offers to continue.
    said = wait_for("the status line before any press", lambda: status(app), 30)
    assert "将继续上次的下载" in said and "已下载" in said, said
    button = wait_for("the action button", lambda: action_button(app), 30)
    assert button.name == "继续下载", button.name
    press(button)
    answer_box(app, "是否进行MD5校验", "确定")
    answer_box(app, "MD5校验成功", "确定")
    for name in os.listdir(served):
        assert same(os.path.join(served, name), os.path.join(save, name)), name


def a_refused_name_is_said_and_the_others_complete():
    files = {"a.pak": os.urandom(300_000), "CON": b"never saved", "b.pak": os.urandom(70_000)}
    url, served = list_publisher(files)
    save = os.path.join(WORK, "refused") + "/"
    program = Program("refused", url, save)
    app = program.start()
    press(wait_for("the start button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "开始下载"), 30))
    said = answer_box(app, "无法下载", "确定")
    assert "CON" in said, said
    for name in ("a.pak", "b.pak"):
        assert same(os.path.join(served, name), os.path.join(save, name)), name
    assert not os.path.exists(os.path.join(save, "CON"))
    wait_for("the status line naming the refused file",
             lambda: "无法下载" in status(app) and "CON" in status(app), 60)


def files_from_a_mirror_while_their_server_is_down_are_not_in_trouble():
    files = {"m1.pak": os.urandom(1_500_000), "m2.pak": os.urandom(1_200_000)}
    dead = f"http://127.0.0.1:{free_port()}/files"  # nothing listens there
    url, served = list_publisher(files, listed_base=dead, mirrors=True, pace=400_000)
    save = os.path.join(WORK, "mirrored") + "/"
    program = Program("mirror", url, save)
    app = program.start()
    press(wait_for("the start button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "开始下载"), 30))
    seen = set()

    def watch():
        seen.add(status(app))
        return box_saying(app, "是否进行MD5校验")

    wait_for("the files from the mirror", watch, 120)
    lines = [line for said in seen for line in said.split("\n")]
    assert any("来自镜像" in line for line in lines), seen
    assert not any("出错" in line for line in lines), seen
    answer_box(app, "是否进行MD5校验", "确定")
    answer_box(app, "MD5校验成功", "确定")
    for name in files:
        assert same(os.path.join(served, name), os.path.join(save, name)), name


SCENARIOS = [
    happy_path_into_a_folder_written_without_its_separator,
    a_restart_after_kill_9_says_what_is_kept_and_goes_on,
    a_refused_name_is_said_and_the_others_complete,
    files_from_a_mirror_while_their_server_is_down_are_not_in_trouble,
]


def main():
    spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
          os.path.join(WORK, "at-spi.log"))
    time.sleep(0.5)
    passed = 0
    try:
        for scenario in SCENARIOS:
            name = scenario.__name__
            start = time.monotonic()
            first = len(children)
            try:
                scenario()
                passed += 1
                print(f"ok   {name} ({time.monotonic() - start:.1f} s)", flush=True)
            except Exception as e:  # one scenario's failure does not hide the others'
                failures.append(name)
                print(f"FAIL {name}: {e}", flush=True)
            # Its windows and servers go with it: a window left open would meet the next
            # scenario's as the copy that is already running.
            for p in children[first:]:
                if p.poll() is None:
                    p.kill()
                    p.wait(20)
    finally:
        for p in reversed(children):
            if p.poll() is None:
                p.kill()
        if failures:
            print(f"the work folder is kept: {WORK}")
        else:
            shutil.rmtree(WORK, ignore_errors=True)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
