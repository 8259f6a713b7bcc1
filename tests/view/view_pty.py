#!/usr/bin/python3
"""`halvanectl view` as a user sees it on a terminal.

The program runs on a pseudo-terminal of its own, in its own process group,
under a small job-control shell (so ctrl-z really stops it and fg really
continues it), against the emulator serving a 2,000-host account. What it
writes is fed to pyte, and every check reads the emulated screen. Every wait
is for the screen (or the shell) to show something, under a generous
deadline; nothing waits a set time.

usage: view_pty.py HALVANECTL DEVCONSOLE
"""
import copy
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

try:
    import pyte
except ImportError:
    print("pyte is not installed (Debian: python3-pyte); skipping", file=sys.stderr)
    sys.exit(77)

HALVANECTL = DEVCONSOLE = None
TOKEN = "hvt_view"
DEADLINE = 60.0
ROWS, COLS = 40, 100


class Term(pyte.Screen):
    """A screen that also keeps the alternate screen apart, as xterm does."""

    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.alternate = False
        self._main = None

    def set_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 1049 in modes and not self.alternate:
            self.alternate = True
            self._main = (copy.deepcopy(self.buffer), self.cursor.x, self.cursor.y)
            self.erase_in_display(2)
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 1049 in modes and self.alternate:
            self.alternate = False
            buf, x, y = self._main
            self.buffer.clear()
            self.buffer.update(buf)
            self.dirty.update(range(self.lines))
            self.cursor_position(y + 1, x + 1)
        super().reset_mode(*modes, **kwargs)

    def row(self, i):
        return self.display[i].rstrip()

    def text(self):
        return "\n".join(self.row(i) for i in range(self.lines))

    def shows(self, s):
        return any(s in line for line in self.display)


