// Board I/O: one lgpio handle per kind of channel, the GPIO chip chosen for
// the board model, and the millisecond sleep.
#pragma once

#include <cstdint>

// The display link sends on this handle itself.
extern int32_t I2C_handle;

void delay(uint32_t ms);

int32_t Lgpio_export(void);
int32_t Lgpio_set_pinmode(int32_t pin, int32_t mode);
uint8_t Lgpio_read_pin(int32_t pin);
void Lgpio_write_pin(int32_t pin, int32_t level);
void LG_PWM(int32_t pin, float frequency, float duty);

void LG_I2C_Init(uint8_t address);

void LG_SPI_Init(int32_t device, int32_t channel, int32_t speed);
void LG_SPI_writebyte(uint8_t byte);
void LG_SPI_write_bytes(const uint8_t *buffer, int32_t count);

void LG_UART_Init(const char *device, int32_t baud);
void LG_UART_writebyte(uint8_t byte);
int32_t LG_UART_readbyte(void);
void LG_UART_writebytes(const uint8_t *buffer, int32_t count);
void LG_UART_readbytes(uint8_t *buffer, int32_t count);
