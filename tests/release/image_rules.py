#!/usr/bin/python3
"""What only real Windows enforces, checked in the shipped files themselves. Wine is our only
Windows and enforces none of it: every test that runs a binary under Wine passes without it.

- every binary's header names Windows 7 SP1 (OS and subsystem version 6.1) as the oldest Windows
  that starts it (not the installer's: NSIS's stub has a header of its own);
- every function a binary imports is one that Windows 7 SP1 has (windows7_imports.txt), so that
  an import of a later Windows fails here by its DLL!function, not on a user's Windows 7 as a
  program that does not start;
- the plug-in's handler of a fault in the driver's call (a structured exception record that
  plugin/driver_link/driver_call_win.cpp registers by hand) is one Windows accepts: NO_SEH unset,
  no handler table in the load configuration or one that lists it (Windows ends the process at
  an exception whose handler an image's table does not list), and inside an executable section.
  The shipped DLL is stripped: the handler's address comes from its debug file in the symbols zip;
- every shipped .exe carries the tools' manifest: asInvoker, Windows 7 to 11, DPI aware, common
  controls 6 (the installer and its uninstaller have NSIS's own, held to the same points).

Each check is also given doctored copies of the real files, on every run: a copy that breaks the
rule must fail it, by name, or the check proves nothing.

    image_rules.py WIN32_ZIP SYMBOLS_ZIP [SETUP_EXE ...]   (release_tests.py calls check_release)
"""
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
IMPORTS_TABLE = os.path.join(HERE, "windows7_imports.txt")
OLDEST_WINDOWS = (6, 1)
# What a row of the table may give as the first Windows that has a function: nothing later than 7.
TABLE_WINDOWS = ("2000", "XP", "Vista", "7")
# The driver call's handler, as the linker names the C function in the symbol table.
HANDLER_SYMBOL = "_orvDriverFaultHandler"

NO_SEH = 0x400                   # IMAGE_DLLCHARACTERISTICS_NO_SEH
MEM_EXECUTE = 0x20000000         # IMAGE_SCN_MEM_EXECUTE
RT_MANIFEST = 24
LOAD_CONFIG = 10                 # the data directories' indexes
SECURITY = 4
LOAD_CONFIG_SEH_END = 0x48       # a 32-bit load configuration up to SEHandlerTable and SEHandlerCount

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V2 = "urn:schemas-microsoft-com:asm.v2"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


# ---------------------------------------------------------------- the table of Windows 7's functions
def load_imports_table(text):
    """{dll: {function: first Windows}} from the table's text. Raises ValueError for a line that
    is not "dll function windows", names a Windows later than 7, or comes twice."""
    table = {}
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        if len(fields) != 3:
            raise ValueError(f"windows7_imports.txt line {number}: not \"dll function windows\": {line!r}")
        dll, function, since = fields
        if since not in TABLE_WINDOWS:
            raise ValueError(f"windows7_imports.txt line {number}: {dll}!{function} is of Windows {since}, "
                             f"not one of {', '.join(TABLE_WINDOWS)}: Windows 7 SP1 lacks it")
        if dll != dll.lower():
            raise ValueError(f"windows7_imports.txt line {number}: the DLL's name in lower case: {dll}")
        functions = table.setdefault(dll, {})
        if function in functions:
            raise ValueError(f"windows7_imports.txt line {number}: {dll}!{function} a second time")
        functions[function] = since
    return table


def windows7_table():
    with open(IMPORTS_TABLE) as f:
        return load_imports_table(f.read())


# ---------------------------------------------------------------- the rules, each a list of faults
def parse(data):
    return pefile.PE(data=data)