class Emulator:
    def __init__(self, generate=None):
        args = [DEVCONSOLE, "-token", TOKEN, "-listen", "127.0.0.1:0"]
        if generate:
            args += ["-generate", generate]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()  # printed once it listens
        start = line.find("http://127.0.0.1:")
        if start < 0:
            self.stop()
            raise RuntimeError("the emulator did not start: " + line)
        self.url = line[start:].split()[0]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def setsize(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class Session:
    """The program on a fresh pseudo-terminal under a job-control shell."""

    def __init__(self, args, url, rows=ROWS, cols=COLS, extra_env=None):
        self.home = tempfile.mkdtemp(prefix="view-pty-")
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "HALVANE_CONFIG_DIR": self.home,
            "HALVANE_CACHE_DIR": self.home,
            "HALVANE_NO_UPDATE_CHECK": "1",
            "HALVANE_CONSOLE": url,
            "HALVANE_TOKEN": TOKEN,
            "TZ": "UTC",
            "TERM": "xterm",
        }
        env.update(extra_env or {})
        self.master, slave = os.openpty()
        setsize(self.master, rows, cols)
        self.cooked = termios.tcgetattr(slave)
        self.slave_name = os.ttyname(slave)
        ctl_r, self.ctl = os.pipe()
        self.status, st_w = os.pipe()
        pid = os.fork()
        if pid == 0:  # the shell
            try:
                os.close(self.master)
                os.close(self.ctl)
                os.close(self.status)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                child = os.fork()
                if child == 0:
                    os.setpgid(0, 0)
                    os.tcsetpgrp(slave, os.getpid())
                    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                    for fd in (0, 1, 2):
                        os.dup2(slave, fd)
                    os.closerange(3, 1024)
                    os.execve(HALVANECTL, [HALVANECTL] + args, env)
                try:
                    os.setpgid(child, child)
                except OSError:
                    pass
                os.tcsetpgrp(slave, child)
                os.write(st_w, b"pid %d\n" % child)
                while True:
                    _, st = os.waitpid(child, os.WUNTRACED)
                    if os.WIFSTOPPED(st):
                        os.tcsetpgrp(slave, os.getpgrp())
                        os.write(st_w, b"stopped\n")
                        os.read(ctl_r, 1)  # fg
                        os.tcsetpgrp(slave, child)
                        os.killpg(child, signal.SIGCONT)
                        os.write(st_w, b"continued\n")
                        continue
                    code = os.WEXITSTATUS(st) if os.WIFEXITED(st) else -os.WTERMSIG(st)
                    os.write(st_w, b"exit %d\n" % code)
                    os._exit(0)
            finally:
                os._exit(1)
        self.shell = pid
        os.close(ctl_r)
        os.close(st_w)
        self.slave = slave  # kept to read the terminal's settings
        self.screen = Term(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.events = []
        self.code = None
        self.pid = None
        self.until(lambda: self.pid is not None, "the program to start")

    def close(self):
        if self.code is None:
            for pid in (self.pid, self.shell):
                try:
                    os.kill(pid, signal.SIGKILL)
                except (OSError, TypeError):
                    pass
        try:
            os.waitpid(self.shell, 0)
        except ChildProcessError:
            pass
        for fd in (self.master, self.slave, self.ctl, self.status):
            os.close(fd)

    def _pump(self, timeout):
        r, _, _ = select.select([self.master, self.status], [], [], timeout)
        if self.master in r:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                data = b""
            self.raw += data
            self.stream.feed(data)
        if self.status in r:
            for line in os.read(self.status, 4096).decode().splitlines():
                self.events.append(line)
                if line.startswith("pid "):
                    self.pid = int(line[4:])
                if line.startswith("exit "):
                    self.code = int(line[5:])

    def until(self, pred, what):
        end = time.monotonic() + DEADLINE
        while not pred():
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s; the screen shows:\n%s" % (what, self.screen.text()))
            self._pump(0.2)

    def shows(self, s):
        self.until(lambda: self.screen.shows(s), repr(s))

    def type(self, s):
        os.write(self.master, s.encode() if isinstance(s, str) else s)

    def event(self, name):
        self.until(lambda: name in self.events, "the shell to see " + name)

    def exit_code(self):
        self.until(lambda: self.code is not None, "the program to end")
        # What it wrote last is in by now: read until the terminal is quiet.
        while select.select([self.master], [], [], 0)[0]:
            self._pump(0)
        return self.code

    def fg(self):
        os.write(self.ctl, b"f")

    def resize(self, rows, cols):
        self.screen.resize(rows, cols)
        setsize(self.master, rows, cols)  # the kernel sends SIGWINCH

    def assert_restored(self, test):
        """The terminal is the user's again: cooked mode with echo, the
        main screen, the cursor shown."""
        mode = termios.tcgetattr(self.slave)
        test.assertTrue(mode[3] & termios.ICANON and mode[3] & termios.ECHO and mode[3] & termios.ISIG,
                        "terminal left in raw mode")
        test.assertEqual(mode, self.cooked)
        test.assertFalse(self.screen.alternate, "the alternate screen was not left")
        test.assertFalse(self.screen.cursor.hidden, "the cursor was left hidden")
        test.assertGreaterEqual(self.raw.rfind(b"\x1b[?7h"), self.raw.rfind(b"\x1b[?7l"), "autowrap left off")


class BigAccount(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Emulator("hosts=2000,apps=20000")

    @classmethod
    def tearDownClass(cls):
        cls.console.stop()

    def start(self, *args, **kw):
        s = Session(["view"] + list(args), self.console.url, **kw)
        self.addCleanup(s.close)
        s.shows("daemons 1334/2000 online")
        s.shows("q quit")
        return s

    def test_header_stays_while_every_host_is_reached_by_scrolling_and_resizing(self):
        s = self.start()
        sc = s.screen
        self.assertTrue(sc.row(0).startswith("Halvane Console  version"), sc.text())
        self.assertTrue(sc.row(1).startswith("────"))
        self.assertTrue(sc.row(2).startswith("● bench/host000000"), sc.text())
        self.assertIn("q quit", sc.row(ROWS - 1))

        s.type("\x1b[F")  # End: the last lines of the drawing, the routes
        s.until(lambda: "halvane.test → bench/host" in sc.row(ROWS - 2), "the end of the drawing")
        self.assertTrue(sc.row(0).startswith("Halvane Console"), sc.text())
        s.type("G")
        s.type("\x1b[5~")  # PgUp, twice, and back down
        s.type("\x1b[5~")
        s.type("\x1b[6~")
        s.type("\x1bOH")  # Home, the SS3 form
        s.until(lambda: sc.row(2).startswith("● bench/host000000"), "Home")
        s.type("jjjj")  # four lines down: host000000's fourth app on top
        s.until(lambda: sc.row(2).startswith("   app  app0006000"), "j")
        s.type("\x1b[A")  # and one back up
        s.until(lambda: sc.row(2).startswith("   app  app0004000"), "up")

        # The window keeps its host across refreshes: r fetches again and
        # the top row is the same line.
        top = sc.row(2)
        before = s.raw.count(b"\x1b[")
        s.type("r")
        s.until(lambda: s.raw.count(b"\x1b[") > before, "a refresh")
        self.assertEqual(sc.row(2), top)

        s.resize(24, 70)
        s.until(lambda: "q quit" in sc.row(23) and sc.row(2) == top[:70].rstrip(), "the screen redrawn at 24x70")
        self.assertTrue(sc.row(0).startswith("Halvane Console"))
        self.assertTrue(all(len(sc.row(i)) <= 70 for i in range(24)))

        s.type("q")
        self.assertEqual(s.exit_code(), 0)
        s.assert_restored(self)

    def test_filter_focus_and_pause(self):
        s = self.start()
        sc = s.screen
        s.type("/HOST00123")
        s.shows("filter: HOST00123 (10 of 2000 hosts)")
        s.until(lambda: "/HOST00123" in sc.row(ROWS - 1), "the prompt")
        s.type("4\r")  # Enter keeps it
        s.shows("filter: HOST001234 (1 of 2000 hosts)")
        s.until(lambda: "q quit" in sc.row(ROWS - 1), "the legend back")
        self.assertTrue(sc.row(3).startswith("● bench/host001234"), sc.text())
        # An app name finds its host too (app0012345 lives on host 345).
        s.type("/")
        s.type("\x15app0012345\r")
        s.shows("filter: app0012345 (1 of 2000 hosts)")
        s.until(lambda: "bench/host000345" in sc.row(3), "the app's host")

        s.type("f")
        s.shows("focus: bench/host000345")
        hosts = [l for l in sc.display if "bench/host" in l and l.startswith(("●", "○"))]
        self.assertEqual(len(hosts), 1, sc.text())
        s.type("\x1b")  # a lone Esc: back from the focus...
        s.until(lambda: not sc.shows("focus:") and sc.shows("filter: app0012345"), "the focus left")
        s.type("\x1b")  # ...and the filter cleared
        s.until(lambda: sc.row(1).startswith("────"), "the filter cleared")

        s.type("p")
        s.shows("paused")
        s.type("p")
        s.until(lambda: not sc.shows("paused"), "refreshing resumed")
        s.type("?")
        s.shows("any key closes this help")
        s.type(" ")
        s.until(lambda: "q quit" in sc.row(ROWS - 1) and not sc.shows("any key closes"), "the help closed")

        s.type("\x03")  # ctrl-c, a key in raw mode
        self.assertEqual(s.exit_code(), 0)
        s.assert_restored(self)

    def test_ctrl_z_gives_the_terminal_back_and_fg_brings_the_view_back(self):
        s = self.start()
        sc = s.screen
        s.type("\x1a")
        s.event("stopped")
        s.until(lambda: not sc.alternate, "the main screen")
        s.assert_restored(self)
        self.assertFalse(sc.shows("Halvane Console"), sc.text())

        s.fg()
        s.event("continued")
        s.until(lambda: sc.alternate and sc.shows("daemons 1334/2000 online") and "q quit" in sc.row(ROWS - 1),
                "the view back")
        self.assertFalse(termios.tcgetattr(s.slave)[3] & termios.ICANON, "raw mode again")
        self.assertTrue(sc.cursor.hidden)
        s.type("j")  # keys work again
        s.until(lambda: sc.row(2).startswith("   app  app0000000"), "j after fg")
        s.type("q")
        self.assertEqual(s.exit_code(), 0)
        s.assert_restored(self)


class SmallAccount(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Emulator()

    @classmethod
    def tearDownClass(cls):
        cls.console.stop()

    def test_every_way_out_restores_the_terminal(self):
        for how in ("q", "ctrl-c", "SIGTERM", "SIGINT", "SIGHUP"):
            with self.subTest(how=how):
                s = Session(["view"], self.console.url)
                try:
                    s.shows("q quit")
                    if how == "q":
                        s.type("q")
                    elif how == "ctrl-c":
                        s.type("\x03")
                    else:
                        os.kill(s.pid, getattr(signal, how))
                    self.assertEqual(s.exit_code(), 0, s.screen.text())
                    s.assert_restored(self)
                finally:
                    s.close()

    def test_a_short_interval_is_raised_with_a_warning(self):
        s = Session(["view", "-interval", "100ms"], self.console.url)
        self.addCleanup(s.close)
        s.shows("q quit")
        self.assertIn(b"warning: -interval below 500ms; refreshing every 500ms", s.raw)
        s.type("q")
        self.assertEqual(s.exit_code(), 0)

    def test_live_mode_refuses_a_file_and_once_still_writes_one(self):
        env = dict(HALVANE_CONSOLE=self.console.url, HALVANE_TOKEN=TOKEN, HALVANE_NO_UPDATE_CHECK="1",
                   HOME=tempfile.mkdtemp(prefix="view-pty-"), TZ="UTC", PATH="/usr/bin:/bin")
        env["HALVANE_CONFIG_DIR"] = env["HOME"]
        r = subprocess.run([HALVANECTL, "view"], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        self.assertIn(b"standard output is not a terminal", r.stderr)
        for extra, colored in (({}, True), ({"NO_COLOR": "1"}, False), ({"NO_COLOR": ""}, True)):
            r = subprocess.run([HALVANECTL, "view", "-once"], env=dict(env, **extra), stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"Halvane Console", r.stdout)
            self.assertEqual(b"\x1b" in r.stdout, colored, extra)
            self.assertNotIn(b"\x1b[?", r.stdout)


if __name__ == "__main__":
    HALVANECTL, DEVCONSOLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
