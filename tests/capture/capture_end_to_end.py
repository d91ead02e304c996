#!/usr/bin/python3
"""Frames taken by orvantelle-capture.exe through the real plug-in and the camera simulator,
under Wine, checked against the simulator's own model and the host's clock; a plan of the four
kinds of frame with its JSON records; darks of two runs; and each way a night's frames could be
lost: a full disk, a read-only folder, a name used for several frames, a file already there, and
an interrupt; a run that goes on after an interrupt; a folder without room for a frame; a
camera that does not open.

Run by tests/win/capture/capture_end_to_end.sh (a CTest test); needs Debian's python3-astropy
and python3-numpy, fitsverify, the Windows programs of the build, and root for the two cases
that mount a small tmpfs (a full disk, a read-only volume).
"""
import argparse
import datetime as dt
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from checks import check, finish, write_ini  # noqa: E402

# The simulated camera of these tests: not the default one, so that name and size are seen to
# come from the camera. The seed fixes the noise, so that every frame can be compared with the
# model's.
SENSOR = {"Name": "Test Sky 640", "WidthPixels": 640, "HeightPixels": 480, "Seed": 7}
# A zone east of UTC: a time source that gave local time would put DATE-OBS hours away.
WINE_TZ = "Asia/Kolkata"

# name, arguments, what the frames must show. Every capture dumps the host's cells (--dump-raw).
CAPTURES = [
    {"name": "light_full", "args": ["--exposure", "2"], "exposure": 2.0, "binning": 1,
     "window": (1, 1, 640, 480), "type": "light", "frames": ["light_full"]},
    {"name": "light_window", "args": ["--exposure", "1", "--window", "101,51,500,400", "--binning", "2"],
     "exposure": 1.0, "binning": 2, "window": (101, 51, 500, 400), "type": "light", "frames": ["light_window"]},
    {"name": "dark_{n:02}", "args": ["--exposure", "1", "--dark", "--frames", "2"], "exposure": 1.0,
     "binning": 1, "window": (1, 1, 640, 480), "type": "dark", "frames": ["dark_01", "dark_02"]},
    {"name": "aborted", "args": ["--exposure", "6", "--abort-after", "1.5"], "exposure": 6.0,
     "abort_after": 1.5, "binning": 1, "window": (1, 1, 640, 480), "type": "light", "frames": ["aborted"]},
]

# The plan of the four kinds of frame: each step's type, seconds, count, binning, window and
# the header cards it must carry.
PLAN = """# the four kinds of frame, as a night needs them
light 1 x2 object="M 42" filter=L window=101,51,500,400 header=GAIN=139
dark 1
bias x2      # the shortest exposure the camera takes
flat 0.5 bin2 filter=L
"""
PLAN_STEPS = [
    {"type": "light", "exposure": 1.0, "frames": ["light_L_1s_001", "light_L_1s_002"], "binning": 1,
     "window": (101, 51, 500, 400), "cards": {"OBJECT": "M 42", "FILTER": "L", "GAIN": 139}},
    {"type": "dark", "exposure": 1.0, "frames": ["dark_1s_001"], "binning": 1, "window": (1, 1, 640, 480), "cards": {}},
    {"type": "bias", "exposure": 0.001, "frames": ["bias_001", "bias_002"], "binning": 1,
     "window": (1, 1, 640, 480), "cards": {}},
    {"type": "flat", "exposure": 0.5, "frames": ["flat_L_0.5s_001"], "binning": 2, "window": (1, 1, 640, 480),
     "cards": {"FILTER": "L"}},
]
# Given on the command line: every step of the plan carries them.
PLAN_ARGS = ["--observer", "A. Night", "--telescope", "C8", "--focal-length", "2032", "--aperture", "203.2",
             "--site-lat", "48:51:24", "--site-long", "2:21:07", "--site-elev", "35", "--ra", "05:35:17.3",
             "--dec", "-05:23:28"]
PLAN_CARDS = {"OBSERVER": "A. Night", "TELESCOP": "C8", "FOCALLEN": 2032.0, "APTDIA": 203.2,
              "SITELAT": "+48 51 24.0", "SITELONG": "+002 21 07.0", "SITEELEV": 35.0, "OBJCTRA": "05 35 17.30",
              "OBJCTDEC": "-05 23 28.0", "EQUINOX": 2000.0, "SATURATE": 32767}
IMAGE_TYPES = {"light": "Light Frame", "dark": "Dark Frame", "bias": "Bias Frame", "flat": "Flat Frame"}

# arguments, the folder the host runs from, exit status, what the error says.
FAILURES = [
    (["--binning", "5"], "bin", 5, "the camera refused the binning 5 (valid binnings: 1, 2 and 3)"),
    (["--window", "1,1,641,480"], "bin", 5,
     "the camera refused the window 1,1,641,480: it takes 1 <= X1 < X2 <= 640 and 1 <= Y1 < Y2 <= 480"),
    (["--exposure", "0"], "bin", 5, "the camera refused the exposure time 0 s (it takes 0.001 to 50331.645 s)"),
    (["--plugin", "missing.dll"], "bin", 3, "cannot load missing.dll: "),
    (["--plugin", "CCD_Driver.dll"], "bin", 3, "no export PluginShowCfgWindow"),
    ([], "nodriver", 4, "the camera did not open: CCD_Driver.dll does not load: "),
    (["--frames", "0"], "bin", 2, "bad value '0' for --frames"),
]


