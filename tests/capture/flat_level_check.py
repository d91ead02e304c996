#!/usr/bin/python3
"""Flats to a level (--flat-adu) through orvantelle-capture.exe, the real plug-in and the camera
simulator's flat panel, under Wine: at three brightnesses of the panel the flats' medians are
within 5 % of the level asked, both flats of a run have the exposure the run chose and said, and
a panel too bright for the camera's shortest exposure is refused before any flat is written.

Run as a CTest test (tests/win/capture/CMakeLists.txt); needs Debian's python3-astropy and
python3-numpy, and the Windows programs of the build.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from checks import check, finish, write_ini  # noqa: E402

TARGET = 20000
# name, the panel's ADU per second per pixel, the level asked, the exit status, what the report says.
CASES = [
    ("dim", 6000, TARGET, 0, "flats at "),
    ("bright", 40000, TARGET, 0, "flats at "),
    ("brighter", 250000, TARGET, 0, "flats at "),
    # 1 ms already gives some 1000 ADU of light over the bias's 1000.
    ("too bright", 1000000, 1500, 5, "too bright"),
]


def run_host(a, folder, args):
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", a.wine_prefix)
    # Output through a file, not a pipe: Wine's server outlives the program and would hold a
    # pipe open for as long as it lingers.
    with tempfile.TemporaryFile("w+") as out:
        code = subprocess.run([a.wine_run, "orvantelle-capture.exe"] + args, cwd=folder, env=env, stdout=out,
                              stderr=subprocess.STDOUT, timeout=300).returncode
        out.seek(0)
        return code, out.read()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--plugin", required=True)
    p.add_argument("--simulator", required=True)
    p.add_argument("--wine-run", required=True)
    p.add_argument("--wine-prefix", required=True, help="the prefix scripts/wine-run uses, unless WINEPREFIX is set")
    p.add_argument("--work", required=True)
    a = p.parse_args()
    a.wine_run = os.path.abspath(a.wine_run)

    shutil.rmtree(a.work, ignore_errors=True)
    bin_dir = os.path.join(a.work, "bin")
    os.makedirs(bin_dir)
    shutil.copy(a.host, os.path.join(bin_dir, "orvantelle-capture.exe"))
    shutil.copy(a.plugin, os.path.join(bin_dir, "PluginOrvantelle.dll"))
    shutil.copy(a.simulator, os.path.join(bin_dir, "CCD_Driver.dll"))
    # A non-zero address keeps the plug-in away from the registry mirror, which other test
    # programs of the Wine prefix change while this runs.
    write_ini(os.path.join(bin_dir, "PluginOrvantelle.ini"), "Orvantelle",
              {"IP1": 10, "IP2": 0, "IP3": 0, "IP4": 4, "Port": 5000, "Debug": "False", "InvObtu": "False",
               "ReadSpeed": 4})

    for name, brightness, level, status, said in CASES:
        write_ini(os.path.join(bin_dir, "CCD_Driver.ini"), "Simulator",
                  {"Name": "Flat Panel", "WidthPixels": 320, "HeightPixels": 240, "Seed": 5, "FlatPanel": 1,
                   "PanelBrightness": brightness})
        folder = name.replace(" ", "_")
        code, report = run_host(a, bin_dir, ["--type", "flat", "--flat-adu", str(level), "--frames", "2",
                                             "--output", "..\\" + folder])
        print(report, end="")
        check(code == status, f"{name}: exit {code}, expected {status}")
        check(said in report, f"{name}: the report does not say '{said}'")
        out = os.path.join(a.work, folder)
        files = sorted(os.listdir(out)) if os.path.isdir(out) else []
        if status != 0:
            check(files == [], f"{name}: files {files} written although the panel was refused")
            continue
        chosen = re.search(r"flats at ([0-9.]+) s", report)
        fits_files = [f for f in files if f.endswith(".fits")]
        check(len(fits_files) == 2, f"{name}: {fits_files}, not two flats (no test exposure is kept)")
        for f in fits_files:
            with fits.open(os.path.join(out, f)) as hdul:
                median = float(np.median(hdul[0].data))
                exptime = hdul[0].header["EXPTIME"]
            print(f"{name}: {f}: median {median:.0f}, EXPTIME {exptime}")
            check(abs(median / level - 1) <= 0.05, f"{name}: {f} has a median of {median:.0f}, not {level} within 5 %")
            if chosen:
                check(abs(exptime - float(chosen.group(1))) < 0.0005,
                      f"{name}: {f} was exposed {exptime} s, the run chose {chosen.group(1)} s")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
