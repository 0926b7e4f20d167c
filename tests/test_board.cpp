// The board layer's calls, as the simulated board receives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "board_io.h"
#include "cases.h"
#include "lgpio_api.h"
#include "sim.h"

namespace {

using sim::Call;

// SetUp resets the simulated board before each test, so recorded calls, claimed lines and handle
// numbers do not carry over from one test to the next. A test that needs another board calls
// sim::reset again with a Config of its own.
struct Board : ::testing::Test {
    void SetUp() override { sim::reset(); }
    static std::string printed(void (*f)())
    {
        testing::internal::CaptureStdout();
        f();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// Reads the machine's own cpuinfo, not the simulated board's. Where the file cannot be opened the
// text stays empty and the answer is false, so the tests run. It looks for a substring, so a "Pi
// 500" counts as well.
bool cpuinfo_names_pi5()
{
    std::ifstream f("/proc/cpuinfo");
    std::stringstream s;
    s << f.rdbuf();
    return s.str().find("Pi 5") != std::string::npos;
}

// The line printed and the chip opened are those of a machine that is not a Pi 5, so on a Pi 5 the
// test is skipped and does not fail.
TEST_F(Board, ExportOpensChipZeroOnAnyOtherBoard)
{
    if (cpuinfo_names_pi5())
        GTEST_SKIP() << "this machine is a Pi 5";
    int32_t result = 1;
    testing::internal::CaptureStdout();
    result = Lgpio_export();
    // The board layer's text may still lie in stdio's buffer; flushing puts it into the capture
    // before that is read back.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open pi gpiochip\n");
    EXPECT_EQ(result, 0);
    auto opens = sim::events_of(Call::GpiochipOpen);
    ASSERT_EQ(opens.size(), 1u);
    // The open is recorded with the chip's number as its one argument.
    EXPECT_EQ(opens[0].args, std::vector<double>{0});
}

// A failed open does not stop the calls after it: the handle keeps the negative code, the next PWM
// request is made with it, and lgpio refuses that handle in its turn. The test follows the code
// all the way to lgTxPwm's first argument.
TEST_F(Board, FailedChipLeavesLgpiosCodeInTheHandle)
{
    if (cpuinfo_names_pi5())
        GTEST_SKIP() << "this machine is a Pi 5";
    sim::Config c;
    // With no chips at all, even the fall back to chip 0 fails to open.
    c.chips = {};
    sim::reset(c);
    testing::internal::CaptureStdout();
    int32_t result = Lgpio_export();
    // Made on purpose after the failed export, to show which handle reaches lgTxPwm.
    LG_PWM(18, 1000.0f, 0.0f);
    fflush(stdout);
    // The line before names what this machine's /dev holds, if anything.
    std::string out = testing::internal::GetCapturedStdout();
    // The first line's end depends on the machine, so only its start is compared. The text's end
    // is compared from the newline that closes that first line, and the count of three newlines
    // shows that nothing else was printed between the two.
    const std::string none = "no GPIO chip is the header's: ";
    const std::string then =
        "\ngpiochip0 open failed\npwm:" + std::to_string(sim::BAD_HANDLE) + "\r\n";
    EXPECT_EQ(out.substr(0, none.size()), none) << out;
    // An assertion that ends the test, because with a shorter text the subtraction below would
    // wrap around and substr would throw.
    ASSERT_GE(out.size(), then.size());
    EXPECT_EQ(out.substr(out.size() - then.size()), then) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_EQ(result, -1);
    auto pwm = sim::events_of(Call::TxPwm);
    ASSERT_EQ(pwm.size(), 1u);
    // The request carries the code of the failed open, while the result printed for it is
    // BAD_HANDLE: two different errors, each in its place.
    EXPECT_EQ(pwm[0].args[0], sim::CHIP_OPEN_FAILED);
}

// The fan's pin is the line asked about where the label does not tell.
class ExportAsksAboutTheFansPin : public Board, public testing::WithParamInterface<int> {};

// On this board no label settles which chip is the header's, so Lgpio_export has to ask about a
// line. The test sees to it that the line is the pin passed in and that one question is enough.
TEST_P(ExportAsksAboutTheFansPin, AndNoOther)
{
    if (cpuinfo_names_pi5())
        GTEST_SKIP() << "this machine is a Pi 5";
    const int pin = GetParam();
    sim::Config c;
    c.board = "renamed";  // chip 0 plain, chip 1 the header under an unknown label
    sim::reset(c);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Lgpio_export(pin), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open pi gpiochip\n");
    // Exactly one line is asked about; its number is the call's second argument.
    auto lines = sim::events_of(Call::GpioGetLineInfo);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args[1], pin);
}

// Two pins, so that a line number fixed in the board layer would fail one of the two. The names
// come out as pin_18 and pin_12, since gtest takes only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Board, ExportAsksAboutTheFansPin, testing::Values(18, 12),
                         [](const testing::TestParamInfo<int> &info) {
                             return "pin_" + std::to_string(info.param);
                         });

// A chip set by hand is opened as it is, with no question asked.
struct ForcedChipCase {
    const char *name;
    int chip;
    // All that Lgpio_export prints, newline included; it is compared whole.
    const char *line;
    // What Lgpio_export returns: 0 for an open chip, -1 for a failed one.
    int result;
};
// gtest finds this overload by the argument's type and shows the case's name in its reports in
// place of the struct's bytes.
void PrintTo(const ForcedChipCase &k, std::ostream *os)
{
    *os << k.name;
}

// On the "renamed" board chip 1 is the header and chip 0 a plain one. A forced choice opens either
// with the same words and result, and chip 9, which the board does not have, fails with no other
// chip tried after it.
const ForcedChipCase FORCED_CHIPS[] = {
    {"the header's chip", 1, "open gpiochip1\n", 0},
    {"a plain chip", 0, "open gpiochip0\n", 0},
    {"a chip that is not there", 9, "gpiochip9 open failed\n", -1},
};

class ForcedChip : public Board, public testing::WithParamInterface<ForcedChipCase> {};

TEST_P(ForcedChip, IsOpenedAsItIs)
{
    if (cpuinfo_names_pi5())
        GTEST_SKIP() << "this machine is a Pi 5";
    const ForcedChipCase &k = GetParam();
    sim::Config c;
    c.board = "renamed";
    sim::reset(c);
    // Must come before the export, which reads the choice.
    lgpio_use_chip(k.chip);
    testing::internal::CaptureStdout();
    int32_t result = Lgpio_export();
    fflush(stdout);
    // The choice outlives the call, so it is put back to -1 before the checks; an assertion that
    // ends the test early would otherwise leave it for the tests that follow.
    lgpio_use_chip(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line);
    EXPECT_EQ(result, k.result);
    auto opens = sim::events_of(Call::GpiochipOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[0], k.chip);
    // No chip is asked for its label either: the number alone decides.
    EXPECT_TRUE(sim::events_of(Call::GpioGetChipInfo).empty());
}

INSTANTIATE_TEST_SUITE_P(Board, ForcedChip, testing::ValuesIn(FORCED_CHIPS), cases::ByName());

// Lgpio_set_pinmode gives 0 whatever happens, so its results tell nothing about the claims. The
// recorded calls and the lines' state are what show them.
TEST_F(Board, PinModesClaimAsLgpioExpects)
{
    testing::internal::CaptureStdout();
    Lgpio_export();
    testing::internal::GetCapturedStdout();
    // The handle is read from the recorded open, since Lgpio_export does not return it.
    int handle = sim::events_of(Call::GpiochipOpen).at(0).result;
    // Drops the record of the open, so that the events below count from the first claim; the chip
    // stays open.
    sim::clear_events();

    EXPECT_EQ(Lgpio_set_pinmode(18, 1), 0);
    EXPECT_EQ(Lgpio_set_pinmode(17, 0), 0);
    EXPECT_EQ(Lgpio_set_pinmode(16, 2), 0);  // unknown mode: nothing claimed
    EXPECT_EQ(Lgpio_set_pinmode(99, 1), 0);  // a failed claim still gives 0
    EXPECT_EQ(Lgpio_set_pinmode(18, 0), 0);  // the output becomes an input

    // Five calls leave four events, as mode 2 makes none: the output on 18, the input on 17, the
    // refused output on 99, then 18 again as an input.
    const auto &ev = sim::events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].call, Call::GpioClaimOutput);
    // The arguments are in lgGpioClaimOutput's order: handle, flags, line, first level. The pin
    // starts low.
    EXPECT_EQ(ev[0].args, (std::vector<double>{double(handle), 0, 18, 0}));
    EXPECT_EQ(ev[1].call, Call::GpioClaimInput);
    EXPECT_EQ(ev[1].args, (std::vector<double>{double(handle), 32, 17}));
    EXPECT_EQ(ev[2].call, Call::GpioClaimOutput);
    // The refusal shows here alone, as the caller was given 0.
    EXPECT_EQ(ev[2].result, sim::NOT_PERMITTED);
    EXPECT_EQ(ev[3].result, 0);
    // The later claim replaced the earlier one, and its flags with it.
    EXPECT_FALSE(sim::line(0, 18).output);
    EXPECT_EQ(sim::line(0, 18).flags, 32);
    EXPECT_EQ(sim::line(0, 17).flags, 32);
    EXPECT_EQ(sim::line(0, 17).level, 1);  // pulled up
    EXPECT_EQ(sim::line(0, 17).handle, handle);
}

