#!/usr/bin/env bash
# Benchmarks otk side by side with public tools doing the same work, and prints a table of
# medians, ratios and peak memory. Run from anywhere: bench/run.sh
# RUNS and WARMUP (environment) set hyperfine's minimum runs and warm-up runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOTK_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench >/dev/null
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

# otk-import as installed (bin/, share/otk, lib/otk/otk-import-batch under one prefix), each
# run into a fresh copy of a vault that holds one account: 100 key links into a passphrase
# vault at the default cost, against one `otk list` of the vault they make (the import
# derives the key once, as the list does), and 10,000 into a plaintext vault.
# The modules are byte-compiled as the package's postinst does.
prefix=$work/prefix
cmake --install build-bench --prefix "$prefix" >/dev/null
/usr/bin/python3 -m compileall -q "$prefix/share/otk" >/dev/null
if [[ -x $prefix/lib/otk/otk-import-batch ]]; then
  for n in 100 10000; do
    /usr/bin/python3 -c 'import sys
for i in range(int(sys.argv[1])):
    print(f"otpauth://totp/Bench:user-{i}?secret=JBSWY3DPEHPK3PXP&issuer=Bench")' "$n" \
      >"$work/links$n.txt"
  done
  OTK_PASSPHRASE=bench-pass "$otk" -c "$work/import-pp.json" -k passphrase add bench "$secret" \
    >/dev/null
  "$otk" -c "$work/import-plain.json" -k plaintext add bench "$secret" >/dev/null 2>&1
  # import-run.sh VAULT LINKS: the import of LINKS into a fresh copy of VAULT.
  cat >"$work/import-run.sh" <<EOS
#!/bin/sh
cp "\$1" "\$1.run" && PATH="$prefix/bin:\$PATH" exec otk-import -c "\$1.run" "\$2"
EOS
  chmod +x "$work/import-run.sh"
  export OTK_PASSPHRASE=bench-pass
  "$work/import-run.sh" "$work/import-pp.json" "$work/links100.txt" >/dev/null
  cp "$work/import-pp.json.run" "$work/imported-pp.json"
  row "otk-import, 100 links into a passphrase vault" \
    "$work/import-run.sh $work/import-pp.json $work/links100.txt" \
    "otk list of that vault" "$otk -c $work/imported-pp.json list"
  unset OTK_PASSPHRASE
  row "otk-import, 10,000 links into a plaintext vault" \
    "$work/import-run.sh $work/import-plain.json $work/links10000.txt"
else
  echo "otk-import rows skipped: this build installs no lib/otk/otk-import-batch" >&2
fi

# Keyring vault vs secret-tool lookup of the same entry, in a private Secret Service.
scripts/with-secret-service.sh bash bench/keyring_rows.sh "$otk" "$secret"