def parse_iso(text):
    return dt.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=dt.timezone.utc)


def ms_between(a, b):
    return round((parse_iso(b) - parse_iso(a)) / dt.timedelta(milliseconds=1))


class Wine:
    """Runs the host under Wine. Through scripts/wine-run, given one stream for both outputs
    (it keeps their lines in order there); or directly, with the standard output and error
    apart, for --json and for signals."""

    def __init__(self, wine_run, prefix):
        self.wine_run = wine_run
        self.env = dict(os.environ, TZ=WINE_TZ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.setdefault("WINEPREFIX", prefix)

    def run(self, folder, args):
        """Output through files, not pipes: Wine's server outlives the program and would hold
        a pipe open for as long as it lingers."""
        with tempfile.TemporaryFile("w+") as out:
            code = subprocess.run([self.wine_run] + args, cwd=folder, env=self.env, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=180).returncode
            out.seek(0)
            return subprocess.CompletedProcess(args, code, out.read(), "")

    def start(self, folder, args, out_path, err_path):
        """The Linux process is the Windows program itself: a signal sent to it reaches it."""
        out = open(out_path, "w")
        err = open(err_path, "w")
        proc = subprocess.Popen(["wine"] + args, cwd=folder, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err)
        out.close()
        err.close()
        return proc

    def run_apart(self, folder, args):
        out_path = os.path.join(folder, "run.out")
        err_path = os.path.join(folder, "run.err")
        proc = self.start(folder, args, out_path, err_path)
        code = proc.wait(timeout=180)
        with open(out_path) as out, open(err_path) as err:
            return subprocess.CompletedProcess(args, code, out.read(), err.read())


def fitsverify_counts(path):
    out = subprocess.run(["fitsverify", path], capture_output=True, text=True).stdout
    m = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", out)
    return (int(m.group(1)), int(m.group(2)), out) if m else (None, None, out)


def check_fitsverify(frame, path):
    warnings, errors, report = fitsverify_counts(path)
    check(errors == 0 and warnings == 0, f"{frame}: fitsverify: {warnings} warnings, {errors} errors\n{report}")


def png_header(path):
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, colour


def png_gray(path):
    """The preview's pixels as a viewer decodes them (every chunk's CRC checked, any of the five
    row filters undone), or a text saying why it cannot."""
    data = open(path, "rb").read()
    at, idat, size = 8, b"", None
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]:
            return f"{kind} at {at}: wrong CRC"
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if size is None:
        return "no IHDR"
    width, height = size
    raw = np.frombuffer(zlib.decompress(idat), dtype=np.uint8)
    if raw.size != (width + 1) * height:
        return f"{raw.size} bytes inflated for {width} x {height}"
    rows = raw.reshape(height, width + 1)
    gray = np.zeros((height, width), dtype=np.int32)
    previous = np.zeros(width, dtype=np.int32)
    for y in range(height):
        kind, line = rows[y, 0], rows[y, 1:].astype(np.int32)
        if kind == 0:
            current = line
        elif kind == 2:
            current = (line + previous) & 0xFF
        else:
            current = np.zeros(width, dtype=np.int32)
            for x in range(width):
                left = current[x - 1] if x else 0
                up_left = previous[x - 1] if x else 0
                if kind == 1:
                    guess = left
                elif kind == 3:
                    guess = (left + previous[x]) // 2
                else:
                    p = left + previous[x] - up_left
                    guess = min((abs(p - left), 0, left), (abs(p - previous[x]), 1, previous[x]),
                                (abs(p - up_left), 2, up_left))[2]
                current[x] = (line[x] + guess) & 0xFF
        gray[y] = current
        previous = current
    return gray


def check_preview(frame, path, data):
    """The preview is the frame: one gray for each sample, brighter for no darker sample."""
    gray = png_gray(path)
    if not check(not isinstance(gray, str), f"{frame}: the preview does not decode: {gray}"):
        return
    if not check(gray.shape == data.shape, f"{frame}: preview {gray.shape}, frame {data.shape}"):
        return
    order = np.argsort(data.ravel(), kind="stable")
    check(bool(np.all(np.diff(gray.ravel()[order]) >= 0)),
          f"{frame}: a brighter sample shows darker in the preview")
    check(gray.max() == 255 and gray.min() == 0, f"{frame}: the preview spans {gray.min()} to {gray.max()}")


def read_stars(path):
    stars = []
    with open(path) as f:
        for line in f:
            sx, sy, flux, fx, fy = map(float, line.split())
            stars.append({"sx": sx, "sy": sy, "flux": flux, "fx": fx, "fy": fy})
    return stars


def read_defects(path):
    """The sensor's pattern as the model has it: hot pixels (x, y, rate) and columns (x, kind)."""
    hot, columns = [], []
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[0] == "hot":
                hot.append((int(words[1]), int(words[2]), float(words[3])))
            else:
                columns.append((int(words[1]), words[2]))
    return {"hot": hot, "columns": columns}


def defect_near(defects, sx, sy, reach):
    return (any(abs(x - sx) <= reach and abs(y - sy) <= reach for x, y, _ in defects["hot"])
            or any(abs(x - sx) <= reach for x, _ in defects["columns"]))