def header_faults(pe):
    """The header's oldest Windows, as the OS version and as the subsystem version."""
    h = pe.OPTIONAL_HEADER
    want = "%d.%d" % OLDEST_WINDOWS
    faults = []
    for what, version in (("OS version", (h.MajorOperatingSystemVersion, h.MinorOperatingSystemVersion)),
                          ("subsystem version", (h.MajorSubsystemVersion, h.MinorSubsystemVersion))):
        if version != OLDEST_WINDOWS:
            faults.append(f"the header's {what} is {version[0]}.{version[1]}, not {want} (Windows 7 SP1)")
    return faults


def imported_functions(pe):
    """Every imported function as "dll!name" (an import by ordinal as "dll!#n"), the delay-loaded
    ones too, the DLL's name in lower case."""
    found = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        dll = entry.dll.decode("latin-1").lower()
        for imp in entry.imports:
            name = imp.name.decode("latin-1") if imp.name else f"#{imp.ordinal}"
            found.append(f"{dll}!{name}")
    return found


def import_faults(pe, table):
    faults = []
    for imported in imported_functions(pe):
        dll, name = imported.split("!", 1)
        if name not in table.get(dll, {}):
            faults.append(f"imports {imported}, which is not in the table of what Windows 7 SP1 provides "
                          f"(tests/release/windows7_imports.txt)")
    if not imported_functions(pe):
        faults.append("no imports read: the check would pass anything")
    return faults


def section_name(s):
    return s.Name.rstrip(b"\0").decode("latin-1")


def section_of(pe, rva):
    for s in pe.sections:
        if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData):
            return s
    return None


def seh_handler_table(pe):
    """The load configuration's table of accepted handlers as a list of RVAs, or None when the
    image has none (then Windows accepts any handler in an executable section of it). A table
    pointer or count that is not zero counts as a table, even an empty one: then no handler is
    accepted."""
    lc = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if lc is None:
        return None
    table_va = getattr(lc.struct, "SEHandlerTable", 0)
    count = getattr(lc.struct, "SEHandlerCount", 0)
    if not table_va and not count:
        return None
    if not table_va:
        return []
    start = table_va - pe.OPTIONAL_HEADER.ImageBase
    return [pe.get_dword_at_rva(start + 4 * i) for i in range(count)]


def seh_faults(pe, handler_rva):
    """Would Windows call the handler at this RVA of the image for a fault in the driver?"""
    faults = []
    if pe.OPTIONAL_HEADER.DllCharacteristics & NO_SEH:
        faults.append("NO_SEH is set: Windows calls no exception handler of this image")
    handlers = seh_handler_table(pe)
    if handlers is not None and handler_rva not in handlers:
        faults.append(f"the load configuration has a SafeSEH table of {len(handlers)} handlers without the driver "
                      f"call's handler (RVA {handler_rva:#x}): Windows would end the host at the first driver fault")
    s = section_of(pe, handler_rva)
    if s is None or not s.Characteristics & MEM_EXECUTE:
        where = "no section" if s is None else f"section {section_name(s)}, not executable"
        faults.append(f"the driver call's handler (RVA {handler_rva:#x}) lies in {where}: Windows refuses it")
    return faults


def coff_symbol_rva(data, symbol):
    """The RVA of a symbol in the COFF symbol table of an image or of its debug file (objcopy
    --only-keep-debug keeps the table and the section headers), or None."""
    pe = pefile.PE(data=data, fast_load=True)
    table, count = pe.FILE_HEADER.PointerToSymbolTable, pe.FILE_HEADER.NumberOfSymbols
    if not table:
        return None
    strings = table + 18 * count
    i = 0
    while i < count:
        raw, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", data, table + 18 * i)
        if raw[:4] == b"\0\0\0\0":
            start = strings + struct.unpack_from("<I", raw, 4)[0]
            name = data[start:data.index(b"\0", start)]
        else:
            name = raw.rstrip(b"\0")
        if name == symbol.encode() and 0 < section <= len(pe.sections):
            return pe.sections[section - 1].VirtualAddress + value
        i += 1 + aux
    return None


