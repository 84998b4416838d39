# Sourced by the viewer's benchmarks. Needs $turns and $cache set.
# measure LABEL COMMAND...: the best wall time and its peak RSS over the
# turns. The command's exit status is not judged: some exit 1 on purpose
# (--fail-on), and the timing is what is measured.
measure() {
  local label=$1
  shift
  local best_s="" best_kb=""
  for _ in $(seq "$turns"); do
    /usr/bin/time -o "$cache/time.out" -f "%e %M" "$@" >/dev/null 2>/dev/null || true
    local out s kb
    out=$(tail -n 1 "$cache/time.out")
    s=${out% *}
    kb=${out#* }
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$s
      best_kb=$kb
    fi
  done
  printf '%s\t%s\t%s\n' "$label" "$best_s" "$best_kb"
}