TEST_F(Board, PwmRequestsRunUntilReplacedAndPrintLgpiosResult)
{
    testing::internal::CaptureStdout();
    Lgpio_export();
    Lgpio_set_pinmode(18, 1);
    testing::internal::GetCapturedStdout();
    sim::clear_events();

    // lgTxPwm answers with the free places of the line's ten-request
    // queue: the first request takes one, a replacement waits in a second
    // until the running one ends its cycle.
    testing::internal::CaptureStdout();
    LG_PWM(18, 1000.0f, 0.0f);
    LG_PWM(18, 100.0f, 75.0f);
    LG_PWM(18, 100.0f, 75.0f);
    // One running and one waiting: the third request took the second's place in the queue, which
    // is why both print 8.
    EXPECT_EQ(sim::pwm(0, 18).queued, 2);
    // A second is far more than one cycle of the 1000 Hz request (1 ms), so the waiting request
    // has taken over and its place is free again.
    delay(1000);
    EXPECT_EQ(sim::pwm(0, 18).queued, 1);
    LG_PWM(18, 100.0f, 75.0f);
    LG_PWM(5, 100.0f, 75.0f);  // never claimed: lgpio claims it
    LG_PWM(18, 0.0f, 0.0f);    // frequency 0 stops the PWM
    LG_PWM(18, 0.0f, 0.0f);    // and then there is nothing to stop
    LG_PWM(18, 20000.0f, 50.0f);
    LG_PWM(18, 100.0f, 101.0f);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pwm:9\r\npwm:8\r\npwm:8\r\npwm:8\r\npwm:9\r\n"
              "pwm:0\r\npwm:-86\r\npwm:-102\r\npwm:-103\r\n");
    auto pwm = sim::events_of(Call::TxPwm);
    ASSERT_EQ(pwm.size(), 9u);
    // The handle is compared with itself, so this checks the other five arguments; the row after
    // it then shows that the second request used the same handle.
    EXPECT_EQ(pwm[0].args, (std::vector<double>{pwm[0].args[0], 18, 1000, 0, 0, 0}));
    EXPECT_EQ(pwm[1].args, (std::vector<double>{pwm[0].args[0], 18, 100, 75, 0, 0}));
    EXPECT_FALSE(sim::pwm(0, 18).running);
    EXPECT_TRUE(sim::pwm(0, 5).running);
    EXPECT_EQ(sim::pwm(0, 5).duty, 75.0f);
    EXPECT_TRUE(sim::line(0, 5).output);
    EXPECT_EQ(sim::line(0, 5).flags, sim::OPEN_DRAIN);  // as lgpio asks for it
}

