#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows programs on Debian 12 with MinGW-w64, into
# build-windows/: jtag-uart-sender.exe, jtag-uart-listen.exe, our
# jtag_atlantic.dll, and beside them every DLL and plugin they load; then the
# installer jtag-uart-sender-VERSION-setup.exe and a zip of the same files.
# The CMake build tree, with the tests built, is build-windows/cmake.
#
# Qt for MinGW is taken from $QT_MINGW when set, else ../shared/qt-mingw beside
# the clone, else the cache that scripts/build-qt-mingw.sh fills (built first
# when it is not there: about an hour). Arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
scripts/install-deps.sh build tests windows

qt_cache=${XDG_CACHE_HOME:-$HOME/.cache}/jtag-uart-sender/qt-6.4.2-mingw
if [ -n "${QT_MINGW:-}" ]; then
    qt=$QT_MINGW
elif [ -f ../shared/qt-mingw/lib/cmake/Qt6/qt.toolchain.cmake ]; then
    qt=$(cd ../shared/qt-mingw && pwd)
else
    # mingw64.cmake comes last: a build that failed half-way (Qt Serial Port
    # not fetched) is made again, not taken.
    [ -f "$qt_cache/mingw64.cmake" ] || scripts/build-qt-mingw.sh "$qt_cache"
    qt=$qt_cache
fi
echo "Qt for MinGW: $qt" >&2

out=build-windows
build=$out/cmake
# The host's Qt tools (moc, uic, rcc) of the same version, from Debian.
cmake -S . -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DCMAKE_INSTALL_BINDIR=. "$@"
cmake --build "$build" --parallel "$(nproc)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# The programs' folder, filled afresh so that nothing from an older build
# goes into the installer.
stage=$out/jtag-uart-sender-$version
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip
cp LICENSE "$stage/LICENSE.txt"
find "$stage" -maxdepth 1 -type f -exec cp {} "$out/" \;
for folder in "$stage"/*/; do
    rm -rf "$out/$(basename "$folder")"
    cp -r "$folder" "$out/"
done

# The installer's lists of files: each one installed into its folder, and
# removed again, folders last.
lists=$build/installer
mkdir -p "$lists"
: >"$lists/files.nsh"
: >"$lists/unfiles.nsh"
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$lists/manifest"
while IFS= read -r file; do
    windows_path=${file//\//\\}
    folder=$(dirname "$file")
    [ "$folder" = . ] && folder= || folder="\\${folder//\//\\}"
    printf 'SetOutPath "$INSTDIR%s"\n' "$folder" >>"$lists/files.nsh"
    # A jtag_atlantic.dll that is not ours is the user's: kept (installer.nsi).
    if [ "$file" = jtag_atlantic.dll ]; then
        printf '!insertmacro InstallLinkLibrary "%s"\n' "$source/$stage/$file" >>"$lists/files.nsh"
        printf '!insertmacro RemoveLinkLibrary\n' >>"$lists/unfiles.nsh"
    else
        # Named with /oname=, since File reads a path such as /x/... as
        # its own option.
        printf 'File "/oname=%s" "%s"\n' "$(basename "$file")" "$source/$stage/$file" >>"$lists/files.nsh"
        printf 'Delete "$INSTDIR\\%s"\n' "$windows_path" >>"$lists/unfiles.nsh"
    fi
done <"$lists/manifest"
(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) | while IFS= read -r folder; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${folder//\//\\}" >>"$lists/unfiles.nsh"
done

installer=$out/jtag-uart-sender-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSOURCE="$source/$stage" -DFILES="$source/$lists/files.nsh" \
    -DUNFILES="$source/$lists/unfiles.nsh" -DOUTFILE="$source/$installer" packaging/windows/installer.nsi
zip_file=$out/jtag-uart-sender-$version-windows-x64.zip
rm -f "$zip_file"
(cd "$out" && zip -q -r -X "$(basename "$zip_file")" "$(basename "$stage")")
echo "Built $installer and $zip_file" >&2
