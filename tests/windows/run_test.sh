#!/usr/bin/env bash
# Runs one Windows test program under Wine, in a session of its own (prefix, X server, sound
# server with a null sink); its exit status is the program's. Skipped (77) without Wine.
#   run_test.sh PROGRAM.exe [ARGS...]
set -u
. "$(dirname "$0")/wine_session.sh"
wine_need
wine_prefix
start_x
start_sound
wine "$@"
