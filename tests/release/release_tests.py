#!/usr/bin/python3
"""The release as a user gets it: scripts/package with a throwaway certificate, then

- the zip's files, SHA256SUMS, the notices and the README's line ends;
- every shipped binary's PE image (i386, DYNAMIC_BASE and NX_COMPAT, no NO_SEH, the version
  resource and the image version, no debug data, system imports only, the plug-in's 48 exports),
  and its debug link to the symbols zip;
- what only Windows enforces (image_rules.py): Windows 7 SP1 in every header, imports that
  Windows 7 SP1 has, the driver call's exception handler one that Windows accepts, the .exe
  manifests (the installer's and the uninstaller's too);
- the signatures (osslsigncode verify with the certificate as the CA; a changed byte breaks it);
- a short session of the zip's plug-in with the zip's simulator under Wine;
- the installer under Wine in a fresh prefix: silent install, the files, the uninstall key, a
  session of the installed plug-in and simulator, an install over an older version, and the
  silent uninstall, which leaves the user's files.

    release_tests.py [--keep]      (run by scripts/test; needs Wine and a display: xvfb-run)
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

import image_rules

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("ORVANTELLE_BUILD", os.path.join(ROOT, "build"))
WORK = os.path.join(BUILD, "release-tests")
VERSION = re.search(r"project\(PluginOrvantelle VERSION (\d+)\.(\d+)\.(\d+)",
                    open(os.path.join(ROOT, "CMakeLists.txt")).read())
MAJOR, MINOR, PATCH = (int(x) for x in VERSION.groups())
V = f"{MAJOR}.{MINOR}.{PATCH}"
BASE = f"PluginOrvantelle-{V}"

failures = []
passed = 0


def check(ok, what):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


# ---------------------------------------------------------------- the PE image, read from the file
class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
        self.machine, nsections, self.timestamp, symtab, nsyms, optsize, self.characteristics = \
            struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.image_base = struct.unpack_from("<I", data, opt + 28)[0]
        self.image_version = struct.unpack_from("<HH", data, opt + 44)
        self.dll_characteristics = struct.unpack_from("<H", data, opt + 70)[0]
        ndirs = struct.unpack_from("<I", data, opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(ndirs)]
        strtab = symtab + nsyms * 18 if symtab else 0
        self.sections = []
        for i in range(nsections):
            off = opt + optsize + 40 * i
            raw_name = data[off:off + 8].rstrip(b"\0").decode("latin-1")
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, off + 8)
            name = raw_name
            if raw_name.startswith("/") and strtab:   # a long name, in the COFF string table
                start = strtab + int(raw_name[1:])
                name = data[start:data.index(b"\0", start)].decode("latin-1")
            self.sections.append((name, va, vsize, rawptr, rawsize))

    def at(self, rva):
        for _, va, vsize, rawptr, rawsize in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return rawptr + rva - va
        raise ValueError(f"RVA {rva:#x} in no section")

    def cstr(self, rva):
        o = self.at(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("latin-1")

    def imports(self):
        rva, size = self.dirs[1]
        names, o = [], self.at(rva)
        while True:
            desc = struct.unpack_from("<IIIII", self.data, o)
            if desc == (0, 0, 0, 0, 0):
                return names
            names.append(self.cstr(desc[3]))
            o += 20

    def exports(self):
        rva, size = self.dirs[0]
        if not rva:
            return []
        d = struct.unpack_from("<IIHHIIIIIII", self.data, self.at(rva))
        base, count, names_rva, ordinals_rva = d[5], d[7], d[9], d[10]
        return [(self.cstr(struct.unpack_from("<I", self.data, self.at(names_rva) + 4 * i)[0]),
                 base + struct.unpack_from("<H", self.data, self.at(ordinals_rva) + 2 * i)[0]) for i in range(count)]

    def version_strings(self):
        """The StringFileInfo of the VERSIONINFO resource (type 16), as a dict."""
        rva, size = self.dirs[2]
        if not rva:
            return {}
        base = self.at(rva)

        def entries(off):
            named, ids = struct.unpack_from("<HH", self.data, off + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, off + 16 + 8 * i)
                yield ident, target

        for ident, target in entries(base):
            if ident == 16 and target & 0x80000000:
                lang_dir = next(entries(base + (target & 0x7FFFFFFF)))[1]
                leaf = next(entries(base + (lang_dir & 0x7FFFFFFF)))[1]
                data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                blob = self.data[self.at(data_rva):self.at(data_rva) + data_size]
                text = blob.decode("utf-16-le", errors="replace")
                # Each String is its key, NULs, then its value: read them from StringFileInfo on.
                out = {}
                keys = ["CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                        "OriginalFilename", "ProductName", "ProductVersion"]
                for key in keys:
                    m = re.search(key + "\0+([^\0]*)", text)
                    if m:
                        out[key] = m.group(1)
                ffi = blob.find(struct.pack("<I", 0xFEEF04BD))
                if ffi >= 0:
                    ms, ls = struct.unpack_from("<II", blob, ffi + 8)
                    out["_fixed"] = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
                return out
        return {}


# Windows' own libraries, and the C run-time every Windows has: nothing else may be imported.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll", "msvcrt.dll",
               "shell32.dll", "ole32.dll", "ws2_32.dll", "comdlg32.dll", "shlwapi.dll", "winmm.dll"}
BINARIES = {
    "PluginOrvantelle.dll": "Orvantelle camera plug-in",
    "simulator/CCD_Driver.dll": "Orvantelle camera simulator",
    "tools/orvantelle-capture.exe": "Orvantelle command-line capture host",
    "tools/replay/orvantelle-replay.exe": "Orvantelle trace replay",
    "tools/replay/CCD_Driver.dll": "Orvantelle trace replay driver",
}
ZIP_FILES = sorted(["PluginOrvantelle.dll", "README-Windows.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt",
                    "CHANGELOG.md", "simulator/CCD_Driver.dll", "simulator/CCD_Driver.ini",
                    "tools/orvantelle-capture.exe", "tools/replay/orvantelle-replay.exe",
                    "tools/replay/CCD_Driver.dll"])


def table_exports():
    """(name, ordinal) of every row of the exports' table, from which the build writes the .def."""
    text = open(os.path.join(ROOT, "interface/plugin_exports.h")).read()
    table = text[text.index("#define ORVANTELLE_EXPORTS(X)"):text.index("// clang-format on")]
    return sorted((name, int(ordinal)) for ordinal, name in re.findall(r"X\((\d+),\s*(\w+),", table))