// The last argument of lgTxPwm is a number of cycles, with 0 for no end. A request with a count
// gives way to the next when its cycles are done, and the line goes low when none waits.
TEST_F(Board, PwmRequestsWithCyclesRunOut)
{
    testing::internal::CaptureStdout();
    Lgpio_export();
    testing::internal::GetCapturedStdout();
    int h = sim::events_of(Call::GpiochipOpen).at(0).result;
    EXPECT_EQ(lgTxPwm(h, 7, 100, 50, 0, 50), 9);  // half a second
    EXPECT_EQ(lgTxPwm(h, 7, 100, 25, 0, 0), 8);   // then this, for ever
    EXPECT_EQ(lgTxPwm(h, 7, 100, 75, 0, 0), 8);   // replaces the one waiting
    // After 400 ms the 50 cycles of 10 ms still run and one request waits; 200 ms later they are
    // over, and the request with duty 75 runs alone.
    delay(400);
    EXPECT_EQ(sim::pwm(0, 7).queued, 2);
    delay(200);
    EXPECT_EQ(sim::pwm(0, 7).queued, 1);
    EXPECT_EQ(sim::pwm(0, 7).duty, 75.0f);
    // Ten cycles at 1000 Hz last 10 ms, so 100 ms later the PWM has ended by itself.
    EXPECT_EQ(lgTxPwm(h, 9, 1000, 50, 0, 10), 9);
    delay(100);
    EXPECT_FALSE(sim::pwm(0, 9).running);
    EXPECT_EQ(sim::line(0, 9).level, 0);
    // Requests with a count queue up and do not replace one another, so the free places fall from
    // 9 to 0 over ten of them and the eleventh is refused.
    for (int i = 1; i <= sim::PWM_QUEUE; i++)
        EXPECT_EQ(lgTxPwm(h, 10, 100, 50, 0, 5), sim::PWM_QUEUE - i);
    EXPECT_EQ(lgTxPwm(h, 10, 100, 50, 0, 5), sim::TX_QUEUE_FULL);
}

