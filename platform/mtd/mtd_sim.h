// Simulated flash chip in a regular file.
//
// The image file holds the partition's bytes (its size is the partition size). Beside it,
// "<image>.sim" describes the chip, one "key=value" per line ('#' starts a comment):
//
//   type=nand                 nand (default) or nor
//   erasesize=0x20000         erase block size (default 0x20000 on NAND, 0x10000 on NOR)
//   writesize=2048            page size (default 2048 on NAND, 1 on NOR)
//   oobsize=64                spare bytes per page (default 64 on NAND, 0 on NOR)
//   bad=0x40000               a bad erase block (repeatable); MEMSETBADBLOCK appends such lines,
//                             so marks persist across runs
//   read_error_page=0x1000    every read of this page returns it with one bit flipped
//   erase_error_block=0x20000 erasing this block fails with EIO
//   write_error_page=0x3000   programming this page fails with EIO
//   power_cut_after=N         the process dies (SIGKILL) right after its N-th flash operation on
//                             this image; an operation is one block erase or one page program
//
// The chip behaves like flash: erase sets a whole erase block to 0xFF, programming can only clear
// bits (programming over data that was not erased leaves the AND of old and new), erasing or
// programming a block marked bad fails with EIO, and NAND pages are programmed from their start.
#pragma once

#include <memory>

#include "platform/mtd/mtd.h"

namespace nvr::mtd {

// Opens the simulated chip whose image is at host path `image_path`.
std::unique_ptr<device> open_sim(const char* image_path, access mode);

// Power cuts are a property of the recorder's own process; helper programs that act on a
// simulated chip (the erase tool stand-in) switch them off.
void set_sim_power_cut_enabled(bool enabled);

}  // namespace nvr::mtd

namespace nvr::mtd {

// What the device's erase tool does to a partition: erases every erase block not marked bad.
// Used by the erase tool stand-ins of tests and benchmarks. 0, or -1 when an erase failed.
int erase_all_good_blocks(const char* device_path);

}  // namespace nvr::mtd
