#!/usr/bin/python3
"""A night's calibration, end to end: lights, darks and biases taken with the camera simulator's
panel off, flats taken in a second run with its flat panel on, all through orvantelle-capture.exe
and the real plug-in under Wine; then calibrated as an astronomer would, with ccdproc (master
bias, master dark scaled to each exposure, normalised master flat).

What the calibrated light must show:
- the light before flat-fielding falls off towards the corners, and the flat holds the same
  falloff and no star: there is something for the flat to correct, and it is a flat;
- the calibrated light's sky is flat within 1 % from the centre to the corners and the edges;
- the stars keep their light: a star's flux is its flux before flat-fielding, divided by the
  normalised flat where it stands;
- no pixel is non-finite outside the dead column.

Run as a CTest test (tests/win/capture/CMakeLists.txt); needs Debian's python3-astropy,
python3-numpy and python3-ccdproc, and the Windows programs of the build.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from checks import check, finish, write_ini  # noqa: E402

try:
    import ccdproc
    from astropy import units as u
    from astropy.nddata import CCDData
    from astropy.stats import sigma_clipped_stats
    from astropy.utils.exceptions import AstropyWarning
except ImportError as e:
    print(f"missing {e.name} (scripts/setup installs python3-astropy and python3-ccdproc)")
    sys.exit(1)

# Two runs of one camera: the night (no panel) and the flats (the panel switched on, as a user
# switches on a panel over the telescope). Each run has its own noise, as two nights have.
NIGHT = {"Name": "Calibration Sky", "Seed": 21, "FlatPanel": 0}
FLATS = {"Name": "Calibration Sky", "Seed": 22, "FlatPanel": 1, "PanelBrightness": 6000}
NIGHT_PLAN = """light 3 x3
dark 3 x3
bias x5
"""
FLAT_PLAN = """flat 2 x5      # 12000 ADU at the centre of the field
"""
WIDTH, HEIGHT = 768, 512   # the simulator's own sensor: its settings here give no size
BOX = 48                   # side of the boxes whose sky is compared, away from the stars
FLATNESS = 0.01


def run_plan(a, folder, settings, plan, output):
    """One run of the capture host: its own CCD_Driver.ini, read at the camera's open."""
    write_ini(os.path.join(folder, "CCD_Driver.ini"), "Simulator", settings)
    with open(os.path.join(folder, "run.plan"), "w", newline="\r\n") as f:
        f.write(plan)
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", a.wine_prefix)
    # Output through a file, not a pipe: Wine's server outlives the program and would hold a
    # pipe open for as long as it lingers.
    with tempfile.TemporaryFile("w+") as out:
        code = subprocess.run([a.wine_run, "orvantelle-capture.exe", "--plan", "run.plan", "--output", output],
                              cwd=folder, env=env, stdout=out, stderr=subprocess.STDOUT, timeout=300).returncode
        out.seek(0)
        report = out.read()
    print(report, end="")
    return check(code == 0, f"capture run {output}: exit {code}")


def frames(folder, kind):
    names = sorted(f for f in os.listdir(folder) if f.startswith(kind + "_") and f.endswith(".fits"))
    return [CCDData.read(os.path.join(folder, n), unit="adu") for n in names]


def as_float(ccd):
    return CCDData(ccd.data.astype(np.float64), unit=ccd.unit, meta=ccd.meta)


def boxes():
    """Name and slices of the boxes compared: the centre, the four corners and the middles of
    the four edges, each a few pixels in from the edge. A corner's name has two words."""
    inset = 4
    left, middle_x, right = inset, (WIDTH - BOX) // 2, WIDTH - BOX - inset
    top, middle_y, bottom = inset, (HEIGHT - BOX) // 2, HEIGHT - BOX - inset
    places = {"centre": (middle_x, middle_y), "top left": (left, top), "top right": (right, top),
              "bottom left": (left, bottom), "bottom right": (right, bottom), "top": (middle_x, top),
              "bottom": (middle_x, bottom), "left": (left, middle_y), "right": (right, middle_y)}
    return {n: (slice(y, y + BOX), slice(x, x + BOX)) for n, (x, y) in places.items()}