def check_pe(name, data, symbols):
    pe = Pe(data)
    check(pe.machine == 0x14C and pe.magic == 0x10B, f"{name}: i386 PE32 (machine {pe.machine:#x})")
    check(pe.dll_characteristics & 0x40, f"{name}: DYNAMIC_BASE set")
    check(pe.dll_characteristics & 0x100, f"{name}: NX_COMPAT set")
    check(not pe.dll_characteristics & 0x400, f"{name}: NO_SEH not set (the plug-in's exception frames must be dispatched)")
    check(pe.image_version == (MAJOR, MINOR), f"{name}: image version {pe.image_version} is {MAJOR}.{MINOR}")
    names = [s[0] for s in pe.sections]
    check(not any(n.startswith(".debug") or n.startswith("/") for n in names), f"{name}: no debug sections ({names})")
    vs = pe.version_strings()
    want = {"FileVersion": V, "ProductVersion": V, "ProductName": "PluginOrvantelle",
            "CompanyName": "PluginOrvantelle contributors", "OriginalFilename": os.path.basename(name)}
    for key, value in want.items():
        check(vs.get(key) == value, f"{name}: VERSIONINFO {key} = {vs.get(key)!r}, want {value!r}")
    check(vs.get("FileDescription", "").startswith(BINARIES[name]), f"{name}: FileDescription {vs.get('FileDescription')!r}")
    check("2027 PluginOrvantelle contributors" in vs.get("LegalCopyright", ""), f"{name}: LegalCopyright")
    check(vs.get("_fixed") == (MAJOR, MINOR, PATCH, 0), f"{name}: fixed file version {vs.get('_fixed')}")
    imports = {i.lower() for i in pe.imports()}
    check(imports <= SYSTEM_DLLS, f"{name}: imports only system libraries ({sorted(imports - SYSTEM_DLLS)} are not)")
    if name == "PluginOrvantelle.dll":
        exports = sorted(pe.exports())
        missing = sorted(set(table_exports()) - set(exports))
        extra = sorted(set(exports) - set(table_exports()))
        check(len(exports) == 48 and exports == table_exports(),
              f"{name}: the 48 exports of the table, names and ordinals ({len(exports)}; missing {missing}, extra {extra})")
    # The debug link: the symbols zip's file of the same path, and its CRC.
    link = next((s for s in pe.sections if s[0] == ".gnu_debuglink"), None)
    if check(link is not None, f"{name}: has a .gnu_debuglink"):
        raw = data[link[3]:link[3] + link[2]]
        file_name = raw[:raw.index(b"\0")].decode()
        crc = struct.unpack_from("<I", raw, (len(file_name) + 4) & ~3)[0]
        debug_path = os.path.join(os.path.dirname(name), file_name).replace(os.sep, "/")
        check(debug_path == name + ".debug" and debug_path in symbols,
              f"{name}: its debug link {debug_path} is in the symbols zip")
        if debug_path in symbols:
            check(zlib.crc32(symbols[debug_path]) == crc, f"{name}: the debug file's CRC matches the link")


