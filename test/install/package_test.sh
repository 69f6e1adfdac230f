#!/usr/bin/env bash
# Builds the Debian package with CPack and inspects it with dpkg-deb: its control fields,
# its runtime dependencies against the libraries the binary really loads, and its files;
# then lintian, which must report no error, and the binary's hardening.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tree=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/checks.sh"

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
shopt -s nullglob
debs=("$work"/out/otk_*.deb)
expect "package files" "${#debs[@]}" 1
deb=${debs[0]}
arch=$(dpkg --print-architecture)
expect "file name" "$(basename "$deb")" "otk_0.1.0-1_${arch}.deb"

# --- control ---------------------------------------------------------------------------------
info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
expect "Package" "$(field Package)" otk
expect "Version" "$(field Version)" 0.1.0-1
expect "Architecture" "$(field Architecture)" "$arch"
expect "Section" "$(field Section)" utils
expect "Priority" "$(field Priority)" optional
expect "Recommends" "$(field Recommends)" \
  "libsystemd0, python3-cryptography, python3-argon2, python3-pyzbar, python3-pil"
expect "Suggests" "$(field Suggests)" \
  "gnome-keyring, libsecret-tools, python3-qrcode, zbar-tools, python3-nacl, python3-pykeepass, gnupg, 7zip | p7zip-full"
expect "Maintainer" "$(field Maintainer)" "otk developers <otk-dev@otk.invalid>"
expect "Description synopsis" "$(field Description | head -n 1)" \
  "local TOTP authenticator for the terminal"
grep -Eq ' md5sums *$' <<<"$info" || fail "no md5sums in the control archive"
depends=$(field Depends)
# libmd4c is opened at run time, for the man page only, which nothing else works without.
tr ',' '\n' <<<"$depends" | grep -Eq '^ *libmd4c0( |$)' || fail "Depends lacks libmd4c0: $depends"
# libsystemd is opened at run time for keyring vaults only; the program runs without it.
if grep -q libsystemd <<<"$depends"; then
  fail "Depends names libsystemd: $depends"
fi
# The companions in bin/ are Python 3 scripts.
tr ',' '\n' <<<"$depends" | grep -Eq '^ *python3( |$)' || fail "Depends lacks python3: $depends"
# Every Debian package a source of the import needs (its row's `needs` in the table of
# sources) is named in Depends, Recommends or Suggests, so that a new source cannot
# quietly need something the package never mentions.
relations=$(printf '%s, %s, %s' "$depends" "$(field Recommends)" "$(field Suggests)" |
  tr ',|' '\n\n' | awk '{print $1}')
needs=$(cd "$tree/tools" && /usr/bin/python3 -B -c '
from otk_import.sources import FORMATS
print("\n".join(sorted({p.strip() for row in FORMATS for need in row.needs
                        for p in need.split("|")})))')
while read -r need; do
  [[ -z $need ]] || grep -Fxq "$need" <<<"$relations" ||
    fail "a source needs $need, which no package relation names"
done <<<"$needs"

# --- files ----------------------------------------------------------------------------------
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $1, $2, $6 ($7 == "->" ? " -> " $8 : "")}' <<<"$listing" | sort)
# The import's package, as the tree has it (it grows with every source).
extra=$(cd "$tree/tools" && find otk_import -name '*.py' -not -path '*/__pycache__/*' |
  sed 's|^|-rw-r--r-- root/root ./usr/share/otk/|')
# otk-import's batch program, when this build installs one, is a helper in /usr/lib/otk.
if grep -q otk-import-batch "$build/cmake_install.cmake"; then
  extra+=$'\n-rwxr-xr-x root/root ./usr/lib/otk/otk-import-batch'
fi
expect "package contents" "$files" "$(sort <<<"-rw-r--r-- root/root ./usr/share/bash-completion/completions/otk
-rw-r--r-- root/root ./usr/share/doc/otk/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/otk/copyright
-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/otk.fish
-rw-r--r-- root/root ./usr/share/man/man1/otk-import.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/otk-recover.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/otk.1.gz
-rw-r--r-- root/root ./usr/share/otk/otk_vault.py
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_otk
-rwxr-xr-x root/root ./usr/bin/otk
-rwxr-xr-x root/root ./usr/share/otk/otk-import.py
-rwxr-xr-x root/root ./usr/share/otk/otk-recover.py
lrwxrwxrwx root/root ./usr/bin/otk-import -> ../share/otk/otk-import.py
lrwxrwxrwx root/root ./usr/bin/otk-recover -> ../share/otk/otk-recover.py
$extra")"
if awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' <<<"$listing" | grep -q .; then
  fail "directories with unusual modes"
fi

dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin/otk
expect "packaged otk --version" "$("$bin" --version)" "otk version 0.1.0"
expect "packaged otk-recover --help" \
  "$("$work/root/usr/bin/otk-recover" --help | head -n 1)" \
  "использование: otk-recover [-h] [--json | --qr [NAME ...]] [VAULT]"
expect "packaged otk-import's interpreter" \
  "$(head -n 1 "$work/root/usr/share/otk/otk-import.py")" "#!/usr/bin/python3 -I"
"$work/root/usr/bin/otk-import" --help >/dev/null || fail "packaged otk-import --help failed"
# The maintainer scripts, run on the unpacked tree (their /usr/share/otk made its copy):
# postinst byte-compiles every module the companions load, prerm leaves no byte code.
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm; do
  [[ -x $work/control/$script ]] || fail "no executable $script in the control archive"
  sed "s|/usr/share/otk|$work/root/usr/share/otk|g" "$work/control/$script" >"$work/$script"
