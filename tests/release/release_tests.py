#!/usr/bin/python3
"""The release as a user gets it: scripts/package with a throwaway certificate, then

- the zip's files, SHA256SUMS and the zip's own SHA256SUMS.txt, the notices, the documents' line
  ends, README-Windows.txt and LISEZMOI.txt (the same commands and facts, Windows-1252 for the
  French one), and every certutil line of theirs against a checksum list;
- every shipped binary's PE image (i386, DYNAMIC_BASE and NX_COMPAT, no NO_SEH, the version
  resource and the image version, no debug data, system imports only, the plug-in's 48 exports),
  and its debug link to the symbols zip;
- what only Windows enforces (image_rules.py): Windows 7 SP1 in every header, imports that
  Windows 7 SP1 has, the driver call's exception handler one that Windows accepts, the .exe
  manifests (the installer's and the uninstaller's too);
- the signatures (osslsigncode verify with the certificate as the CA; a changed byte breaks it);
- a short session of the zip's plug-in with the zip's simulator under Wine;
- the installer under Wine in a fresh prefix: silent installs without a plug-in folder it may
  take, which install nothing; an install and uninstall that leave no folder the install made;
  an install over an older version, the files, the uninstall key, a downgrade refused unless
  asked for, a session of the installed plug-in (Debug on: the trace's first line) and
  simulator, and the silent uninstall, which leaves the user's files and their folders;
- the French installer's pages under LANG=fr_FR.UTF-8, driven by xdotool, their pictures in
  build/release-screens/.

    release_tests.py [--keep]      (run by scripts/test; needs Wine and a display: xvfb-run)
"""
import datetime
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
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

    def resource_types(self):
        """The numbered types of the resource directory's first level (3 icon, 14 icon group, 16 version)."""
        rva, size = self.dirs[2]
        if not rva:
            return []
        base = self.at(rva)
        named, ids = struct.unpack_from("<HH", self.data, base + 12)
        return [struct.unpack_from("<I", self.data, base + 16 + 8 * i)[0] for i in range(named, named + ids)]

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
               "shell32.dll", "ole32.dll", "ws2_32.dll", "comdlg32.dll", "shlwapi.dll", "winmm.dll", "version.dll"}
BINARIES = {
    "PluginOrvantelle.dll": "Orvantelle camera plug-in",
    "simulator/CCD_Driver.dll": "Orvantelle camera simulator",
    "tools/orvantelle-capture.exe": "Orvantelle command-line capture host",
    "tools/orvantelle-diagnose.exe": "Orvantelle diagnostics",
    "tools/replay/orvantelle-replay.exe": "Orvantelle trace replay",
    "tools/replay/CCD_Driver.dll": "Orvantelle trace replay driver",
}
# The documents a Windows user reads, by their name in the zip and the program folder.
DOCUMENTS = ["README-Windows.txt", "LISEZMOI.txt", "CAPTURE-MANUAL.txt", "LICENSE.txt", "CHANGELOG.txt",
             "THIRD-PARTY-NOTICES.txt"]
ZIP_FILES = sorted(DOCUMENTS + ["PluginOrvantelle.dll", "SHA256SUMS.txt", "simulator/CCD_Driver.dll", "simulator/CCD_Driver.ini",
                    "tools/orvantelle-capture.exe", "tools/orvantelle-diagnose.exe", "tools/replay/orvantelle-replay.exe",
                    "tools/replay/CCD_Driver.dll"])


def table_exports():
    """(name, ordinal) of every row of the exports' table, from which the build writes the .def."""
    text = open(os.path.join(ROOT, "interface/plugin_exports.h")).read()
    table = text[text.index("#define ORVANTELLE_EXPORTS(X)"):text.index("// clang-format on")]
    return sorted((name, int(ordinal)) for ordinal, name in re.findall(r"X\((\d+),\s*(\w+),", table))


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