# ---------------------------------------------------------------- Wine
def wine_env(prefix, extra_path=None):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    if extra_path:
        env["WINEPATH"] = extra_path
    return env


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(prefix, args, cwd=None, extra_path=None, timeout=240):
    r = run(["wine"] + args, cwd=cwd, env=wine_env(prefix, extra_path), timeout=timeout)
    return r


def wine_wait(prefix):
    run(["wineserver", "-w"], env=wine_env(prefix), timeout=240)


def reg_value(prefix, key, value):
    r = wine(prefix, ["reg", "query", key, "/v", value])
    m = re.search(value + r"\s+REG_\w+\s+(.*)", r.stdout)
    return m.group(1).strip() if r.returncode == 0 and m else None


def capture_session(prefix, host, plugin, simulator_dir, out, what):
    """One short frame: the plug-in opens the simulator, exposes and reads out."""
    os.makedirs(out, exist_ok=True)
    r = wine(prefix, [host, "--plugin", plugin, "--exposure", "0.1", "--output", win_path(out), "--overwrite"],
             cwd=out, extra_path=simulator_dir)
    fits = [f for f in os.listdir(out) if f.endswith(".fits")]
    check(r.returncode == 0 and fits, f"{what}: a frame taken (status {r.returncode}): {r.stdout[-400:]}")
    if fits:
        header = open(os.path.join(out, fits[0]), "rb").read(2880 * 4).decode("ascii", "replace")
        check(f"orvantelle-capture {V}" in header, f"{what}: the frame's SWCREATE names orvantelle-capture {V}")
        check("Orvantelle CCD Simulator" in header or "Simulator" in header, f"{what}: the frame came from the simulator")


