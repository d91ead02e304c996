#!/usr/bin/python3
"""scripts/wine-run as its callers see it: a Windows program's standard output and standard error
apart (or in one stream, in order, where the caller gives one), its exit status, SIGINT, SIGTERM
and SIGHUP as the console's Ctrl+C (also through the virtual display the runner starts itself,
and from the runner's terminal, once); the capture host's --json records alone on the standard
output, its interrupt kept frames and told so, also for a Ctrl+C typed on a terminal with no
display (which the runner's own must outlive); and a capture in a user's own Wine prefix that
scripts/replay, run in the same prefix, leaves alive.

Run by CTest, one group a test: probe, json, interrupt, own_prefix.
"""
import argparse
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from checks import check, finish  # noqa: E402


def wait_for(paths, text, timeout):
    """Waits for a program's line (its start) in any of the files before a signal is sent: not a
    timing check."""
    end = time.time() + timeout
    while time.time() < end:
        for path in [paths] if isinstance(paths, str) else paths:
            with open(path, errors="replace") as f:
                if text in f.read():
                    return True
        time.sleep(0.05)
    return False


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class Runner:
    def __init__(self, a):
        self.a = a
        self.path = os.path.join(a.root, "scripts", "wine-run")

    def start(self, folder, args, name, env=None, one_stream=False, **popen):
        """The runner with its standard output and error in files of their own (or one file)."""
        out_path = os.path.join(folder, name + ".out")
        err_path = os.path.join(folder, name + ".err")
        out = open(out_path, "w")
        err = out if one_stream else open(err_path, "w")
        popen.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen([self.path] + args, cwd=folder, env=env, stdout=out, stderr=err, **popen)
        out.close()
        err.close()
        proc.out_path, proc.err_path = out_path, err_path
        return proc

    @staticmethod
    def finish(proc, timeout=240):
        """(exit status, standard output, standard error); a runner still running after `timeout`
        seconds is killed and reported with the status None."""
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            code = None
        err = "" if not os.path.exists(proc.err_path) else read(proc.err_path)
        return code, read(proc.out_path), err


def env_without_display():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("XAUTHORITY", None)
    return env


# name, the probe's arguments, how the caller takes the output, without a display of the caller's
# (the runner starts one), exit status, standard output, standard error (with "one stream": all
# of it in that one).
PROBE_OUTPUT_CASES = [
    ("apart", ["out", "o1", "err", "e1", "out", "o2", "err", "e2", "status", "5"], "files", False, 5, "o1\no2\n",
     "e1\ne2\n"),
    ("one stream, in order", ["out", "o1", "err", "e1", "out", "o2", "status", "200"], "one file", False, 200,
     "o1\ne1\no2\n", ""),
    # Pipes, as subprocess users take output: the runner must not leave them held open either.
    ("pipes", ["err", "e1", "out", "o1", "status", "0"], "pipes", False, 0, "o1\n", "e1\n"),
    # The status through the display's own runner and xvfb-run, which have statuses of their own.
    ("apart, display of the runner's own", ["out", "o1", "err", "e1", "status", "201"], "files", True, 201, "o1\n",
     "e1\n"),
    ("pipes, display of the runner's own", ["err", "e1", "out", "o1", "status", "0"], "pipes", True, 0, "o1\n",
     "e1\n"),
]

# name, the signal, without a display of the caller's (the runner starts one).
PROBE_SIGNAL_CASES = [
    ("SIGINT", signal.SIGINT, False),
    ("SIGTERM", signal.SIGTERM, False),
    ("SIGHUP", signal.SIGHUP, False),
    ("SIGINT, display of the runner's own", signal.SIGINT, True),
    ("SIGTERM, display of the runner's own", signal.SIGTERM, True),
]


