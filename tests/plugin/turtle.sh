#!/usr/bin/env bash
# The bundle's Turtle against the LV2 schemas in /usr/lib/lv2:
# sord_validate finds no error and no warning; lv2info lists every port and the presets.
source "$(dirname "$0")/lib/common.sh"
command -v sord_validate >/dev/null || skip "sord_validate is missing (scripts/install-deps.sh test)"
[ -d /usr/lib/lv2/core.lv2 ] || skip "the LV2 schemas are missing (lv2-dev)"

sord_validate /usr/lib/lv2/*.lv2/*.ttl "$bundle"/*.ttl >"$work/validate.log" 2>&1 || true
# The schemas alone validate clean, so every error found is the bundle's.
if ! grep -q '^Found 0 errors' "$work/validate.log"; then
  grep -i -A3 '^error\|^warning' "$work/validate.log" | head -40 >&2
  fail "sord_validate: $(tail -n1 "$work/validate.log")"
fi
echo "sord_validate: the bundle's Turtle is clean ($(cat "$bundle"/*.ttl | wc -l) lines)"

if command -v lv2info >/dev/null; then
  lv2info urn:orlundfey:instrument >"$work/info" 2>&1 || { cat "$work/info" >&2; fail "lv2info cannot read the plugin"; }
  ports=$(grep -c '^	Port ' "$work/info" || true)
  presets=$(sed -n '/Presets:/,/^	Port/p' "$work/info" | grep -c 'GM\|Orlundfey' || true)
  [ "$ports" -gt 100 ] || fail "lv2info lists $ports ports"
  [ "$presets" -ge 128 ] || fail "lv2info lists $presets presets"
  echo "lv2info: $ports ports, $presets presets"
fi

# The shared object: only the LV2 entry point exported, no SDL2 or X11.
exported=$(nm -D --defined-only "$bundle/orlundfey.so" | awk '$2 ~ /[TDBRVW]/ {print $3}' | sort -u)
[ "$exported" = "lv2_descriptor" ] || fail "the shared object exports more than lv2_descriptor: $(echo $exported | head -c 300)"
if ldd "$bundle/orlundfey.so" | grep -E -i 'sdl|x11|xcb'; then
  fail "the shared object links SDL2 or X11"
fi
echo "orlundfey.so: exports lv2_descriptor only; needs $(ldd "$bundle/orlundfey.so" | awk '{print $1}' | tr '\n' ' ')"
