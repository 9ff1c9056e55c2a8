#!/bin/sh
# Runs a Windows program of the build under wine: quietly (WINEDEBUG=-all),
# in the wine prefix named by WINEPREFIX, else in one of the build's own
# (made on first use), never in the user's ~/.wine.
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="${TMPDIR:-/tmp}/cartoon-wine-$(id -u)"
fi
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No window of wine's own (the "first run" dialog, crash dialogs).
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=d}"
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
fi
exec wine "$@"
