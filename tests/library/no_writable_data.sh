#!/usr/bin/env bash
# The engine's libraries keep no writable data of their own: no variable at namespace
# scope, no static class member, no function-local static (nor its guard variable), no
# thread_local. Everything mutable lives in an instance (EngineState, orl::Engine) or in
# the frame of the call that uses it, so instances never reach each other and a host
# thread the engine has never seen needs no set-up.
#
# How: `nm -C -f sysv --defined-only` lists every symbol each archive defines with the
# section it lies in; a symbol fails when its section is writable data (.data*, .bss*,
# .tdata*, .tbss*, small-data .sdata/.sbss), or its class is `u` (a unique global,
# which the compiler gives inline and function-local statics). Constants are fine:
# .rodata*, and .data.rel.ro* (tables of pointers, vtables), which the loader seals
# read-only after relocation. The one toolchain entry allowed is
# DW.ref.__gxx_personality_v0, the exception-unwinding reference every C++ object
# with a landing pad carries. Sections and the sysv format are ELF's: the Windows
# build does not register this test.
#
# Usage: no_writable_data.sh ARCHIVE...  (the engine's static libraries)
set -u
[ $# -gt 0 ] || { echo "usage: $0 ARCHIVE..." >&2; exit 2; }
command -v nm >/dev/null || { echo "FAIL: nm not found" >&2; exit 1; }

status=0
for archive in "$@"; do
  [ -f "$archive" ] || { echo "FAIL: $archive: no such archive" >&2; status=1; continue; }
  listing=$(nm -C -f sysv --defined-only "$archive" 2>/dev/null) || { echo "FAIL: $archive: nm failed" >&2; status=1; continue; }
  [ -n "$listing" ] || { echo "FAIL: $archive: no symbols (not an archive of objects?)" >&2; status=1; continue; }
  found=$(printf '%s\n' "$listing" | awk -F'|' '
    NF >= 7 {
      name = $1; class = $3; section = $7
      gsub(/^ +| +$/, "", name); gsub(/ /, "", class); gsub(/ /, "", section)
      if (name == "DW.ref.__gxx_personality_v0") next
      writable = section ~ /^\.(data|bss|tdata|tbss|sdata|sbss)(\.|$)/ && section !~ /^\.data\.rel\.ro(\.|$)/
      if (writable || class == "u") printf "  %s [%s, %s]\n", name, class, section
    }')
  if [ -n "$found" ]; then
    echo "FAIL: $archive defines writable data:" >&2
    printf '%s\n' "$found" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "no writable data in: $*"
exit $status
