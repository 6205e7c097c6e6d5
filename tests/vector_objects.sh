#!/usr/bin/env bash
# The objects of the vector kernel sets, each compiled for its instruction set, define no
# symbol that the linker merges with other files' copies (weak or unique ones, from inline
# functions and templates): the copy kept could be theirs, and the scalar path would then run
# their instructions.
#   tests/vector_objects.sh "SOURCE;..." "OBJECT;..."
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 'SOURCE;...' 'OBJECT;...'" >&2; exit 2; }
IFS=';' read -ra sources <<<"$1"
IFS=';' read -ra objects <<<"$2"
failed=0
for source in "${sources[@]}"; do
  found=0
  for object in "${objects[@]}"; do
    [ "$(basename "$object")" = "$source.o" ] || continue
    found=1
    merged=$(nm -C --defined-only "$object" | awk '$2 ~ /^[WwVvu]$/') || exit 2
    if [ -n "$merged" ]; then
      echo "FAIL $source defines symbols the linker may merge:"
      echo "$merged"
      failed=1
    fi
  done
  [ $found -eq 1 ] || { echo "FAIL no object of $source"; failed=1; }
done
[ $failed -eq 0 ] && echo "vector_objects: passed (${sources[*]:-no vector sets})"
exit $failed