def main():
    keep = "--keep" in sys.argv
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)

    # A throwaway certificate: the package signs with it.
    cert = os.path.join(WORK, "cert")
    os.makedirs(cert)
    key_pem, cert_pem, p12 = (os.path.join(cert, n) for n in ("key.pem", "cert.pem", "signer.p12"))
    r = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_pem, "-out", cert_pem,
             "-days", "2", "-subj", "/CN=PluginOrvantelle test signer"])
    assert r.returncode == 0, r.stdout
    r = run(["openssl", "pkcs12", "-export", "-inkey", key_pem, "-in", cert_pem, "-out", p12, "-passout", "pass:t3st"])
    assert r.returncode == 0, r.stdout

    release = os.path.join(WORK, "release")
    env = dict(os.environ, ORVANTELLE_RELEASE=release, ORVANTELLE_SIGN_CERT=p12, ORVANTELLE_SIGN_PASSWORD="t3st",
               ORVANTELLE_BUILD=os.path.join(WORK, "build"))
    env.pop("ORVANTELLE_SIGN_TIMESTAMP_URL", None)
    r = run([os.path.join(ROOT, "scripts/package")], env=env)
    print(r.stdout[-1500:])
    if not check(r.returncode == 0, "scripts/package with a certificate"):
        return finish(keep)
    check("== signed:" in r.stdout, "scripts/package says the release is signed")

    names = sorted(os.listdir(release))
    check(names == sorted([f"{BASE}-win32.zip", f"{BASE}-symbols.zip", f"{BASE}-setup.exe", "SHA256SUMS"]),
          f"the release's files: {names}")
    r = run(["sha256sum", "-c", "SHA256SUMS"], cwd=release)
    check(r.returncode == 0 and r.stdout.count(": OK") == 3, f"sha256sum -c SHA256SUMS: {r.stdout}")

    z = zipfile.ZipFile(os.path.join(release, f"{BASE}-win32.zip"))
    check(sorted(z.namelist()) == ZIP_FILES, f"the zip's files: {sorted(z.namelist())}")
    check(z.namelist() == sorted(z.namelist()), "the zip's entries are sorted")
    symbols_zip = zipfile.ZipFile(os.path.join(release, f"{BASE}-symbols.zip"))
    symbols = {n: symbols_zip.read(n) for n in symbols_zip.namelist()}
    check(sorted(symbols) == sorted(b + ".debug" for b in BINARIES), f"the symbols zip's files: {sorted(symbols)}")
    for n, data in symbols.items():
        check(b".debug_info" in data, f"{n}: holds the debug data")

    notices = z.read("THIRD-PARTY-NOTICES.txt").decode()
    for piece in ("Zope Public License", "Lucent Technologies", "David M. Gay", "Keith Marshall",
                  "Sun Microsystems", "winpthreads", "Lockless Inc.", "GCC RUNTIME LIBRARY EXCEPTION",
                  "Jean-loup Gailly and Mark Adler", "Which binary holds which part"):
        check(piece in notices, f"THIRD-PARTY-NOTICES.txt names {piece}")
    check("MIT License" in z.read("LICENSE").decode() and "PluginOrvantelle contributors" in z.read("LICENSE").decode(),
          "LICENSE: MIT, the contributors")
    check(f"## [{V}]" in z.read("CHANGELOG.md").decode(), f"CHANGELOG.md has the {V} entry")
    readme = z.read("README-Windows.txt")
    check(readme.count(b"\n") > 20 and readme.count(b"\r\n") == readme.count(b"\n"), "README-Windows.txt has CRLF line ends")
    check(f"PluginOrvantelle {V}".encode() in readme and b"@VERSION@" not in readme, "README-Windows.txt names the version")

    for name in BINARIES:
        check_pe(name, z.read(name), symbols)
    with open(os.path.join(release, f"{BASE}-setup.exe"), "rb") as f:
        image_rules.check_release({name: z.read(name) for name in BINARIES}, symbols, check,
                                  {f"{BASE}-setup.exe": f.read()})

    # Signatures: present and intact, with the throwaway certificate as the trusted root.
    unpacked = os.path.join(WORK, "unpacked")
    z.extractall(unpacked)
    for name in list(BINARIES) + [f"../release/{BASE}-setup.exe"]:
        path = os.path.join(unpacked, name)
        r = run(["osslsigncode", "verify", "-in", path, "-CAfile", cert_pem])
        check(r.returncode == 0 and "PluginOrvantelle test signer" in r.stdout, f"{name}: signed and the signature verifies")
    tampered = os.path.join(WORK, "tampered.dll")
    data = bytearray(open(os.path.join(unpacked, "PluginOrvantelle.dll"), "rb").read())
    text = next(s for s in Pe(bytes(data)).sections if s[0] == ".text")
    data[text[3] + 100] ^= 0xFF
    open(tampered, "wb").write(data)
    r = run(["osslsigncode", "verify", "-in", tampered, "-CAfile", cert_pem])
    check(r.returncode != 0, "a changed byte in a signed plug-in fails the verification")

    # The zip's plug-in against the zip's simulator, the capture host from the zip taking a frame.
    prefix = os.path.join(BUILD, "wineprefix-release")
    capture_session(prefix, win_path(os.path.join(unpacked, "tools/orvantelle-capture.exe")),
                    win_path(os.path.join(unpacked, "PluginOrvantelle.dll")),
                    win_path(os.path.join(unpacked, "simulator")), os.path.join(WORK, "zip-frames"), "zip")
    r = wine(prefix, [win_path(os.path.join(unpacked, "tools/replay/orvantelle-replay.exe")), "--version"])
    check(r.returncode == 0 and r.stdout.strip() == f"orvantelle-replay {V}", f"the zip's replay --version: {r.stdout!r}")
    wine_wait(prefix)

    installer_tests(release, unpacked)
    return finish(keep)


