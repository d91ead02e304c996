#!/usr/bin/python3
"""Frames taken by orvantelle-capture.exe through the real plug-in and the camera simulator,
under Wine, checked against the simulator's own model and the host's clock.

Run by tests/win/capture/capture_end_to_end.sh (a CTest test); needs Debian's python3-astropy
and python3-numpy, fitsverify, and the Windows programs of the build.
"""
import argparse
import datetime as dt
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
from astropy.io import fits

# The simulated camera of these tests: not the default one, so that name, size and stars are
# seen to come from the camera.
SENSOR = {"Name": "Test Sky 640", "WidthPixels": 640, "HeightPixels": 480, "Seed": 7}
# A zone east of UTC: a time source that gave local time would put DATE-OBS hours away.
WINE_TZ = "Asia/Kolkata"

# name, arguments, what the frames must show. Every capture dumps the host's cells (--dump-raw).
CAPTURES = [
    {"name": "light_full", "args": ["--exposure", "2"], "exposure": 2.0, "binning": 1,
     "window": (1, 1, 640, 480), "dark": False, "frames": ["light_full"]},
    {"name": "light_window", "args": ["--exposure", "1", "--window", "101,51,500,400", "--binning", "2"],
     "exposure": 1.0, "binning": 2, "window": (101, 51, 500, 400), "dark": False, "frames": ["light_window"]},
    {"name": "dark_{n:02}", "args": ["--exposure", "1", "--dark", "--frames", "2"], "exposure": 1.0,
     "binning": 1, "window": (1, 1, 640, 480), "dark": True, "frames": ["dark_01", "dark_02"]},
    {"name": "aborted", "args": ["--exposure", "6", "--abort-after", "1.5"], "exposure": 6.0,
     "abort_after": 1.5, "binning": 1, "window": (1, 1, 640, 480), "dark": False, "frames": ["aborted"]},
]

# arguments, the folder the host runs from, exit status, what the error says.
FAILURES = [
    (["--binning", "5"], "bin", 5, "the camera refused the binning 5"),
    (["--window", "1,1,641,480"], "bin", 5, "the camera refused the window 1,1,641,480"),
    (["--exposure", "0"], "bin", 5, "the camera refused the exposure time 0 s"),
    (["--plugin", "missing.dll"], "bin", 3, "cannot load missing.dll"),
    (["--plugin", "CCD_Driver.dll"], "bin", 3, "no export PluginShowCfgWindow"),
    ([], "nodriver", 4, "the camera did not open"),
    (["--frames", "0"], "bin", 2, "bad value '0' for --frames"),
]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def parse_iso(text):
    return dt.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=dt.timezone.utc)


def ms_between(a, b):
    return round((parse_iso(b) - parse_iso(a)) / dt.timedelta(milliseconds=1))


