#!/usr/bin/env bash
# Gear Wind Studio: builds the win32 preset, whose gauges the page installs,
# and the web preset (installing what they need, like the other scripts),
# and serves build/web/studio on 127.0.0.1 at the address it prints, until
# Ctrl-C. PORT=N picks the port (default: any free one).
#
# Without a server: open build/web/studio/index.html by double-click.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in win32 web; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
exec python3 - "${PORT:-0}" build/web/studio <<'PY'
import functools, http.server, sys
port, folder = int(sys.argv[1]), sys.argv[2]
class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".js": "text/javascript"}
handler = functools.partial(Handler, directory=folder)
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    print(f"Gear Wind Studio: http://127.0.0.1:{server.server_address[1]}/  (Ctrl-C stops it)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
PY
