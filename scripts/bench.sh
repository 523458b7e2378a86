#!/usr/bin/env bash
# Builds the benchmarks and runs them, each printing its figures beside its
# target. With names (google, visit, goto, syncs, nodes) only those run; a benchmark of another
# kind is one more function bench_NAME here, named in BENCHES. Arguments for
# the Google Benchmark programs go in GRAVLOK_BENCH_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# What the benchmarks need beyond the build.
missing=()
for p in libbenchmark-dev valgrind python3 strace time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

root=$(pwd)
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAVLOK_BENCH=ON -DGRAVLOK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target gravlok gravlok-sysop gravlok-fill gravlok_bench >/dev/null

# The Google Benchmark programs: the idle door at a prompt, a 1 MiB screen
# over each kind of line beside a plain copy.
bench_google() {
  echo "== gravlok_bench"
  # shellcheck disable=SC2086
  "$build/gravlok_bench" ${GRAVLOK_BENCH_ARGS:-}
}

# Instructions of one short scripted visit under callgrind: a new caller
# enrols and quits. The keys are typed ahead from a file; the visit ends
# when its input does. The loader's share is what linking decides.
bench_visit() {
  echo "== a scripted visit under callgrind"
  local dir
  dir=$(mktemp -d)
  "$build/gravlok-sysop" init "$dir/world" --seed 3 >/dev/null
  "$build/gravlok-sysop" dropfile "$dir/world" --name "Bench Caller" --port 1 --minutes 30 >/dev/null
  printf 'Bench\ry\rq\ry\r' >"$dir/keys"
  if ! (cd "$dir/world" && valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    "$root/$build/gravlok" <"$dir/keys" >"$dir/screen" 2>"$dir/valgrind.log"); then
    echo "the visit failed under valgrind:"
    cat "$dir/valgrind.log"
    rm -rf "$dir"
    return 1
  fi
  # Self instructions per object file, from the callgrind output itself;
  # the loader's are those of ld.so, or of the _dl_ functions a static
  # program runs in its place (relocating itself).
  awk '
    function id(table, s,   n, rest) {
      if (match(s, /^\([0-9]+\)/)) {
        n = substr(s, RSTART, RLENGTH); rest = substr(s, RLENGTH + 2)
        if (rest != "") names[table, n] = rest
        return n
      }
      names[table, s] = s; return s
    }
    /^ob=/ { ob = id("ob", substr($0, 4)); next }
    /^cob=/ { id("ob", substr($0, 5)); next }
    /^fn=/ { fn = id("fn", substr($0, 4)); next }
    /^cfn=/ { id("fn", substr($0, 5)); next }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ {
      if (skip) { skip = 0; next }
      ir[ob] += $2; total += $2
      if (names["ob", ob] ~ /ld-linux/ || names["fn", fn] ~ /^_dl_/) loader += $2
      next
    }
    END {
      printf "scripted visit: %d instructions, the loader %d of them (%.1f%%)\n", total, loader, 100 * loader / total
      for (o in ir) printf "  %12d  %s\n", ir[o], names["ob", o] | "sort -rn"
    }' "$dir/callgrind.out"
  rm -rf "$dir"
}