# What both READMEs must tell, by a line of each: (what, English, French).
README_FACTS = [
    ("the release", f"PluginOrvantelle {V} for Windows", f"PluginOrvantelle {V} pour Windows"),
    ("the minimum Windows", "Windows 7 with Service Pack 1", "Windows 7 avec le Service Pack 1"),
    ("an unsigned build's warning", "Unknown publisher", "Éditeur inconnu"),
    ("SmartScreen", "SmartScreen", "SmartScreen"),
    ("the heading for trouble", "When something goes wrong", "Quand quelque chose ne va pas"),
    ("the Debug box", 'tick "Mode debug"', "cochez « Mode debug »"),
    ("the diagnostics tool", r"tools\orvantelle-diagnose.exe --connect --report", r"tools\orvantelle-diagnose.exe --connect --report"),
    ("the Start-menu entry", "PluginOrvantelle > Diagnostics", "PluginOrvantelle > Diagnostics"),
    ("what the report never holds", "never holds the driver itself", "ne contient jamais le pilote lui-même"),
    ("the settings' registry mirror", "registry", "registre"),
    ("the silent install's switch", "/ALLOWDOWNGRADE", "/ALLOWDOWNGRADE"),
]
# The silent install's exit codes, which README-Windows.txt, LISEZMOI.txt and README.md all list.
EXIT_CODES = {3: "EXIT_NO_PLUGIN_FOLDER", 4: "EXIT_PLUGIN_FOLDER_MISSING", 5: "EXIT_NEWER_INSTALLED"}


def command_lines(text):
    """The lines a user types, as the READMEs show them indented: the same in both languages."""
    return [line.strip() for line in text.splitlines() if line.startswith("      ") and
            re.match(r"\s+(certutil|tools\\|set |\"%|PluginOrvantelle-)", line)]


def check_windows_readmes(english_bytes, french_bytes):
    try:
        french_bytes.decode("utf-8")
        check(False, "LISEZMOI.txt is Windows-1252, not UTF-8")
    except UnicodeDecodeError:
        pass
    english, french = english_bytes.decode("ascii"), french_bytes.decode("cp1252")
    check("é".encode("cp1252") in french_bytes and "�" not in french, "LISEZMOI.txt holds its accents in Windows-1252")
    for what, en, fr in README_FACTS:
        check(en in english, f"README-Windows.txt tells {what}: {en!r}")
        check(fr in french, f"LISEZMOI.txt tells {what}: {fr!r}")
    en_commands, fr_commands = command_lines(english), command_lines(french)
    check(len(en_commands) >= 8 and en_commands == fr_commands,
          f"the READMEs show the same commands: {sorted(set(en_commands) ^ set(fr_commands))} differ")
    sections = lambda text: len(re.findall(r"\n-{4,}\r?\n", text))
    check(sections(english) == sections(french) >= 7, f"the READMEs have as many sections ({sections(english)}, {sections(french)})")
    installer = open(os.path.join(ROOT, "release/installer.nsi")).read()
    readme_md = open(os.path.join(ROOT, "README.md")).read()
    for code, name in EXIT_CODES.items():
        check(re.search(rf"!define {name} {code}\b", installer), f"the installer's exit code {code} is {name}")
        for doc, text in (("README-Windows.txt", english), ("LISEZMOI.txt", french)):
            check(re.search(rf"^\s+{code}\s+\S", text, re.M), f"{doc} lists the exit code {code}")
        check(f"| {code} |" in readme_md, f"README.md lists the exit code {code}")


def checksum_list(text, what):
    """{path: checksum} of a sha256sum-style list."""
    out = {}
    for line in text.splitlines():
        m = re.fullmatch(r"([0-9a-f]{64}) [ *](\S.*)", line.rstrip("\r"))
        if check(m, f"{what}: a checksum line: {line!r}"):
            out[m.group(2)] = m.group(1)
    return out


