// The `update` program: command line, version rules, update sequence and slot switching.
#pragma once

namespace upd {

// Runs the program; returns the exit status (the result code modulo 256).
int update_main(int argc, char** argv);

}  // namespace upd
