#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build under Wine, in Xvfb: the installer installs silently into
# a fresh Wine prefix, with the guide; the installed tool, driven from the
# keyboard, sends a command and a coefficients file byte for byte to
# jtag-uart-listen running on this side; with no board the failure box comes
# up, and the messages of the failed connection and of a failed send reach
# the user started with standard error redirected, from a command prompt and
# from the Start menu (the debugger's output); the window closes cleanly.
# Setup run again keeps a jtag_atlantic.dll that is not ours, and replaces
# an older one of ours; the uninstaller removes what it installed. Then the
# link library's Windows suite runs under Wine, with a pseudo-terminal as
# COM7, and the window's suites that hold on Windows. Exit code 77 (skipped)
# where Wine or an X server is missing, a failure under CI (CI=true).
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
command -v script >/dev/null || skip "script (util-linux), the command prompt's terminal, is not installed"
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
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
for entry in "JTAG UART Sender.lnk" "JTAG UART Sender - guide.lnk"; do
    [ -f "$menu/$entry" ] || fail "the installer made no Start-menu entry '$entry'"
done
# The guide, with the manual page's table of error codes.
for text in 'link.conf' 'serial:COMn' 'DebugView' 'error = 2' '  6  no link'; do
    grep -qF -- "$text" "$folder/guide.txt" || fail "the installed guide.txt does not say '$text'"
done
tool='C:\Program Files\jtag-uart-sender\jtag-uart-sender.exe'
# A Windows program's exit under Wine goes through wineserver, which a loaded
# machine slows: once, while CI built in a Debian root beside it, past 10 s.
wine_close_seconds=30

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
close_and_check_exit "$main" "$wine_close_seconds"
wait_until 10 ended "$listener_pid" || fail "jtag-uart-listen still runs after the tool closed its link"
expect_bytes "$work/capture" "$sent"

# --- Without a board: where the messages go ------------------------------
# Runs a command that starts the installed tool, which fails to connect;
# answers the failure box, sends a command (which fails too) and closes the
# window. The command's output goes to $work/NAME.out, its standard error to
# $work/NAME.err.
fail_and_send() {
    local name=$1
    shift
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
    sender_pid=$!
    pids+=("$sender_pid")
    answer_connection_failure
    send_command "$main" abc
    close_and_check_exit "$main" "$wine_close_seconds"
}

# Fails unless a file holds each text (printf formats), exactly.
expect_texts() {
    local file=$1 channel=$2 text held
    shift 2
    # The dots keep the line feeds at the ends.
    held=$(cat "$file"; echo .)
    for text in "$@"; do
        text=$(printf "$text"; echo .)
        text=${text%.}
        [[ $held == *"$text"* ]] || fail "$channel does not hold '$text':
$(cat -A "$file")"
    done
}

# The failure's texts, as the tool gives them, each message ended by a line
# feed (CR LF in a file).
connect_texts() { local cr=${1:-}; echo "${cr}\n${cr}\nError on JTAG Link flush${cr}\n${cr}\nExiting${cr}\n${cr}\n"; }
write_texts() { local cr=${1:-}; echo "${cr}\n${cr}\nERROR DURING WRITE${cr}\n${cr}\n${cr}\n"; }

# Standard error redirected, as with 2> log.txt.
JTAG_UART=none fail_and_send redirected wine "$tool"
expect_texts "$work/redirected.err" "standard error" "$(connect_texts '\r')" "$(write_texts '\r')" \
    '\njtag.atlantic: JTAG_UART=none: no board (error 2)\r\n' '\nerror = 2\r\n\r\n\r\n'

# From a command prompt: on Windows a windowed program gets no console and
# no standard handles from it; windowsstart does the same, in a terminal
# that script(1) records, where Wine draws its console. Nothing listens on
# the board's port any more.
# windowsstart runs from the build tree, with the compiler's runtime DLLs
# from the programs' folder.
windowsstart=$out/cmake/bin/windowsstart.exe
runtime_path="WINEPATH=$(winepath --windows "$out")"
JTAG_UART="tcp:127.0.0.1:$port" fail_and_send prompt \
    script -qfec "env '$runtime_path' wine '$windowsstart' prompt '$tool'" "$work/prompt.typescript"
# The screen's lines, without the terminal's controls (a cursor moved to
# the right stands for spaces).
perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\e\][^\a]*\a//g; s/\r//g' \
    "$work/prompt.typescript" >"$work/prompt.screen"
for text in 'Error on JTAG Link flush' 'Exiting' 'ERROR DURING WRITE' 'error = 3'; do
    grep -qx -- "$text" "$work/prompt.screen" || fail "the prompt's console does not show '$text':