def run_wine(wine_run, folder, args, env=None):
    """Output through files, not pipes: Wine's server outlives the program and would hold a
    pipe open for as long as it lingers."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        code = subprocess.run([wine_run] + args, cwd=folder, env=env, stdout=out, stderr=err,
                              timeout=120).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, code, out.read(), err.read())


def run_host(args, wine_run, folder, exe):
    env = dict(os.environ, TZ=WINE_TZ)
    before = time.time()
    proc = run_wine(wine_run, folder, [exe] + args, env)
    after = time.time()
    return proc, before, after


def fitsverify_counts(path):
    out = subprocess.run(["fitsverify", path], capture_output=True, text=True).stdout
    m = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", out)
    return (int(m.group(1)), int(m.group(2)), out) if m else (None, None, out)


def png_header(path):
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, colour


def read_stars(path):
    stars = []
    with open(path) as f:
        for line in f:
            sx, sy, flux, fx, fy = map(float, line.split())
            stars.append({"sx": sx, "sy": sy, "flux": flux, "fx": fx, "fy": fy})
    return stars


def box(data, fx, fy, radius):
    """The samples within radius of frame position (fx, fy), 1-based columns and rows."""
    cx, cy = int(round(fx)) - 1, int(round(fy)) - 1
    return data[max(cy - radius, 0):cy + radius + 1, max(cx - radius, 0):cx + radius + 1], cx, cy


def check_stars(frame, data, stars, binning):
    """Each star bright enough stands where the simulator put it, and the frame's bright spots
    are all stars."""
    h, w = data.shape
    sky = float(np.median(data))
    noise = float(np.std(data[data < sky + 50]))
    measured = 0
    for s in stars:
        fx, fy = s["fx"], s["fy"]
        if not (4 <= fx <= w - 3 and 4 <= fy <= h - 3):
            continue
        cut, cx, cy = box(data, fx, fy, 3)
        excess = cut.astype(float) - sky
        total = excess.sum()
        if total < 50 * noise * 7:   # faint against the noise of the 7 x 7 box: no firm centroid
            continue
        ys, xs = np.mgrid[0:cut.shape[0], 0:cut.shape[1]]
        x = (excess * xs).sum() / total + (cx - 3) + 1
        y = (excess * ys).sum() / total + (cy - 3) + 1
        measured += 1
        check(abs(x - fx) < 0.3 and abs(y - fy) < 0.3,
              f"{frame}: star at sensor ({s['sx']:.2f}, {s['sy']:.2f}) expected at frame ({fx:.2f}, {fy:.2f}), "
              f"centroid ({x:.2f}, {y:.2f})")
    check(measured >= 5, f"{frame}: only {measured} stars bright enough to measure")
    # Every pixel far above the sky lies on a star's spot.
    radius = 8.0 / binning + 1.5
    ys, xs = np.nonzero(data > sky + 30 * noise)
    for x, y in zip(xs[::7], ys[::7]):
        near = any(abs(x + 1 - s["fx"]) <= radius and abs(y + 1 - s["fy"]) <= radius for s in stars)
        if not check(near, f"{frame}: bright pixel at frame ({x + 1}, {y + 1}) belongs to no star"):
            break


def check_no_stars(frame, data, stars):
    sky = float(np.median(data))
    for s in stars:
        cut, _, _ = box(data, s["fx"], s["fy"], 2)
        if cut.size:
            excess = float(cut.mean()) - sky
            check(excess < 20, f"{frame}: {excess:.1f} ADU above the median at the star of sensor "
                               f"({s['sx']:.2f}, {s['sy']:.2f})")


def check_frame(frame, capture, folder, proc_times, reference_name):
    path = os.path.join(folder, "frames", frame)
    before, after = proc_times
    warnings, errors, report = fitsverify_counts(path + ".fits")
    check(errors == 0 and warnings == 0, f"{frame}: fitsverify: {warnings} warnings, {errors} errors\n{report}")

    with fits.open(path + ".fits") as hdul:
        check(len(hdul) == 1, f"{frame}: {len(hdul)} HDUs")
        hdr = hdul[0].header
        data = hdul[0].data
    x1, y1, x2, y2 = capture["window"]
    b = capture["binning"]
    w, h = (x2 - x1 + 1) // b, (y2 - y1 + 1) // b
    want = {
        "BITPIX": 16, "NAXIS": 2, "NAXIS1": w, "NAXIS2": h, "BZERO": 32768, "BSCALE": 1,
        "XBINNING": b, "YBINNING": b, "XPIXSZ": 9.0 * b, "YPIXSZ": 9.0 * b,
        "XORGSUBF": (x1 - 1) // b, "YORGSUBF": (y1 - 1) // b,
        "IMAGETYP": "Dark Frame" if capture["dark"] else "Light Frame",
        "INSTRUME": SENSOR["Name"], "BUNIT": "ADU", "TIMESYS": "UTC", "ROWORDER": "TOP-DOWN",
    }
    for key, value in want.items():
        check(hdr.get(key) == value, f"{frame}: {key} = {hdr.get(key)!r}, expected {value!r}")
    check(str(hdr.get("SWCREATE", "")).startswith("orvantelle-capture "), f"{frame}: SWCREATE {hdr.get('SWCREATE')!r}")
    check(data is not None and data.dtype == np.uint16 and data.shape == (h, w),
          f"{frame}: data {None if data is None else (data.dtype, data.shape)}, expected uint16 {(h, w)}")

    # The FITS samples are the cells the plug-in filled, unchanged and in the same order.
    raw = np.fromfile(path + ".raw", dtype="<u2")
    check(raw.size == w * h and np.array_equal(data, raw.reshape(h, w)),
          f"{frame}: FITS samples differ from the host's cells")

    # Times: the plug-in's begin is the host's time source, called inside PluginStartPose.
    with open(path + ".host.json") as f:
        marks = json.load(f)
    obs, end = hdr["DATE-OBS"], hdr["DATE-END"]
    check(ms_between(marks["startCalled"], obs) >= 0 and ms_between(obs, marks["startReturned"]) >= 0,
          f"{frame}: DATE-OBS {obs} outside the host's PluginStartPose call "
          f"{marks['startCalled']} .. {marks['startReturned']}")
    obs_unix = parse_iso(obs).timestamp()
    check(before - 1 <= obs_unix <= after + 1,
          f"{frame}: DATE-OBS {obs} is not within a second of the host clock during the run "
          f"({dt.datetime.fromtimestamp(before, dt.timezone.utc)} .. {dt.datetime.fromtimestamp(after, dt.timezone.utc)})")
    exptime = hdr["EXPTIME"]
    check(ms_between(obs, end) == round(exptime * 1000),
          f"{frame}: DATE-END {end} minus DATE-OBS {obs} is not EXPTIME {exptime}")
    check(ms_between(end, marks["readoutReturned"]) >= 0,
          f"{frame}: the readout returned at {marks['readoutReturned']}, before the exposure's end {end}")
    if "abort_after" in capture:
        check(marks["stopAccepted"], f"{frame}: the stop was not accepted")
        check(capture["abort_after"] <= exptime <= capture["abort_after"] + 1.0 and exptime < capture["exposure"],
              f"{frame}: aborted after {capture['abort_after']} s of {capture['exposure']} s, EXPTIME {exptime}")
    else:
        check(exptime == capture["exposure"], f"{frame}: EXPTIME {exptime}, expected {capture['exposure']}")
        check(not marks["stopAsked"], f"{frame}: a stop was asked")
    # The progress timer runs only while the plug-in's readout wait dispatches messages.
    expected_refreshes = exptime / 0.2 / 2
    check(marks["timerRefreshes"] >= expected_refreshes,
          f"{frame}: {marks['timerRefreshes']} timer refreshes during {exptime} s, expected at least {expected_refreshes}")

    png = png_header(path + ".png")
    check(png == (w, h, 8, 0), f"{frame}: PNG header {png}, expected 8-bit gray {w} x {h}")

    # The samples are exactly those the simulator rendered for this exposure.
    ref = np.fromfile(os.path.join(folder, reference_name + ".ref.raw"), dtype="<u2")
    check(ref.size == w * h and np.array_equal(data, ref.reshape(h, w)),
          f"{frame}: samples differ from the simulator's frame"
          + (f" ({int((data != ref.reshape(h, w)).sum())} of {w * h})" if ref.size == w * h else ""))
    stars = read_stars(os.path.join(folder, reference_name + ".stars.txt"))
    if capture["dark"]:
        check_no_stars(frame, data.astype(np.int64), stars)
    else:
        check_stars(frame, data.astype(np.int64), stars, b)
    return exptime


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--plugin", required=True)
    p.add_argument("--simulator", required=True)
    p.add_argument("--reference", required=True, help="capture_sky_reference.exe")
    p.add_argument("--wine-run", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()

    shutil.rmtree(a.work, ignore_errors=True)
    bin_dir = os.path.join(a.work, "bin")
    nodriver_dir = os.path.join(a.work, "nodriver")
    for d in (bin_dir, nodriver_dir):
        os.makedirs(d)
        shutil.copy(a.host, os.path.join(d, "orvantelle-capture.exe"))
        shutil.copy(a.plugin, os.path.join(d, "PluginOrvantelle.dll"))
    shutil.copy(a.simulator, os.path.join(bin_dir, "CCD_Driver.dll"))
    shutil.copy(a.reference, os.path.join(a.work, "capture_sky_reference.exe"))
    with open(os.path.join(bin_dir, "CCD_Driver.ini"), "w", newline="\r\n") as f:
        f.write("[Simulator]\n" + "".join(f"{k}={v}\n" for k, v in SENSOR.items()))
    # A non-zero address keeps the plug-in away from the registry mirror, which other test
    # programs of the Wine prefix change while these run.
    for d in (bin_dir, nodriver_dir):
        with open(os.path.join(d, "PluginOrvantelle.ini"), "w", newline="\r\n") as f:
            f.write("[Orvantelle]\nIP1=10\nIP2=0\nIP3=0\nIP4=2\nPort=5000\nDebug=False\nInvObtu=False\nReadSpeed=4\n")

    references = []
    for capture in CAPTURES:
        args = capture["args"] + ["--dump-raw", "--output", "..\\frames", "--name", capture["name"]]
        proc, before, after = run_host(args, a.wine_run, bin_dir, "orvantelle-capture.exe")
        print(proc.stdout, end="")
        if not check(proc.returncode == 0, f"capture {capture['name']}: exit {proc.returncode}: {proc.stderr}"):
            continue
        for text in (f"Camera      {SENSOR['Name']}", "Sensor      640 x 480 pixels of 9 x 9 um",
                     "Shutter     yes", "Cooling     no temperature regulation"):
            check(text in proc.stdout, f"capture {capture['name']}: no line '{text}' in the output")
        capture["times"] = (before, after)
        for index, frame in enumerate(capture["frames"], start=1):
            check(f"wrote ..\\frames\\{frame}.fits" in proc.stdout, f"{frame}: not reported as written")
            exposed = capture["exposure"]
            if "abort_after" in capture and os.path.exists(os.path.join(a.work, "frames", frame + ".fits")):
                exposed = fits.getheader(os.path.join(a.work, "frames", frame + ".fits"))["EXPTIME"]
            x1, y1, x2, y2 = capture["window"]
            references.append(f"{frame} {SENSOR['Seed']} {SENSOR['WidthPixels']} {SENSOR['HeightPixels']} "
                              f"{x1} {y1} {x2} {y2} {capture['binning']} {round(exposed * 1000)} "
                              f"{0 if capture['dark'] else 1} {index}")

    with open(os.path.join(a.work, "requests.txt"), "w") as f:
        f.write("\n".join(references) + "\n")
    ref = run_wine(a.wine_run, a.work, ["capture_sky_reference.exe", "requests.txt"])
    check(ref.returncode == 0, f"reference frames: {ref.stdout}{ref.stderr}")

    for capture in CAPTURES:
        if "times" not in capture:
            continue
        for frame in capture["frames"]:
            check_frame(frame, capture, a.work, capture["times"], frame)

    frames_dir = os.path.join(a.work, "frames")
    if os.path.exists(os.path.join(frames_dir, "dark_01.raw")):
        check(not np.array_equal(np.fromfile(os.path.join(frames_dir, "dark_01.raw"), dtype="<u2"),
                                 np.fromfile(os.path.join(frames_dir, "dark_02.raw"), dtype="<u2")),
              "the two dark frames are the same samples")

    for args, folder, status, message in FAILURES:
        proc, _, _ = run_host(args, a.wine_run, os.path.join(a.work, folder), "orvantelle-capture.exe")
        # Error messages go to the standard error, which a runner may merge with the output.
        check(proc.returncode == status and message in proc.stderr + proc.stdout,
              f"{' '.join(args) or '(no arguments)'} in {folder}: exit {proc.returncode} (expected {status}), "
              f"stderr {proc.stderr!r} (expected {message!r})")

    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
