// Firmware installer entry point; the command line lives in the update library.
#include <cstdio>

int main() {
    std::fputs("update: not built yet\n", stderr);
    return 255;
}
