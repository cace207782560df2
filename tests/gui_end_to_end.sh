#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real window in a real X server (Xvfb), driven from the keyboard as a
# person would: a command and a coefficients file reach jtag-uart-listen byte
# for byte; started with standard output closed, the window sends to the null
# device and stays whole; with no board the failure box comes up centred on
# the window (placed by a window manager, openbox), the window stays usable,
# and a missing file's box comes up centred too. Exit code 77 (skipped)
# where no X server can run here, a failure under CI (CI=true).
#
# usage: gui_end_to_end.sh SENDER LISTENER XCLOSE
set -uo pipefail

sender=$1 listener=$2 xclose=$3
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
trap 'stop_all; rm -rf "$work"' EXIT
start_x_server

# --- With a board ---------------------------------------------------------
printf '# gains\n1.5\r\n\n-0.25\n' >"$work/coef.txt"
start_board

JTAG_UART="tcp:127.0.0.1:$port" start_sender board "$sender"
main=$(window_named MainWindow)
[ -n "$main" ] || fail "the main window did not come up"
# From the build folder no icon theme has ours: the built-in one shows,
# unless the build left the icon's PNGs out (no rsvg-convert).
icons_built=yes
[[ " ${JTAG_LEFT_OUT:-} " == *" icons "* ]] && icons_built=
[ -z "$icons_built" ] || has_window_icon "$main" || fail "the window has no icon"
send_command "$main" 'abc é'
# From the command field, past "Appliquer", to the file field.
xdotool key Tab Tab
type_into_field "$work/coef.txt"
xdotool key Return
sent='abc \351\n1.5\n\n-0.25\n'
wait_until 10 holds_bytes "$work/capture" "$sent" || expect_bytes "$work/capture" "$sent"
close_and_check_exit "$main"

# With --once the listener ends with the connection: by then every byte
# that came is in the capture.
wait_until 10 ended "$listener_pid" || fail "jtag-uart-listen still runs after the tool closed its link"
expect_bytes "$work/capture" "$sent"
! grep -q -E 'Error on JTAG|ERROR DURING WRITE|WRITE COUNT' "$work/board.err" ||
    fail "the tool reported: $(cat "$work/board.err")"

# --- Started with standard output closed ----------------------------------
# As some launchers start programs. The next descriptor that the tool opened
# would take number 1, its X connection for one, and the link would write the
# command into the X protocol; the null device holds the place instead.
JTAG_UART=stdout start_sender stdout_closed "$sender" >&-
main=$(window_named MainWindow)
[ -n "$main" ] || fail "the main window did not come up: $(cat "$work/stdout_closed.err")"
stdout_is=$(readlink "/proc/$sender_pid/fd/1")
[ "$stdout_is" = /dev/null ] || fail "the tool's standard output is $stdout_is, not the null device"
send_command "$main" 'hello board'
# The window still answers over its X connection: it takes keys, and hands
# what its field shows to the clipboard.
type_into_field 'still here'
close_and_check_exit "$main"
! grep -q -E 'ERROR DURING WRITE|WRITE COUNT' "$work/stdout_closed.err" ||
    fail "the tool reported: $(cat "$work/stdout_closed.err")"

# --- Without a board, under a window manager -------------------------------
# The window manager places the window only after the tool has shown it;
# the failure box comes up centred on the window all the same.
wm=
start_window_manager && wm=openbox
JTAG_UART=none start_sender none "$sender"
if [ -n "$wm" ]; then
    box=$(window_named 'Echec de la connexion')
    main=$(window_named MainWindow)
    [ -n "$box" ] && [ -n "$main" ] || fail "the failure box or the main window did not come up"
    wait_until 5 centred_on "$box" "$main" ||
        fail "the failure box is centred at $(window_centre "$box"), the window at $(window_centre "$main")"
fi
answer_connection_failure
# Still usable: a command is tried, and fails on the debug output.
send_command "$main" 'abc'
wait_until 10 grep -q 'ERROR DURING WRITE' "$work/none.err" || fail "the command was not tried after the failure"
# A file that does not exist: its box comes up centred on the window too.
# From the command field, past "Appliquer", to the file field.
xdotool key Tab Tab
type_into_field "$work/missing.txt"
xdotool key Return
box=$(window_named 'Fichier inexistant')
[ -n "$box" ] || fail "the box 'Fichier inexistant' did not come up"
[ -z "$wm" ] || wait_until 5 centred_on "$box" "$main" ||
    fail "the missing-file box is centred at $(window_centre "$box"), the window at $(window_centre "$main")"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_until 10 no_window_named 'Fichier inexistant' || fail "the box 'Fichier inexistant' stayed after Return"
close_and_check_exit "$main"
grep -q 'Error on JTAG Link flush' "$work/none.err" || fail "no connection failure on standard error"
grep -q 'error = 2' "$work/none.err" || fail "the failed send did not give the open's error code"

[ -n "$wm" ] || skip "openbox is not installed: the failure box's place was not checked; the rest passed"
[ -n "$icons_built" ] || skip "built without the icon's PNGs (no rsvg-convert): the window's icon was not checked;" \
    "the rest passed"
echo "PASS: the window, driven from the keyboard, with and without a board"
