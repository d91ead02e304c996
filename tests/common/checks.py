"""What the Python checks of the Windows programs share: a check that records its failure and
lets the run go on (one run then reports every fault it meets, not only the first), the run's
end, and the INI files that the programs read.

A script in another folder of tests/ imports it after putting this folder on sys.path."""
import os

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def finish():
    """The run's exit status: 1 and the count when a check failed."""
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all checks passed")
    return 0


def wine_path(path):
    """A Unix path as a program under Wine sees it (drive Z: is the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write_ini(path, section, values):
    """An INI file as Windows writes one: CR LF line ends."""
    with open(path, "w", newline="\r\n") as f:
        f.write(f"[{section}]\n" + "".join(f"{k}={v}\n" for k, v in values.items()))