# Instructions of the G command walking 78 cities, from city 1 to city
# 1600, in a world of 50 gangs (weak ones, so the walk is not cut short by
# a lost fight), counted inside the command only: each step runs the
# missions' and the gangs' turn.
bench_goto() {
  echo "== a 78-step G with 50 gangs under callgrind"
  local dir n name
  dir=$(mktemp -d)
  "$build/gravlok-sysop" init "$dir/world" --seed 3 >/dev/null
  : >"$dir/world/npc.dat"
  for n in $(seq 0 49); do
    name="Bench Gang $n"
    {
      printf "\\x$(printf %02x ${#name})%s" "$name"
      head -c $((30 - ${#name})) /dev/zero
      le16 "$n"
      le16 2
      le16 $((n * 97 % 1600 + 1))
      printf "\\x0$((n % 2))"
    } >>"$dir/world/npc.dat"
  done
  "$build/gravlok-sysop" dropfile "$dir/world" --name "Bench Caller" --port 1 --minutes 30 >/dev/null
  printf 'Bench\ry\rg\r1600\rq\ry\r' >"$dir/keys"
  if ! (cd "$dir/world" && valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    --toggle-collect='gravlok::GotoCommand*' "$root/$build/gravlok" <"$dir/keys" >"$dir/screen" 2>"$dir/valgrind.log"); then
    echo "the visit failed under valgrind:"
    cat "$dir/valgrind.log"
    rm -rf "$dir"
    return 1
  fi
  local steps total
  steps=$(tr '\r' '\n' <"$dir/screen" | grep -ac "Entering city" || true)
  total=$(grep -o 'Collected : [0-9]*' "$dir/valgrind.log" | grep -o '[0-9]*$')
  if [ "$steps" -ne 78 ]; then
    echo "the walk took $steps steps, not 78"
    rm -rf "$dir"
    return 1
  fi
  echo "G over 78 cities with 50 gangs: $total instructions, $((total / 78)) a step"
  rm -rf "$dir"
}

# The targets through the real programs (scripts/bench_door.py): the door
# started with a drop file over a pipe, a pty or a loopback telnet socket,
# the sysop tool's commands, on worlds made by init and filled a record at a
# time. Rows by name in GRAVLOK_BENCH_ROWS; repetitions in GRAVLOK_BENCH_REPS.
bench_door() {
  echo "== through the real programs: ratio min median max"
  # shellcheck disable=SC2086
  python3 scripts/bench_door.py "$build" ${GRAVLOK_BENCH_ROWS:-}
}

# Syncs (fsync and fdatasync, of files and of the folder) of a short visit,
# each counted under the wait for the caller it came before, and the
# visit's time without strace: a new caller enrols, occupies his city,
# merges into it and quits.
# 8 nodes in one world, each a caller taking commands: commands a second
# and what a command waits for the world while the others play.
bench_nodes() {
  echo "== 8 nodes in one world"
  python3 scripts/bench_nodes.py "$build" 8 "${GRAVLOK_BENCH_SECONDS:-10}"
}

bench_syncs() {
  echo "== syncs per command of a short visit"
  if ! command -v strace >/dev/null; then
    echo "strace is missing: no syncs counted"
    return 0
  fi
  local dir keys start end
  dir=$(mktemp -d)
  keys='Bench\ry\ro\r2\r2\r2\ro\r1\r1\r1\rq\ry\r'
  "$build/gravlok-sysop" init "$dir/world" --seed 3 >/dev/null
  cp -r "$dir/world" "$dir/timed"
  "$build/gravlok-sysop" dropfile "$dir/world" --name "Bench Caller" --port 1 --minutes 30 >/dev/null
  printf "$keys" >"$dir/keys"
  (cd "$dir/world" && strace -f -qq -s 4096 -e trace=fsync,fdatasync,write -o "$dir/trace" \
    "$root/$build/gravlok" <"$dir/keys" >"$dir/screen" 2>/dev/null) || true
  # Each command prompt sent ends the work before it: the start and the
  # login, then each command (the one typed at the prompt before).
  awk '
    /fsync\(|fdatasync\(/ { syncs++; next }
    /write\(1,/ && /Command \[Help\] / { counts[++n] = syncs; syncs = 0 }
    END {
      counts[++n] = syncs
      split("start and enrolment|O (2 of each)|O again (1 of each)|Q and the shutdown", names, "|")
      for (i = 1; i <= n; i++) printf "  %-28s %d syncs\n", names[i], counts[i]
    }' "$dir/trace"
  printf "  in all: %d syncs\n" "$(grep -cE 'fsync|fdatasync' "$dir/trace")"
  "$build/gravlok-sysop" dropfile "$dir/timed" --name "Bench Caller" --port 1 --minutes 30 >/dev/null
  start=$(date +%s%N)
  (cd "$dir/timed" && "$root/$build/gravlok" <"$dir/keys" >/dev/null 2>&1) || true
  end=$(date +%s%N)
  echo "  the visit takes $(((end - start) / 1000000)) ms (1800 of them the banner's wait)"
  rm -rf "$dir"
}

# A signed 16-bit number, little-endian, as the game files hold it.
le16() {
  printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"
}

BENCHES=(door google visit goto syncs nodes)
selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${BENCHES[@]}")
for b in "${selected[@]}"; do
  "bench_$b"
done
