# shellcheck shell=bash
# Files beyond 2 and 4 GiB, and bounded memory. A section of run_faults.sh.

# --- beyond 2 and 4 GiB ---------------------------------------------------------------------

enter large
# Sparse, 4 GiB + 10 bytes, whose size taken modulo 2^32 would be 10, copied to a null device
# of our own, which is written in place.
truncate -s 4294967306 big
mknod sink c 1 3 2>/dev/null || ln -s /dev/null sink
run copy big sink
expect "4GiB+: copy counts every byte" succeeds and counts Прочтено "4294967306 4294967306"
rm -f big sink

# --- bounded memory ---------------------------------------------------------------------------

enter memory
MEMORY_CASES=(encode decode copy random)
if [[ $SANITIZED -eq 1 ]]; then
  for c in "${MEMORY_CASES[@]}"; do
    skip "bounded memory: $c" \
      "sanitizer build: its shadow memory needs more address space than ulimit -v leaves"
  done
else
  # 256 MiB of address space, the files twice that and more: the commands stream them.
  # shellcheck disable=SC2016  # expanded by the inner shell
  LIMIT=(bash -c 'ulimit -v 262144 && exec "$0" "$@"')
  truncate -s 512M big
  mknod sink c 1 3 2>/dev/null || ln -s /dev/null sink
  run "${LIMIT[@]}" -- encode big
  expect "bounded memory: encode" succeeds and size_is OutFile.bbb 715827884
  run "${LIMIT[@]}" -- decode sink
  expect "bounded memory: decode" succeeds
  run "${LIMIT[@]}" -- copy big sink
  expect "bounded memory: copy" succeeds and counts Прочтено "536870912 536870912"
  # shellcheck disable=SC2016  # a hexadecimal count, not an expansion
  run "${LIMIT[@]}" -- random '$10000000'
  expect "bounded memory: random" succeeds and size_is TestFile.rnd 268435456
  rm -f big sink OutFile.bbb TestFile.rnd
fi
