// Log-detail packing of the recorder's log library: stores a detail of a given kind into an
// operation-log record. Our layout: bytes 146-147 hold the kind (uint16 LE), 148-151 the detail
// length (int32 LE, at most 512), 152-663 the detail bytes, zero-padded.
#pragma once

#include <cstddef>

constexpr size_t kLogDetailKindOffset = 146;
constexpr size_t kLogDetailSizeOffset = 148;
constexpr size_t kLogDetailOffset = 152;
constexpr size_t kLogDetailCapacity = 512;

// `record` points to a 672-byte operation-log record. Returns 0, -1 for a null record or a
// detail longer than 512 bytes (the record is left unchanged then).
int qxfs_log_pack_detail(void* record, int kind, const void* detail, size_t length);
