# Shared by the install and package tests: a scratch directory removed on exit, and checks
# that count failures instead of stopping at the first.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect NAME GOT WANT
expect() {
  if [[ $2 != "$3" ]]; then
    fail "$1"$'\n'"  got:  $2"$'\n'"  want: $3"
  fi
}

# finish WHAT: the verdict of all checks, as the exit status.
finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1: all checks passed"
}
