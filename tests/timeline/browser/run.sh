#!/usr/bin/env bash
# Writes the timeline example's trace and opens it in speedscope in headless Chromium
# (check.mjs), with the npm packages of package-lock.json installed into a scratch
# directory. Needs node, npm and chromium.
#
#     bash tests/timeline/browser/run.sh <timeline_example> <screenshot.png>
set -euo pipefail
example=$(realpath "$1")
screenshot=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
# npm trusts the system's certificates too, where a proxy's own authority is among them.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$here/package.json" "$here/package-lock.json" "$here/check.mjs" "$scratch"
(cd "$scratch" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
(cd "$scratch" && "$example" trace.json)
mkdir -p "$(dirname "$screenshot")"
# The example's names: its program, its three workers, its spans; a name that is not
# UTF-8 shows with the args that say so, as speedscope shows any span's args.
node "$scratch/check.mjs" "$scratch/trace.json" "$screenshot" timeline_example \
    "worker 1,worker 2,worker 3" request parse query $'reply "even"\n\xf0\x9f\x93\xa8' \
    $'reply\xc3\xbf {"name_encoding":"latin1"}'
# The check itself must fail on a file speedscope cannot read.
printf '{"traceEvents": [{"name":' > "$scratch/broken.json"
if node "$scratch/check.mjs" "$scratch/broken.json" "$scratch/broken.png" timeline_example \
        "worker 1" request 2> "$scratch/broken.log"; then
    echo "FAIL: the check passed a trace speedscope cannot read" >&2
    exit 1
fi
grep -q "speedscope raised" "$scratch/broken.log" || { cat "$scratch/broken.log" >&2; exit 1; }
echo "and failed, as it must, on a broken trace: $(head -1 "$scratch/broken.log")"
