#!/usr/bin/env bash
# Benchmarks otk side by side with public tools doing the same work, and prints a table of
# medians, ratios and peak memory. Run from anywhere: bench/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOTK_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target otk >/dev/null
otk="$root/build-bench/otk"

work=$(mktemp -d "${TMPDIR:-/tmp}/otk-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
# No keyring daemon may be reached by accident.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" XDG_RUNTIME_DIR="$work"
unset OTK_PASSPHRASE OTK_CONFIG

secret=JBSWY3DPEHPK3PXP
for n in 10 1000 10000; do
  /usr/bin/python3 bench/make_vault.py "$n" "$work/v$n.json"
done

median_ms() {  # hyperfine JSON -> median in ms
  /usr/bin/python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$1"
}
peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
row() {  # label, command, [baseline label, baseline command]
  local label=$1 cmd=$2
  hyperfine -N --warmup 10 --min-runs 50 --export-json "$work/a.json" "$cmd" >/dev/null 2>&1
  local a; a=$(median_ms "$work/a.json")
  local ma; ma=$(peak_kib $cmd)
  if [[ $# -ge 4 ]]; then
    hyperfine -N --warmup 10 --min-runs 50 --export-json "$work/b.json" "$4" >/dev/null 2>&1
    local b; b=$(median_ms "$work/b.json")
    local mb; mb=$(peak_kib $4)
    printf '| %s | %s ms | %s KiB | %s | %s ms | %s KiB | %s |\n' "$label" "$a" "$ma" "$3" "$b" "$mb" \
      "$(/usr/bin/python3 -c "print('%.2fx' % ($a/$b))")"
  else
    printf '| %s | %s ms | %s KiB | | | | |\n' "$label" "$a" "$ma"
  fi
}

echo "otk benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
echo '| otk | median | peak RSS | counterpart | median | peak RSS | otk/counterpart |'
echo '|---|---|---|---|---|---|---|'
row "otk --raw" "$otk --raw $secret" "oathtool --totp -b" "oathtool --totp -b $secret"
for n in 10 1000 10000; do
  row "otk NAME, plaintext, $n accounts" "$otk -c $work/v$n.json bench-$((n / 2))"
done
for n in 10 1000 10000; do
  row "otk add --force, plaintext, $n accounts" "$otk -c $work/v$n.json add bench-1 $secret --force"
done
if [[ -x bench/extra.sh ]]; then
  source bench/extra.sh
fi
