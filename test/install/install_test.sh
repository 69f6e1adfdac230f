#!/usr/bin/env bash
# Installs the build into a temporary prefix with `cmake --install` and checks what lands
# there: the binary, the man page written by `otk docs` and the companions' own pages, the
# companion scripts with the system's interpreter and the import's package, and the bash,
# zsh and fish completion scripts, which are then run the way each shell runs them.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tree=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/checks.sh"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# --- files -------------------------------------------------------------------------------
for f in bin/otk share/man/man1/otk.1.gz share/bash-completion/completions/otk \
  share/zsh/site-functions/_otk share/fish/vendor_completions.d/otk.fish \
  share/otk/otk-recover.py share/otk/otk-import.py share/otk/otk_vault.py \
  share/otk/otk_import/__init__.py share/otk/otk_import/sources.py \
  share/man/man1/otk-import.1.gz share/man/man1/otk-recover.1.gz; do
  [[ -f $prefix/$f ]] || fail "not installed: $f"
done
for f in bin/otk share/otk/otk-recover.py share/otk/otk-import.py lib/otk/otk-import-batch; do
  [[ -x $prefix/$f ]] || fail "$f is not executable"
done
expect "installed otk --version" "$("$prefix/bin/otk" --version)" "otk version 0.1.0"
# Nothing else is installed: no test binaries, no libraries, no headers, not the Debian
# package's copyright file and changelog. The companions are on PATH as relative links to
# share/otk, where their shared module and the import's package lie; each has its own man
# page.
# otk-import's batch program, a helper and not a command, goes to lib/otk, off PATH.
batch=
if grep -q otk-import-batch "$build/cmake_install.cmake"; then
  batch="./lib/otk/otk-import-batch "
  [[ -x $prefix/lib/otk/otk-import-batch ]] || fail "lib/otk/otk-import-batch is not executable"
fi
expect "installed files" \
  "$(cd "$prefix" && find . -type f -not -path './share/otk/otk_import/*' | sort | tr '\n' ' ')" \
  "./bin/otk ${batch}./share/bash-completion/completions/otk ./share/fish/vendor_completions.d/otk.fish ./share/man/man1/otk-import.1.gz ./share/man/man1/otk-recover.1.gz ./share/man/man1/otk.1.gz ./share/otk/otk-import.py ./share/otk/otk-recover.py ./share/otk/otk_vault.py ./share/zsh/site-functions/_otk "
# The import's package is installed whole, its modules as they are in the tree, without
# byte code a test run may have left there.
expect "installed otk_import package" \
  "$(cd "$prefix/share/otk" && find otk_import -type f | sort)" \
  "$(cd "$tree/tools" && find otk_import -name '*.py' -not -path '*/__pycache__/*' | sort)"
while read -r module; do
  cmp -s "$tree/tools/$module" "$prefix/share/otk/$module" || fail "installed $module differs"
done < <(cd "$tree/tools" && find otk_import -name '*.py' -not -path '*/__pycache__/*')
expect "installed links" "$(cd "$prefix" && find . -type l -printf '%p -> %l\n' | sort)" \
  "./bin/otk-import -> ../share/otk/otk-import.py
./bin/otk-recover -> ../share/otk/otk-recover.py"
# Installed, the companions name the system's interpreter; the rest of each file is the tree's.
python=$(sed -n 's/^OTK_PYTHON:FILEPATH=//p' "$build/CMakeCache.txt")
expect "interpreter fixed at build" "$python" /usr/bin/python3
for companion in otk-recover otk-import; do
  installed=$prefix/share/otk/$companion.py
  expect "$companion.py's first line" "$(head -n 1 "$installed")" "#!$python -I"
  cmp -s <(tail -n +2 "$installed") <(tail -n +2 "$tree/tools/$companion.py") ||
    fail "installed $companion.py differs from the tree's beyond its first line"
done

# --- man page ----------------------------------------------------------------------------
man_src=$(gzip -dc "$prefix/share/man/man1/otk.1.gz")
expect "man page starts with hyphenation off and the title" "$(head -n 2 <<<"$man_src")" \
  $'.nh\n.TH otk 1'
# Written without the build machine's home: the generic default path stands in the page.
grep -qF '~/.config/otk/accounts.json' <<<"$man_src" || fail "man page lacks the generic vault path"
if grep -qF "$HOME/.config" <<<"$man_src"; then
  fail "man page names the build machine's home directory"