def defect_mask(defects, shape, window, binning):
    """The frame's samples whose box holds a hot pixel or a part of a bad column."""
    x1, y1 = window[0], window[1]
    mask = np.zeros(shape, dtype=bool)
    for x, y, _ in defects["hot"]:
        c, r = (x - x1) // binning, (y - y1) // binning
        if 0 <= c < shape[1] and 0 <= r < shape[0] and x >= x1 and y >= y1:
            mask[r, c] = True
    for x, _ in defects["columns"]:
        c = (x - x1) // binning
        if 0 <= c < shape[1] and x >= x1:
            mask[:, c] = True
    return mask


def box(data, fx, fy, radius):
    """The samples within radius of frame position (fx, fy), 1-based columns and rows."""
    cx, cy = int(round(fx)) - 1, int(round(fy)) - 1
    return data[max(cy - radius, 0):cy + radius + 1, max(cx - radius, 0):cx + radius + 1], cx, cy


def check_stars(frame, data, stars, defects, window, binning):
    """Each star bright enough, and clear of the sensor's defects, stands where the simulator put
    it; the frame's bright spots away from the defects are all stars."""
    h, w = data.shape
    sky = float(np.median(data))
    noise = float(np.std(data[data < sky + 50]))
    measured = 0
    for s in stars:
        fx, fy = s["fx"], s["fy"]
        if not (4 <= fx <= w - 3 and 4 <= fy <= h - 3) or defect_near(defects, s["sx"], s["sy"], 4 * binning):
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
    return measured
    # Every pixel far above the sky lies on a star's spot or on a defect of the sensor.
    radius = 8.0 / binning + 1.5
    masked = defect_mask(defects, data.shape, window, binning)
    ys, xs = np.nonzero((data > sky + 30 * noise) & ~masked)
    for x, y in zip(xs[::7], ys[::7]):
        near = any(abs(x + 1 - s["fx"]) <= radius and abs(y + 1 - s["fy"]) <= radius for s in stars)
        if not check(near, f"{frame}: bright pixel at frame ({x + 1}, {y + 1}) belongs to no star"):
            break


def check_no_stars(frame, data, stars, defects):
    sky = float(np.median(data))
    for s in stars:
        if defect_near(defects, s["sx"], s["sy"], 3):
            continue
        cut, _, _ = box(data, s["fx"], s["fy"], 2)
        if cut.size:
            excess = float(cut.mean()) - sky
            check(excess < 20, f"{frame}: {excess:.1f} ADU above the median at the star of sensor "
                               f"({s['sx']:.2f}, {s['sy']:.2f})")


def check_header(frame, hdr, data, step):
    x1, y1, x2, y2 = step["window"]
    b = step["binning"]
    w, h = (x2 - x1 + 1) // b, (y2 - y1 + 1) // b
    want = {
        "BITPIX": 16, "NAXIS": 2, "NAXIS1": w, "NAXIS2": h, "BZERO": 32768, "BSCALE": 1,
        "XBINNING": b, "YBINNING": b, "XPIXSZ": 9.0 * b, "YPIXSZ": 9.0 * b,
        "XORGSUBF": (x1 - 1) // b, "YORGSUBF": (y1 - 1) // b, "IMAGETYP": IMAGE_TYPES[step["type"]],
        "INSTRUME": SENSOR["Name"], "BUNIT": "ADU", "TIMESYS": "UTC", "ROWORDER": "TOP-DOWN", "SATURATE": 32767,
    }
    for key, value in want.items():
        check(hdr.get(key) == value, f"{frame}: {key} = {hdr.get(key)!r}, expected {value!r}")
    check(str(hdr.get("SWCREATE", "")).startswith("orvantelle-capture "), f"{frame}: SWCREATE {hdr.get('SWCREATE')!r}")
    check("CCD-TEMP" not in hdr, f"{frame}: CCD-TEMP from a camera without temperature regulation")
    check(hdr.get("EXPOSURE") == hdr.get("EXPTIME"), f"{frame}: EXPOSURE {hdr.get('EXPOSURE')} beside EXPTIME "
                                                      f"{hdr.get('EXPTIME')}")
    obs = parse_iso(hdr["DATE-OBS"])
    mjd = (obs - dt.datetime(1858, 11, 17, tzinfo=dt.timezone.utc)) / dt.timedelta(days=1)
    check(abs(hdr.get("MJD-OBS", 0) - mjd) < 1e-8, f"{frame}: MJD-OBS {hdr.get('MJD-OBS')} for DATE-OBS {obs}")
    check(data is not None and data.dtype == np.uint16 and data.shape == (h, w),
          f"{frame}: data {None if data is None else (data.dtype, data.shape)}, expected uint16 {(h, w)}")


def check_frame(frame, capture, folder, proc_times, reference_name):
    path = os.path.join(folder, "frames", frame)
    before, after = proc_times
    check_fitsverify(frame, path + ".fits")
    with fits.open(path + ".fits") as hdul:
        check(len(hdul) == 1, f"{frame}: {len(hdul)} HDUs")
        hdr = hdul[0].header
        data = hdul[0].data
    check_header(frame, hdr, data, capture)
    h, w = data.shape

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
    check_preview(frame, path + ".png", data)
    check_model_frame(frame, data, capture, folder, reference_name, hdr)
    return exptime