def installer_tests(release, unpacked):
    prefix = os.path.join(WORK, "wineprefix-install")   # fresh: nothing installed before
    setup = os.path.join(release, f"{BASE}-setup.exe")
    plugins = os.path.join(WORK, "ImagingProgram", "Plugins")
    old_plugins = os.path.join(WORK, "ImagingProgram", "OldPlugins")
    os.makedirs(plugins)
    os.makedirs(old_plugins)
    run(["wineboot", "-i"], env=wine_env(prefix), timeout=240)
    wine_wait(prefix)
    r = wine(prefix, ["cmd", "/c", "echo", "%LOCALAPPDATA%"])
    local = run(["winepath", "-u", r.stdout.strip().splitlines()[-1]], env=wine_env(prefix)).stdout.strip()
    program = os.path.join(local, "Programs", "PluginOrvantelle")
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PluginOrvantelle"
    installed = ["README-Windows.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt", "CHANGELOG.md", "uninstall.exe",
                 "simulator/CCD_Driver.dll", "simulator/CCD_Driver.ini", "tools/orvantelle-capture.exe",
                 "tools/replay/orvantelle-replay.exe", "tools/replay/CCD_Driver.dll"]

    # An older version first, into another plug-in folder: the new one replaces it.
    old_stage = os.path.join(WORK, "old-stage")
    shutil.copytree(os.path.join(WORK, "build", "release", "stage"), old_stage)
    readme = os.path.join(old_stage, "README-Windows.txt")
    open(readme, "wb").write(open(readme, "rb").read().replace(V.encode(), b"0.9.0"))
    old_setup = os.path.join(WORK, "PluginOrvantelle-0.9.0-setup.exe")
    r = run(["makensis", "-V2", "-DVERSION=0.9.0", f"-DSTAGE={old_stage}", f"-DOUTFILE={old_setup}",
             os.path.join(ROOT, "release/installer.nsi")])
    check(r.returncode == 0, f"makensis of a 0.9.0 installer: {r.stdout[-500:]}")
    r = wine(prefix, [old_setup, "/S", "/D=" + win_path(old_plugins)])
    wine_wait(prefix)
    check(r.returncode == 0 and reg_value(prefix, key, "DisplayVersion") == "0.9.0", "0.9.0 installed")
    check(os.path.isfile(os.path.join(old_plugins, "PluginOrvantelle.dll")), "0.9.0's plug-in in its folder")

    r = wine(prefix, [setup, "/S", "/D=" + win_path(plugins)])
    wine_wait(prefix)
    check(r.returncode == 0, f"silent install (status {r.returncode}) {r.stdout[-300:]}")
    check(open(os.path.join(plugins, "PluginOrvantelle.dll"), "rb").read()
          == open(os.path.join(unpacked, "PluginOrvantelle.dll"), "rb").read(), "the plug-in in the chosen folder")
    check(not os.path.exists(os.path.join(old_plugins, "PluginOrvantelle.dll")),
          "the older version's plug-in is gone from its folder")
    check(sorted(os.listdir(plugins)) == ["PluginOrvantelle.dll"], f"only the plug-in in the plug-in folder: {os.listdir(plugins)}")
    for f in installed:
        check(os.path.isfile(os.path.join(program, f)), f"installed: %LOCALAPPDATA%\\Programs\\PluginOrvantelle\\{f}")
    check(f"PluginOrvantelle {V}".encode() in open(os.path.join(program, "README-Windows.txt"), "rb").read(),
          "the older version's README replaced")
    start_menu = [os.path.join(dp, f) for dp, _, fs in os.walk(os.path.join(prefix, "drive_c")) for f in fs
                  if f == "PluginOrvantelle README.lnk"]
    check(len(start_menu) == 1, f"a Start-menu entry for the README: {start_menu}")
    check(reg_value(prefix, key, "DisplayVersion") == V, f"the uninstall key's DisplayVersion is {V}")
    uninstaller = os.path.join(program, "uninstall.exe")   # written by the installer, not shipped
    if os.path.isfile(uninstaller):
        with open(uninstaller, "rb") as f:
            image_rules.check_installer("uninstall.exe", f.read(), check)
    check((reg_value(prefix, key, "UninstallString") or "").endswith('uninstall.exe"'), "the uninstall key's UninstallString")

    capture_session(prefix, win_path(os.path.join(program, "tools/orvantelle-capture.exe")),
                    win_path(os.path.join(plugins, "PluginOrvantelle.dll")),
                    win_path(os.path.join(program, "simulator")), os.path.join(WORK, "installed-frames"), "installed")
    wine_wait(prefix)

    # What the user has meanwhile: settings and a trace beside the plug-in, the maker's driver,
    # a frame in the program folder. The uninstaller keeps them all.
    kept = {os.path.join(plugins, "PluginOrvantelle.ini"): b"[Orvantelle]\r\nIP1=10\r\n",
            os.path.join(plugins, "SpyOrvantelle.log"): b"10:00:00 PluginOrvantelle 1.0.0\r\n",
            os.path.join(plugins, "CCD_Driver.dll"): b"the maker's driver",
            os.path.join(program, "tools", "frame_001.fits"): b"SIMPLE"}
    for path, content in kept.items():
        open(path, "wb").write(content)
    r = wine(prefix, [os.path.join(program, "uninstall.exe"), "/S"])
    wine_wait(prefix)
    check(r.returncode == 0, f"silent uninstall (status {r.returncode})")
    for f in installed:
        check(not os.path.exists(os.path.join(program, f)), f"uninstalled: {f}")
    check(not os.path.exists(os.path.join(plugins, "PluginOrvantelle.dll")), "uninstalled: the plug-in")
    check(not any(os.path.exists(p) for p in start_menu), "uninstalled: the Start-menu entry")
    check(reg_value(prefix, key, "DisplayVersion") is None, "uninstalled: the uninstall key")
    for path, content in kept.items():
        check(os.path.isfile(path) and open(path, "rb").read() == content, f"kept: {os.path.relpath(path, WORK)}")
    for d in ("simulator", "tools/replay"):
        check(not os.path.exists(os.path.join(program, d)), f"uninstalled: the empty folder {d}")
    run(["wineserver", "-k"], env=wine_env(prefix))


def finish(keep):
    if not keep and not failures:
        shutil.rmtree(WORK, ignore_errors=True)
    print(f"release: {passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
