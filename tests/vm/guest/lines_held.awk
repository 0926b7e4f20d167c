# gpiolib's list in debugfs, which shows a free line only by its name,
# "(NAME)", and a requested one as "(NAME|CONSUMER)": "gpiochipN:OFFSET" for
# every requested line.
/^gpiochip[0-9]+: GPIOs / { chip = $1; sub(":", "", chip); split($3, r, "-"); base = r[1]; next }
/^ gpio-[0-9]+ [(][^)]*[|]/ { n = $1; sub("gpio-", "", n); print chip ":" (n - base) }