def manifest_of(pe):
    """The RT_MANIFEST resources as {id: bytes}."""
    found = {}
    for kind in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
        if kind.id != RT_MANIFEST:
            continue
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                d = language.data.struct
                found[entry.id] = pe.get_data(d.OffsetToData, d.Size)
    return found


def manifest_faults(text):
    """The points every shipped .exe's manifest must make, as Windows reads it: by each element's
    namespace, not by how it is spelt."""
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as e:
        return [f"the manifest is not well-formed XML ({e}): Windows refuses to start the program"]
    faults = []
    if root.tag != f"{{{ASM_V1}}}assembly" or root.get("manifestVersion") != "1.0":
        faults.append(f"the manifest's root is {root.tag} version {root.get('manifestVersion')}, "
                      f"not an assembly of manifestVersion 1.0 in {ASM_V1}")

    levels = [e for ns in (ASM_V2, ASM_V3) for e in root.iterfind(
        f"{{{ns}}}trustInfo/{{{ns}}}security/{{{ns}}}requestedPrivileges/{{{ns}}}requestedExecutionLevel")]
    if [(e.get("level"), e.get("uiAccess", "false")) for e in levels] != [("asInvoker", "false")]:
        faults.append("the manifest's requestedExecutionLevel is not asInvoker without uiAccess "
                      f"({[dict(e.attrib) for e in levels]})")

    ids = {e.get("Id", "").lower() for e in root.iterfind(
        f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/{{{COMPATIBILITY}}}supportedOS")}
    for guid, system in SUPPORTED_OS.items():
        if guid not in ids:
            faults.append(f"the manifest does not list {system} as a supported OS ({guid})")

    settings = f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings"
    dpi_aware = [(e.text or "").strip().lower() for e in root.iterfind(f"{settings}/{{{SETTINGS_2005}}}dpiAware")]
    dpi_awareness = [(e.text or "").strip().lower() for e in root.iterfind(f"{settings}/{{{SETTINGS_2016}}}dpiAwareness")]
    # System aware: the configuration window lays itself out once, for the system's DPI.
    if dpi_aware != ["true"] or dpi_awareness not in ([], ["system"]):
        faults.append(f"the manifest is not system DPI aware (dpiAware {dpi_aware}, dpiAwareness {dpi_awareness})")

    controls = [e for e in root.iterfind(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if [(e.get("type"), e.get("version"), (e.get("publicKeyToken") or "").lower()) for e in controls] != \
            [("win32", "6.0.0.0", "6595b64144ccf1df")]:
        faults.append(f"the manifest does not depend on the common controls 6 ({[dict(e.attrib) for e in controls]})")
    return faults


def exe_manifest_faults(pe):
    manifests = manifest_of(pe)
    if list(manifests) != [1]:
        return [f"no manifest as RT_MANIFEST resource 1 alone (has {sorted(manifests)})"]
    return manifest_faults(manifests[1])


def is_exe(pe):
    return not pe.FILE_HEADER.Characteristics & 0x2000   # IMAGE_FILE_DLL


def binary_faults(pe, table, handler_rva=None):
    """Every rule that applies to a shipped binary; handler_rva for the plug-in only."""
    faults = header_faults(pe) + import_faults(pe, table)
    if is_exe(pe):
        faults += exe_manifest_faults(pe)
    if handler_rva is not None:
        faults += seh_faults(pe, handler_rva)
    return faults


# ---------------------------------------------------------------- doctored copies
def doctored(data, change):
    """A copy of the image with change(pe) applied to its parsed headers and bytes."""
    pe = parse(data)
    change(pe)
    return bytes(pe.write())


def align(n, to):
    return (n + to - 1) // to * to


def with_load_config(data, handlers):
    """A copy of the image with a load configuration added in a section of its own, whose SafeSEH
    table lists these RVAs, as a linker that makes SafeSEH tables would add one. The copy's
    signature is dropped: the new section goes at the file's end, where the signature was."""
    pe = parse(data)
    h = pe.OPTIONAL_HEADER
    security = h.DATA_DIRECTORY[SECURITY]
    end = security.VirtualAddress if security.VirtualAddress else len(data)   # a file offset, for this one
    out = bytearray(data[:end])
    table_at = pe.sections[-1].get_file_offset() + 40
    first_raw = min(s.PointerToRawData for s in pe.sections if s.SizeOfRawData)
    if table_at + 40 > min(h.SizeOfHeaders, first_raw):
        raise ValueError("no room in the headers for one more section")
    va = align(max(s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData) for s in pe.sections),
               h.SectionAlignment)
    payload = struct.pack("<I", LOAD_CONFIG_SEH_END) + bytes(0x40 - 4)
    payload += struct.pack("<II", h.ImageBase + va + LOAD_CONFIG_SEH_END, len(handlers))
    payload += b"".join(struct.pack("<I", rva) for rva in sorted(handlers))
    raw_at = align(len(out), h.FileAlignment)
    raw_size = align(len(payload), h.FileAlignment)
    out += bytes(raw_at - len(out)) + payload + bytes(raw_size - len(payload))
    out[table_at:table_at + 40] = struct.pack("<8sIIIIIIHHI", b".lcfg", len(payload), va, raw_size, raw_at,
                                              0, 0, 0, 0, 0x40000040)   # initialized data, readable
    copy = parse(bytes(out))
    copy.FILE_HEADER.NumberOfSections += 1
    copy.OPTIONAL_HEADER.SizeOfImage = align(va + len(payload), h.SectionAlignment)
    copy.OPTIONAL_HEADER.DATA_DIRECTORY[LOAD_CONFIG].VirtualAddress = va
    copy.OPTIONAL_HEADER.DATA_DIRECTORY[LOAD_CONFIG].Size = LOAD_CONFIG_SEH_END
    copy.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY].VirtualAddress = 0
    copy.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY].Size = 0
    return bytes(copy.write())


def renamed_import(data, dll, new_name):
    """A copy in which one of the DLL's imports is renamed to new_name: the longest name, which
    the new one must fit in."""
    def change(pe):
        entry = next(e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll.decode("latin-1").lower() == dll)
        imp = max((i for i in entry.imports if i.name), key=lambda i: len(i.name))
        if len(new_name) > len(imp.name):
            raise ValueError(f"{dll}!{new_name} does not fit in the place of {imp.name.decode()}")
        pe.set_bytes_at_offset(imp.name_offset, new_name.encode().ljust(len(imp.name), b"\0"))
    return doctored(data, change)


def without_manifest(data):
    """A copy whose RT_MANIFEST resources are of another type (23, RT_HTML): no manifest at all."""
    def change(pe):
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id == RT_MANIFEST:
                kind.struct.Name = 23   # the entry's id (Name is its union of id and name)
    return doctored(data, change)


def set_header(**fields):
    def change(pe):
        for name, value in fields.items():
            setattr(pe.OPTIONAL_HEADER, name, value)
    return change


def set_no_seh(pe):
    pe.OPTIONAL_HEADER.DllCharacteristics |= NO_SEH


def text_not_executable(pe):
    for s in pe.sections:
        if s.Name.rstrip(b"\0") == b".text":
            s.Characteristics &= ~MEM_EXECUTE


# Each row: what was done to the plug-in's copy, how, and the words its fault must hold. A later
# Windows' import must be named as DLL!function.
PLUGIN_DOCTORINGS = [
    ("a load-configuration SEH table without the handler", lambda d, rva: with_load_config(d, [rva + 0x10]),
     "SafeSEH table of 1 handlers without the driver call's handler"),
    ("an empty SEH table", lambda d, rva: with_load_config(d, []), "SafeSEH table of 0 handlers"),
    ("NO_SEH set", lambda d, rva: doctored(d, set_no_seh), "NO_SEH is set"),
    (".text not executable", lambda d, rva: doctored(d, text_not_executable), "section .text, not executable"),
    ("an import of Windows 8", lambda d, rva: renamed_import(d, "kernel32.dll", "CreateFile2"),
     "imports kernel32.dll!CreateFile2,"),
    ("an import of Windows 10", lambda d, rva: renamed_import(d, "user32.dll", "GetDpiForWindow"),
     "imports user32.dll!GetDpiForWindow,"),
    ("the OS version lowered to 4.0", lambda d, rva: doctored(d, set_header(MajorOperatingSystemVersion=4,
                                                                            MinorOperatingSystemVersion=0)),
     "OS version is 4.0, not 6.1"),
    ("the subsystem version lowered to 6.0", lambda d, rva: doctored(d, set_header(MinorSubsystemVersion=0)),
     "subsystem version is 6.0, not 6.1"),
    ("the OS version raised to 10.0", lambda d, rva: doctored(d, set_header(MajorOperatingSystemVersion=10,
                                                                            MinorOperatingSystemVersion=0)),
     "OS version is 10.0, not 6.1"),
]

# The manifest's text, doctored: each must fail with these words.
MANIFEST_DOCTORINGS = [
    ("requireAdministrator", lambda t: t.replace(b'level="asInvoker"', b'level="requireAdministrator"'),
     "not asInvoker"),
    ("uiAccess true", lambda t: t.replace(b'uiAccess="false"', b'uiAccess="true"'), "not asInvoker"),
    ("no Windows 10 and 11", lambda t: t.replace(b"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", b"00000000-0000-0000-0000-000000000000"),
     "does not list Windows 10 and 11"),
    ("no Windows 7", lambda t: t.replace(b"35138b9a-5d96-4fbd-8e2d-a2440225f93a", b"00000000-0000-0000-0000-000000000000"),
     "does not list Windows 7"),
    ("not DPI aware", lambda t: t.replace(b">true</dpiAware>", b">false</dpiAware>"), "not system DPI aware"),
    ("per-monitor aware", lambda t: t.replace(b">system</dpiAwareness>", b">PerMonitorV2</dpiAwareness>"),
     "not system DPI aware"),
    ("the common controls 5", lambda t: t.replace(b'version="6.0.0.0"', b'version="5.82.0.0"'),
     "does not depend on the common controls 6"),
    ("the settings outside their namespace", lambda t: t.replace(b"SMI/2005/WindowsSettings", b"SMI/2005/Settings"),
     "not system DPI aware"),
    ("not well-formed", lambda t: t.replace(b"</assembly>", b""), "not well-formed XML"),
]


def proof_faults(name, faults, want):
    """The doctored copy must fail, and for the reason it was doctored for."""
    if any(want in f for f in faults):
        return []
    return [f"the check passes a doctored copy ({name}): no fault with {want!r} in {faults}"]


def plugin_proofs(data, handler_rva, table):
    faults = []
    for name, make, want in PLUGIN_DOCTORINGS:
        try:
            copy = make(data, handler_rva)
        except (ValueError, StopIteration) as e:   # the image no longer has what the doctoring changes
            faults.append(f"no doctored copy ({name}) could be made: {e!r}")
            continue
        faults += proof_faults(name, binary_faults(parse(copy), table, handler_rva), want)
    # And the other way: a table that lists the handler is accepted, so that a toolchain that
    # makes proper tables passes; a handler address given outside .text is refused.
    listed = binary_faults(parse(with_load_config(data, [handler_rva - 0x10, handler_rva])), table, handler_rva)
    if listed:
        faults.append(f"a SafeSEH table that lists the handler is refused: {listed}")
    pe = parse(data)
    rdata = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".rdata")
    faults += proof_faults("the handler's address in .rdata", seh_faults(pe, rdata.VirtualAddress + 16),
                           "section .rdata, not executable")
    faults += proof_faults("the handler's address beyond the image", seh_faults(pe, pe.OPTIONAL_HEADER.SizeOfImage + 16),
                           "lies in no section")
    return faults


