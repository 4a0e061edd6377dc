#!/bin/sh
# The include check itself: one small source tree per case, each with a single include, and what the
# check must say of it. A check that lets everything through would pass on src/ too, so this is what
# shows that it can fail.
#
#   tests/include_floors/check_includes_test.sh scripts/check-includes
set -eu

check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# including file | included file | ok or bad
cases='
host/a.cpp|call/slice.h|ok
host/a.cpp|host/b.h|ok
host/a.cpp|b.h|ok
app/a.cpp|errors/failure.h|ok
platform/linux/a.cpp|platform/files.h|ok
platform/sim/a.cpp|platform/linux/files/linux_files.h|ok
app/main.cpp|platform/linux/linux_platform.h|ok
downloads/a.cpp|app/program.h|bad
call/a.h|host/host_files.h|bad
errors/a.cpp|platform/platform.h|bad
common/a.cpp|call/slice.h|bad
caller_io/a.cpp|downloads/protocols.h|bad
host/a.cpp|platform/linux/files/linux_files.h|bad
app/program.cpp|platform/linux/linux_platform.h|bad
platform/a.h|platform/sim/sim_clock.h|bad
platform/linux/a.cpp|platform/sim/sim_clock.h|bad
host/a.cpp|nowhere/thing.h|bad
nowhere/a.cpp|errors/failure.h|bad
platform/linux/lines/a.cpp|platform/linux/machine/signals.h|ok
platform/linux/lines/a.cpp|platform/linux/lines/telnet_codec.h|ok
platform/linux/lines/a.cpp|telnet_codec.h|ok
platform/linux/processes/a.cpp|platform/linux/lines/linux_uart.h|ok
platform/linux/processes/a.cpp|platform/linux/terminal/linux_keyboard.h|ok
platform/linux/a.cpp|platform/linux/processes/linux_shell.h|ok
platform/linux/a.cpp|platform/linux/machine/signals.h|ok
platform/sim/a.cpp|platform/linux/lines/linux_uart.h|ok
platform/linux/machine/a.cpp|platform/linux/lines/linux_uart.h|bad
platform/linux/lines/a.cpp|platform/linux/processes/linux_shell.h|bad
platform/linux/lines/a.cpp|platform/linux/files/linux_files.h|bad
platform/linux/files/a.cpp|platform/linux/terminal/cp437_unicode.h|bad
platform/linux/processes/a.cpp|platform/linux/linux_platform.h|bad
platform/linux/lines/a.cpp|platform/linux/nowhere/thing.h|bad
platform/linux/nowhere/a.cpp|platform/linux/machine/signals.h|bad
'

run_case() {
  file=$1 include=$2 expect=$3 spelling=$4
  tree="$work/case"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  printf '// a case\n%s\n' "$spelling" >"$tree/$file"
  if out=$(sh "$check" "$tree" 2>&1); then got=ok; else got=bad; fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $file with '$spelling': expected $expect, got $got"
    echo "$out"
    failed=1
  elif [ "$got" = bad ] && ! printf '%s' "$out" | grep -q "$file"; then
    echo "FAIL: $file with '$spelling': the complaint does not name the file"
    echo "$out"
    failed=1
  elif [ "$got" = bad ] && [ "$(basename "$(dirname "$file")")" != nowhere ] &&
    ! printf '%s' "$out" | grep -q "$file:2: #include \"$include\""; then
    echo "FAIL: $file with '$spelling': the complaint does not name line 2 and the include"
    echo "$out"
    failed=1
  fi
}

echo "$cases" | while IFS='|' read -r file include expect; do
  [ -n "$file" ] || continue
  run_case "$file" "$include" "$expect" "#include \"$include\""
  # The preprocessor takes blanks around the hash, and so must the check.
  run_case "$file" "$include" "$expect" "  #  include \"$include\"  // why"
  [ "$failed" -eq 0 ] || exit 1
done