fi
man_text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/otk.1.gz" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION "GLOBAL OPTIONS" COMMANDS; do
  grep -q "^$section\$" <<<"$man_text" || fail "man otk has no section $section"
done
# Each companion opens its own page, found by name as `man NAME` finds it.
for companion in otk-recover otk-import; do
  page=$(MANWIDTH=80 man -M "$prefix/share/man" "$companion" 2>/dev/null | col -b)
  expect "man $companion: NAME" "$(sed -n '/^NAME$/{n;p;q}' <<<"$page" | sed 's/^ *//; s/ .*//')" \
    "$companion"
  for section in SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" <<<"$page" || fail "man $companion has no section $section"
  done
done

# --- vaults for account names --------------------------------------------------------------
export HOME=$work/home XDG_CONFIG_HOME= OTK_CONFIG=
mkdir -p "$HOME"
unset OTK_PASSPHRASE
export PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share
secret=JBSWY3DPEHPK3PXP
otk -k plaintext add work $secret 2>/dev/null >/dev/null
otk add wolf $secret >/dev/null
otk add 'we$ird' $secret >/dev/null
plain=$work/plain.json
otk -c "$plain" -k plaintext add other $secret 2>/dev/null >/dev/null
sealed=$work/sealed.json
OTK_PASSPHRASE=pw otk -c "$sealed" -k passphrase add hidden $secret >/dev/null
locked=$work/locked.json
cp "$plain" "$locked"

# The companions run as installed, by their own interpreter line, from PATH and from
# share/otk: each finds the shared module, and leaves no byte code beside it (which a
# package's removal would leave behind), whatever PYTHONDONTWRITEBYTECODE says.
expect "installed otk-recover.py" \
  "$(env -u PYTHONDONTWRITEBYTECODE "$prefix/share/otk/otk-recover.py" "$plain")" \
  "otpauth://totp/other?secret=$secret"
expect "otk-recover on PATH" "$(env -u PYTHONDONTWRITEBYTECODE otk-recover "$plain")" \
  "otpauth://totp/other?secret=$secret"
env -u PYTHONDONTWRITEBYTECODE otk-import --help >/dev/null ||
  fail "otk-import --help on PATH failed"
[[ -z $(find "$prefix/share/otk" -name __pycache__) ]] || fail "byte code written into share/otk"
# A python3 first on PATH (a pyenv, conda or venv one, here one that cannot run anything)
# is not the one the installed companions run with.
mkdir -p "$work/other-python"
printf '#!/bin/sh\necho "the python3 on PATH ran" >&2\nexit 97\n' >"$work/other-python/python3"
chmod +x "$work/other-python/python3"
for companion in otk-recover otk-import; do
  out=$(PATH=$work/other-python:$PATH "$companion" --help 2>&1) ||
    fail "$companion --help with another python3 first on PATH: $out"
  grep -q "^использование: $companion\|^usage: $companion" <<<"$out" ||
    fail "$companion --help with another python3 first on PATH printed: $out"
done
expect "otk-recover with another python3 first on PATH" \
  "$(PATH=$work/other-python:$PATH otk-recover "$plain" 2>&1)" "otpauth://totp/other?secret=$secret"
# They run isolated: a module on PYTHONPATH (here a json that stops the program) is not theirs.
mkdir -p "$work/python-path"
printf 'raise SystemExit("the json on PYTHONPATH was loaded")\n' >"$work/python-path/json.py"
for companion in otk-recover otk-import; do
  out=$(PYTHONPATH=$work/python-path "$companion" --help 2>&1) ||
    fail "$companion --help with PYTHONPATH set: $out"
done

