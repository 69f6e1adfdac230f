# Shared by the benchmark scripts: one table row per comparison, from hyperfine medians and
# GNU time's peak resident set size.
median_ms() {  # hyperfine JSON -> median in ms
  /usr/bin/python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$1"
}
peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
# row LABEL CMD [BASELINE_LABEL BASELINE_CMD]; commands are split on blanks, run without a shell.
row() {
  local label=$1 cmd=$2 tmp a ma b mb
  tmp=$(mktemp -d)
  hyperfine -N --warmup "${WARMUP:-5}" --min-runs "${RUNS:-30}" --export-json "$tmp/a.json" "$cmd" >/dev/null 2>&1
  a=$(median_ms "$tmp/a.json")
  ma=$(peak_kib $cmd)
  if [[ $# -ge 4 ]]; then
    hyperfine -N --warmup "${WARMUP:-5}" --min-runs "${RUNS:-30}" --export-json "$tmp/b.json" "$4" >/dev/null 2>&1
    b=$(median_ms "$tmp/b.json")
    mb=$(peak_kib $4)
    printf '| %s | %s ms | %s KiB | %s | %s ms | %s KiB | %s |\n' "$label" "$a" "$ma" "$3" "$b" "$mb" \
      "$(/usr/bin/python3 -c "print('%.2fx' % ($a/$b))")"
  else
    printf '| %s | %s ms | %s KiB | | | | |\n' "$label" "$a" "$ma"
  fi
  rm -rf "$tmp"
}