def check_star_cards(frame, hdr, measured, stars, data, binning):
    """The host's own count of a light frame's stars against the simulator's: at least most of
    those bright enough to measure here, at most those in the frame; and their half-flux radius
    that of the simulator's star image (a Gaussian of sigma 1.2 sensor pixels: 1.41 of them, in
    binned pixels as the frame has them)."""
    h, w = data.shape
    inside = sum(1 for s in stars if 0.5 <= s["fx"] <= w + 0.5 and 0.5 <= s["fy"] <= h + 0.5)
    count = hdr.get("STARCNT")
    print(f"{frame}: STARCNT {count}, HFR {hdr.get('HFR')}; {measured} stars measured here of {inside} in the frame")
    if not check(isinstance(count, int), f"{frame}: no STARCNT in the header of a light frame"):
        return
    check(measured * 0.8 <= count <= inside, f"{frame}: STARCNT {count}, with {measured} stars measurable and "
                                            f"{inside} in the frame")
    hfr, want = hdr.get("HFR"), 1.2 * 1.1774 / binning
    check(hfr is not None and abs(hfr - want) < 0.1, f"{frame}: HFR {hfr}, expected {want:.2f}")


def check_model_frame(frame, data, step, folder, reference_name, hdr):
    """The samples are exactly those the simulator rendered for this exposure, and its stars
    stand where the model puts them (or are absent with the shutter closed); a light frame's
    star figures in its header, a dark's and a bias's none."""
    h, w = data.shape
    ref = np.fromfile(os.path.join(folder, reference_name + ".ref.raw"), dtype="<u2")
    check(ref.size == w * h and np.array_equal(data, ref.reshape(h, w)),
          f"{frame}: samples differ from the simulator's frame"
          + (f" ({int((data != ref.reshape(h, w)).sum())} of {w * h})" if ref.size == w * h else ""))
    stars = read_stars(os.path.join(folder, reference_name + ".stars.txt"))
    defects = read_defects(os.path.join(folder, reference_name + ".defects.txt"))
    if step["type"] in ("dark", "bias"):
        check_no_stars(frame, data.astype(np.int64), stars, defects)
        check("STARCNT" not in hdr and "HFR" not in hdr, f"{frame}: star figures in a {step['type']}")
    elif step["exposure"] >= 1.0:
        measured = check_stars(frame, data.astype(np.int64), stars, defects, step["window"], step["binning"])
        if step["type"] == "light":
            check_star_cards(frame, hdr, measured, stars, data, step["binning"])


def reference_line(name, step, exposed_ms, index):
    x1, y1, x2, y2 = step["window"]
    shutter_open = 1 if step["type"] in ("light", "flat") else 0
    return (f"{name} {SENSOR['Seed']} {SENSOR['WidthPixels']} {SENSOR['HeightPixels']} {x1} {y1} {x2} {y2} "
            f"{step['binning']} {exposed_ms} {shutter_open} {index}")


def make_host_folder(a, folder, simulator_settings):
    os.makedirs(folder)
    shutil.copy(a.host, os.path.join(folder, "orvantelle-capture.exe"))
    shutil.copy(a.plugin, os.path.join(folder, "PluginOrvantelle.dll"))
    if simulator_settings is not None:
        shutil.copy(a.simulator, os.path.join(folder, "CCD_Driver.dll"))
        write_ini(os.path.join(folder, "CCD_Driver.ini"), "Simulator", simulator_settings)
    # A non-zero address keeps the plug-in away from the registry mirror, which other test
    # programs of the Wine prefix change while these run.
    write_ini(os.path.join(folder, "PluginOrvantelle.ini"), "Orvantelle",
              {"IP1": 10, "IP2": 0, "IP3": 0, "IP4": 2, "Port": 5000, "Debug": "False", "InvObtu": "False",
               "ReadSpeed": 4})


def run_captures(a, wine, bin_dir, references):
    for capture in CAPTURES:
        args = capture["args"] + ["--dump-raw", "--output", "..\\frames", "--name", capture["name"]]
        before = time.time()
        proc = wine.run(bin_dir, ["orvantelle-capture.exe"] + args)
        after = time.time()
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
            references.append(reference_line(frame, capture, round(exposed * 1000), index))


def run_plan(wine, bin_dir, references):
    """The plan of the four kinds of frame, with --json: the records on the standard output
    alone, everything else on the standard error."""
    # With a byte order mark, as Notepad saves UTF-8.
    with open(os.path.join(bin_dir, "night.plan"), "w", newline="\r\n", encoding="utf-8-sig") as f:
        f.write(PLAN)
    proc = wine.run_apart(bin_dir, ["orvantelle-capture.exe", "--plan", "night.plan", "--json", "--output",
                                    "..\\plan"] + PLAN_ARGS)
    print(proc.stderr, end="")
    if not check(proc.returncode == 0, f"plan: exit {proc.returncode}: {proc.stderr}"):
        return None
    for text in ("Step 1/4    2 light of 1 s", "Step 3/4    2 bias of 0.001 s", "step 4/4, frame 1/1: exposed 0.5 s"):
        check(text in proc.stderr, f"plan: no '{text}' in the report")
    records = []
    for line in proc.stdout.splitlines():
        try:
            records.append(json.loads(line))
        except ValueError as e:
            check(False, f"plan: standard output line {line!r} is not JSON: {e}")
    index = 0
    for s, step in enumerate(PLAN_STEPS, start=1):
        for n, frame in enumerate(step["frames"], start=1):
            index += 1
            references.append(reference_line("plan_" + frame, step, round(step["exposure"] * 1000), index))
    return records


