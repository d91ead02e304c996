#!/usr/bin/env python3
"""The trace log under Wine, through the real plug-in and trace_host.exe.

links:     a link at the log's name, made before the plug-in loads (symbolic, to a file, to a
           file of the same name elsewhere, to nothing, to a folder; hard) or after it loaded:
           the file it leads to is untouched, and nothing is written through it.
full_disk: a small tmpfs, mapped as a drive letter of the Wine prefix, is the host's current
           folder; the host writes lines until it is full: every line in the file is whole.
           Needs root to mount; the mount and the drive letter go again on every way out.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Host:
    def __init__(self, a):
        self.a = a
        self.env = dict(os.environ, WINEDEBUG="-all")
        self.env.setdefault("WINEPREFIX", a.wine_prefix)

    def command(self, folder, *args):
        return [self.a.wine_run, self.a.host, folder] + [str(x) for x in args]

    def run(self, folder, *args):
        """Output through a file, not a pipe: Wine's server outlives the program and would hold
        a pipe open for as long as it lingers."""
        with tempfile.TemporaryFile("w+") as out:
            code = subprocess.run(self.command(folder, *args), env=self.env, stdout=out, stderr=out,
                                  timeout=240).returncode
            out.seek(0)
            return code, out.read()

    def run_changing(self, folder, signal_file, opens, change):
        """The host loads the plug-in, then `change()` alters the log's name, then the host opens."""
        for f in (signal_file, signal_file + ".ready"):
            if os.path.exists(f):
                os.remove(f)
        with tempfile.TemporaryFile("w+") as out:
            proc = subprocess.Popen(self.command(folder, "--wait-for", wine_path(signal_file), opens), env=self.env,
                                    stdout=out, stderr=out, stdin=subprocess.DEVNULL)
            try:
                end = time.time() + 120
                while not os.path.exists(signal_file + ".ready") and proc.poll() is None and time.time() < end:
                    time.sleep(0.05)
                if not check(os.path.exists(signal_file + ".ready"), "the host did not load the plug-in"):
                    proc.kill()
                    return proc.wait(), ""
                change()
                open(signal_file, "w").close()
                code = proc.wait(timeout=120)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            out.seek(0)
            return code, out.read()


STAMP = re.compile(r"\d\d:\d\d:\d\d ")


def trace_texts(data):
    """The lines of a log, each checked whole: a stamp, a blank, a text without a stamp of its
    own inside (what a line glued onto a cut one looks like), CR LF at the end."""
    texts = []
    if data and not data.endswith(b"\r\n"):
        check(False, f"the log ends inside a line: ...{data[-60:]!r}")
    for line in data.split(b"\r\n")[:-1] if data else []:
        text = line.decode("latin-1")
        if not check(STAMP.match(text) is not None, f"a line without its stamp: {text!r}"):
            continue
        check(STAMP.search(text, 9) is None, f"two lines glued together: {text!r}")
        texts.append(text[9:])
    return texts


def snapshot(folder):
    """Every entry below `folder`, with what a link points to and a file's bytes and time."""
    seen = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = os.path.join(base, name)
            rel = os.path.relpath(p, folder)
            if os.path.islink(p):
                seen[rel] = ("link", os.readlink(p))
            elif os.path.isfile(p):
                st = os.stat(p)
                seen[rel] = ("file", open(p, "rb").read(), st.st_mtime_ns, st.st_nlink)
            else:
                seen[rel] = ("folder",)
    return seen


def fresh(path):
    if os.path.lexists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    return path


PRECIOUS = b"a file that the log's name leads to: not to be emptied or written\n"