def check_checksum_lists(z, release_sums):
    """SHA256SUMS.txt of the zip holds each of the zip's other files, by its Windows path; every
    certutil line of the READMEs names a file of one list or the other (the downloads by
    SHA256SUMS, an unpacked file by the zip's own list)."""
    downloads = checksum_list(release_sums, "SHA256SUMS")
    own = checksum_list(z.read("SHA256SUMS.txt").decode("ascii"), "SHA256SUMS.txt")
    want = {n.replace("/", "\\"): hashlib.sha256(z.read(n)).hexdigest() for n in z.namelist() if n != "SHA256SUMS.txt"}
    check(own == want, f"SHA256SUMS.txt holds the zip's files: {sorted(set(own.items()) ^ set(want.items()))} differ")
    for doc, encoding in (("README-Windows.txt", "ascii"), ("LISEZMOI.txt", "cp1252")):
        named = re.findall(r"certutil -hashfile (\S+) SHA256", z.read(doc).decode(encoding))
        check(len(named) >= 4, f"{doc}: certutil lines {named}")
        for name in named:
            check(name in downloads or name in own, f"{doc}: certutil -hashfile {name}: a file that SHA256SUMS or SHA256SUMS.txt holds")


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
    if name.endswith(".exe"):
        check(14 in pe.resource_types(), f"{name}: carries the release's icon (resource types {pe.resource_types()})")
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
    check("MIT License" in z.read("LICENSE.txt").decode() and "PluginOrvantelle contributors" in z.read("LICENSE.txt").decode(),
          "LICENSE.txt: MIT, the contributors")
    check(f"## [{V}]" in z.read("CHANGELOG.txt").decode(), f"CHANGELOG.txt has the {V} entry")
    check(z.read("CAPTURE-MANUAL.txt") == crlf(open(os.path.join(ROOT, "docs/capture.md"), "rb").read()),
          "CAPTURE-MANUAL.txt is docs/capture.md with CRLF line ends")
    for name in DOCUMENTS:
        text = z.read(name)
        check(text.count(b"\n") > 20 and text.count(b"\r\n") == text.count(b"\n"), f"{name} has CRLF line ends")
    check_windows_readmes(z.read("README-Windows.txt"), z.read("LISEZMOI.txt"))
    check_checksum_lists(z, open(os.path.join(release, "SHA256SUMS")).read())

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
    # The installer's icon is the one release/icon/draw_icon.py draws, not NSIS's own: the icon
    # file's largest entry is stored byte for byte among the installer's resources.
    ico_path = os.path.join(WORK, "drawn.ico")
    run([sys.executable, os.path.join(ROOT, "release/icon/draw_icon.py"), "--ico", ico_path])
    ico = open(ico_path, "rb").read()
    count = struct.unpack_from("<H", ico, 4)[0]
    largest = max((struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i) for i in range(count)), key=lambda e: e[6])
    check(ico[largest[7]:largest[7] + largest[6]] in open(os.path.join(release, f"{BASE}-setup.exe"), "rb").read(),
          "the installer carries the drawn icon")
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


def windows_folder(prefix, variable):
    """(Windows path, Unix path) of a folder that cmd names by %VARIABLE%."""
    r = wine(prefix, ["cmd", "/c", "echo", f"%{variable}%"])
    windows = r.stdout.strip().splitlines()[-1]
    return windows, run(["winepath", "-u", windows], env=wine_env(prefix)).stdout.strip()


def make_installer(version, stage, out):
    """An installer of the release's files under another version, as scripts/package makes one."""
    pictures = os.path.join(WORK, "pictures")
    os.makedirs(pictures, exist_ok=True)
    ico, bmp = os.path.join(pictures, "orvantelle.ico"), os.path.join(pictures, "wizard.bmp")
    if not os.path.exists(ico):
        run([sys.executable, os.path.join(ROOT, "release/icon/draw_icon.py"), "--ico", ico, "--wizard", bmp])
    r = run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", f"-DVERSION={version}", f"-DSTAGE={stage}",
             f"-DOUTFILE={out}", f"-DICON={ico}", f"-DWIZARD={bmp}", os.path.join(ROOT, "release/installer.nsi")])
    check(r.returncode == 0, f"makensis of a {version} installer: {r.stdout[-500:]}")


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(dp, f), folder).replace(os.sep, "/")
                  for dp, _, fs in os.walk(folder) for f in fs)


