#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build under Wine, in Xvfb: the installer installs silently into
# a fresh Wine prefix; the installed tool, driven from the keyboard, sends a
# command and a coefficients file byte for byte to jtag-uart-listen running
# on this side; with no board the failure box comes up; the window closes
# cleanly; the uninstaller removes it all. Then the link library's Windows
# suite runs under Wine, with a pseudo-terminal as COM7, and the window's
# suites that hold on Windows. Exit code 77 (skipped) where Wine or an X server is
# missing, a failure under CI (CI=true).
#
# usage: wine_test.sh WINDOWS_BUILD LISTENER XCLOSE
#   WINDOWS_BUILD: what scripts/build-windows.sh made (build-windows)
#   LISTENER, XCLOSE: the Linux build's jtag-uart-listen and tests/xclose
set -uo pipefail

out=$(cd "$1" && pwd) listener=$2 xclose=$3
fail() {
    echo "FAIL: $*"
    exit 1
}

work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null; stop_all; rm -rf "$work"' EXIT
command -v wine >/dev/null || skip "wine is not installed"
start_x_server
# Wine reads the keyboard map once, and types nothing for a key that it did
# not know then: 'é' is left to xdotool, which binds a key to it for each
# press, and Wine follows that change.
xmodmap -e "keycode $eacute_keycode = "
# The Windows build's Qt knows no xcb: it draws through Wine's own driver.
unset QT_QPA_PLATFORM
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono and no Gecko: the prefix is made without asking for them.
export WINEDLLOVERRIDES="mscoree,mshtml="

installer=$(ls "$out"/jtag-uart-sender-*-setup.exe 2>/dev/null | head -n 1)
[ -n "$installer" ] || fail "no installer in $out"
wineboot --init >"$work/wineboot.log" 2>&1 || fail "the Wine prefix could not be made: $(tail -n 3 "$work/wineboot.log")"
wineserver --wait

# --- The installer --------------------------------------------------------
wine "$installer" /S || fail "the installer failed"
wineserver --wait
folder="$WINEPREFIX/drive_c/Program Files/jtag-uart-sender"
for file in jtag-uart-sender.exe jtag_atlantic.dll Qt6Widgets.dll platforms/qwindows.dll libstdc++-6.dll uninstall.exe; do
    [ -f "$folder/$file" ] || fail "the installer did not put $file into Program Files"
done
entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/JTAG UART Sender.lnk"
[ -f "$entry" ] || fail "the installer made no Start-menu entry"
tool='C:\Program Files\jtag-uart-sender\jtag-uart-sender.exe'

# --- With a board ---------------------------------------------------------
printf '# gains\n1.5\r\n\n-0.25\n' >"$work/coef.txt"
start_board

# Wine hands the environment on to the Windows program.
JTAG_UART="tcp:127.0.0.1:$port" start_sender board wine "$tool"
main=$(window_named MainWindow)
[ -n "$main" ] || fail "the main window did not come up: $(cat "$work/board.err")"
# 'é' as a key of its own: typed in a string after a space, Wine now and
# then loses it.
xdotool windowfocus --sync "$main"
xdotool key Tab Tab
type_keys 'abc '
xdotool key --delay 100 eacute Return
xdotool key Tab Tab
type_keys "$(winepath --windows "$work/coef.txt")"
xdotool key Return
sent='abc \351\n1.5\n\n-0.25\n'
wait_until 20 holds_bytes "$work/capture" "$sent" || expect_bytes "$work/capture" "$sent"
close_and_check_exit "$main"
wait_until 10 ended "$listener_pid" || fail "jtag-uart-listen still runs after the tool closed its link"
expect_bytes "$work/capture" "$sent"

# --- Without a board ------------------------------------------------------
JTAG_UART=none start_sender none wine "$tool"
answer_connection_failure
close_and_check_exit "$main"

# --- The uninstaller ------------------------------------------------------
wine "$folder/uninstall.exe" /S || fail "the uninstaller failed"
# It runs on from a copy of itself: wait for that copy too.
wineserver --wait
wait_until 20 test ! -e "$folder" || fail "the uninstaller left: $(cd "$folder" && find . | head)"
[ ! -e "$entry" ] || fail "the uninstaller left the Start-menu entry"
echo "PASS: installed under Wine, the window sent with a board and failed cleanly without one, uninstalled"

# --- The link library's Windows suite -------------------------------------
# Run from the build tree: Qt's DLLs (Qt Test among them) from the Qt it was
# built with, the compiler's runtime from the programs' folder.
qt_bin=$(sed -n 's|^Qt6_DIR:PATH=\(.*\)/lib/cmake/Qt6$|\1/bin|p' "$out/cmake/CMakeCache.txt")
[ -d "$qt_bin" ] || fail "the Windows build's Qt was not found from $out/cmake/CMakeCache.txt"
WINEPATH="$(winepath --windows "$qt_bin");$(winepath --windows "$out")"
export WINEPATH
cd "$out/cmake/bin" || fail "no $out/cmake/bin"
# A serial port: Wine opens whatever device a COM name links to in the
# prefix's dosdevices, here a pseudo-terminal whose far end socat copies to
# a file.
command -v socat >/dev/null || skip "socat is not installed"
socat -u "pty,raw,echo=0,link=$work/serial" "create:$work/serial.capture" 2>"$work/socat.err" &
pids+=($!)
wait_until 10 test -e "$work/serial" || fail "socat made no pseudo-terminal: $(cat "$work/socat.err")"
ln -sfn "$(readlink -f "$work/serial")" "$WINEPREFIX/dosdevices/com7"
export JTAG_TEST_SERIAL=COM7
JTAG_TEST_SERIAL_CAPTURE=$(winepath --windows "$work/serial.capture")
export JTAG_TEST_SERIAL_CAPTURE
status=0
timeout 300 wine tst_link_portable.exe -o "$(winepath --windows "$work/link.txt"),txt" || status=$?
cat "$work/link.txt" 2>/dev/null
[ "$status" -eq 0 ] || fail "tst_link_portable under Wine: exit code $status"
echo "PASS: the link library's Windows suite under Wine"

# The window's suites that hold on Windows too, with Windows' own platform
# plugin in Xvfb. (tst_sending expects a UTF-8 system encoding, and drives
# the file dialog, which is Windows' own there.)
QT_PLUGIN_PATH=$(winepath --windows "$qt_bin/../plugins")
export QT_PLUGIN_PATH
for suite in tst_mainwindow tst_statusmessage; do
    status=0
    timeout 300 wine "$suite.exe" -o "$(winepath --windows "$work/$suite.txt"),txt" || status=$?
    grep -E '^(FAIL|Totals)' "$work/$suite.txt" 2>/dev/null
    [ "$status" -eq 0 ] || fail "$suite under Wine: exit code $status"
done
echo "PASS: the window's suites under Wine"