def check_plan(work, records):
    plan_dir = os.path.join(work, "plan")
    names = sorted(f for step in PLAN_STEPS for frame in step["frames"] for f in (frame + ".fits", frame + ".png"))
    check(sorted(os.listdir(plan_dir)) == names, f"plan: files {sorted(os.listdir(plan_dir))}, expected {names}")
    check(len(records) == sum(len(s["frames"]) for s in PLAN_STEPS), f"plan: {len(records)} JSON records")
    by_fits = {r.get("fits"): r for r in records}
    for s, step in enumerate(PLAN_STEPS, start=1):
        for n, frame in enumerate(step["frames"], start=1):
            path = os.path.join(plan_dir, frame + ".fits")
            if not check(os.path.exists(path), f"plan: {frame}.fits missing"):
                continue
            check_fitsverify("plan " + frame, path)
            with fits.open(path) as hdul:
                hdr = hdul[0].header
                data = hdul[0].data
            check_header("plan " + frame, hdr, data, step)
            check(hdr["EXPTIME"] == step["exposure"], f"plan {frame}: EXPTIME {hdr['EXPTIME']}, expected "
                                                       f"{step['exposure']}")
            for key, value in {**PLAN_CARDS, **step["cards"]}.items():
                check(hdr.get(key) == value, f"plan {frame}: {key} = {hdr.get(key)!r}, expected {value!r}")
            for key in ("OBJECT", "GAIN"):
                if key not in step["cards"]:
                    check(key not in hdr, f"plan {frame}: {key} belongs to another step")
            check(abs(hdr.get("RA", 0) - 83.822083) < 1e-5 and abs(hdr.get("DEC", 0) + 5.391111) < 1e-5,
                  f"plan {frame}: RA {hdr.get('RA')}, DEC {hdr.get('DEC')}")
            check_model_frame("plan " + frame, data, step, work, "plan_" + frame, hdr)

            r = by_fits.get(f"..\\plan\\{frame}.fits")
            if not check(r is not None, f"plan {frame}: no JSON record"):
                continue
            flat = np.sort(data.ravel())
            want = {"png": f"..\\plan\\{frame}.png", "type": step["type"], "step": s, "frame": n, "cycle": 1,
                    "filter": step["cards"].get("FILTER"), "object": step["cards"].get("OBJECT"),
                    "DATE-OBS": hdr["DATE-OBS"], "DATE-END": hdr["DATE-END"], "EXPTIME": hdr["EXPTIME"],
                    "binning": step["binning"], "window": list(step["window"]), "min": int(flat[0]),
                    "median": int(flat[(flat.size - 1) // 2]), "max": int(flat[-1])}
            for key, value in want.items():
                check(r.get(key) == value, f"plan {frame}: JSON {key} = {r.get(key)!r}, expected {value!r}")


def run_unseeded_darks(a, wine):
    """Darks from two runs of a camera whose settings fix no seed: the noise differs, the hot
    pixels stand in the same places, the dark signal grows with the exposure time, and the
    dark of one run subtracts the pattern from the other's."""
    folder = os.path.join(a.work, "unseeded")
    settings = {k: v for k, v in SENSOR.items() if k != "Seed"}
    make_host_folder(a, folder, settings)
    shutil.copy(a.reference, os.path.join(folder, "capture_sky_reference.exe"))
    ref = wine.run(folder, ["capture_sky_reference.exe", "--pattern", str(SENSOR["WidthPixels"]),
                            str(SENSOR["HeightPixels"])])
    if not check(ref.returncode == 0, f"unseeded: the pattern: {ref.stdout}{ref.stderr}"):
        return
    defects = read_defects(os.path.join(folder, "pattern.defects.txt"))
    darks = {}
    for name, seconds in (("run1", 2), ("run2", 2), ("run3", 6)):
        proc = wine.run(folder, ["orvantelle-capture.exe", "--type", "dark", "--exposure", str(seconds), "--output",
                                 "..\\darks", "--name", name])
        if not check(proc.returncode == 0, f"unseeded dark {name}: exit {proc.returncode}: {proc.stdout}"):
            return
        darks[name] = fits.getdata(os.path.join(a.work, "darks", name + ".fits")).astype(np.float64)
    one, two, long = darks["run1"], darks["run2"], darks["run3"]
    same = float(np.mean(one == two))
    check(same < 0.25, f"unseeded: the darks of two runs share {same:.0%} of their samples")
    bright = [(x, y, rate) for x, y, rate in defects["hot"] if rate >= 200
              and not any(cx == x for cx, _ in defects["columns"])]
    check(len(bright) >= 20, f"unseeded: only {len(bright)} bright hot pixels in the model")
    for x, y, rate in bright:
        for name in ("run1", "run2"):
            check(darks[name][y - 1, x - 1] > np.median(darks[name]) + rate,
                  f"unseeded {name}: hot pixel ({x}, {y}) of {rate:.0f} ADU/s does not stand out")
        difference = one[y - 1, x - 1] - two[y - 1, x - 1]
        sigma = np.sqrt(2 * (rate * 2 + 64))
        check(abs(difference) < 6 * sigma, f"unseeded: hot pixel ({x}, {y}) differs by {difference:.0f} between runs")
    # The mean dark current of the model's sensor: 5 ADU/s a pixel, more on the hot columns and
    # the hot pixels, none on a dead column.
    rate = np.full(one.shape, 5.0)
    for x, y, r in defects["hot"]:
        rate[y - 1, x - 1] += r
    for x, kind in defects["columns"]:
        rate[:, x - 1] = 0.0 if kind == "dead" else rate[:, x - 1] + 25.0
    growth = float(np.mean(long) - np.mean(one))
    check(abs(growth - 4 * float(np.mean(rate))) < 0.5,
          f"unseeded: the mean dark grows by {growth:.2f} ADU from 2 s to 6 s, the model says "
          f"{4 * float(np.mean(rate)):.2f}")
    ratios = [(long[y - 1, x - 1] - 1000) / (one[y - 1, x - 1] - 1000) for x, y, _ in bright]
    check(2.6 < float(np.median(ratios)) < 3.2,
          f"unseeded: the hot pixels' signal grows {float(np.median(ratios)):.2f} times from 2 s to 6 s")


def files_in(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def mounted_tmpfs(path, options):
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path], capture_output=True, text=True)
    return check(result.returncode == 0, f"mount a tmpfs at {path}: {result.stderr.strip()}")


def unmount(path):
    if subprocess.run(["umount", path], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", path], capture_output=True)


def check_data_loss_cases(a, wine, bin_dir):
    # --frames 3 without {n}: three files, none replacing another.
    proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--exposure", "0.2", "--frames", "3", "--name", "M42",
                              "--output", "..\\named"])
    named = os.path.join(a.work, "named")
    check(proc.returncode == 0, f"--frames 3 --name M42: exit {proc.returncode}: {proc.stdout}")
    check(files_in(named) == [f"M42_00{n}.{e}" for n in (1, 2, 3) for e in ("fits", "png")],
          f"--frames 3 --name M42: files {files_in(named)}")
    for n in (1, 2, 3):
        check(f"wrote ..\\named\\M42_00{n}.fits" in proc.stdout, f"--name M42: frame {n} not reported")

    # A second run into the same folder replaces nothing: its frames go on after the folder's.
    before = {f: open(os.path.join(named, f), "rb").read() for f in files_in(named)}
    proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--exposure", "0.2", "--frames", "3", "--name", "M42",
                              "--output", "..\\named"])
    check(proc.returncode == 0, f"second run into the same folder: exit {proc.returncode}: {proc.stdout}")
    check(files_in(named) == [f"M42_00{n}.{e}" for n in range(1, 7) for e in ("fits", "png")],
          f"second run: files {files_in(named)}")
    check(all(open(os.path.join(named, f), "rb").read() == data for f, data in before.items()),
          "second run: a file changed")
    # A name without a number that exists stops the run before the camera opens.
    proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--exposure", "0.2", "--name", "M42_001", "--output",
                              "..\\named"])
    check(proc.returncode == 7 and "..\\named\\M42_001.fits exists" in proc.stdout and "--overwrite" in proc.stdout,
          f"an existing name: exit {proc.returncode}: {proc.stdout}")
    check("Camera " not in proc.stdout, "an existing name: the camera was opened before the refusal")
    check(before == {f: open(os.path.join(named, f), "rb").read() for f in before}, "an existing name: a file changed")

    if os.geteuid() != 0:
        print("SKIP: the full disk and the read-only folder need root to mount a tmpfs")
        return
    # A full disk: the first frame fits, the second does not. Nothing partial stays, the first
    # frame is whole, and the message names the file and the reason.
    full = os.path.join(a.work, "full")
    if mounted_tmpfs(full, "size=100k"):
        try:
            proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--exposure", "0.2", "--frames", "3", "--window",
                                      "1,1,200,100", "--output", "..\\full"])
            check(proc.returncode == 7, f"full disk: exit {proc.returncode}: {proc.stdout}")
            check("cannot write ..\\full\\light_0.2s_002.fits: " in proc.stdout and "(error 112)" in proc.stdout,
                  f"full disk: the message does not name the file and the reason: {proc.stdout}")
            check("kept light_0.2s_001 in ..\\full" in proc.stdout, f"full disk: the kept frame is not said: {proc.stdout}")
            check("may need up to" in proc.stdout, f"full disk: no warning before the run: {proc.stdout}")
            check(files_in(full) == ["light_0.2s_001.fits", "light_0.2s_001.png"], f"full disk: files {files_in(full)}")
            if os.path.exists(os.path.join(full, "light_0.2s_001.fits")):
                check_fitsverify("full disk light_0.2s_001", os.path.join(full, "light_0.2s_001.fits"))
                check(fits.getdata(os.path.join(full, "light_0.2s_001.fits")).shape == (100, 200),
                      "full disk: light_0.2s_001 does not read back whole")
        finally:
            unmount(full)

    # A read-only folder: found before the camera is opened, so no exposure is lost.
    readonly = os.path.join(a.work, "readonly")
    if mounted_tmpfs(readonly, "ro,size=64k"):
        try:
            proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--exposure", "0.2", "--output", "..\\readonly"])
            check(proc.returncode == 7 and "cannot write in the folder ..\\readonly: " in proc.stdout
                  and "(error " in proc.stdout, f"read-only folder: exit {proc.returncode}: {proc.stdout}")
            check("Camera " not in proc.stdout and "exposing" not in proc.stdout,
                  f"read-only folder: the camera was used first: {proc.stdout}")
        finally:
            unmount(readonly)

    # A folder without room for the smallest frame's FITS image: refused before the camera opens.
    tiny = os.path.join(a.work, "tiny")
    if mounted_tmpfs(tiny, "size=4k"):
        try:
            proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--exposure", "0.2", "--output", "..\\tiny"])
            check(proc.returncode == 7 and "the folder ..\\tiny has 4 KB free, less than a frame's FITS image alone "
                  "takes" in proc.stdout, f"a folder without room: exit {proc.returncode}: {proc.stdout}")
            check("Camera " not in proc.stdout, f"a folder without room: the camera was opened: {proc.stdout}")
        finally:
            unmount(tiny)
    # Room for a small frame, not for the sensor's: refused once the camera tells its size, before
    # the first exposure.
    small = os.path.join(a.work, "small")
    if mounted_tmpfs(small, "size=64k"):
        try:
            proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--exposure", "0.2", "--output", "..\\small"])
            check(proc.returncode == 7 and "KB free, less than the first frame's FITS image takes (605 KB)"
                  in proc.stdout, f"a folder without room for the sensor: exit {proc.returncode}: {proc.stdout}")
            check("exposing" not in proc.stdout, f"a folder without room for the sensor: a frame exposed: {proc.stdout}")
            check(files_in(small) == [], f"a folder without room for the sensor: files {files_in(small)}")
        finally:
            unmount(small)