def installer_tests(release, unpacked):
    prefix = os.path.join(WORK, "wineprefix-install")   # fresh: nothing installed before
    setup = os.path.join(release, f"{BASE}-setup.exe")
    plugins = os.path.join(WORK, "ImagingProgram", "Plugins")
    old_plugins = os.path.join(WORK, "ImagingProgram", "OldPlugins")
    blanks = os.path.join(WORK, "Imaging Program", "Plugins")
    for folder in (plugins, old_plugins, blanks):
        os.makedirs(folder)
    run(["wineboot", "-i"], env=wine_env(prefix), timeout=240)
    wine_wait(prefix)
    local_win, local = windows_folder(prefix, "LOCALAPPDATA")
    _, appdata = windows_folder(prefix, "APPDATA")
    programs = os.path.join(local, "Programs")
    program = os.path.join(programs, "PluginOrvantelle")
    program_win = local_win + "\\Programs\\PluginOrvantelle"
    start_menu = os.path.join(appdata, "Microsoft", "Windows", "Start Menu", "Programs", "PluginOrvantelle")
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PluginOrvantelle"
    installed = sorted(DOCUMENTS + ["uninstall.exe", "simulator/CCD_Driver.dll", "simulator/CCD_Driver.ini",
                                    "tools/orvantelle-capture.exe", "tools/orvantelle-diagnose.exe", "tools/replay/orvantelle-replay.exe",
                                    "tools/replay/CCD_Driver.dll"])
    check(not os.path.exists(programs), "a fresh prefix has no %LOCALAPPDATA%\\Programs: the install makes it")

    # Silent installs that name no plug-in folder the installer may take: nothing at all
    # installed, and the exit code README-Windows.txt gives. Wine quotes an argument that holds
    # a blank, as a user who types "/D=..." does; NSIS then sees no /D= at all.
    refused = [
        ("no /D=", ["/S"], 3),
        ("a quoted /D=", ["/S", "/D=" + win_path(blanks)], 3),
        ("/D= of a folder that does not exist", ["/S", "/D=" + win_path(os.path.join(WORK, "NoSuchFolder"))], 4),
    ]
    for what, args, code in refused:
        r = wine(prefix, [setup] + args)
        wine_wait(prefix)
        check(r.returncode == code, f"silent install with {what}: exit code {r.returncode}, want {code}")
        check(reg_value(prefix, key, "DisplayVersion") is None, f"silent install with {what}: no uninstall key")
        check(not os.path.exists(program) and not os.path.exists(start_menu),
              f"silent install with {what}: no program folder, no Start-menu folder")
        check(not os.path.exists(os.path.join(WORK, "NoSuchFolder")), f"silent install with {what}: no folder made")
        for folder in (plugins, blanks):
            check(os.listdir(folder) == [], f"silent install with {what}: nothing in {os.path.relpath(folder, WORK)}")

    # An install and its uninstall with nothing of the user's: every folder the install made goes,
    # %LOCALAPPDATA%\Programs too; the plug-in folder, which was there before, stays.
    r = wine(prefix, [setup, "/S", "/D=" + win_path(plugins)])
    wine_wait(prefix)
    check(r.returncode == 0 and files_under(program) == installed, f"installed into a fresh prefix: {files_under(program)}")
    r = wine(prefix, [os.path.join(program, "uninstall.exe"), "/S"])
    wine_wait(prefix)
    check(r.returncode == 0, f"silent uninstall of the first install (status {r.returncode})")
    for folder in (program, programs, start_menu):
        check(not os.path.exists(folder), f"uninstalled: the folder the install made, {folder}")
    check(os.path.isdir(plugins) and os.listdir(plugins) == [], "uninstalled: the plug-in folder stays, empty")

    # An older version first, into another plug-in folder: the new one replaces it.
    old_stage = os.path.join(WORK, "old-stage")
    shutil.copytree(os.path.join(WORK, "build", "release", "stage"), old_stage)
    readme = os.path.join(old_stage, "README-Windows.txt")
    open(readme, "wb").write(open(readme, "rb").read().replace(V.encode(), b"0.9.0"))
    old_setup = os.path.join(WORK, "PluginOrvantelle-0.9.0-setup.exe")
    make_installer("0.9.0", old_stage, old_setup)
    r = wine(prefix, [old_setup, "/S", "/D=" + win_path(old_plugins)])
    wine_wait(prefix)
    check(r.returncode == 0 and reg_value(prefix, key, "DisplayVersion") == "0.9.0", "0.9.0 installed")
    check(os.path.isfile(os.path.join(old_plugins, "PluginOrvantelle.dll")), "0.9.0's plug-in in its folder")

    def install_current(what):
        r = wine(prefix, [setup, "/S", "/D=" + win_path(plugins)])
        wine_wait(prefix)
        check(r.returncode == 0, f"{what}: silent install (status {r.returncode}) {r.stdout[-300:]}")
        check(reg_value(prefix, key, "DisplayVersion") == V, f"{what}: the uninstall key's DisplayVersion is {V}")
        check(open(os.path.join(plugins, "PluginOrvantelle.dll"), "rb").read()
              == open(os.path.join(unpacked, "PluginOrvantelle.dll"), "rb").read(), f"{what}: the plug-in in the chosen folder")
        check(f"PluginOrvantelle {V}".encode() in open(os.path.join(program, "README-Windows.txt"), "rb").read(),
              f"{what}: the README of {V}")

    install_current("over 0.9.0")
    check(not os.path.exists(os.path.join(old_plugins, "PluginOrvantelle.dll")),
          "the older version's plug-in is gone from its folder")
    check(sorted(os.listdir(plugins)) == ["PluginOrvantelle.dll"], f"only the plug-in in the plug-in folder: {os.listdir(plugins)}")
    check(files_under(program) == installed, f"the program folder's files: {files_under(program)}")
    check(sorted(os.listdir(start_menu)) == ["Capture host manual.lnk", "Diagnostics.lnk", "Read me.lnk"],
          f"the Start-menu entries: {sorted(os.listdir(start_menu)) if os.path.isdir(start_menu) else None}")
    # The installed diagnostics tool, as its Start-menu entry starts it but without --connect:
    # it finds the installed plug-in through the uninstall key and the imaging program's folder
    # above it; the fresh prefix holds no driver (status 5).
    r = run(["wine", os.path.join(program, "tools", "orvantelle-diagnose.exe")], cwd=WORK, env=wine_env(prefix),
            stdin=subprocess.DEVNULL, timeout=240)
    shown = r.stdout.lower()
    check(r.returncode == 5 and f"{win_path(os.path.join(plugins, 'PluginOrvantelle.dll'))} (installed)".lower() in shown
          and f"{win_path(os.path.dirname(plugins))} (the parent of the installed plug-in folder)".lower() in shown,
          f"the installed diagnostics tool finds the installed plug-in and its imaging program (status {r.returncode}): "
          f"{r.stdout[-1500:]}")
    uninstaller = os.path.join(program, "uninstall.exe")   # written by the installer, not shipped
    if os.path.isfile(uninstaller):
        with open(uninstaller, "rb") as f:
            image_rules.check_installer("uninstall.exe", f.read(), check)

    # The uninstall key, as Add/Remove Programs shows it.
    size_kib = (sum(os.path.getsize(os.path.join(program, f)) for f in installed if f != "uninstall.exe")
                + os.path.getsize(os.path.join(plugins, "PluginOrvantelle.dll"))) / 1024
    values = [
        ("DisplayName", "PluginOrvantelle"),
        ("DisplayVersion", V),
        ("Publisher", "PluginOrvantelle contributors"),
        ("VersionMajor", hex(MAJOR)),
        ("VersionMinor", hex(MINOR)),
        ("InstallLocation", program_win),
        ("DisplayIcon", program_win + "\\uninstall.exe,0"),
        ("HelpLink", program_win + "\\README-Windows.txt"),
        ("UninstallString", f'"{program_win}\\uninstall.exe"'),
        ("QuietUninstallString", f'"{program_win}\\uninstall.exe" /S'),
        ("NoModify", "0x1"),
        ("NoRepair", "0x1"),
    ]
    for name, want in values:
        got = reg_value(prefix, key, name)
        check(got == want, f"the uninstall key's {name}: {got!r}, want {want!r}")
    estimated = reg_value(prefix, key, "EstimatedSize")
    check(estimated is not None and 0.95 * size_kib <= int(estimated, 16) <= 1.05 * size_kib + 4,
          f"the uninstall key's EstimatedSize: {estimated}, the files hold {size_kib:.0f} KiB")

    # A downgrade: refused in a silent install, nothing changed; taken with /ALLOWDOWNGRADE.
    r = wine(prefix, [old_setup, "/S", "/D=" + win_path(plugins)])
    wine_wait(prefix)
    check(r.returncode == 5, f"silent downgrade to 0.9.0: exit code {r.returncode}, want 5")
    check(reg_value(prefix, key, "DisplayVersion") == V, f"silent downgrade refused: {V} stays in the uninstall key")
    check(f"PluginOrvantelle {V}".encode() in open(os.path.join(program, "README-Windows.txt"), "rb").read(),
          f"silent downgrade refused: the README of {V} stays")
    r = wine(prefix, [old_setup, "/S", "/ALLOWDOWNGRADE", "/D=" + win_path(plugins)])
    wine_wait(prefix)
    check(r.returncode == 0 and reg_value(prefix, key, "DisplayVersion") == "0.9.0",
          f"silent downgrade with /ALLOWDOWNGRADE (status {r.returncode}): 0.9.0 installed")
    install_current("over the downgrade")

    # The installed plug-in with Debug on: the trace's first line names the release, today, the
    # Windows and the host.
    frames = os.path.join(WORK, "installed-frames")
    settings = os.path.join(program, "tools", "PluginOrvantelle.ini")
    open(settings, "wb").write(b"[Orvantelle]\r\nDebug=True\r\n")
    before = datetime.date.today()
    capture_session(prefix, win_path(os.path.join(program, "tools/orvantelle-capture.exe")),
                    win_path(os.path.join(plugins, "PluginOrvantelle.dll")),
                    win_path(os.path.join(program, "simulator")), frames, "installed")
    wine_wait(prefix)
    dates = {before.isoformat(), datetime.date.today().isoformat()}
    log = os.path.join(frames, "SpyOrvantelle.log")
    first = open(log, "rb").read().split(b"\r\n")[0].decode("cp1252") if os.path.exists(log) else ""
    m = re.fullmatch(r"\d\d:\d\d:\d\d PluginOrvantelle (\S+), (\d{4}-\d\d-\d\d), Windows (\d+\.\d+\.\d+)[^,]*, host (.*)", first)
    check(m and m.group(1) == V and m.group(2) in dates and m.group(4).lower()
          == win_path(os.path.join(program, "tools/orvantelle-capture.exe")).lower(),
          f"the installed plug-in's trace begins with the release, the date, the Windows and the host: {first!r}")

    # What the user has meanwhile: settings and a trace beside the plug-in, the maker's driver,
    # settings and a frame in the program folder. The uninstaller keeps them all, and the
    # folders that hold them; the rest goes.
    kept = {os.path.join(plugins, "PluginOrvantelle.ini"): b"[Orvantelle]\r\nIP1=10\r\n",
            os.path.join(plugins, "SpyOrvantelle.log"): b"10:00:00 PluginOrvantelle 1.0.0\r\n",
            os.path.join(plugins, "CCD_Driver.dll"): b"the maker's driver",
            os.path.join(program, "tools", "frame_001.fits"): b"SIMPLE",
            settings: open(settings, "rb").read()}
    for path, content in kept.items():
        open(path, "wb").write(content)
    r = wine(prefix, [os.path.join(program, "uninstall.exe"), "/S"])
    wine_wait(prefix)
    check(r.returncode == 0, f"silent uninstall (status {r.returncode})")
    check(files_under(program) == ["tools/PluginOrvantelle.ini", "tools/frame_001.fits"],
          f"uninstalled: the program folder keeps the user's files alone: {files_under(program)}")
    check(sorted(os.listdir(plugins)) == ["CCD_Driver.dll", "PluginOrvantelle.ini", "SpyOrvantelle.log"],
          f"uninstalled: the plug-in, the user's files stay: {sorted(os.listdir(plugins))}")
    check(not os.path.exists(start_menu), "uninstalled: the Start-menu folder")
    check(reg_value(prefix, key, "DisplayVersion") is None, "uninstalled: the uninstall key")
    for path, content in kept.items():
        check(os.path.isfile(path) and open(path, "rb").read() == content, f"kept: {os.path.relpath(path, WORK)}")
    for d in ("simulator", "tools/replay"):
        check(not os.path.exists(os.path.join(program, d)), f"uninstalled: the empty folder {d}")
    run(["wineserver", "-k"], env=wine_env(prefix))

    french_installer(setup)
    language_page(setup)