def probe_group(a, runner):
    folder = os.path.join(a.work, "probe")
    os.makedirs(folder)
    shutil.copy(a.probe, os.path.join(folder, "runner_probe.exe"))
    for i, (name, args, how, own_display, status, out, err) in enumerate(PROBE_OUTPUT_CASES):
        env = env_without_display() if own_display else None
        if how == "pipes":
            try:
                done = subprocess.run([runner.path, "runner_probe.exe"] + args, cwd=folder, capture_output=True,
                                      text=True, timeout=240, stdin=subprocess.DEVNULL, env=env)
            except subprocess.TimeoutExpired:
                check(False, f"{name}: the runner's pipes were still open after 240 s")
                continue
            code, got_out, got_err = done.returncode, done.stdout, done.stderr
        else:
            proc = runner.start(folder, ["runner_probe.exe"] + args, f"output{i}", env=env,
                                one_stream=(how == "one file"))
            code, got_out, got_err = runner.finish(proc)
        check(code == status, f"{name}: exit status {code}, expected {status}")
        check(got_out == out, f"{name}: standard output {got_out!r}, expected {out!r}")
        check(got_err == err, f"{name}: standard error {got_err!r}, expected {err!r}")

    for i, (name, sig, own_display) in enumerate(PROBE_SIGNAL_CASES):
        env = env_without_display() if own_display else None
        # Once more when Wine itself killed the probe after its last line (the runner says so):
        # a stall of the machine as the probe ends, which loses any program's status, not a
        # fault of the runner's; twice in a row is counted.
        for attempt in (1, 2):
            got = probe_signal(runner, folder, f"signal{i}.{attempt}", env, sig)
            if got is None:
                check(False, f"{name}: the probe never started")
                break
            code, out, err = got
            if attempt == 1 and code == 137 and out == "CTRL_C_EVENT\n" and WINE_KILLED in err:
                print(f"{name}: Wine killed the probe as it ended (status lost); once more")
                continue
            check(code == 8 and out == "CTRL_C_EVENT\n",
                  f"{name}: exit status {code} (expected 8), standard output {out!r} (expected the console's "
                  f"CTRL_C_EVENT), standard error {err!r}")
            break


    # What the retry above trusts: a SIGKILL from outside the runner is named as one.
    tag = f"runner-tests-{os.getpid()}"
    env = dict(os.environ, ORVANTELLE_PROBE_TAG=tag)
    proc = runner.start(folder, ["runner_probe.exe", "console", "status", "8"], "killed", env=env)
    if check(wait_for([proc.out_path, proc.err_path], "waiting for the console", 180),
             "SIGKILL from outside: the probe never started"):
        for pid in processes_with(f"ORVANTELLE_PROBE_TAG={tag}", "runner_probe"):
            os.kill(pid, signal.SIGKILL)
    code, out, err = runner.finish(proc)
    check(code == 137 and WINE_KILLED in err,
          f"SIGKILL from outside: exit status {code} (expected 137), standard error {err!r} (expected the "
          "runner to say that it did not send it)")


# What scripts/wine-run says when the program's process was killed by a SIGKILL it did not send.
WINE_KILLED = "was killed (SIGKILL), not by this runner"


def processes_with(variable, name):
    """The processes whose environment holds `variable` (NAME=VALUE) and whose name begins
    with `name` (the Windows program itself, not its runners)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if comm.startswith(name) and variable.encode() in environ:
            found.append(int(entry))
    return found


def probe_signal(runner, folder, name, env, sig):
    """(status, standard output, standard error) of the probe sent `sig` once it waits for the
    console, or None when it never got there."""
    proc = runner.start(folder, ["runner_probe.exe", "console", "status", "8"], name, env=env)
    # In either output: the case is about the signal, the cases above about the outputs.
    if not wait_for([proc.out_path, proc.err_path], "waiting for the console", 180):
        proc.kill()
        return None
    proc.send_signal(sig)
    return runner.finish(proc)


def make_host_folder(a, folder):
    os.makedirs(folder)
    shutil.copy(a.host, os.path.join(folder, "orvantelle-capture.exe"))
    shutil.copy(a.plugin, os.path.join(folder, "PluginOrvantelle.dll"))
    shutil.copy(a.simulator, os.path.join(folder, "CCD_Driver.dll"))
    # A non-zero address keeps the plug-in away from the registry mirror, which other test
    # programs of the Wine prefix change while these run.
    with open(os.path.join(folder, "PluginOrvantelle.ini"), "w", newline="\r\n") as f:
        f.write("[Orvantelle]\nIP1=10\nIP2=0\nIP3=0\nIP4=2\nPort=5000\nDebug=False\nInvObtu=False\nReadSpeed=4\n")


def frames_in(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".fits")) if os.path.isdir(folder) else []


def json_group(a, runner):
    folder = os.path.join(a.work, "host")
    make_host_folder(a, folder)
    proc = runner.start(folder, ["orvantelle-capture.exe", "--json", "--exposure", "0.2", "--frames", "3", "--name", "light_{n:03}", "--output",
                                 "frames"], "json")
    code, out, err = runner.finish(proc)
    check(code == 0, f"--json: exit status {code}: {err}")
    lines = out.splitlines()
    check(len(lines) == 3, f"--json: {len(lines)} lines on the standard output, expected one per frame: {out!r}")
    for n, line in enumerate(lines, 1):
        try:
            record = json.loads(line)
        except ValueError as e:
            check(False, f"--json: line {n} of the standard output is no JSON ({e}): {line!r}")
            continue
        check(isinstance(record, dict) and f"light_00{n}.fits" in line,
              f"--json: line {n} is not the record of light_00{n}: {line!r}")
    check("frame 1/3" in err and "frame 3/3" in err and "Done: 3 frames" in err,
          f"--json: the progress is not on the standard error: {err!r}")


def ctrl_c_on_terminal(proc_args):
    """The runner as a terminal's foreground job: Ctrl+C typed there signals its whole group."""
    master, slave = os.openpty()

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc_args.update(stdin=slave, start_new_session=True, preexec_fn=take_terminal)
    return master, slave


