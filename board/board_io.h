// Board I/O: one lgpio handle per kind of channel, the GPIO chip chosen for
// the board model, and the millisecond sleep.
#pragma once

#include <cstddef>
#include <cstdint>

// The display link sends on this handle itself.
extern int32_t I2C_handle;

// Sleeps ms milliseconds through lgpio.
void delay(uint32_t ms);

// Opens the GPIO chip of the 40-pin header, the one whose line `pin` is
// the fan's: the board model's chip (4 on a Pi 5, else 0) where it is the
// header's or nothing tells, else the chip whose label or line name says
// it is. 0 on success, -1 on any failure.
int32_t Lgpio_export(int32_t pin = 18);
// A chip to open as it is, with no look at what it is; negative (the
// default) chooses as above. Called before Lgpio_export.
void lgpio_use_chip(int32_t chip);
// Claims pin on the opened chip: mode 1 an output, low at first; mode 0 an
// input with its pull-up. Always 0: the claim's result is not looked at.
int32_t Lgpio_set_pinmode(int32_t pin, int32_t mode);
// Claims the pin as an output, low, as Lgpio_set_pinmode's mode 1 does, and
// returns lgpio's result; when another holds the line, its consumer as the
// kernel names it into holder (empty when none is named).
int32_t lgpio_claim_output(int32_t pin, char *holder, size_t size);
// The pin's level as lgpio reads it (its result cut to a byte).
uint8_t Lgpio_read_pin(int32_t pin);
// Drives the claimed pin high (1) or low (0); lgpio's result is not looked at.
void Lgpio_write_pin(int32_t pin, int32_t level);
// Software PWM on pin, duty in percent; prints lgpio's result as the
// "pwm:" line.
void LG_PWM(int32_t pin, float frequency, float duty);

// The bus LG_I2C_Init opens from now on; bus 1 until this is called.
void lg_i2c_use_bus(int32_t bus);
// Opens the device at address on that bus into I2C_handle (lgpio's error
// code on failure), after one line when the bus's adapter is not one of
// the SoC's own controllers.
void LG_I2C_Init(uint8_t address);

// SPI and serial channels, each opened into a handle of its own and
// written or read through it; results other than the reads' go unchecked.
void LG_SPI_Init(int32_t device, int32_t channel, int32_t speed);
void LG_SPI_writebyte(uint8_t byte);
void LG_SPI_write_bytes(const uint8_t *buffer, int32_t count);

void LG_UART_Init(const char *device, int32_t baud);
void LG_UART_writebyte(uint8_t byte);
int32_t LG_UART_readbyte(void);
void LG_UART_writebytes(const uint8_t *buffer, int32_t count);
void LG_UART_readbytes(uint8_t *buffer, int32_t count);
