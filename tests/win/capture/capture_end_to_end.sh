#!/bin/bash
# Frames through orvantelle-capture.exe, the real plug-in and the camera simulator, checked by
# tests/capture/capture_end_to_end.py. Debian's python3 is named explicitly: another python3 on
# the PATH may lack astropy.
set -euo pipefail
root=$1 host=$2 plugin=$3 simulator=$4 reference=$5 prefix=$6 work=$7 hook_sleeper=$8
for tool in /usr/bin/python3 fitsverify; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done
/usr/bin/python3 -c "import astropy, numpy" || { echo "missing python3-astropy (scripts/setup installs it)"; exit 1; }
# Some runs start Wine directly, to keep the standard output apart or to send a signal: they
# need the display that scripts/wine-run would otherwise provide.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
exec /usr/bin/python3 "$root/tests/capture/capture_end_to_end.py" --host "$host" --plugin "$plugin" \
    --simulator "$simulator" --reference "$reference" --wine-run "$root/scripts/wine-run" \
    --wine-prefix "$prefix" --work "$work" --hook-sleeper "$hook_sleeper"
