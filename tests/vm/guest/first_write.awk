# A trace: the milliseconds from the marker "ofm: the holder ended" to the
# first SMBus write to the panel (0x3c on i2c-1) after it; nothing if none.
match($0, / [0-9]+\.[0-9]+: /) { ts = substr($0, RSTART + 1, RLENGTH - 3) }
/ofm: the holder ended/ { t0 = ts; next }
t0 != "" && /smbus_write: i2c-1 a=03c / { printf "%d", (ts - t0) * 1000; exit }