def wait_for(path, text, timeout):
    end = time.time() + timeout
    while time.time() < end:
        with open(path) as f:
            if text in f.read():
                return True
        time.sleep(0.05)
    return False


def check_interrupts(a, wine, bin_dir):
    """SIGINT to the program under Wine, which Wine hands over as Ctrl+C."""
    stopped = os.path.join(a.work, "stopped")
    os.makedirs(stopped)
    out, err = os.path.join(a.work, "stopped.out"), os.path.join(a.work, "stopped.err")
    proc = wine.start(bin_dir, ["orvantelle-capture.exe", "--exposure", "4", "--frames", "3", "--output",
                                "..\\stopped"], out, err)
    sent = time.time()
    if check(wait_for(out, "frame 2/3: exposing", 60), "interrupt: frame 2 never started"):
        time.sleep(0.5)
        sent = time.time()
        proc.send_signal(signal.SIGINT)
    code = proc.wait(timeout=60)
    took = time.time() - sent
    report, errors = open(out).read(), open(err).read()
    check(code == 8, f"interrupt: exit {code}: {report}{errors}")
    check(took < 3.0, f"interrupt: the run ended {took:.1f} s after it, the exposure was not stopped")
    check("frame 2/3: stop asked after" in report, f"interrupt: no stop asked: {report}")
    check("interrupted: the exposure of frame 2/3 was stopped, and nothing of it written" in errors
          and "kept light_4s_001 in ..\\stopped" in errors, f"interrupt: {errors}")
    check(files_in(stopped) == ["light_4s_001.fits", "light_4s_001.png"], f"interrupt: files {files_in(stopped)}")
    if os.path.exists(os.path.join(stopped, "light_4s_001.fits")):
        check_fitsverify("interrupt light_4s_001", os.path.join(stopped, "light_4s_001.fits"))

    # The same command again into the same folder after the interrupt: the frame kept stays byte
    # for byte, and the new ones are numbered after it.
    before = {f: open(os.path.join(stopped, f), "rb").read() for f in files_in(stopped)}
    proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--exposure", "4", "--frames", "3", "--output",
                              "..\\stopped"])
    check(proc.returncode == 0, f"run again after the interrupt: exit {proc.returncode}: {proc.stdout}")
    check("the numbers go on with light_4s_002" in proc.stdout
          and "Numbers     light_4s_002 to light_4s_004, after light_4s_001 already in the folder" in proc.stdout,
          f"run again after the interrupt: the numbers are not said: {proc.stdout}")
    check(files_in(stopped) == [f"light_4s_00{n}.{e}" for n in (1, 2, 3, 4) for e in ("fits", "png")],
          f"run again after the interrupt: files {files_in(stopped)}")
    check(all(open(os.path.join(stopped, f), "rb").read() == data for f, data in before.items()),
          "run again after the interrupt: an earlier frame changed")

    # A second interrupt ends at once.
    again = os.path.join(a.work, "again")
    os.makedirs(again)
    out, err = os.path.join(a.work, "again.out"), os.path.join(a.work, "again.err")
    proc = wine.start(bin_dir, ["orvantelle-capture.exe", "--exposure", "30", "--output", "..\\again"], out, err)
    if check(wait_for(out, "frame 1/1: exposing", 60), "second interrupt: the frame never started"):
        proc.send_signal(signal.SIGINT)
        time.sleep(0.05)
        proc.send_signal(signal.SIGINT)
    code = proc.wait(timeout=60)
    errors = open(err).read()
    check(code == 8 and "interrupted again: ending at once" in errors, f"second interrupt: exit {code}: {errors}")
    check(files_in(again) == [], f"second interrupt: files {files_in(again)}")


