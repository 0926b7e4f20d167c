# A process's smaps_rollup as one line: its resident, proportional and
# private KiB.
/^Rss:/ { r = $2 }
/^Pss:/ { p = $2 }
/^Private_(Clean|Dirty):/ { v += $2 }
END { printf "resident %d KiB, proportional %d KiB, private %d KiB", r, p, v }
