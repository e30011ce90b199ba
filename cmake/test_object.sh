#!/bin/sh
# Compiler launcher of the test programs: compiles (the rest of the
# command line, compiler cache included), then renames the main() of a
# tests/**/tst_<name>.cpp object to nolva_main_tst_<name>, so that the
# tests of a folder link into one program (tests/support/test_program).
#   test_object.sh <objcopy> <compile command...>
objcopy="$1"
shift
"$@" || exit $?
out=""
src=""
prev=""
for arg in "$@"; do
  case "$prev" in
    -o) out="$arg" ;;
    -c) src="$arg" ;;
  esac
  prev="$arg"
done
case "${src##*/}" in
  tst_*.cpp) ;;
  *) exit 0 ;;
esac
name="${src##*/}"
exec "$objcopy" --redefine-sym "main=nolva_main_${name%.cpp}" "$out"