def sky_level(data, where, good):
    """The sky of a box without its stars, hot pixels or dead column: a sigma-clipped mean (a
    median of frames of whole numbers would move in steps of a third of an ADU)."""
    values = data[where][good[where]]
    mean, _, _ = sigma_clipped_stats(values, sigma=3.0, maxiters=10)
    return float(mean)


def star_candidates(light, good):
    """Unsaturated stars of the light, well clear of the edges and of each other: local maxima
    between 1500 and 20000 ADU above the sky."""
    _, sky, noise = sigma_clipped_stats(light[good], sigma=3.0)
    found = []
    order = np.argsort(light, axis=None)[::-1]
    for flat_index in order[:20000]:
        y, x = divmod(int(flat_index), WIDTH)
        peak = light[y, x] - sky
        if peak < 1500:
            break
        if peak > 20000 or not (16 <= x < WIDTH - 16 and 16 <= y < HEIGHT - 16):
            continue
        if not good[y - 8:y + 9, x - 8:x + 9].all():
            continue
        if light[y, x] < light[y - 4:y + 5, x - 4:x + 5].max():
            continue
        if any(abs(x - fx) < 24 and abs(y - fy) < 24 for fx, fy in found):
            continue
        found.append((x, y))
        if len(found) == 10:
            break
    return found


def aperture_flux(data, x, y):
    """The light inside 7 pixels of (x, y) above the median of the ring from 10 to 14 pixels."""
    ys, xs = np.mgrid[y - 14:y + 15, x - 14:x + 15]
    r = np.hypot(xs - x, ys - y)
    cut = data[y - 14:y + 15, x - 14:x + 15]
    background = np.median(cut[(r >= 10) & (r <= 14)])
    inside = r <= 7
    return float((cut[inside] - background).sum())


def calibrate(night_dir, flat_dir):
    biases = [as_float(f) for f in frames(night_dir, "bias")]
    darks = [as_float(f) for f in frames(night_dir, "dark")]
    lights = [as_float(f) for f in frames(night_dir, "light")]
    flats = [as_float(f) for f in frames(flat_dir, "flat")]
    for kind, got, want in (("bias", biases, 5), ("dark", darks, 3), ("light", lights, 3), ("flat", flats, 5)):
        if not check(len(got) == want, f"{len(got)} {kind} frames, expected {want}"):
            return None
    master_bias = ccdproc.combine(biases, method="median")
    master_dark = ccdproc.combine([ccdproc.subtract_bias(d, master_bias) for d in darks], method="average")
    master_dark.meta["EXPTIME"] = darks[0].meta["EXPTIME"]

    def bias_and_dark(frame):
        return ccdproc.subtract_dark(ccdproc.subtract_bias(frame, master_bias), master_dark,
                                     exposure_time="EXPTIME", exposure_unit=u.second, scale=True)

    # Each flat normalised by its median before they are combined, as the panel's light may vary.
    master_flat = ccdproc.combine([bias_and_dark(f) for f in flats], method="median",
                                  scale=lambda a: 1.0 / np.ma.median(a))
    raw = ccdproc.combine([bias_and_dark(f) for f in lights], method="average")
    calibrated = ccdproc.combine([ccdproc.flat_correct(bias_and_dark(f), master_flat) for f in lights],
                                 method="average")
    return raw.data, master_flat.data, calibrated.data


