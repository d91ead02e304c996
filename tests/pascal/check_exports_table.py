#!/usr/bin/env python3
"""The Pascal host's declarations of the 48 exports against the exports' table.

plugin_exports.pas is written by hand, as a host in Object Pascal would be; the table in
interface/plugin_exports.h is what the plug-in is built from. This reads both and compares, for
every export: its name, in the record TPlugin and in the loader's AddSlot row (string and field
alike); procedure or function and the result type; the parameters, one by one, with a `var`
parameter as a pointer; and the cdecl convention. The time source the host registers is compared
with the register convention the plug-in calls it in. Pascal types are resolved through the unit's
own declarations (^T, array of T, procedural types) down to the C types they stand for.

Then every case of a table of single edits of the Pascal text must be reported, so that the
comparison is shown to see each kind of difference.

    check_exports_table.py [interface/plugin_exports.h tests/pascal/plugin_exports.pas]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The Pascal base types and the C types they are, as Free Pascal lays them out on i386-win32.
PASCAL_BASE = {
    "boolean": "Boolean", "byte": "uint8_t", "word": "uint16_t", "smallint": "int16_t",
    "integer": "int32_t", "longint": "int32_t", "cardinal": "uint32_t", "longword": "uint32_t",
    "dword": "uint32_t", "int64": "int64_t", "qword": "uint64_t", "double": "double",
    "pchar": "char*", "pointer": "void*",
}

# Where the host's declaration differs from the table on purpose: the plug-in reads only part of
# the slot, or keeps the bytes without reading them as a number.
ACCEPTED = {
    ("PluginIsAValidBinning", 0, "uint32_t", "int32_t"): "only the low 8 bits of the slot count",
    ("PluginSetPort", 0, "uint32_t", "uint16_t"): "the plug-in keeps the low 16 bits of the slot",
    ("PluginSetPCMinusUT", 0, "uint64_t", "double"): "the 8 bytes are kept unchanged, never read",
}

# The table's named parameter types as a Pascal host must declare them. The time source: seven
# words by reference in Pascal's default convention, register (EAX, EDX, ECX, then the stack,
# removed by the routine): the plug-in's regparm(3) stdcall with the four stack words reversed.
C_NAMED = {
    "TimeSourceRoutine": ("procedure", ("uint16_t*",) * 7, None, "register"),
}


def c_type(text):
    """A C type of the table as a canonical string: no const, no spaces ("uint16_t***")."""
    return re.sub(r"\bconst\b", "", text).replace(" ", "")


def read_table(path):
    text = open(path).read()
    block = text[text.index("#define ORVANTELLE_EXPORTS(X)"):text.index("// clang-format on")]
    rows = []
    for ordinal, name, result, params in re.findall(r"X\((\d+),\s*(\w+),\s*([^,]+?),\s*\(([^)]*)\)\)", block):
        args = tuple(c_type(p) for p in params.split(",")) if params.strip() else ()
        kind = "procedure" if result.strip() == "void" else "function"
        rows.append((int(ordinal), name, kind, args, None if kind == "procedure" else c_type(result)))
    return rows


def strip_pascal(text):
    """The unit as the default build compiles it: {$IFDEF} blocks out, comments out."""
    text = re.sub(r"\{\$IFDEF[^}]*\}.*?\{\$ENDIF\}", " ", text, flags=re.S | re.I)
    text = re.sub(r"\{[^}]*\}", " ", text)
    text = re.sub(r"\(\*.*?\*\)", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def statements(text):
    """Split at the semicolons outside parentheses."""
    out, depth, current = [], 0, []
    for ch in text:
        depth += ch == "("
        depth -= ch == ")"
        if ch == ";" and depth == 0:
            out.append("".join(current).strip())
            current = []
        else:
            current.append(ch)
    if "".join(current).strip():
        out.append("".join(current).strip())
    return out


CONVENTIONS = {"cdecl", "stdcall", "register", "pascal", "safecall"}
PROC = re.compile(r"^(function|procedure)\s*(?:\((.*)\))?\s*(?::\s*(\w+))?$", re.S | re.I)


class PascalUnit:
    def __init__(self, text):
        body = strip_pascal(text)
        interface = body[re.search(r"\binterface\b", body, re.I).end():re.search(r"\bimplementation\b", body, re.I).start()]
        types = interface[re.search(r"\btype\b", interface, re.I).end():]
        record = re.search(r"\bTPlugin\s*=\s*record\b(.*?)\bend\s*;", types, re.S | re.I)
        self.types = self._declarations(types[:record.start()], "=")
        self.fields = self._declarations(record.group(1), ":")
        impl = body[re.search(r"\bimplementation\b", body, re.I).end():]
        self.slots = re.findall(r"AddSlot\(\s*'(\w+)'\s*,\s*P\.(\w+)\s*,", impl)

    @staticmethod
    def _declarations(text, sep):
        """name -> declaration text, with the calling convention that follows as its own statement."""
        out, last = {}, None
        for s in statements(text):
            if last is not None and s.lower() in CONVENTIONS:
                out[last] += " ;" + s.lower()
                continue
            if sep not in s:
                continue
            name, decl = (part.strip() for part in s.split(sep, 1))
            out[name] = decl
            last = name
        return out

    def resolve(self, decl):
        """A Pascal type as the C type it is; a procedural type as (kind, params, result, convention)."""
        decl = decl.strip()
        convention = "register"   # Free Pascal's default, -Mdelphi included
        if " ;" in decl:
            decl, convention = (part.strip() for part in decl.split(" ;", 1))
        trailing = re.match(r"^(.*\))\s*(\w+)$", decl, re.S)   # procedure(...) cdecl, no semicolon
        if trailing and trailing.group(2).lower() in CONVENTIONS:
            decl, convention = trailing.group(1), trailing.group(2).lower()
        m = PROC.match(decl)
        if m:
            kind, params, result = m.group(1).lower(), m.group(2) or "", m.group(3)
            return (kind, self.params(params), self.resolve(result) if result else None, convention)
        if decl.startswith("^"):
            target = self.resolve(decl[1:])
            return target[:-2] + "*" if target.endswith("[]") else target + "*"
        array = re.match(r"^array\s*\[.*?\]\s*of\s+(\w+)$", decl, re.I)
        if array:
            return self.resolve(array.group(1)) + "[]"
        if decl.lower() in PASCAL_BASE:
            return PASCAL_BASE[decl.lower()]
        named = {k.lower(): v for k, v in self.types.items()}
        if decl.lower() in named:
            return self.resolve(named[decl.lower()])
        raise ValueError(f"unknown Pascal type {decl!r}")

    def params(self, text):
        out = []
        for group in statements(text):
            names, ptype = group.split(":", 1)
            words = names.split()
            by_reference = words[0].lower() in ("var", "out", "constref")
            count = len(" ".join(w for w in words if w.lower() not in ("var", "out", "const", "constref")).split(","))
            resolved = self.resolve(ptype)
            out += [resolved + "*" if by_reference else resolved] * count
        return tuple(out)


def compare(table, pascal_text):
    """The differences between the table's rows and the Pascal unit, one line each."""
    problems = []
    try:
        unit = PascalUnit(pascal_text)
    except (AttributeError, ValueError) as e:
        return [f"plugin_exports.pas not understood: {e}"]
    names = [row[1] for row in table]
    for name in sorted(set(unit.fields) - set(names)):
        problems.append(f"{name}: a field of TPlugin that is no export of the table")
    slot_names = [s for s, _ in unit.slots]
    for string, field in unit.slots:
        if string != field:
            problems.append(f"AddSlot('{string}', P.{field}): the name looked up is not the field's")
    for name in sorted(set(slot_names) - set(names)):
        problems.append(f"AddSlot('{name}'): no export of the table")
    if len(slot_names) != len(set(slot_names)):
        problems.append("AddSlot: a name twice")
    for ordinal, name, kind, args, result in table:
        if name not in unit.fields:
            problems.append(f"{name} (@{ordinal}): no field in TPlugin")
            continue
        if name not in slot_names:
            problems.append(f"{name} (@{ordinal}): no AddSlot row, never resolved")
        try:
            declared = unit.resolve(unit.fields[name])
        except ValueError as e:
            problems.append(f"{name}: {e}")
            continue
        if not isinstance(declared, tuple):
            problems.append(f"{name}: declared {declared}, not a procedure or function")
            continue
        pkind, pargs, presult, convention = declared
        if pkind != kind:
            problems.append(f"{name}: a {pkind} in Pascal, a {kind} in the table")
        if convention != "cdecl":
            problems.append(f"{name}: {convention} in Pascal, the plug-in's exports are cdecl")
        if kind == "function" and pkind == "function" and presult != result:
            problems.append(f"{name}: returns {presult} in Pascal, {result} in the table")
        if len(pargs) != len(args):
            problems.append(f"{name}: {len(pargs)} parameters in Pascal, {len(args)} in the table")
            continue
        for i, (want, got) in enumerate(zip(args, pargs)):
            if want in C_NAMED:
                if got != C_NAMED[want]:
                    problems.append(f"{name}: parameter {i + 1} is {got} in Pascal; {want} is {C_NAMED[want]}")
            elif got != want and (name, i, want, got) not in ACCEPTED:
                problems.append(f"{name}: parameter {i + 1} is {got} in Pascal, {want} in the table")
    return problems