// I2C and GPIO handles share one set of numbers, so a handle closed through the wrong call must be
// refused, and a freed number goes to whichever kind is opened next.
TEST_F(Board, HandlesAreTheLowestFreeNumbersOfOneTable)
{
    EXPECT_EQ(lgI2cOpen(1, 0x3C, 0), 0);
    EXPECT_EQ(lgGpiochipOpen(0), 1);
    EXPECT_EQ(lgGpiochipOpen(0), 2);
    EXPECT_EQ(lgI2cClose(0), 0);
    EXPECT_EQ(lgI2cClose(0), sim::BAD_HANDLE);
    EXPECT_EQ(lgGpiochipClose(0), sim::BAD_HANDLE);
    EXPECT_EQ(lgGpiochipOpen(0), 0);
    // Slots 0 to 2 are taken by now, so filling starts at 3. An assertion ends the loop at the
    // first wrong number, which would make the rest wrong too.
    for (int i = 3; i < sim::HANDLE_SLOTS; i++)
        ASSERT_EQ(lgI2cOpen(1, 0x3C, 0), i);
    // With the table full, the two opens fail with different codes.
    EXPECT_EQ(lgI2cOpen(1, 0x3C, 0), sim::NO_MEMORY);
    EXPECT_EQ(lgGpiochipOpen(0), sim::NOT_ENOUGH_MEMORY);
}

TEST_F(Board, DelayAsksForMillisecondsInSeconds)
{
    delay(1000);
    delay(1);
    delay(0);
    auto sleeps = sim::events_of(Call::Sleep);
    ASSERT_EQ(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0].args[0], 1.0);
    // Compared exactly, so the division has to be done in double: 0.001 rounded to a float first
    // would not be equal. A delay of 0 is still passed on as a sleep.
    EXPECT_EQ(sleeps[1].args[0], 0.001);
    EXPECT_EQ(sleeps[2].args[0], 0.0);
}

TEST_F(Board, I2cOpensBusOneAndKeepsTheNewestHandle)
{
    LG_I2C_Init(0x3C);
    // I2C_handle is one global that each LG_I2C_Init overwrites, so the first handle has to be
    // copied before the second call.
    int first = I2C_handle;
    LG_I2C_Init(0x3C);
    auto opens = sim::events_of(Call::I2cOpen);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].args, (std::vector<double>{1, 0x3C, 0}));
    EXPECT_EQ(first, opens[0].result);
    EXPECT_EQ(I2C_handle, opens[1].result);
    EXPECT_NE(first, I2C_handle);

    // With no I2C bus on the board, the error code itself is left in I2C_handle.
    sim::Config c;
    c.i2c_present = false;
    sim::reset(c);
    LG_I2C_Init(0x3C);
    EXPECT_EQ(I2C_handle, sim::BAD_I2C_BUS);
}

