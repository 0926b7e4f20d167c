// The lgpio functions this program calls, declared here with lgpio's own
// C signatures, so that the program builds against the real library or
// against the simulated board without carrying either one's header. The
// closing calls are for the tests that compare the simulated board with
// lgpio; the program itself never closes a handle.
#pragma once

// Each function once, as X(ID, RESULT, FUNCTION, PARAMETERS): the
// declarations below, the simulated board's kinds of call and their names
// in its trace and summary, and the call table's check that it calls every
// one all come from this list. Its order is the order of the summary.
#define OFM_LGPIO_CALLS(X)                                                                         \
    X(GpiochipOpen, int, lgGpiochipOpen, (int gpioDev))                                            \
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
    X(Sleep, void, lguSleep, (double sleepSecs))

extern "C" {
#define OFM_LGPIO_DECLARE(id, result, function, parameters) result function parameters;
OFM_LGPIO_CALLS(OFM_LGPIO_DECLARE)
#undef OFM_LGPIO_DECLARE
}
