# "PHASE PID BYTES COMM" lines (phase 0 before the window, 1 after) and the
# window's figures (-v s0 s1: disk sectors, c0 c1: journald's ticks, t0 t1:
# seconds, hz, jd: journald's pid, prog: the program's) as "DISK SERVICE
# JOURNALD_MS_PER_S OTHERS", bytes a day: the disk, the program and that
# journald, and the three other processes that wrote most.
{
    b = $3
    c = $0
    sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", c)
    comm[$2] = c
    if ($1 == 0) start[$2] = b
    else end[$2] = b
}
END {
    d = t1 - t0
    day = 86400 / d
    for (p in end) {
        if (!(p in start)) continue
        w = end[p] - start[p]
        if (p == jd || p == prog) svc += w
        else if (w > 0) { n++; wp[n] = p; ww[n] = w }
    }
    for (k = 1; k <= 3 && k <= n; k++) {
        m = k
        for (i = k + 1; i <= n; i++) if (ww[i] > ww[m]) m = i
        t = ww[k]; ww[k] = ww[m]; ww[m] = t; t = wp[k]; wp[k] = wp[m]; wp[m] = t
        others = others sprintf("%s%s %.2f MB", k == 1 ? "" : ", ", comm[wp[k]], ww[k] * day / 1e6)
    }
    printf "%.0f %.0f %.1f %s\n", (s1 - s0) * 512 * day, svc * day, (c1 - c0) * 1000 / hz / d,
        n == 0 ? "none" : others
}
