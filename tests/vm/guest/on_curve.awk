# The pin's reading ("freq_hz=F duty_pct=D edges=E ...", the first of each
# key counts) against the duty W (-v w=W): 100 Hz and within 5 points of W;
# at 100 % steady high. The exit status is the verdict.
{
    for (i = 1; i <= NF; i++) {
        split($i, kv, "=")
        if (!(kv[1] in v)) v[kv[1]] = kv[2]
    }
}
END {
    if (w == 100) exit !(v["duty_pct"] >= 99.9 && v["edges"] == 0)
    exit !(v["freq_hz"] >= 95 && v["freq_hz"] <= 105 && v["duty_pct"] >= w - 5 && v["duty_pct"] <= w + 5)
}
