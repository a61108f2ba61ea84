// The two board-variant values that the firmware installer's version rules look at.
//
// On the recorder, value A comes from a controller behind the register window at physical
// address 0xF9841000 ("/dev/mem") and value B from register 0x43 of I2C device 0x40 on bus 2
// ("/dev/hi_i2c"). Off the target, when the device path under NVR_ROOT is a regular file, that
// file holds the value as a number in text ("77\n"): this is how tests choose a board. A device
// that cannot be opened gives the failure value.
#pragma once

namespace nvr::board {

// Board value A, or -1 when the register window cannot be mapped or the controller stays busy.
int read_value_a();

// Board value B (one byte), or 0 when the I2C device cannot be opened or the read fails.
int read_value_b();

}  // namespace nvr::board
