#!/usr/bin/env bash
# Benchmarks otk side by side with public tools doing the same work, and prints a table of
# medians, ratios and peak memory. Run from anywhere: bench/run.sh
# RUNS and WARMUP (environment) set hyperfine's minimum runs and warm-up runs.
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
for n in 100 1000 10000; do
  /usr/bin/python3 bench/make_vault.py "$n" "$work/v$n.json"
done
# One account whose description is 130,000 '<', each stored as the escape \u003c.
/usr/bin/python3 bench/make_vault.py --escaped-description 130000 1 "$work/escapes.json"

source bench/lib.sh

echo "otk benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
echo '| otk | median | peak RSS | counterpart | median | peak RSS | otk/counterpart |'
echo '|---|---|---|---|---|---|---|'
oath="oathtool --totp -b $secret"
row "otk --raw" "$otk --raw $secret" "oathtool --totp -b" "$oath"
for n in 100 1000 10000; do
  row "otk NAME, plaintext, $n accounts" "$otk -c $work/v$n.json bench-$((n / 2))" \
    "oathtool --totp -b" "$oath"
done
row "otk NAME, plaintext, one description of 130,000 escapes" "$otk -c $work/escapes.json bench-0" \
  "oathtool --totp -b" "$oath"
row "otk add --force, plaintext, 10000 accounts" \
  "$otk -c $work/v10000.json add bench-1 $secret --force" "oathtool --totp -b" "$oath"

# Passphrase vault at the default Argon2id parameters vs the bare argon2 tool at the same ones.
OTK_PASSPHRASE=bench-pass "$otk" -c "$work/pp.json" -k passphrase add bench "$secret" >/dev/null
printf bench-pass >"$work/pass"
cat >"$work/argon2.sh" <<EOS
#!/bin/sh
exec argon2 otk-bench-salt-16 -id -t 3 -k 65536 -p 4 -l 32 -r <"$work/pass"
EOS
chmod +x "$work/argon2.sh"
export OTK_PASSPHRASE=bench-pass
row "otk NAME, passphrase vault (t=3, 64 MiB, p=4)" "$otk -c $work/pp.json bench" \
  "argon2 -id -t 3 -k 65536 -p 4 -l 32" "$work/argon2.sh"
unset OTK_PASSPHRASE

# Keyring vault vs secret-tool lookup of the same entry, in a private Secret Service.
scripts/with-secret-service.sh bash bench/keyring_rows.sh "$otk" "$secret"
