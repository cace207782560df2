#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the tool as a user would and runs the installed copy.
#
# prefix: `cmake --install --strip` into a scratch prefix; checks the files,
# the run path, and that the installed tool sends.
#
# package: the Debian package that scripts/build-deb.sh builds, installed
# with apt, started as from the desktop's menu (no JTAG_UART, the board named
# in a link.conf), and purged again at the end. This changes the machine's
# installed packages, so only .ci/run asks for it (-DJTAG_PACKAGE_TEST=ON).
# It needs root (or sudo without a password); without it the .deb is only
# unpacked with dpkg -x and its tool run from there, and the test says so and
# counts as skipped (77). Under CI (CI=true) a skip fails.
#
# usage: install_test.sh prefix|package CMAKE BUILD_DIR XCLOSE SOURCE_DIR
set -uo pipefail

mode=$1 cmake=$2 build=$3 xclose=$4 source=$5
fail() { echo "FAIL: $*"; exit 1; }

id=io.github.jtag_uart_sender.JtagUartSender
installed_files=(
    bin/jtag-uart-sender bin/jtag-uart-listen
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg
)
icon_pngs=()
for size in 16 32 48 64 128 256; do icon_pngs+=("share/icons/hicolor/${size}x$size/apps/$id.png"); done
manual_pages=(share/man/man1/jtag-uart-sender.1 share/man/man1/jtag-uart-listen.1)
# What this build left out for want of scdoc or rsvg-convert (the words
# manpages and icons); the Debian package always has all of it.
left_out=" ${JTAG_LEFT_OUT:-} "

work=$(mktemp -d)
package_installed=
sudo=()
remove_package() {
    [ -n "$package_installed" ] || return 0
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=120 purge -y jtag-uart-sender >"$work/remove.log" 2>&1
}
source "$(dirname "$0")/xsession.sh"
trap 'stop_all; remove_package; rm -rf "$work"' EXIT

# Starts an installed tool, sends a command from its window, closes it, and
# checks that the bytes reached the capture file and that the window has an
# icon. The caller sets where the board is.
sends_from_window() {
    local name=$1 tool=$2 capture=$3
    start_sender "$name" "$tool"
    local main
    main=$(window_named MainWindow)
    [ -n "$main" ] || fail "$tool: the window did not come up: $(cat "$work/$name.err")"
    [[ $left_out == *" icons "* && $name == prefix ]] || has_window_icon "$main" || fail "$tool: the window has no icon"
    send_command "$main" 'set 1'
    wait_until 10 holds_bytes "$capture" 'set 1\n' || expect_bytes "$capture" 'set 1\n'
    close_and_check_exit "$main"
}

start_x_server

install_into_prefix() {
    prefix=$work/prefix
    "$cmake" --install "$build" --prefix "$prefix" --strip >"$work/install.log" || fail "cmake --install failed"
    local expected=("${installed_files[@]}" lib/jtag-uart-sender/libjtag_atlantic.so)
    [[ $left_out == *" icons "* ]] || expected+=("${icon_pngs[@]}")
    [[ $left_out == *" manpages "* ]] || expected+=("${manual_pages[@]}")
    for file in "${expected[@]}"; do
        [ -e "$prefix/$file" ] || fail "cmake --install: not installed: $file"
    done
    ! readelf -S "$prefix/bin/jtag-uart-sender" | grep -q '\.symtab' || fail "--strip left the symbols in"
    # The build was configured for another prefix: the manual page must name
    # the files where this one put them. Read without roff's escapes.
    if [[ $left_out != *" manpages "* ]]; then
        page=$(sed -e 's/\\&//g' -e 's/\\-/-/g' "$prefix/share/man/man1/jtag-uart-sender.1")
        for file in lib/jtag-uart-sender/libjtag_atlantic.so "share/applications/$id.desktop"; do
            [[ $page == *"$prefix/$file"* ]] || fail "jtag-uart-sender(1) does not name $prefix/$file"
        done
    fi

    # The installed tool finds our library next to itself, from any prefix...
    resolved=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/jtag-uart-sender" | sed -n 's/.*libjtag_atlantic\.so => \([^ ]*\).*/\1/p')
    [ "$(realpath "$resolved")" = "$(realpath "$prefix/lib/jtag-uart-sender/libjtag_atlantic.so")" ] ||
        fail "the installed tool loads $resolved"
    # ...and a vendor's library on LD_LIBRARY_PATH comes first.
    mkdir "$work/vendor"
    cp "$prefix/lib/jtag-uart-sender/libjtag_atlantic.so" "$work/vendor/"
    resolved=$(LD_LIBRARY_PATH=$work/vendor ldd "$prefix/bin/jtag-uart-sender" | sed -n 's/.*libjtag_atlantic\.so => \([^ ]*\).*/\1/p')
    [ "$resolved" = "$work/vendor/libjtag_atlantic.so" ] || fail "LD_LIBRARY_PATH does not come first: $resolved"

    JTAG_UART="file:$work/prefix-capture" sends_from_window prefix "$prefix/bin/jtag-uart-sender" "$work/prefix-capture"
    [ "$left_out" = "  " ] || skip "the build left out:$left_out(no scdoc or rsvg-convert), so those files were not checked;" \
        "the rest was installed with cmake --install --strip and the installed tool sends"
    echo "PASS: installed with cmake --install --strip into a scratch prefix; the installed tool sends"
}