def check_links(a):
    host = Host(a)
    log = "SpyOrvantelle.log"

    # The plain case first, as the control: the old log is emptied at load and this run's lines
    # follow, so a check below that finds nothing written means something.
    work = fresh(os.path.join(a.work, "plain"))
    with open(os.path.join(work, log), "wb") as f:
        f.write(b"00:00:00 an earlier run\r\n")
    code, out = host.run(wine_path(work), 1)
    check(code == 0, f"plain log: the host ended with {code}: {out}")
    texts = trace_texts(open(os.path.join(work, log), "rb").read())
    # The release's line comes first, then the open's.
    check(len(texts) > 1 and texts[0].startswith("PluginOrvantelle ") and texts[1] == "CCD_Driver Loaded"
          and "an earlier run" not in texts,
          f"plain log: not emptied at load, or no lines written: {texts[:3]}")

    # What stands at the log's name when the plug-in loads: (name, make it in `images`, what
    # `keep` holds first). After load the host opens the camera twice, with debugging on.
    def to_file(images, keep):
        os.symlink(os.path.join("..", "keep", "precious.txt"), os.path.join(images, log))

    def to_same_name(images, keep):
        os.symlink(os.path.join("..", "keep", log), os.path.join(images, log))

    def to_nothing(images, keep):
        os.symlink(os.path.join("..", "keep", "absent.txt"), os.path.join(images, log))

    def to_folder(images, keep):
        os.symlink(os.path.join("..", "keep", "folder"), os.path.join(images, log))

    def hard(images, keep):
        os.link(os.path.join(keep, "precious.txt"), os.path.join(images, log))

    cases = [
        ("symbolic link to a file", to_file),
        ("symbolic link to a log of the same name elsewhere", to_same_name),
        ("symbolic link to nothing", to_nothing),
        ("symbolic link to a folder", to_folder),
        ("hard link", hard),
    ]

    def prepare(name):
        root = fresh(os.path.join(a.work, re.sub(r"[^a-z]+", "_", name)))
        images = fresh(os.path.join(root, "images"))
        keep = fresh(os.path.join(root, "keep"))
        for kept in ("precious.txt", log):
            with open(os.path.join(keep, kept), "wb") as f:
                f.write(PRECIOUS)
        os.makedirs(os.path.join(keep, "folder"))
        return root, images, keep

    for name, make in cases:
        root, images, keep = prepare(name)
        make(images, keep)
        before = snapshot(root)
        code, out = host.run(wine_path(images), 2)
        check(code == 0, f"{name}: the host ended with {code}: {out}")
        after = snapshot(root)
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        check(not changed, f"{name}: changed: " + ", ".join(f"{k} {str(after.get(k, 'gone'))[:80]}" for k in changed))

    # The trace stays off for the rest of the load: the link gone, no log comes back.
    root, images, keep = prepare("off until loaded again")
    to_file(images, keep)
    code, out = host.run_changing(wine_path(images), os.path.join(root, "go"), 2,
                                  lambda: os.remove(os.path.join(images, log)))
    check(code == 0, f"off until loaded again: the host ended with {code}: {out}")
    check(not os.path.lexists(os.path.join(images, log)), "off until loaded again: a log was written")
    check(open(os.path.join(keep, "precious.txt"), "rb").read() == PRECIOUS, "off until loaded again: target changed")

    # A link put at the name after load is not written through either.
    def later(make_link):
        def change():
            os.remove(os.path.join(images, log))
            make_link(images, keep)
        return change

    for name, make in [("symbolic link made after load", to_file), ("hard link made after load", hard)]:
        root, images, keep = prepare(name)
        code, out = host.run_changing(wine_path(images), os.path.join(root, "go"), 2, later(make))
        check(code == 0, f"{name}: the host ended with {code}: {out}")
        check(open(os.path.join(keep, "precious.txt"), "rb").read() == PRECIOUS, f"{name}: the target was written")


def mounted(path):
    real = os.path.realpath(path)
    with open("/proc/mounts") as mounts:
        return any(line.split()[1] == real for line in mounts)


def unmount(path):
    if mounted(path) and subprocess.run(["umount", path], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", path], capture_output=True)


def drop_letters_to(dosdevices, target):
    """Drive letters an earlier run left pointing at the mount point (one killed outright)."""
    if not os.path.isdir(dosdevices):
        return
    for entry in os.listdir(dosdevices):
        p = os.path.join(dosdevices, entry)
        if len(entry) == 2 and entry[1] == ":" and os.path.islink(p) and os.readlink(p) == target:
            os.remove(p)


def take_letter(dosdevices, target):
    for letter in "tsrqponmlkjihgfe":
        try:
            os.symlink(target, os.path.join(dosdevices, letter + ":"))
            return letter
        except FileExistsError:
            continue
    return None


def check_full_disk(a):
    if os.geteuid() != 0:
        print("SKIP: the full drive needs root to mount a tmpfs")
        return
    host = Host(a)
    os.makedirs(a.work, exist_ok=True)
    # The lines one open writes, from a folder with room: every line on the full drive is one.
    roomy = fresh(os.path.join(a.work, "roomy"))
    code, out = host.run(wine_path(roomy), 1)   # also makes the prefix, whose drives come next
    check(code == 0, f"roomy folder: the host ended with {code}: {out}")
    known = set(trace_texts(open(os.path.join(roomy, "SpyOrvantelle.log"), "rb").read()))
    check(len(known) > 5, f"roomy folder: too few lines to tell: {known}")

    full = os.path.join(a.work, "full")
    dosdevices = os.path.join(host.env["WINEPREFIX"], "dosdevices")
    unmount(full)
    drop_letters_to(dosdevices, full)
    os.makedirs(full, exist_ok=True)
    size = 16 * 1024
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", full], capture_output=True, text=True)
    if not check(result.returncode == 0, f"mount a tmpfs at {full}: {result.stderr.strip()}"):
        return
    letter = None
    try:
        letter = take_letter(dosdevices, full)
        if not check(letter is not None, "no free drive letter in the prefix"):
            return
        # Each open writes about a dozen lines of 10 to 200 bytes: some hundred opens fill the
        # drive several times over, and after that shorter lines still fit in the last bytes.
        code, out = host.run(letter.upper() + ":\\", 150)
        check(code == 0, f"full drive: the host ended with {code}: {out}")
        data = open(os.path.join(full, "SpyOrvantelle.log"), "rb").read()
        check(len(data) > size - 4096, f"full drive: only {len(data)} bytes written: the drive never filled")
        texts = trace_texts(data)
        strangers = [t for t in texts if t not in known]
        check(not strangers, f"full drive: lines that no open writes: {strangers[:3]}")
        print(f"full drive: {len(data)} bytes, {len(texts)} whole lines")
    finally:
        if letter is not None:
            os.remove(os.path.join(dosdevices, letter + ":"))
        unmount(full)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("check", choices=["links", "full_disk"])
    p.add_argument("--host", required=True)
    p.add_argument("--wine-run", required=True)
    p.add_argument("--wine-prefix", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()

    # A stop from outside (CTest's timeout, Ctrl+C) leaves through the same clean-up as a failure.
    def stop(signum, frame):
        raise SystemExit(f"stopped by signal {signum}")
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    {"links": check_links, "full_disk": check_full_disk}[a.check](a)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
