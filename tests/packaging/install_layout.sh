#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file where a desktop looks for
# it, and a program that runs from there, and still runs once the whole prefix
# has moved, on its own libraries and not those of the build tree.
# Usage: install_layout.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 app_id=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  bin/Pendrel_Vost
  lib/pendrel-vost/libApp.so
  lib/pendrel-vost/libAppCore.so
  lib/systemd/user/pendrel-vost.service
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  share/man/man1/Pendrel_Vost.1.gz
  share/doc/pendrel-vost/copyright
  share/doc/pendrel-vost/changelog.gz
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for file in "${expected[@]}"; do
  [[ -f $prefix/$file ]] || fail "not installed: $file"
done
# Nothing else: no test program, no header, no library in a public folder.
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[[ -z $unexpected ]] || fail "installed but not expected: $unexpected"

for size in 16 256 512; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  # The PNG header's width and height (bytes 16 to 23).
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [[ $dims == "${size}x${size}" ]] || fail "$png is $dims"
done

grep -qx "ExecStart=$prefix/bin/Pendrel_Vost --headless" "$prefix/lib/systemd/user/pendrel-vost.service" ||
  fail "the unit does not start $prefix/bin/Pendrel_Vost --headless: $(grep ExecStart "$prefix/lib/systemd/user/pendrel-vost.service")"
grep -qx "Icon=$app_id" "$prefix/share/applications/$app_id.desktop" || fail "the desktop entry does not name the icon $app_id"

# Run paths relative to the program and the library, never into the build tree.
for binary in bin/Pendrel_Vost lib/pendrel-vost/libApp.so lib/pendrel-vost/libAppCore.so; do
  runpath=$(readelf -d "$prefix/$binary" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  case "$runpath" in
    "" | '$ORIGIN' | '$ORIGIN/../lib/pendrel-vost') ;;
    *) fail "$binary has the run path $runpath" ;;
  esac
done

check_runs() {
  local where=$1
  local printed
  if ! printed=$(env -u LD_LIBRARY_PATH "$where/bin/Pendrel_Vost" --version 2>&1); then
    fail "--version failed in $where: $printed"
  elif [[ $printed != "Pendrel Vost $version" ]]; then
    fail "--version in $where printed: $printed"
  fi
  for lib in libApp.so libAppCore.so; do
    ldd "$where/bin/Pendrel_Vost" | grep -q "$lib => $where/bin/../lib/pendrel-vost/$lib" ||
      fail "$lib is not loaded from $where/lib/pendrel-vost: $(ldd "$where/bin/Pendrel_Vost" | grep "$lib")"
  done
}
check_runs "$prefix"
mv "$prefix" "$scratch/moved"
check_runs "$scratch/moved"

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "install layout: ${#expected[@]} files in place; the program runs from the prefix and after it moved"