# ---------------------------------------------------------------- the installer's pages, in French
SCREENS = os.path.join(BUILD, "release-screens")   # kept after the run, for a person to look at


def x_windows(name):
    r = run(["xdotool", "search", "--onlyvisible", "--name", name])
    return r.stdout.split()


def window_names():
    return [run(["xdotool", "getwindowname", w]).stdout.strip() for w in x_windows(".")]


def wait_windows(name, count, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if len(x_windows(name)) >= count:
            return True
        time.sleep(0.3)
    return False


def language_page(setup):
    """A Windows in neither English nor French (German here): the installer asks for its language
    first, then shows its pages in the one chosen (English, the list's first)."""
    prefix = os.path.join(WORK, "wineprefix-german")
    env = dict(wine_env(prefix), LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8")
    run(["wineboot", "-i"], env=env, timeout=240)
    wine_wait(prefix)
    installer = subprocess.Popen(["wine", setup], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        asked = wait_windows(rf"^PluginOrvantelle {re.escape(V)}$", 1)
        time.sleep(1.0)
        run(["import", "-window", "root", os.path.join(SCREENS, "langue.png")])
        check(asked, f"under a German Windows the installer first asks for its language: {window_names()}")
        run(["xdotool", "key", "Return"])
        check(wait_windows(rf"^PluginOrvantelle {re.escape(V)} Setup$", 1, 30),
              f"the language chosen, the installer's pages are in English: {window_names()}")
    finally:
        print(f"the language page: {os.path.join(SCREENS, 'langue.png')}", flush=True)
        run(["wineserver", "-k"], env=env)
        installer.wait(timeout=60)


def french_installer(setup):
    """The installer as a French user meets it, driven by its keys under Xvfb: each page's picture
    in SCREENS, the window's title, the refusals of an empty and of a missing plug-in folder."""
    prefix = os.path.join(WORK, "wineprefix-french")
    env = dict(wine_env(prefix), LANG="fr_FR.UTF-8", LC_ALL="fr_FR.UTF-8")
    run(["wineboot", "-i"], env=env, timeout=240)
    wine_wait(prefix)
    shutil.rmtree(SCREENS, ignore_errors=True)
    os.makedirs(SCREENS)
    plugins = os.path.join(WORK, "Logiciel", "Plugins")
    os.makedirs(plugins)
    title = f"Installation de PluginOrvantelle {V}"
    shown = []

    def picture(name):
        time.sleep(1.0)
        path = os.path.join(SCREENS, f"{len(shown) + 1:02d}-{name}.png")
        run(["import", "-window", "root", path])
        shown.append(path)

    def keys(*names):
        run(["xdotool", "key"] + list(names))
        time.sleep(0.5)

    def type_text(text):
        run(["xdotool", "type", "--delay", "20", text])

    installer = subprocess.Popen(["wine", setup], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not check(wait_windows(title, 1), f"the French installer's window is titled {title!r}: {window_names()}"):
            return
        # (the page, what takes it on): Enter presses each page's default button.
        for page in ("bienvenue", "licence", "composants"):
            picture(page)
            keys("Return")
        picture("dossier-des-plug-ins-vide")
        keys("Return")
        check(wait_windows(title, 2, 10), "the plug-in folder page refuses an empty folder with a message")
        picture("refus-dossier-vide")
        keys("Return")
        type_text(win_path(os.path.join(WORK, "Logiciel", "Absent")))
        keys("Return")
        check(wait_windows(title, 2, 10), "the plug-in folder page refuses a folder that does not exist, with a message")
        picture("refus-dossier-absent")
        keys("Return")
        keys("ctrl+a")
        type_text(win_path(plugins))
        picture("dossier-des-plug-ins")
        keys("Return")
        picture("dossier-du-programme")
        keys("Return")
        end = time.time() + 60
        while time.time() < end and reg_value(prefix, r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PluginOrvantelle",
                                              "InstallerLanguage") is None:
            time.sleep(0.5)
        picture("fin")
        keys("space")   # untick "Afficher le LISEZMOI": no Notepad under the test
        keys("Return")
        installer.wait(timeout=60)
    except subprocess.TimeoutExpired:
        check(False, "the French installer ended after its Finish page")
    finally:
        print("the French installer's pages:\n  " + "\n  ".join(shown), flush=True)
        if installer.poll() is None:
            installer.kill()
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PluginOrvantelle"
    check(installer.returncode == 0, f"the French installer's exit code: {installer.returncode}")
    check(os.listdir(plugins) == ["PluginOrvantelle.dll"], f"the French install's plug-in folder: {os.listdir(plugins)}")
    check(reg_value(prefix, key, "InstallerLanguage") == "1036", "the French install is in French (1036)")
    check((reg_value(prefix, key, "HelpLink") or "").endswith("\\LISEZMOI.txt"), "the French install's HelpLink is LISEZMOI.txt")
    _, appdata = windows_folder(prefix, "APPDATA")
    start_menu = os.path.join(appdata, "Microsoft", "Windows", "Start Menu", "Programs", "PluginOrvantelle")
    entries = sorted(os.listdir(start_menu)) if os.path.isdir(start_menu) else None
    check(entries == ["Diagnostics.lnk", "Lisez-moi.lnk", "Manuel de l'hôte de capture.lnk"], f"the French Start-menu entries: {entries}")
    run(["wineserver", "-k"], env=env)


def finish(keep):
    if not keep and not failures:
        shutil.rmtree(WORK, ignore_errors=True)
    print(f"release: {passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
