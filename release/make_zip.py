#!/usr/bin/env python3
"""A zip of a folder that is the same, byte for byte, for the same files: entries sorted, every
date the release's (SOURCE_DATE_EPOCH), the same permissions for every file.

    make_zip.py FOLDER OUT.zip
"""
import os
import sys
import time
import zipfile


def main() -> int:
    folder, out = sys.argv[1], sys.argv[2]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # A zip's dates are local times of 1980 and later, two-second steps: the release's, in UTC.
    date = time.gmtime(max(epoch, 315532800))[:6]
    paths = []
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in filenames:
            full = os.path.join(dirpath, name)
            paths.append(os.path.relpath(full, folder).replace(os.sep, "/"))
    paths.sort()
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for rel in paths:
            info = zipfile.ZipInfo(rel, date_time=date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0   # MS-DOS: no Unix owner or mode in the entry
            info.external_attr = 0x20   # the archive attribute, as Windows' own zips have it
            with open(os.path.join(folder, rel), "rb") as f:
                z.writestr(info, f.read())
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