# Single edits of plugin_exports.pas, each of which must be reported: (case, old, new).
EDITS = [
    ("a field renamed", "PluginGetXSize: TIntegerQuery;", "PluginGetXSiz: TIntegerQuery;"),
    ("a result type changed", "PluginGetName: function: PChar; cdecl;", "PluginGetName: function: Integer; cdecl;"),
    ("a function made a procedure", "PluginStopPose: TBooleanQuery;", "PluginStopPose: TAction;"),
    ("cdecl dropped from one export", "PluginSetWindow: function(X1, Y1, X2, Y2: Integer): Boolean; cdecl;",
     "PluginSetWindow: function(X1, Y1, X2, Y2: Integer): Boolean;"),
    ("cdecl dropped from a shared type", "TDoubleSetter = function(Value: Double): Boolean; cdecl;",
     "TDoubleSetter = function(Value: Double): Boolean;"),
    ("a parameter fewer", "function(X1, Y1, X2, Y2: Integer)", "function(X1, Y1, X2: Integer)"),
    ("a parameter's type changed", "PluginSetPCMinusUT: procedure(Value: Double); cdecl;",
     "PluginSetPCMinusUT: procedure(Value: Integer); cdecl;"),
    ("var dropped", "TTimeQuery = procedure(var Hour, Minute, Second, MSec: Word); cdecl;",
     "TTimeQuery = procedure(Hour, Minute, Second, MSec: Word); cdecl;"),
    ("a Word where the plug-in writes a Double", "TDateQuery = procedure(var Year, Month, Day: Word); cdecl;",
     "TDateQuery = procedure(var Year, Month, Day: Double); cdecl;"),
    ("the image table one level short", "function(var Image: PImageTable;", "function(var Image: PPixelRow;"),
    ("the time source cdecl", "THostTimeSource = procedure(var Year, Month, Day, Hour, Minute, Second, MSec: Word)\n",
     "THostTimeSource = procedure(var Year, Month, Day, Hour, Minute, Second, MSec: Word) cdecl\n"),
    ("the time source a word short", "var Year, Month, Day, Hour, Minute, Second, MSec: Word)",
     "var Year, Month, Day, Hour, Minute, Second: Word)"),
    ("an AddSlot row's string", "AddSlot('PluginOpen', P.PluginOpen, P);", "AddSlot('PluginClose', P.PluginOpen, P);"),
    ("an AddSlot row lost", "  AddSlot('PluginSetPort', P.PluginSetPort, P);\n", ""),
    ("a field lost", "    PluginAmpliOn: TAction;\n", ""),
]


def main(argv):
    table_path = argv[1] if len(argv) > 1 else os.path.join(ROOT, "interface/plugin_exports.h")
    pascal_path = argv[2] if len(argv) > 2 else os.path.join(ROOT, "tests/pascal/plugin_exports.pas")
    table = read_table(table_path)
    failures = 0
    if len(table) != 48 or [row[0] for row in table] != list(range(1, 49)):
        print(f"FAIL: the table's rows read as ordinals {[row[0] for row in table]}")
        return 1
    pascal = open(pascal_path).read()
    problems = compare(table, pascal)
    for p in problems:
        print(f"FAIL: {p}")
    failures += len(problems)
    if not problems:
        print(f"ok: the Pascal host declares the table's 48 exports ({len(ACCEPTED)} accepted differences)")
    for case, old, new in EDITS:
        if old not in pascal:
            print(f"FAIL: case '{case}': its text is no longer in plugin_exports.pas")
            failures += 1
            continue
        found = compare(table, pascal.replace(old, new, 1))
        if found:
            print(f"ok: case '{case}' reported: {found[0]}")
        else:
            print(f"FAIL: case '{case}': the edit is not reported")
            failures += 1
    print(f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
