#!/usr/bin/env python3
"""Replays of trace logs through orvantelle-replay.exe, the real plug-in and the replay driver,
under Wine.

  golden NAME   tests/replay/golden/NAME.log replays identically
  edited        goldens edited by hand give their named difference; logs that are no trace, hold
                no connection or are too large are refused with status 3; a plug-in that crashes
                gives status 5, a driver that is not the replay driver 4, a log where the replay
                writes its trace 2
  fresh         the recorders make the goldens again, and each of those replays identically

Every replay runs in a folder of its own holding copies of the host, the replay driver and the
plug-in: the host writes its settings and the driver's beside itself, so that replays running at
the same time never share them.
"""
import argparse
import concurrent.futures
import pathlib
import shutil
import subprocess
import sys

IDENTICAL, DIFFERS, BAD_COMMAND_LINE, LOG_REFUSED, REPLAY_UNUSABLE, PLUGIN_CRASHED = 0, 1, 2, 3, 4, 5
DRIVER_REPORT = "replay driver: "


def winpath(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class Replayer:
    def __init__(self, args):
        self.args = args
        self.work = pathlib.Path(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)

    def folder(self, name, plugin, driver):
        folder = self.work / name
        folder.mkdir(parents=True)
        for source, target in ((self.args.host, "orvantelle-replay.exe"), (driver, "CCD_Driver.dll"),
                               (plugin, "PluginOrvantelle.dll")):
            shutil.copyfile(source, folder / target)
        return folder

    def replay(self, name, log, plugin=None, driver=None, where="logs/recorded.log", size=None):
        """Replays `log` (bytes, or None for a log that does not exist), kept at `where` in the
        replay's folder and, given a `size`, made that large by a hole after it: (status, output)."""
        folder = self.folder(name, plugin or self.args.plugin, driver or self.args.driver)
        path = folder / where
        path.parent.mkdir()
        if log is not None:
            path.write_bytes(log)
            if size is not None:
                with open(path, "r+b") as f:
                    f.truncate(size)
        return self.run_windows([str(folder / "orvantelle-replay.exe"), winpath(path)])

    def run_windows(self, command):
        done = subprocess.run([self.args.wine_run] + command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=240)
        return done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n")


def lines_of(log):
    return log.split(b"\r\n")


def line_number(log, prefix, after=0):
    """The line (from 1) of the first line after line `after` whose text, stamp aside, starts with `prefix`."""
    for i, line in enumerate(lines_of(log)):
        if i + 1 > after and line[9:].startswith(prefix):
            return i + 1
    raise AssertionError("no line %r in the golden trace" % prefix)


def replace_line(log, number, text):
    lines = lines_of(log)
    lines[number - 1] = lines[number - 1][:9] + text
    return b"\r\n".join(lines)


# Each edit: (name, golden, edit(log) -> (edited log, what the output must hold)).
def status_changed(log):
    start = line_number(log, b"Send StartReadoutCCD")
    status = line_number(log, b"ParamOut0 = SUCCES", after=start)
    return replace_line(log, status, b"ParamOut0 = FAILED"), DIFFERS, [
        "first difference at line %d of the log:\n  recorded: ParamOut0 = FAILED\n"
        "  replayed: StartReadoutCCD Failed\n" % status], None


def command_missing(log):
    first = line_number(log, b"Send GetCCD_infos")
    last = line_number(log, b"Send GetClockModes")
    lines = lines_of(log)
    edited = b"\r\n".join(lines[:first - 1] + lines[last - 1:])
    return edited, DIFFERS, [
        DRIVER_REPORT + 'the plug-in sent "GetCCD_infos" where the log has "Send GetClockModes" at line %d; '
        "answered FAILED\n" % first,
        "first difference at line %d of the log:\n  recorded: Send GetClockModes\n  replayed: Send GetCCD_infos\n"
        % first], 1


def last_line_cut(log):
    assert log.endswith(b"\r\n")
    cut = log[:-2]
    cut = cut[:len(cut) - 2]   # "ParamOut1 = Idle" loses its last two letters and its line end
    last = len(lines_of(cut))
    return cut, DIFFERS, [
        "first difference at line %d of the log (cut short: the log ends inside this line)" % last,
        "  recorded: ParamOut1 = Id\n"], None


def poll_state_changed(log):
    # The camera still exposing at the first poll: the plug-in polls again where the log has the
    # readout's start, and that is the one mismatch reported.
    poll = line_number(log, b"ParamOut1 = EXPOSURE_COMPLETED")
    start = line_number(log, b"Send StartReadoutCCD")
    return replace_line(log, poll, b"ParamOut1 = EXPOSURE_in_PROGRESS"), DIFFERS, [
        DRIVER_REPORT + 'the plug-in sent "CCDStatus" where the log has "Send StartReadoutCCD" at line %d' % start,
        "first difference at line %d of the log:\n  recorded: Send StartReadoutCCD\n  replayed: Send CCDStatus\n"
        % start], 1


def derived_line_changed(log):
    # What the plug-in made of a reply, not the reply itself: the line that shows its behaviour.
    width = line_number(log, b"Width = ")
    return replace_line(log, width, b"Width = 769"), DIFFERS, [
        "first difference at line %d of the log:\n  recorded: Width = 769\n  replayed: Width = 768\n" % width], 0


def lf_line_ends(log):
    return log.replace(b"\r\n", b"\n"), IDENTICAL, ["replay identical\n"], 0


def no_connection(log):
    start = line_number(log, b"Send InitExposure")
    return b"\r\n".join(lines_of(log)[start - 1:]), LOG_REFUSED, [
        'does not begin with the camera\'s connection: line 1 is "Send InitExposure"'], None


def not_a_trace(log):
    return b"[Orvantelle]\r\nIP1=192\r\nDebug=True\r\n", LOG_REFUSED, [
        "is not a trace log: its first line does not begin with a time stamp (HH:MM:SS)"], None


def empty_log(log):
    return b"", LOG_REFUSED, ["is empty: the plug-in traces only with \"Mode debug\" ticked"], None


def missing_log(log):
    return None, LOG_REFUSED, ["cannot read "], None


EDITS = [
    ("status_changed", "exposure", status_changed),
    ("command_missing", "connect", command_missing),
    ("last_line_cut", "exposure", last_line_cut),
    ("poll_state_changed", "exposure", poll_state_changed),
    ("derived_line_changed", "connect", derived_line_changed),
    ("lf_line_ends", "failed_poll", lf_line_ends),
    ("no_connection", "exposure", no_connection),
    ("not_a_trace", "connect", not_a_trace),
    ("empty_log", "connect", empty_log),
    ("missing_log", "connect", missing_log),
]


def check(name, status, output, want_status, want_texts, want_reports):
    print("=== %s: exit status %d\n%s" % (name, status, output), end="", flush=True)
    problems = []
    if status != want_status:
        problems.append("exit status %d, expected %d" % (status, want_status))
    for text in want_texts:
        if text not in output:
            problems.append("the output lacks %r" % text)
    reports = output.count(DRIVER_REPORT)
    if want_reports is not None and reports != want_reports:
        problems.append("%d reports of the replay driver, expected %d" % (reports, want_reports))
    if problems:
        return "%s: %s (its output is above)" % (name, "; ".join(problems))
    return None


def golden_case(replayer, golden_dir, name):
    log = (golden_dir / (name + ".log")).read_bytes()
    status, output = replayer.replay(name, log)
    return check("golden " + name, status, output, IDENTICAL, ["replay identical\n"], 0)


def edited_case(replayer, golden_dir, edit):
    name, golden, make = edit
    log = (golden_dir / (golden + ".log")).read_bytes()
    edited, want_status, want_texts, want_reports = make(log)
    status, output = replayer.replay(name, edited)
    return check(name + " (from " + golden + ".log)", status, output, want_status, want_texts, want_reports)


# Not edits of the log but of what surrounds it: (name, replay arguments, status, texts).
def setting_cases(args):
    return [
        ("plugin_crash", dict(plugin=args.crashing_plugin), PLUGIN_CRASHED,
         ["the plug-in crashed in PluginOpen (the conversation at line 1 of the log): exception 0xC0000005 at "]),
        ("foreign_driver", dict(driver=args.simulator), REPLAY_UNUSABLE,
         ["CCD_Driver.dll is missing or is not the replay driver"]),
        # A valid log that goes on past the bound: refused, never held.
        ("too_large_log", dict(size=(64 << 20) + 1), LOG_REFUSED,
         ["is too large to replay: a trace log of more than 64 MiB is refused"]),
        # The plug-in empties the trace log of its folder at load: that log is never read there.
        ("log_in_trace_folder", dict(where="replayed/SpyOrvantelle.log"), BAD_COMMAND_LINE,
         ["is where the replay writes its own trace: copy it elsewhere first"]),
    ]


def setting_case(replayer, golden_dir, case):
    name, arguments, want_status, want_texts = case
    log = (golden_dir / "connect.log").read_bytes()
    status, output = replayer.replay(name, log, **arguments)
    return check(name, status, output, want_status, want_texts, None)


def fresh_cases(replayer, golden_dir):
    recorded = replayer.work / "recorded"
    recorded.mkdir()
    failures = []
    for recorder in replayer.args.recorders:
        status, output = replayer.run_windows([recorder, winpath(recorded)])
        if status != 0:
            failures.append("the recorder %s failed (status %d):\n%s" % (recorder, status, output))
    names = sorted(p.stem for p in recorded.glob("*.log"))
    goldens = sorted(p.stem for p in golden_dir.glob("*.log"))
    if names != goldens:
        failures.append("the recorders made %s, the goldens are %s" % (names, goldens))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = pool.map(lambda n: golden_case(replayer, recorded, n), names)
    return failures + [r for r in results if r]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--wine-run", "--host", "--driver", "--plugin", "--crashing-plugin", "--simulator", "--golden-dir",
                   "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--recorders", nargs=2, required=True)
    parser.add_argument("mode", choices=["golden", "edited", "fresh"])
    parser.add_argument("name", nargs="?")
    args = parser.parse_args()
    replayer = Replayer(args)
    golden_dir = pathlib.Path(args.golden_dir)

    if args.mode == "golden":
        failures = [f for f in [golden_case(replayer, golden_dir, args.name)] if f]
    elif args.mode == "edited":
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda e: edited_case(replayer, golden_dir, e), EDITS))
            results += pool.map(lambda c: setting_case(replayer, golden_dir, c), setting_cases(args))
        failures = [f for f in results if f]
    else:
        failures = fresh_cases(replayer, golden_dir)
    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print("all replays as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