// The pin calls take no handle, so Lgpio_export has to come first: they use the one it left.
TEST_F(Board, PinReadAndWriteGoThroughTheChipHandle)
{
    testing::internal::CaptureStdout();
    Lgpio_export();
    testing::internal::GetCapturedStdout();
    Lgpio_set_pinmode(4, 0);
    // Sets the level from outside, as a wire would, so the reads follow the line and not something
    // written earlier.
    sim::set_input_level(0, 4, 1);
    EXPECT_EQ(Lgpio_read_pin(4), 1);
    sim::set_input_level(0, 4, 0);
    EXPECT_EQ(Lgpio_read_pin(4), 0);
    // An error comes back truncated to eight bits.
    EXPECT_EQ(Lgpio_read_pin(200), uint8_t(sim::BAD_GPIO));
    Lgpio_set_pinmode(5, 1);
    Lgpio_write_pin(5, 1);
    EXPECT_EQ(sim::line(0, 5).level, 1);
    Lgpio_write_pin(6, 1);  // lgpio claims an unclaimed line it writes to
    EXPECT_TRUE(sim::line(0, 6).output);
    EXPECT_EQ(sim::line(0, 6).level, 1);
    EXPECT_EQ(Lgpio_read_pin(8), 0);  // and one it reads as an input
    EXPECT_TRUE(sim::line(0, 8).claimed);
    EXPECT_FALSE(sim::line(0, 8).output);
}

// Each channel is opened once and then used without a handle, as the calls keep it themselves. The
// recorded calls at the end show the arguments and bytes that reached lgpio.
TEST_F(Board, SpiAndSerialChannels)
{
    LG_SPI_Init(0, 1, 1000000);
    LG_SPI_writebyte(0xA5);
    const uint8_t block[3] = {1, 2, 3};
    LG_SPI_write_bytes(block, 3);

    LG_UART_Init("/dev/ttyS0", 115200);
    LG_UART_writebyte(0x41);
    // A length shorter than the block: only 1 and 2 may go out, as the last check shows.
    LG_UART_writebytes(block, 2);
    // Three bytes wait. The single read takes 0x10, the read of four gets the two that are left
    // and leaves the rest of rx at 0, and the next read finds nothing.
    sim::push_serial_input({0x10, 0x20, 0x30});
    EXPECT_EQ(LG_UART_readbyte(), 0x10);
    uint8_t rx[4] = {0, 0, 0, 0};
    LG_UART_readbytes(rx, 4);
    EXPECT_EQ(rx[0], 0x20);
    EXPECT_EQ(rx[1], 0x30);
    EXPECT_EQ(rx[2], 0);
    EXPECT_EQ(LG_UART_readbyte(), sim::SERIAL_NO_DATA);

    auto spi_open = sim::events_of(Call::SpiOpen);
    ASSERT_EQ(spi_open.size(), 1u);
    EXPECT_EQ(spi_open[0].args, (std::vector<double>{0, 1, 1000000, 0}));
    auto spi = sim::events_of(Call::SpiWrite);
    ASSERT_EQ(spi.size(), 2u);
    EXPECT_EQ(spi[0].data, std::vector<uint8_t>{0xA5});
    // The last argument is the byte count.
    EXPECT_EQ(spi[0].args.back(), 1);
    EXPECT_EQ(spi[1].data, (std::vector<uint8_t>{1, 2, 3}));
    auto ser_open = sim::events_of(Call::SerialOpen);
    ASSERT_EQ(ser_open.size(), 1u);
    EXPECT_EQ(ser_open[0].text, "/dev/ttyS0");
    EXPECT_EQ(ser_open[0].args, (std::vector<double>{115200, 0}));
    EXPECT_EQ(sim::events_of(Call::SerialWriteByte).at(0).args.at(1), 0x41);
    EXPECT_EQ(sim::events_of(Call::SerialWrite).at(0).data, (std::vector<uint8_t>{1, 2}));
}