class TerminalScreen:
    """What a terminal shows, copied from its master side into a file as it comes (a terminal
    that nobody reads would stop its writers once its buffer is full)."""

    def __init__(self, master, path):
        self.master, self.path = master, path
        self.done = threading.Event()
        open(path, "w").close()
        self.thread = threading.Thread(target=self._copy, daemon=True)
        self.thread.start()

    def _copy(self):
        with open(self.path, "ab", buffering=0) as f:
            while not self.done.is_set():
                if not select.select([self.master], [], [], 0.1)[0]:
                    continue
                try:
                    data = os.read(self.master, 4096)
                except OSError:   # every writer has closed the terminal
                    return
                if not data:
                    return
                f.write(data)

    def close(self):
        # What the last writers left, then the copy ends.
        self.thread.join(timeout=2)
        self.done.set()
        self.thread.join()


# name, how the interrupt comes, where the runner's output goes ("files": one for each stream;
# "terminal": the terminal the Ctrl+C is typed on, as a user runs it), without a display of the
# caller's (the runner starts one).
INTERRUPT_CASES = [
    ("SIGINT to the runner", "SIGINT", "files", False),
    ("SIGTERM to the runner", "SIGTERM", "files", False),
    ("Ctrl+C on the runner's terminal", "terminal", "files", False),
    # The terminal's Ctrl+C reaches its whole foreground group: the display must not end under
    # the program, whose X connection would break (status 1, Xlib's message on the screen).
    ("Ctrl+C on the runner's terminal, display of the runner's own", "terminal", "terminal", True),
]


def interrupt_group(a, runner):
    folder = os.path.join(a.work, "host")
    make_host_folder(a, folder)
    for i, (name, how, output, own_display) in enumerate(INTERRUPT_CASES):
        extra, master, screen = {}, None, None
        if how == "terminal":
            master, slave = ctrl_c_on_terminal(extra)
        if output == "terminal":
            extra.update(stdout=slave, stderr=slave)
            screen = TerminalScreen(master, os.path.join(folder, f"interrupt{i}.screen"))
        out_dir = f"stopped{i}"
        args = ["orvantelle-capture.exe", "--exposure", "4", "--frames", "3", "--name", "light_{n:03}", "--output",
                out_dir]
        env = env_without_display() if own_display else None
        if screen is None:
            proc = runner.start(folder, args, f"interrupt{i}", env=env, **extra)
            shown = proc.out_path
        else:
            proc = subprocess.Popen([runner.path] + args, cwd=folder, env=env, **extra)
            shown = screen.path
        if master is not None:
            os.close(slave)
        if check(wait_for(shown, "frame 2/3: exposing", 180), f"{name}: frame 2 never started"):
            if how == "terminal":
                os.write(master, b"\x03")
            else:
                proc.send_signal(getattr(signal, how))
        if screen is None:
            code, out, err = runner.finish(proc)
        else:
            try:
                code = proc.wait(timeout=240)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = proc.wait()
                code = None
            screen.close()
            # Standard output and error are one stream on a terminal.
            out, err = "", read(screen.path)
        if master is not None:
            os.close(master)
        check(code == 8, f"{name}: exit status {code}, expected 8 (interrupted): {out}{err}")
        check("interrupted: the exposure of frame 2/3 was stopped, and nothing of it written" in err
              and f"kept light_001 in {out_dir}" in err,
              f"{name}: the host's summary is not on the runner's standard error: {err!r}")
        # One Ctrl+C, not two: a second would end the host at once.
        check("interrupted again" not in err, f"{name}: the host was interrupted twice: {err!r}")
        # Xlib's word when the display ends under a program.
        check("X connection" not in out + err, f"{name}: the display ended under the program: {out}{err}")
        got = frames_in(os.path.join(folder, out_dir))
        check(got == ["light_001.fits"], f"{name}: frames {got}, expected light_001.fits")