done
sh "$work/postinst" configure || fail "postinst configure failed"
while read -r module; do
  dir=$(dirname "$module") name=$(basename "$module" .py)
  compgen -G "$dir/__pycache__/$name.cpython-*.pyc" >/dev/null ||
    fail "postinst left ${module#"$work/root"} without byte code"
done < <(find "$work/root/usr/share/otk" -name '*.py')
"$work/root/usr/bin/otk-import" --help >/dev/null || fail "otk-import --help after postinst failed"
sh "$work/prerm" remove || fail "prerm remove failed"
[[ -z $(find "$work/root/usr/share/otk" -name '__pycache__') ]] ||
  fail "prerm left byte code in /usr/share/otk"
kind=$(file -b "$bin")
[[ $kind == *", stripped"* ]] || fail "packaged binary is not stripped: $kind"
gzip -t "$work/root/usr/share/man/man1/otk.1.gz" || fail "man page is not valid gzip"
# The changelog's first entry is of the package's version.
expect "changelog.Debian" \
  "$(gzip -dc "$work/root/usr/share/doc/otk/changelog.Debian.gz" | head -n 1)" \
  "otk (0.1.0-1) unstable; urgency=medium"

# Every shared library the binary needs must come from a package named in Depends.
while read -r soname; do
  # awk reads to the end: leaving early could kill ldconfig with SIGPIPE, which pipefail and
  # set -e would turn into a silent exit of this script.
  lib=$(ldconfig -p | awk -v s="$soname" '$1 == s && lib == "" {lib = $NF} END {print lib}')
  if [[ -z $lib ]]; then
    fail "needed library $soname not found"
    continue
  fi
  pkg=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -n 1 | cut -d: -f1) ||
    pkg=$(dpkg -S "$lib" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  if [[ -z $pkg ]]; then
    fail "no package owns $lib"
  elif ! tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -Fxq "$pkg"; then
    fail "$soname comes from $pkg, which Depends lacks: $depends"
  fi
done < <(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

# --- lintian -------------------------------------------------------------------------------
# No error; warnings and notes are shown with a failure but do not fail the test. lintian
# says on standard error that it runs as root when it does, which is no finding.
if ! lint=$(lintian --fail-on error --display-level '>=warning' "$deb" 2>&1); then
  fail "lintian reports errors:"$'\n'"$(grep -v 'running with root privileges' <<<"$lint")"
fi

# --- hardening -----------------------------------------------------------------------------
# Debian's full set, as its peers (oathtool, secret-tool, ssh, gpg) have it. What the stripped
# binary keeps: full RELRO (all bound at start-up, then read-only) and PIE.
dynamic=$(readelf -d "$bin")
grep -Eq '\(FLAGS\) +BIND_NOW' <<<"$dynamic" || fail "no BIND_NOW: not linked with -z now"
grep -Eq '\(FLAGS_1\) +Flags:.* NOW' <<<"$dynamic" || fail "FLAGS_1 lacks NOW"
grep -Eq '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic" || fail "FLAGS_1 lacks PIE"
readelf -lW "$bin" | grep -q GNU_RELRO || fail "no GNU_RELRO segment: not linked with -z relro"
expect "ELF type" "$(readelf -h "$bin" | awk '$1 == "Type:" {print $2}')" DYN
# What the compiler did to otk's own code (namespace otk, mangled _ZN3otk, and main), seen in
# the build's unstripped binary that the package's is stripped from; the static C++ runtime
# and libnettle bring canaries and checked calls of their own, so the binary's imports alone
# would prove nothing.
built=$build/otk
[[ $(readelf -d "$built" | grep -c BIND_NOW) -ge 1 ]] || fail "build binary differs: no BIND_NOW"
code=$(objdump -d --no-show-raw-insn "$built")
# Function by function: its name, then its first instruction and the functions it calls.
own_calls=$(awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/[<>:]/, "", fn); first = 1; next }
  fn !~ /^(_ZN3otk|_ZNK3otk|main$)/ { next }
  first && NF > 1 { print fn, "first", $2; first = 0 }
  $2 == "call" && $NF ~ /@plt>$/ { t = $NF; gsub(/[<>]/, "", t); sub(/@plt$/, "", t); print fn, "call", t }
' <<<"$code")
grep -q '^main first endbr64$' <<<"$own_calls" ||
  fail "main does not start with ENDBR64: not compiled with -fcf-protection"
grep -q ' call __stack_chk_fail$' <<<"$own_calls" ||
  fail "no function of otk checks a stack canary: not compiled with -fstack-protector-strong"
# FORTIFY_SOURCE needs optimisation and stays out of the sanitizer and fuzz builds.
cache=$build/CMakeCache.txt
if grep -Eq '^(OTK_SANITIZE|OTK_FUZZ):BOOL=ON$|^CMAKE_BUILD_TYPE:STRING=Debug$' "$cache"; then
  if grep -Eq ' call __[a-z_]+_chk$' <<<"$(grep -v __stack_chk_fail <<<"$own_calls")"; then
    fail "otk calls checked C library functions in a build without -D_FORTIFY_SOURCE"
  fi
elif ! grep -Eq ' call __[a-z_]+_chk$' <<<"$(grep -v __stack_chk_fail <<<"$own_calls")"; then
  fail "no function of otk calls a checked C library function: not compiled with -D_FORTIFY_SOURCE"
fi

finish package