// The forms each simulated-board setting takes, and what they mean; an
// empty value is the default (for the chip list: no chips).
struct Form {
    const char *variable;
    std::string value;
    // Tells whether the Config made from the variable holds what the value means.
    std::function<bool(const sim::Config &)> holds;
};
// An empty value is spelled out, so that its row's name still tells it from the others.
std::string row_name(const Form &f)
{
    return std::string(f.variable) + " " + (f.value.empty() ? "empty" : f.value);
}
void PrintTo(const Form &f, std::ostream *os)
{
    *os << f.variable << "=" << f.value;
}

// Each row sets one variable alone. Different spellings of one value stand side by side: 0x3d,
// 0X3D and 61 are all address 0x3D. The clock's default is NaN, which equals nothing, itself
// included, hence isnan.
const Form FORMS[] = {
    {"OFM_SIM_I2C_WRITE_FAIL", "0", [](auto &c) { return !c.i2c_write_fails; }},
    {"OFM_SIM_I2C_WRITE_FAIL", "no", [](auto &c) { return !c.i2c_write_fails; }},
    {"OFM_SIM_I2C_WRITE_FAIL", "false", [](auto &c) { return !c.i2c_write_fails; }},
    {"OFM_SIM_I2C_WRITE_FAIL", "off", [](auto &c) { return !c.i2c_write_fails; }},
    {"OFM_SIM_I2C_WRITE_FAIL", "1", [](auto &c) { return c.i2c_write_fails; }},
    {"OFM_SIM_I2C_WRITE_FAIL", "yes", [](auto &c) { return c.i2c_write_fails; }},
    {"OFM_SIM_I2C_WRITE_FAIL", "true", [](auto &c) { return c.i2c_write_fails; }},
    {"OFM_SIM_I2C_WRITE_FAIL", "on", [](auto &c) { return c.i2c_write_fails; }},
    {"OFM_SIM_I2C_WRITE_FAIL", "", [](auto &c) { return !c.i2c_write_fails; }},
    {"OFM_SIM_PANEL", "off", [](auto &c) { return !c.panel; }},
    {"OFM_SIM_I2C_BLOCK_MAX", "1", [](auto &c) { return c.i2c_block_max == 1; }},
    {"OFM_SIM_I2C_BLOCK_MAX", "", [](auto &c) { return c.i2c_block_max == 32; }},
    {"OFM_SIM_PANEL", "", [](auto &c) { return c.panel; }},
    {"OFM_SIM_I2C_PRESENT", "false", [](auto &c) { return !c.i2c_present; }},
    {"OFM_SIM_PANEL_BUS", "3", [](auto &c) { return c.panel_bus == 3; }},
    {"OFM_SIM_PANEL_BUS", "", [](auto &c) { return c.panel_bus == 1; }},
    {"OFM_SIM_PANEL_ADDRESS", "0x3d", [](auto &c) { return c.panel_address == 0x3D; }},
    {"OFM_SIM_PANEL_ADDRESS", "0X3D", [](auto &c) { return c.panel_address == 0x3D; }},
    {"OFM_SIM_PANEL_ADDRESS", "61", [](auto &c) { return c.panel_address == 0x3D; }},
    {"OFM_SIM_PANEL_ADDRESS", "", [](auto &c) { return c.panel_address == 0x3C; }},
    {"OFM_SIM_CLOCK", "1767225600", [](auto &c) { return c.clock_start == 1767225600.0; }},
    {"OFM_SIM_CLOCK", "", [](auto &c) { return std::isnan(c.clock_start); }},
    {"OFM_SIM_CHIPS", "", [](auto &c) { return c.chips.empty(); }},
    {"OFM_SIM_CHIPS", "4,0",
     [](auto &c) {
         // The list is kept as a set, so the order in which the chips are given does not matter.
         return c.chips == std::set<int>{0, 4};
     }},
    {"OFM_SIM_CYCLES", "0", [](auto &c) { return c.cycles == 0; }},
    {"OFM_SIM_CYCLES", "120", [](auto &c) { return c.cycles == 120; }},
    {"OFM_SIM_CYCLES", "", [](auto &c) { return c.cycles == -1; }},
    {"OFM_SIM_SLEEP", "instant", [](auto &c) { return c.sleep == sim::Sleep::INSTANT; }},
    {"OFM_SIM_SLEEP", "", [](auto &c) { return c.sleep == sim::Sleep::REAL; }},
    {"OFM_SIM_SLEEP", "scale:0.2",
     [](auto &c) { return c.sleep == sim::Sleep::SCALED && c.scale == 0.2; }},
    {"OFM_SIM_SLEEP", "scale:1e-3", [](auto &c) { return c.scale == 1e-3; }},
    {"OFM_SIM_SLEEP", "scale:0", [](auto &c) { return c.scale == 0; }},
    {"OFM_SIM_SLEEP", "scale:1000", [](auto &c) { return c.scale == 1000; }},
    {"OFM_SIM_TRACE", "", [](auto &c) { return c.trace_path.empty(); }},
    {"OFM_SIM_BOARD", "pi5-6.12.96",
     [](auto &c) {
         // This board has five chips, none numbered 0 or 4, with the header's at 15, so a program
         // that counts on either of those numbers finds nothing there.
         auto chips = sim::chips_of(c);
         return c.board == "pi5-6.12.96" && chips.size() == 5 && !chips.count(0) &&
                !chips.count(4) && chips.at(15).label == "pinctrl-rp1";
     }},
    {"OFM_SIM_BOARD", "pi5-6.6.45-link",
     [](auto &c) { return sim::chips_of(c).at(4).link_to == 0; }},
    {"OFM_SIM_BOARD", "", [](auto &c) { return c.board.empty(); }},
};