install_package() {

    if [ "$(id -u)" -ne 0 ]; then
        sudo -n true 2>/dev/null && sudo=(sudo -n)
    fi
    deb=$("$source/scripts/build-deb.sh") || fail "scripts/build-deb.sh failed"
    deb=$(realpath "$source/$deb")
    depends=$(dpkg-deb -f "$deb" Depends)
    for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6; do
        [[ $depends == *"$package "* ]] || fail "the package does not depend on $package: $depends"
    done

    # From the menu: no JTAG_UART; the user's link.conf names the board.
    export XDG_CONFIG_HOME=$work/config
    mkdir -p "$XDG_CONFIG_HOME/jtag-uart-sender"
    echo "target=file:$work/package-capture" >"$XDG_CONFIG_HOME/jtag-uart-sender/link.conf"
    unset JTAG_UART JTAG_UART_TIMEOUT_MS

    if [ "$(id -u)" -ne 0 ] && [ ${#sudo[@]} -eq 0 ]; then
        dpkg -x "$deb" "$work/root" || fail "dpkg -x failed"
        sends_from_window unpacked "$work/root/usr/bin/jtag-uart-sender" "$work/package-capture"
        skip "not root and no sudo without a password: the .deb was built and unpacked with dpkg -x," \
            "and its tool sent a command to the board of a link.conf; it was not installed"
    fi

    dpkg-query -W -f='${db:Status-Status}' jtag-uart-sender 2>/dev/null | grep -q '^installed$' &&
        skip "jtag-uart-sender is installed on this machine already; the test leaves it alone"
    package_installed=yes
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=120 install -y --no-install-recommends \
        "$deb" >"$work/apt.log" 2>&1 || fail "apt install failed: $(tail -n 5 "$work/apt.log")"
    for file in "${installed_files[@]}" "${icon_pngs[@]}" "${manual_pages[@]/%/.gz}"; do
        [ -e "/usr/$file" ] || fail "the package did not install /usr/$file"
    done
    [ "$(man -w jtag-uart-sender)" = /usr/share/man/man1/jtag-uart-sender.1.gz ] || fail "man does not find jtag-uart-sender(1)"

    sends_from_window package /usr/bin/jtag-uart-sender "$work/package-capture"

    remove_package || fail "apt purge failed: $(tail -n 5 "$work/remove.log")"
    package_installed=
    [ ! -e /usr/bin/jtag-uart-sender ] || fail "/usr/bin/jtag-uart-sender is left after the package was removed"

    echo "PASS: installed from the .deb (apt install, then purged); the packaged tool sends"
}

case $mode in
    prefix) install_into_prefix ;;
    package) install_package ;;
    *) fail "usage: install_test.sh prefix|package CMAKE BUILD_DIR XCLOSE SOURCE_DIR" ;;
esac