def own_prefix_group(a, runner):
    # scripts/replay builds first, in ORVANTELLE_BUILD/win32: only this tree can be that.
    if os.path.basename(os.path.normpath(a.build_dir)) != "win32":
        print(f"skipped: scripts/replay would build elsewhere than {a.build_dir}")
        sys.exit(77)
    # The user's own prefix, made without the scripts; kept from one run to the next.
    prefix = os.path.join(os.path.dirname(os.path.normpath(a.work)), "runner_own_prefix.wine")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        made = subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=300)
        if not check(made.returncode == 0, f"own prefix: wineboot -i ended with {made.returncode}"):
            return
    folder = os.path.join(a.work, "host")
    make_host_folder(a, folder)
    frames = 30
    capture = runner.start(folder, ["orvantelle-capture.exe", "--exposure", "1", "--frames", str(frames), "--name",
                                    "light_{n:03}", "--output", "night"], "capture", env=env)
    if not check(wait_for(capture.out_path, f"frame 2/{frames}: exposing", 180), "own prefix: the capture never began"):
        capture.kill()
        return
    golden = os.path.join(a.root, "tests", "replay", "golden", "exposure.log")
    replay_env = dict(env, ORVANTELLE_BUILD=os.path.dirname(os.path.normpath(a.build_dir)), ORVANTELLE_DIST=a.dist)
    with open(os.path.join(a.work, "replay.out"), "w+") as log:
        replay = subprocess.run([os.path.join(a.root, "scripts", "replay"), golden], env=replay_env,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=400)
        log.seek(0)
        replayed = log.read()
    check(replay.returncode == 0 and "replay identical" in replayed,
          f"own prefix: scripts/replay ended with {replay.returncode}: {replayed}")
    outlasted = capture.poll() is None
    code, out, err = runner.finish(capture, timeout=400)
    got = frames_in(os.path.join(folder, "night"))
    expected = [f"light_{n:03}.fits" for n in range(1, frames + 1)]
    if check(code == 0 and got == expected,
             f"own prefix: the capture beside scripts/replay ended with {code} and {len(got)} of {frames} frames: "
             f"{out[-2000:]}{err}"):
        # A capture that was done before the replay ended shows nothing of the replay's end.
        check(outlasted, "own prefix: the capture was done before the replay ended: make it longer")


def script_interrupt_group(a, runner):
    """scripts/capture typed Ctrl+C on a terminal without a display: the display it starts for
    itself must not end under the program, whose status the script then reports."""
    if os.path.basename(os.path.normpath(a.build_dir)) != "win32":
        print(f"skipped: scripts/capture would build elsewhere than {a.build_dir}")
        sys.exit(77)
    os.makedirs(a.work, exist_ok=True)
    env = dict(env_without_display(), ORVANTELLE_BUILD=os.path.dirname(os.path.normpath(a.build_dir)),
               ORVANTELLE_DIST=a.dist, WINEPREFIX=os.path.join(a.build_dir, "wineprefix"))
    out_dir = os.path.join(a.work, "frames")
    extra = {}
    master, slave = ctrl_c_on_terminal(extra)
    extra.update(stdout=slave, stderr=slave)
    screen = TerminalScreen(master, os.path.join(a.work, "script.screen"))
    proc = subprocess.Popen([os.path.join(a.root, "scripts", "capture"), "--exposure", "5", "--output", out_dir],
                            env=env, **extra)
    os.close(slave)
    if check(wait_for(screen.path, "frame 1/1: exposing", 400), "scripts/capture: the light frame never started"):
        os.write(master, b"\x03")
    try:
        code = proc.wait(timeout=240)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = None
    screen.close()
    os.close(master)
    shown = read(screen.path)
    check(code == 8, f"scripts/capture: exit status {code}, expected the host's 8 (interrupted): {shown[-2000:]}")
    check("interrupted: the exposure of frame 1/1 was stopped" in shown,
          f"scripts/capture: the host's summary is not on the terminal: {shown[-2000:]}")
    check("X connection" not in shown, f"scripts/capture: the display ended under the program: {shown[-2000:]}")
    check(frames_in(out_dir) == [], f"scripts/capture: frames {frames_in(out_dir)} after the interrupt, expected none")


GROUPS = {"probe": probe_group, "json": json_group, "interrupt": interrupt_group, "own_prefix": own_prefix_group,
          "script_interrupt": script_interrupt_group}


def main():
    p = argparse.ArgumentParser()
    for option in ("--root", "--probe", "--host", "--plugin", "--simulator", "--build-dir", "--dist", "--work"):
        p.add_argument(option, required=True)
    p.add_argument("group", choices=sorted(GROUPS))
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    GROUPS[a.group](a, Runner(a))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
