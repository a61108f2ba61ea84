// Firmware installer entry point; the command line lives in the update library.
#include "update/update_cmd.h"

int main(int argc, char** argv) {
    return upd::update_main(argc, argv);
}
