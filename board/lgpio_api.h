// The lgpio functions this program calls, declared here with lgpio's own
// C signatures, so that the program builds against the real library or
// against the simulated board without carrying either one's header. The
// program closes only the GPIO chips it asked what they are and does not
// use; the other closing calls are for the tests that compare the
// simulated board with lgpio.
#pragma once

#include <cstddef>
#include <cstdint>

// lgpio's answers to the chip and line queries, laid out as lgpio.h lays
// them out (lgpio_check.cpp holds the two together where lgpio.h is at
// hand, and includes it first, so these are then lgpio's own).
#ifndef LG_GPIO_LABEL_LEN
#define OFM_LG_TEXT_LEN 32
extern "C" {
typedef struct lgChipInfo_s {
    uint32_t lines;
    char name[OFM_LG_TEXT_LEN];   // the kernel's device name, e.g. gpiochip0
    char label[OFM_LG_TEXT_LEN];  // the driver's label, e.g. pinctrl-rp1
} lgChipInfo_t, *lgChipInfo_p;
typedef struct lgLineInfo_s {
    uint32_t offset;
    uint32_t lFlags;
    char name[OFM_LG_TEXT_LEN];  // the line's name from the device tree, e.g. GPIO18
    char user[OFM_LG_TEXT_LEN];  // the consumer holding it
} lgLineInfo_t, *lgLineInfo_p;
}
#endif
// The layout every build relies on.
static_assert(sizeof(lgChipInfo_t) == 68 && offsetof(lgChipInfo_t, label) == 36);
static_assert(sizeof(lgLineInfo_t) == 72 && offsetof(lgLineInfo_t, name) == 8 &&
              offsetof(lgLineInfo_t, user) == 40);

// Each function once, as X(ID, RESULT, FUNCTION, PARAMETERS): the
// declarations below, the simulated board's kinds of call and their names
// in its trace and summary, and the call table's check that it calls every
// one all come from this list. Its order is the order of the summary.
#define OFM_LGPIO_CALLS(X)                                                                         \
    X(GpiochipOpen, int, lgGpiochipOpen, (int gpioDev))                                            \
    X(GpioGetChipInfo, int, lgGpioGetChipInfo, (int handle, lgChipInfo_p chipInfo))                \
    X(GpioGetLineInfo, int, lgGpioGetLineInfo, (int handle, int gpio, lgLineInfo_p lineInfo))      \
    X(GpioClaimOutput, int, lgGpioClaimOutput, (int handle, int lFlags, int gpio, int level))      \
    X(GpioClaimInput, int, lgGpioClaimInput, (int handle, int lFlags, int gpio))                   \
    X(GpioRead, int, lgGpioRead, (int handle, int gpio))                                           \
    X(GpioWrite, int, lgGpioWrite, (int handle, int gpio, int level))                              \
    X(TxPwm, int, lgTxPwm,                                                                         \
      (int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset,                \
       int pwmCycles))                                                                             \
    X(I2cOpen, int, lgI2cOpen, (int i2cDev, int i2cAddr, int i2cFlags))                            \
    X(I2cWriteI2CBlockData, int, lgI2cWriteI2CBlockData,                                           \
      (int handle, int i2cReg, const char *txBuf, int count))                                      \
    X(SpiOpen, int, lgSpiOpen, (int spiDev, int spiChan, int spiBaud, int spiFlags))               \
    X(SpiWrite, int, lgSpiWrite, (int handle, const char *txBuf, int count))                       \
    X(SerialOpen, int, lgSerialOpen, (const char *serDev, int serBaud, int serFlags))              \
    X(SerialWriteByte, int, lgSerialWriteByte, (int handle, int byteVal))                          \
    X(SerialReadByte, int, lgSerialReadByte, (int handle))                                         \
    X(SerialWrite, int, lgSerialWrite, (int handle, const char *txBuf, int count))                 \
    X(SerialRead, int, lgSerialRead, (int handle, char *rxBuf, int count))                         \
    X(GpiochipClose, int, lgGpiochipClose, (int handle))                                           \
    X(I2cClose, int, lgI2cClose, (int handle))                                                     \
    X(SpiClose, int, lgSpiClose, (int handle))                                                     \
    X(SerialClose, int, lgSerialClose, (int handle))                                               \
    X(Sleep, void, lguSleep, (double sleepSecs))                                                   \
    X(Time, double, lguTime, (void))

extern "C" {
#define OFM_LGPIO_DECLARE(id, result, function, parameters) result function parameters;
OFM_LGPIO_CALLS(OFM_LGPIO_DECLARE)
#undef OFM_LGPIO_DECLARE
}