# --- bash ----------------------------------------------------------------------------------
# Loaded on demand by bash-completion from the prefix, as an installed package would be.
bash_out=$(timeout 60 bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  complete -p otk 2>/dev/null && echo "loaded before use"
  __load_completion otk || echo "not found by bash-completion"
  complete -p otk
  t() {
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
    _otk otk "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo "[${COMPREPLY[*]}]"
  }
  t otk re
  t otk list --
  t otk ""
  t otk help re
  t otk add --
  t otk -k p
  t otk rekey --to p
  t otk docs --format = m
  t otk docs -o = /dev/nul
  t otk -c /tmp/x list -e --s
  t otk w
  t otk code ""
  t otk rm we
  t otk add w
  t otk rename wolf w
  t otk -- w
  t otk -c '"$plain"' code ""
  t otk --config='"$plain"' code ""
  t otk -c '"$sealed"' code ""
  t otk -c /nonexistent/v.json code w
  t otk work --r
  t otk -5 -
')
# One line per case above; a case that gives nothing gives an empty line.
expect "bash completion" "$bash_out" "complete -F _otk otk
[remove rename rekey]
[--ext --help --config --key-provider --raw --secret-stdin --passphrase-stdin]
[code c g list ls l add a remove rm del edit e rename mv rekey rk init i docs doc manual help h we\\\$ird wolf work]
[remove rename rekey]
[--desc --force --help --config --key-provider --raw --secret-stdin --passphrase-stdin]
[passphrase plaintext]
[passphrase plaintext]
[markdown md man]
[/dev/null]
[--secret-stdin]
[we\\\$ird wolf work]
[we\\\$ird wolf work]
[we\\\$ird]
[]
[]
[we\\\$ird wolf work]
[other]
[other]
[]
[]
[--raw]
[]"

# A vault whose lock another process holds (say, a command waiting at a prompt) must not
# hang completion: the listing gives up after two seconds.
(flock -x 9 && exec sleep 30) 9>"$locked.lock" >/dev/null 2>&1 &
holder=$!
sleep 0.2
start=$(date +%s)
locked_out=$(timeout 20 bash --norc --noprofile -c '
  source '"$prefix"'/share/bash-completion/completions/otk
  COMP_WORDS=(otk -c '"$locked"' code ""); COMP_CWORD=4; _otk
  echo "[${COMPREPLY[*]}]"')
elapsed=$(($(date +%s) - start))
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
expect "bash completion with a held lock" "$locked_out" "[]"
((elapsed < 10)) || fail "completion waited ${elapsed}s for a held lock"

# --- zsh -------------------------------------------------------------------------------------
# compadd, compset and _files exist only inside a completion widget; stand-ins print what
# would be offered, filtered by the word under the cursor as zsh does.
if command -v zsh >/dev/null; then
  zsh_out=$(timeout 60 zsh -f -c '
    compadd() {
      local -a list; local w
      while [[ $1 == -* ]]; do [[ $1 == -a ]] && { list=("${(@P)2}"); shift; }; shift; done
      for w in $list; do [[ $w == ${PREFIX}* ]] && print -rn -- "$w "; done
    }
    compset() { [[ $1 == -P ]] && PREFIX=${PREFIX#*=} }
    _files() { print -rn -- "<files> " }
    t() {
      words=("$@"); CURRENT=$#; PREFIX=${words[CURRENT]}
      print -n "["; source '"$prefix"'/share/zsh/site-functions/_otk; print "]"
    }
    t otk re
    t otk list --
    t otk help re
    t otk -k p
    t otk docs --format=m
    t otk --config /tm
    t otk w
    t otk -c '"$sealed"' code ""
    t otk -- w
  ')
  expect "zsh completion" "$zsh_out" "[remove rename rekey ]
[--ext --help --config --key-provider --raw --secret-stdin --passphrase-stdin ]
[remove rename rekey ]
[passphrase plaintext ]
[markdown md man ]
[<files> ]
[we\$ird wolf work ]
[]
[we\$ird wolf work ]"
else
  echo "zsh not installed: zsh completion not run" >&2
fi

# --- fish ------------------------------------------------------------------------------------
if command -v fish >/dev/null; then
  fish_out=$(timeout 60 fish --no-config -c '
    set fish_complete_path '"$prefix"'/share/fish/vendor_completions.d $fish_complete_path
    for line in "otk re" "otk list --" "otk help re" "otk -k p" "otk docs --format=m" \
        "otk w" "otk -c '"$sealed"' code " "otk add w"
      set -l got (complete -C $line | string replace -r "\t.*" "")
      echo "[$got]"
    end')
  expect "fish completion" "$fish_out" "[rekey remove rename]
[--config --ext --help --key-provider --passphrase-stdin --raw --secret-stdin]
[rekey remove rename]
[passphrase plaintext]
[--format=man --format=markdown --format=md]
[we\$ird wolf work]
[]
[]"
else
  echo "fish not installed: fish completion not run" >&2
fi

finish install