def check_calibration(raw, flat, calibrated):
    # The dead column collects nothing: its flat is nothing.
    column_level = np.median(flat, axis=0)
    dead = column_level < 0.1 * np.median(column_level)
    print(f"dead columns: {[int(x) + 1 for x in np.nonzero(dead)[0]]}")
    check(1 <= dead.sum() <= 2, f"{int(dead.sum())} dead columns found in the flat, expected the simulator's one")
    nonfinite = ~np.isfinite(calibrated)
    nonfinite[:, dead] = False
    check(not nonfinite.any(), f"{int(nonfinite.sum())} non-finite pixels outside the dead column, the first at "
                               f"{[(int(x) + 1, int(y) + 1) for y, x in zip(*np.nonzero(nonfinite))][:5]}")

    good = np.isfinite(calibrated) & np.isfinite(raw)
    good[:, dead] = False
    # Hot columns: their dark current is subtracted, but their noise is greater; leave them out.
    dark_columns = np.median(raw, axis=0)
    good[:, np.abs(dark_columns - np.median(dark_columns)) > 0.5 * np.median(dark_columns)] = False
    normalised = flat / np.median(flat[good])

    places = boxes()
    raw_sky = {n: sky_level(raw, w, good) for n, w in places.items()}
    flat_level = {n: sky_level(normalised, w, good) for n, w in places.items()}
    sky = {n: sky_level(calibrated, w, good) for n, w in places.items()}
    for n in places:
        print(f"{n:13} raw sky {raw_sky[n]:8.2f}   flat {flat_level[n]:6.4f}   calibrated sky {sky[n]:8.2f} "
              f"({sky[n] / sky['centre'] - 1:+.2%})")
    corners = [n for n in places if n.count(" ") == 1]
    worst_raw = min(raw_sky[n] / raw_sky["centre"] for n in corners)
    check(worst_raw < 0.9, f"the light before flat-fielding falls off only to {worst_raw:.3f} of the centre's "
                           f"in the corners: nothing for the flat to correct")
    for n in corners:
        check(0.7 < flat_level[n] / flat_level["centre"] < 0.9,
              f"the flat's {n} corner is {flat_level[n] / flat_level['centre']:.3f} of its centre: not the optics' "
              f"falloff")
    # A flat shows the optics, not the sky: no star stands out of it.
    over = (normalised > 1.1) & good
    check(not over.any(), f"{int(over.sum())} pixels of the normalised flat above 1.1, the first at "
                          f"{[(int(x) + 1, int(y) + 1) for y, x in zip(*np.nonzero(over))][:5]}: stars in the flat")
    for n in places:
        check(abs(sky[n] / sky["centre"] - 1) < FLATNESS,
              f"calibrated sky at the {n}: {sky[n]:.2f} ADU against {sky['centre']:.2f} at the centre "
              f"({sky[n] / sky['centre'] - 1:+.2%}, allowed {FLATNESS:.0%})")

    # Normalised as flat_correct normalises it: by its mean.
    divisor = flat / np.mean(flat)
    stars = star_candidates(raw, good)
    check(len(stars) >= 5, f"only {len(stars)} unsaturated stars found in the light")
    for x, y in stars:
        before = aperture_flux(raw, x, y)
        after = aperture_flux(calibrated, x, y)
        want = before / float(np.median(divisor[y - 7:y + 8, x - 7:x + 8]))
        print(f"star at ({x + 1}, {y + 1}): {before:9.0f} ADU before the flat, {after:9.0f} after, "
              f"{want:9.0f} expected")
        check(abs(after / want - 1) < 0.02, f"the star at ({x + 1}, {y + 1}) has {after:.0f} ADU after "
                                            f"flat-fielding, expected {want:.0f} (before: {before:.0f})")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--plugin", required=True)
    p.add_argument("--simulator", required=True)
    p.add_argument("--wine-run", required=True)
    p.add_argument("--wine-prefix", required=True, help="the prefix scripts/wine-run uses, unless WINEPREFIX is set")
    p.add_argument("--work", required=True)
    a = p.parse_args()
    a.wine_run = os.path.abspath(a.wine_run)   # the host runs in a folder of its own

    shutil.rmtree(a.work, ignore_errors=True)
    bin_dir = os.path.join(a.work, "bin")
    os.makedirs(bin_dir)
    shutil.copy(a.host, os.path.join(bin_dir, "orvantelle-capture.exe"))
    shutil.copy(a.plugin, os.path.join(bin_dir, "PluginOrvantelle.dll"))
    shutil.copy(a.simulator, os.path.join(bin_dir, "CCD_Driver.dll"))
    # A non-zero address keeps the plug-in away from the registry mirror, which other test
    # programs of the Wine prefix change while this runs.
    write_ini(os.path.join(bin_dir, "PluginOrvantelle.ini"), "Orvantelle",
              {"IP1": 10, "IP2": 0, "IP3": 0, "IP4": 3, "Port": 5000, "Debug": "False", "InvObtu": "False",
               "ReadSpeed": 4})

    if run_plan(a, bin_dir, NIGHT, NIGHT_PLAN, "..\\night") and run_plan(a, bin_dir, FLATS, FLAT_PLAN, "..\\flats"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", AstropyWarning)
            result = calibrate(os.path.join(a.work, "night"), os.path.join(a.work, "flats"))
        if result is not None:
            check_calibration(*result)

    return finish()


if __name__ == "__main__":
    sys.exit(main())
