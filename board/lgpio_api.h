// The lgpio functions this program calls, declared here with lgpio's own
// C signatures, so that the program builds against the real library or
// against the simulated board without carrying either one's header. The
// closing calls at the end are for the tests that compare the simulated
// board with lgpio; the program itself never closes a handle.
#pragma once

extern "C" {
int lgGpiochipOpen(int gpioDev);
int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level);
int lgGpioClaimInput(int handle, int lFlags, int gpio);
int lgGpioRead(int handle, int gpio);
int lgGpioWrite(int handle, int gpio, int level);
int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset,
            int pwmCycles);
int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags);
int lgI2cWriteI2CBlockData(int handle, int i2cReg, const char *txBuf, int count);
int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags);
int lgSpiWrite(int handle, const char *txBuf, int count);
int lgSerialOpen(const char *serDev, int serBaud, int serFlags);
int lgSerialWriteByte(int handle, int byteVal);
int lgSerialReadByte(int handle);
int lgSerialWrite(int handle, const char *txBuf, int count);
int lgSerialRead(int handle, char *rxBuf, int count);
void lguSleep(double sleepSecs);

int lgGpiochipClose(int handle);
int lgI2cClose(int handle);
int lgSpiClose(int handle);
int lgSerialClose(int handle);
}