$(cat "$work/prompt.screen")"
done
grep -q "^jtag.atlantic: tcp:127.0.0.1:$port: .* (error 3)\$" "$work/prompt.screen" ||
    fail "the prompt's console does not show why the connection failed:
$(cat "$work/prompt.screen")"

# From the Start menu, with a mistyped link.conf in %LOCALAPPDATA%: the
# messages go to the debugger's output, which windowsstart shows as a debug
# viewer does.
local_app_data=$(winepath --unix "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")
mkdir -p "$local_app_data/jtag-uart-sender"
printf 'taget=tcp:127.0.0.1:%s\r\n' "$port" >"$local_app_data/jtag-uart-sender/link.conf"
fail_and_send menu env -u JTAG_UART "$runtime_path" wine "$windowsstart" menu "$tool"
expect_texts "$work/menu.out" "the debugger's output" "$(connect_texts)" "$(write_texts)" \
    'link.conf:1: taget: not a setting (target, timeout_ms) (error 1)\n' '\nerror = 1\n\n\n'
rm -r "$local_app_data/jtag-uart-sender"
echo "PASS: the messages of a failed connection and a failed send on standard error, a prompt's console and the debugger's output"

# --- A jtag_atlantic.dll that is not ours ---------------------------------
# Installing again (a repair, an upgrade) keeps the vendor's DLL, which a
# stand-in without our version resource plays, and says so; uninstalling
# leaves it. An older copy of ours is replaced.
standins=$out/cmake/bin/standin
cp "$standins/vendor/jtag_atlantic.dll" "$folder/"
wine "$installer" /S 2>"$work/setup.err" || fail "the installer failed over an existing install"
wineserver --wait
cmp -s "$standins/vendor/jtag_atlantic.dll" "$folder/jtag_atlantic.dll" || fail "setup replaced the vendor's jtag_atlantic.dll"
grep -q "setup: kept C:.*jtag_atlantic.dll, which is not JTAG UART Sender's" "$work/setup.err" ||
    fail "setup did not say that it kept the vendor's jtag_atlantic.dll: $(cat "$work/setup.err")"
wine "$folder/uninstall.exe" /S || fail "the uninstaller failed"
wineserver --wait
wait_until 20 test ! -e "$folder/uninstall.exe" || fail "the uninstaller did not finish"
left=$(cd "$folder" && find . -mindepth 1)
[ "$left" = ./jtag_atlantic.dll ] || fail "uninstalling left '$left' instead of the vendor's jtag_atlantic.dll alone"
wine "$installer" /S 2>"$work/setup.err" || fail "the installer failed beside the vendor's jtag_atlantic.dll"
wineserver --wait
cmp -s "$standins/vendor/jtag_atlantic.dll" "$folder/jtag_atlantic.dll" || fail "setup replaced the vendor's jtag_atlantic.dll"
cp "$standins/older_ours/jtag_atlantic.dll" "$folder/"
wine "$installer" /S 2>"$work/setup.err" || fail "the installer failed over an older install"
wineserver --wait
cmp -s "$out/jtag_atlantic.dll" "$folder/jtag_atlantic.dll" || fail "setup did not replace an older jtag_atlantic.dll of ours"
! grep -q kept "$work/setup.err" || fail "setup said that it kept our older jtag_atlantic.dll"
echo "PASS: setup kept the vendor's jtag_atlantic.dll and replaced an older one of ours"

# --- The uninstaller ------------------------------------------------------
wine "$folder/uninstall.exe" /S || fail "the uninstaller failed"
# It runs on from a copy of itself: wait for that copy too.
wineserver --wait
wait_until 20 test ! -e "$folder" || fail "the uninstaller left: $(cd "$folder" && find . | head)"
for entry in "JTAG UART Sender.lnk" "JTAG UART Sender - guide.lnk"; do
    [ ! -e "$menu/$entry" ] || fail "the uninstaller left the Start-menu entry '$entry'"
done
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
# plugin in Xvfb, which Qt finds under its own folder, the one WINEPATH
# names (Wine hands no QT_* variable on to a Windows program). (tst_sending expects a UTF-8 system
# encoding, and drives the file dialog, which is Windows' own there.)
for suite in tst_mainwindow tst_statusmessage; do
    status=0
    timeout 300 wine "$suite.exe" -o "$(winepath --windows "$work/$suite.txt"),txt" || status=$?
    grep -E '^(FAIL|Totals)' "$work/$suite.txt" 2>/dev/null
    [ "$status" -eq 0 ] || fail "$suite under Wine: exit code $status"
done
echo "PASS: the window's suites under Wine"