class AcceptedForms : public testing::TestWithParam<Form> {};

TEST_P(AcceptedForms, MeanWhatTheySay)
{
    const Form &f = GetParam();
    // An empty value is set too and not left out, as the two can differ: for the chip list it
    // means no chips.
    setenv(f.variable, f.value.c_str(), 1);
    sim::Config config;
    // Nothing here ends the test early, so the variable is unset below even when a check fails,
    // and the next row finds a clean environment.
    EXPECT_NO_THROW(config = sim::config_from_env());
    EXPECT_TRUE(f.holds(config));
    unsetenv(f.variable);
}

INSTANTIATE_TEST_SUITE_P(SimulatedBoardSettings, AcceptedForms, testing::ValuesIn(FORMS),
                         cases::ByName());

// A step setting names the two ends of a pipe.
TEST(SimulatedBoardSettings, StepNamesItsPipe)
{
    // Real descriptors, numbered by the system, so that the setting names two that are open. The
    // read end goes in first and becomes step_in, the write end step_out.
    int step[2];
    ASSERT_EQ(pipe(step), 0);
    setenv("OFM_SIM_SLEEP",
           ("step:" + std::to_string(step[0]) + ":" + std::to_string(step[1])).c_str(), 1);
    sim::Config c;
    EXPECT_NO_THROW(c = sim::config_from_env());
    EXPECT_EQ(c.sleep, sim::Sleep::STEP);
    EXPECT_EQ(c.step_in, step[0]);
    EXPECT_EQ(c.step_out, step[1]);
    unsetenv("OFM_SIM_SLEEP");
    close(step[0]);
    close(step[1]);
}

// A board brings its own chips: a chip list beside it is refused.
TEST(SimulatedBoardSettings, BoardAndChipListTogetherAreRefused)
{
    setenv("OFM_SIM_BOARD", "pi4", 1);
    setenv("OFM_SIM_CHIPS", "0", 1);
    EXPECT_THROW(sim::config_from_env(), std::runtime_error);
    // With the chip list gone the same board is accepted, so it was the pair that was refused and
    // not the board's name.
    unsetenv("OFM_SIM_CHIPS");
    EXPECT_EQ(sim::chips_of(sim::config_from_env()).at(0).label, "pinctrl-bcm2711");
    unsetenv("OFM_SIM_BOARD");
}

}  // namespace
