/*
 * Writes a detail's kind, length and bytes into their fixed offsets of a caller-owned record. Kind
 * and length are copied in the host's byte order.
 */
#include "platform/core/log_detail.h"

#include <cstdint>
#include <cstring>

int qxfs_log_pack_detail(void* record, int kind, const void* detail, size_t length) {
    // Every check runs before any write, so a rejected call leaves the record untouched. A zero
    // length with a null detail is accepted.
    if (!record || length > kLogDetailCapacity || (length > 0 && !detail)) return -1;
    auto* bytes = static_cast<unsigned char*>(record);
    // The kind is truncated to 16 bits: 0x10005 is stored as 5.
    uint16_t kind16 = static_cast<uint16_t>(kind);
    int32_t size32 = static_cast<int32_t>(length);
    std::memcpy(bytes + kLogDetailKindOffset, &kind16, sizeof kind16);
    std::memcpy(bytes + kLogDetailSizeOffset, &size32, sizeof size32);
    // The whole detail area is zeroed first, so a shorter detail leaves none of an earlier
    // detail's bytes behind.
    std::memset(bytes + kLogDetailOffset, 0, kLogDetailCapacity);
    if (length > 0) std::memcpy(bytes + kLogDetailOffset, detail, length);
    return 0;
}
