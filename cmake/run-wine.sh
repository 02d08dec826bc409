#!/bin/sh
# run-wine.sh 64|32 PROGRAM ARGS...: runs a Windows program under wine's 64-
# or 32-bit loader, in a prefix of its own (made on first use), with wine's
# own chatter off. Wine's exit status can be 0 when nothing ran: the tests
# check a line the program wrote.
bits="$1"
shift
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/velmora-wine}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
loader=wine
[ "$bits" = 64 ] && [ -x /usr/lib/wine/wine64 ] && loader=/usr/lib/wine/wine64
[ "$bits" = 32 ] && [ -x /usr/lib/wine/wine ] && loader=/usr/lib/wine/wine
# Windows need a display: a private Xvfb when there is none.
if [ -z "$DISPLAY" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$loader" "$@"
fi
exec "$loader" "$@"
