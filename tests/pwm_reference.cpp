// What the real lgpio makes of the program's fan request on the guest at
// hand: the same claim and lgTxPwm on the same line, alone, for a window the
// host times. The guests' pin checks hold the program to it, so that what the
// emulator costs the PWM thread on this run counts on both sides.
//   ofm-pwm-reference CHIP LINE FREQUENCY DUTY SECONDS
// Prints lgTxPwm's result; status 1 when a call fails.
#include <cstdio>
#include <cstdlib>

#include "lgpio_api.h"

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: ofm-pwm-reference CHIP LINE FREQUENCY DUTY SECONDS\n");
        return 2;
    }
    const int chip = std::atoi(argv[1]), line = std::atoi(argv[2]);
    const float freq = std::strtof(argv[3], nullptr), duty = std::strtof(argv[4], nullptr);
    const double secs = std::strtod(argv[5], nullptr);
    const int h = lgGpiochipOpen(chip);
    if (h < 0) {
        std::printf("lgGpiochipOpen(%d) = %d\n", chip, h);
        return 1;
    }
    // Claimed first, as the program does: lgTxPwm on an unclaimed line claims
    // it open-drain, which drives high only by letting the line go.
    const int c = lgGpioClaimOutput(h, 0, line, 0);
    if (c < 0) {
        std::printf("lgGpioClaimOutput(%d, 0, %d, 0) = %d\n", h, line, c);
        return 1;
    }
    const int r = lgTxPwm(h, line, freq, duty, 0, 0);
    std::printf("lgTxPwm(%d, %d, %g, %g, 0, 0) = %d\n", h, line, freq, duty, r);
    std::fflush(stdout);
    if (r < 0)
        return 1;
    lguSleep(secs);
    lgTxPwm(h, line, 0, 0, 0, 0);
    lgGpiochipClose(h);
    return 0;
}
