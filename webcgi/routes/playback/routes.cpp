// Route table of the OnPlayback module.
#include "webcgi/routes/modules.h"

const route_module kPlaybackModule = {"OnPlayback", nullptr, 0};
