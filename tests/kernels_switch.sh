#!/usr/bin/env bash
# MIME64_KERNELS through the harness: each value gives the same text and bytes, wrapped text
# included, and a name that cannot be used says so in one line on standard error, once however
# much the codec runs; a set that runs says nothing.
#   tests/kernels_switch.sh MIME64_BENCH
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 MIME64_BENCH" >&2; exit 2; }
bench=$(realpath -e "$1") || exit 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
failed=0
fail() { echo "FAIL $1"; failed=1; }

# The same bytes each run: AES-CTR over zeros.
head -c 3000000 /dev/zero |
  openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 0 >data || exit 2
base64 -w0 data >plain.txt
base64 data >wrapped.txt  # lines of 76
unknown="^mime64: MIME64_KERNELS=nonsense: no such kernels \(scalar, avx2, avx512 or neon\);"
unknown+=" using [a-z0-9]+$"
# NAME | what its standard error must match ("" for nothing, "runs" for nothing or one line that
# says the set cannot run here)
for value in "|" "scalar|" "avx2|runs" "avx512|runs" "neon|runs" "nonsense|$unknown"; do
  name=${value%%|*} want=${value#*|}
  cannot="^mime64: MIME64_KERNELS=$name: these kernels cannot run here; using [a-z0-9]+$"
  for command in encode plain wrapped; do
    rm -f OutFile.bbb out
    case $command in
      encode) MIME64_KERNELS=$name "$bench" encode data 2>err && cmp -s OutFile.bbb plain.txt ;;
      *) cp "$command.txt" OutFile.bbb &&
           MIME64_KERNELS=$name "$bench" decode out 2>err && cmp -s out data ;;
    esac || { fail "MIME64_KERNELS=$name $command: other output, or it failed"; continue; }
    if [ "$want" = runs ]; then
      [ ! -s err ] || [[ $(wc -l <err) -eq 1 && "$(cat err)" =~ $cannot ]]
    elif [ -z "$want" ]; then
      [ ! -s err ]
    else
      [[ $(wc -l <err) -eq 1 && "$(cat err)" =~ $want ]]
    fi || fail "MIME64_KERNELS=$name $command: standard error: $(head -c 300 err)"
  done
done
[ $failed -eq 0 ] && echo "kernels_switch: passed"
exit $failed
