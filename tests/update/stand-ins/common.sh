# Shared by the stand-ins of the macOS tools: each logs its call and acts on the test's folders.
# $LAB_STATE is the scenario's folder; files in it steer the stand-ins.
log() { printf '%s\n' "$*" >> "$LAB_STATE/calls.log"; }
clock() { cat "$LAB_STATE/clock" 2>/dev/null || echo 0; }