def exe_proofs(data):
    pe = parse(data)
    manifests = manifest_of(pe)
    text = manifests.get(1, b"")
    faults = proof_faults("no manifest", exe_manifest_faults(parse(without_manifest(data))), "no manifest")
    for name, change, want in MANIFEST_DOCTORINGS:
        changed = change(text)
        if changed == text:
            faults.append(f"the manifest doctoring {name!r} changed nothing: the manifest is no longer as it was")
            continue
        faults += proof_faults(f"manifest: {name}", manifest_faults(changed), want)
    return faults


def table_proofs():
    """A row of a later Windows, or a misspelt one, stops the table from loading."""
    faults = []
    for name, text in (("a row of Windows 8", "kernel32.dll GetSystemTimePreciseAsFileTime 8\n"),
                       ("a row without its Windows", "kernel32.dll GetTickCount64\n"),
                       ("a row twice", "kernel32.dll Sleep 2000\nkernel32.dll Sleep 2000\n")):
        try:
            load_imports_table(text)
            faults.append(f"the table loads with {name}")
        except ValueError:
            pass
    return faults


# ---------------------------------------------------------------- the release
PLUGIN = "PluginOrvantelle.dll"


def check_release(binaries, symbols, check, installers=None):
    """binaries: {release path: bytes} of the shipped binaries (PluginOrvantelle.dll among them);
    symbols: {release path + ".debug": bytes}; installers: {name: bytes} of the NSIS programs;
    check(ok, what) records each result."""
    table = windows7_table()
    check(not table_proofs(), f"image rules: the Windows 7 table refuses bad rows: {table_proofs()}")
    handler_rva = coff_symbol_rva(symbols.get(PLUGIN + ".debug", b""), HANDLER_SYMBOL)
    check(handler_rva is not None, f"image rules: {HANDLER_SYMBOL} in the symbol table of {PLUGIN}.debug")
    for name, data in sorted(binaries.items()):
        if name == PLUGIN and handler_rva is None:
            continue
        pe = parse(data)
        faults = binary_faults(pe, table, handler_rva if name == PLUGIN else None)
        check(not faults, f"{name}: " + "; ".join(faults))
        if is_exe(pe):
            proofs = exe_proofs(data)
            check(not proofs, f"{name}: the manifest check fails its doctored copies: " + "; ".join(proofs))
    if PLUGIN in binaries and handler_rva is not None:
        proofs = plugin_proofs(binaries[PLUGIN], handler_rva, table)
        check(not proofs, f"{PLUGIN}: the image checks fail their doctored copies: " + "; ".join(proofs))
    for name, data in sorted((installers or {}).items()):
        check_installer(name, data, check, table)


def check_installer(name, data, check, table=None):
    """An NSIS program (the installer, or the uninstaller it writes): its imports and its manifest
    (NSIS's own: asInvoker above all, or Windows elevates a program called setup). Its header is
    NSIS's stub's, 4.0, which makensis gives no way to set; it may start on an older Windows, but
    what it installs then refuses to, by the headers checked above."""
    pe = parse(data)
    faults = import_faults(pe, table or windows7_table()) + exe_manifest_faults(pe)
    check(not faults, f"{name}: " + "; ".join(faults))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL: " + what)
        return ok

    win32, debug = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
    binaries = {n: win32.read(n) for n in win32.namelist() if n.endswith((".dll", ".exe"))}
    symbols = {n: debug.read(n) for n in debug.namelist()}
    installers = {os.path.basename(p): open(p, "rb").read() for p in sys.argv[3:]}
    check_release(binaries, symbols, check, installers)
    print(f"image rules: {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
