# SPDX-License-Identifier: MIT
# Shell helpers for the tests that drive a real window in Xvfb; sourced.
# The caller sets $work (a scratch folder, removed by its own trap) and
# $xclose, and defines fail.

# A test that cannot run here is skipped (exit code 77), except under CI
# (CI=true): its install puts in place all that the tests need, so there a
# skip means a broken install, and the test fails.
skip() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: cannot run under CI=true: $*"
        exit 1
    fi
    echo "SKIPPED: $*"
    exit 77
}

# Runs a command every tenth of a second until it succeeds, for at most
# that many seconds; returns 1 when the time runs out.
wait_until() {
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

pids=()
stop_all() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
}

# Starts Xvfb on a free display and points DISPLAY at it; skips the test
# where no X server can run.
start_x_server() {
    command -v Xvfb >/dev/null || skip "Xvfb is not installed"
    command -v xdotool >/dev/null || skip "xdotool is not installed"
    command -v xprop >/dev/null || skip "xprop is not installed"
    command -v xmodmap >/dev/null || skip "xmodmap is not installed"
    command -v xclip >/dev/null || skip "xclip is not installed"
    [ -x "$xclose" ] || skip "xclose was not built (no Xlib headers)"
    # Xvfb picks a free display and writes its number to fd 3. -noreset: the
    # keyboard map set below must outlive the client that sets it.
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_until 10 test -s "$work/display" || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
    export DISPLAY=":$(cat "$work/display")"
    # xdotool types a character that the keyboard map lacks by binding it to
    # a spare key and unbinding it right after; a window slower than that
    # reads the key unbound and loses the character. Bound here for good,
    # before any window starts, the "é" that the tests type needs no trick.
    eacute_keycode=$(xmodmap -pke | awk 'NF == 3 { print $2 }' | tail -n 1)
    [ -n "$eacute_keycode" ] || skip "the X server's keyboard map has no spare key"
    xmodmap -e "keycode $eacute_keycode = eacute Eacute" || skip "xmodmap could not change the X server's keyboard map"
    export QT_QPA_PLATFORM=xcb
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# Starts openbox, a window manager that frames and places new windows as a
# desktop's does, with its own settings only; returns 1 where it is not
# installed.
start_window_manager() {
    command -v openbox >/dev/null || return 1
    mkdir -p "$work/openbox"
    XDG_CONFIG_HOME="$work/openbox" XDG_CACHE_HOME="$work/openbox" openbox --sm-disable 2>"$work/openbox.log" &
    pids+=($!)
    wait_until 10 window_manager_runs || fail "openbox did not start: $(tail -n 3 "$work/openbox.log")"
}

window_manager_runs() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Prints the centre of a window's own area (its frame left out), x and y, as
# the X server has it.
window_centre() {
    xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x + w / 2, y + h / 2 }'
}

# Succeeds when the centres of two windows lie at most 3 pixels apart in
# each direction.
centred_on() {
    local inner outer
    inner=$(window_centre "$1") outer=$(window_centre "$2")
    awk -v inner="$inner" -v outer="$outer" 'BEGIN {
        split(inner, a, " "); split(outer, b, " ")
        exit !((a[1] - b[1]) ^ 2 <= 9 && (a[2] - b[2]) ^ 2 <= 9) }'
}

# Starts the emulated board ($listener) for one connection, its output in
# $work/capture; sets listener_pid and port.
start_board() {
    "$listener" --port 0 --once --output "$work/capture" 2>"$work/listen.err" &
    listener_pid=$!
    pids+=("$listener_pid")
    wait_until 10 grep -qs 'listening on' "$work/listen.err"
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/listen.err")
    [ -n "$port" ] || fail "jtag-uart-listen did not start: $(cat "$work/listen.err")"
}

# Waits (20 s at most) for a visible window with exactly this title and
# prints its id.
window_named() {
    timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}

# Succeeds when no visible window has exactly this title.
no_window_named() {
    ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}

# True when the window carries an icon for the desktop: _NET_WM_ICON starts
# with the first image's width and height.
has_window_icon() {
    xprop -id "$1" -notype 32c _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON = [1-9]'
}

type_keys() { xdotool type --delay 15 "$1"; }

# What the focused text field shows, copied to the clipboard with Ctrl+A
# and Ctrl+C.
field_text() {
    xdotool key ctrl+a ctrl+c
    xclip -out -selection clipboard 2>/dev/null
}

field_shows() { [ "$(field_text)" = "$1" ]; }

# Types into the focused text field and waits until the field shows the
# text, so that Return never reaches the window before the last character.
type_into_field() {
    type_keys "$1"
    wait_until 10 field_shows "$1" || fail "the field shows '$(field_text)' instead of '$1'"
}

# Focuses a freshly shown main window, types a command and sends it with
# Return. The focus starts on "Parcourir..."; the form's tab order then goes
# "Executer", the command field, "Appliquer", and back to the file field.
send_command() {
    xdotool windowfocus --sync "$1"
    xdotool key Tab Tab
    type_into_field "$2"
    xdotool key Return
}

# Runs a program in the background, its standard error in $work/NAME.err,
# and leaves its process id in $sender_pid.
start_sender() {
    local name=$1
    shift
    "$@" 2>"$work/$name.err" &
    sender_pid=$!
    pids+=("$sender_pid")
}

# Succeeds once a process has ended.
ended() { ! kill -0 "$1" 2>/dev/null; }

# Answers the box that a failed connection brings up with Return, checks
# that it goes and that the main window stays, and sets main to its id.
answer_connection_failure() {
    local box
    box=$(window_named 'Echec de la connexion')
    [ -n "$box" ] || fail "the box 'Echec de la connexion' did not come up"
    xdotool windowfocus --sync "$box"
    xdotool key Return
    wait_until 10 no_window_named 'Echec de la connexion' || fail "the box 'Echec de la connexion' stayed after Return"
    main=$(window_named MainWindow)
    [ -n "$main" ] && return
    local state="is still running" windows
    ended "$sender_pid" && state="has ended"
    windows=$(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | paste -sd '|') || true
    fail "the main window is gone after the box (the tool $state; visible windows: $windows)"
}

# Closes the window as the user would and checks that the tool exits 0
# within 10 s, or as many seconds as the second argument says.
close_and_check_exit() {
    local seconds=${2:-10}
    "$xclose" "$1" || fail "could not ask the window to close"
    wait_until "$seconds" ended "$sender_pid" ||
        fail "the tool still runs $seconds s after its window was asked to close"
    local status=0
    wait "$sender_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the tool exited with $status after its window closed"
}

# Succeeds when a file holds exactly the bytes that printf makes of a format.
holds_bytes() {
    [ -f "$1" ] && cmp -s "$1" <(printf "$2")
}

# Fails the test unless a file holds exactly the bytes that printf makes of a
# format.
expect_bytes() {
    local file=$1 format=$2
    holds_bytes "$file" "$format" ||
        fail "$file holds$(printf '\n%s' "$(od -An -c "$file")")
instead of$(printf '\n%s' "$(printf "$format" | od -An -c)")"
}