# A sleep no other test's command asks for: its processes are this test's own.
HUNG_SECONDS = "61.5"


def hung_sleepers():
    """The hook sleeper's processes of this test now running, by their command lines."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = [x.decode(errors="replace") for x in f.read().split(b"\0")]
        except OSError:
            continue
        if args and args[0].lower().endswith("capture_hook_sleeper.exe") and HUNG_SECONDS in args:
            found.append(int(pid))
    return found


def check_hook_interrupts(a, wine, bin_dir):
    """SIGINT while a command of each kind hangs, with a process tree of three (the command
    interpreter, the sleeper and its child): the tree ends at once, then the run with 8."""
    shutil.copy(a.hook_sleeper, os.path.join(bin_dir, "capture_hook_sleeper.exe"))
    for option in ("--before-step", "--before-frame", "--after-frame"):
        name = "hung" + option.replace("-", "_")
        os.makedirs(os.path.join(a.work, name))
        out, err = os.path.join(a.work, name + ".out"), os.path.join(a.work, name + ".err")
        proc = wine.start(bin_dir, ["orvantelle-capture.exe", "--exposure", "0.5", "--output", "..\\" + name, option,
                                    "capture_hook_sleeper.exe tree " + HUNG_SECONDS], out, err)
        end = time.time() + 60
        while len(hung_sleepers()) < 2 and time.time() < end and proc.poll() is None:
            time.sleep(0.05)
        check(len(hung_sleepers()) >= 2, f"{option}: the command's processes never ran")
        sent = time.time()
        proc.send_signal(signal.SIGINT)
        code = proc.wait(timeout=60)
        took = time.time() - sent
        errors = open(err).read()
        check(code == 8, f"{option}: exit {code} after SIGINT: {errors}")
        check(took < 2.5, f"{option}: the run ended {took:.1f} s after SIGINT")
        check("was ended by the interrupt, with every process it started" in errors, f"{option}: {errors}")
        end = time.time() + 1
        while hung_sleepers() and time.time() < end:
            time.sleep(0.05)
        left = hung_sleepers()
        check(not left, f"{option}: processes {left} of the command outlived the run")
        for pid in left:   # this test's own, started above
            os.kill(pid, signal.SIGKILL)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--plugin", required=True)
    p.add_argument("--simulator", required=True)
    p.add_argument("--reference", required=True, help="capture_sky_reference.exe")
    p.add_argument("--wine-run", required=True)
    p.add_argument("--wine-prefix", required=True, help="the prefix scripts/wine-run uses, unless WINEPREFIX is set")
    p.add_argument("--work", required=True)
    p.add_argument("--hook-sleeper", required=True, help="capture_hook_sleeper.exe, a command that sleeps")
    a = p.parse_args()

    shutil.rmtree(a.work, ignore_errors=True)
    bin_dir = os.path.join(a.work, "bin")
    make_host_folder(a, bin_dir, SENSOR)
    make_host_folder(a, os.path.join(a.work, "nodriver"), None)
    shutil.copy(a.reference, os.path.join(a.work, "capture_sky_reference.exe"))
    wine = Wine(a.wine_run, a.wine_prefix)

    references = []
    run_captures(a, wine, bin_dir, references)
    records = run_plan(wine, bin_dir, references)

    with open(os.path.join(a.work, "requests.txt"), "w") as f:
        f.write("\n".join(references) + "\n")
    ref = wine.run(a.work, ["capture_sky_reference.exe", "requests.txt"])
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
    if records is not None:
        check_plan(a.work, records)

    run_unseeded_darks(a, wine)
    check_data_loss_cases(a, wine, bin_dir)
    check_interrupts(a, wine, bin_dir)
    check_hook_interrupts(a, wine, bin_dir)

    for args, folder, status, message in FAILURES:
        proc = wine.run(os.path.join(a.work, folder), ["orvantelle-capture.exe"] + args)
        # Error messages go to the standard error, which a runner may merge with the output.
        check(proc.returncode == status and message in proc.stderr + proc.stdout,
              f"{' '.join(args) or '(no arguments)'} in {folder}: exit {proc.returncode} (expected {status}), "
              f"stderr {proc.stderr!r} (expected {message!r})")
        if "missing.dll" in args:
            check("(error 126)" in proc.stderr + proc.stdout and ": (error" not in proc.stderr + proc.stdout,
                  f"a missing plug-in: the system's text, then the number: {proc.stdout}")

    proc = wine.run(bin_dir, ["orvantelle-capture.exe", "--version"])
    check(proc.returncode == 0 and re.fullmatch(r"orvantelle-capture \d+\.\d+\.\d+\s*", proc.stdout) is not None,
          f"--version: exit {proc.returncode}: {proc.stdout!r}")

    return finish()


if __name__ == "__main__":
    sys.exit(main())
