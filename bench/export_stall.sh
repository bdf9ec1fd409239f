#!/bin/sh
# The recorder's stall and a concurrent fsync during exports (bench_export_stall), with the
# kernel made to write dirty pages back within seconds for the run: this machine's settings
# otherwise hold writes in memory for minutes, and no writeback would happen while measuring.
# dirty_background_bytes 16 MB and dirty_expire 1 s (writeback woken every 0.5 s); the old
# values are put back however the run ends. Needs root for /proc/sys/vm.
#   bench/export_stall.sh BUILD_DIR HOURS_DIR [BENCHMARK OPTIONS]   (HOURS_DIR from export_speed.sh)
# For the figures: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
set -eu
build=${1:?usage: export_stall.sh BUILD_DIR HOURS_DIR}
hours=${2:?usage: export_stall.sh BUILD_DIR HOURS_DIR}
vm=/proc/sys/vm
old_bg=$(cat $vm/dirty_background_bytes) old_bg_ratio=$(cat $vm/dirty_background_ratio)
old_expire=$(cat $vm/dirty_expire_centisecs) old_wb=$(cat $vm/dirty_writeback_centisecs)
restore() {
  if [ "$old_bg" != 0 ]; then echo "$old_bg" >$vm/dirty_background_bytes; else echo "$old_bg_ratio" >$vm/dirty_background_ratio; fi
  echo "$old_expire" >$vm/dirty_expire_centisecs
  echo "$old_wb" >$vm/dirty_writeback_centisecs
}
trap restore EXIT INT TERM
echo $((16 << 20)) >$vm/dirty_background_bytes
echo 100 >$vm/dirty_expire_centisecs
echo 50 >$vm/dirty_writeback_centisecs
sync
shift 2
KV_EXPORT_HOURS="$hours" "$build/bench_export_stall" --benchmark_counters_tabular=true "$@"
