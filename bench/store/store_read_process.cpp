// What a store-reading request adds: open the store (cached connection, schema check) and read
// one camera record, then exit as a request process does (no close).
#include "platform/store/records.h"

int main() {
    camera_record camera{};
    return read_camera(kStoreMainDb, &camera, 5) == kStoreOk && camera.id == 5 ? 0 : 1;
}
