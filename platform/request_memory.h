// The memory that commands go through: the device channel's request block
// and the buffers its commands read into, and the buffer of data that one
// command sends. One side per system implements it: the Windows side with
// VirtualAlloc and HeapAlloc, the POSIX side with the C++ library.
#pragma once

#include <cstddef>

// A block of size bytes, zeroed; null when none can be had.
void* AllocateRequestBlock(size_t size);
// Gives back a block that AllocateRequestBlock gave.
void FreeRequestBlock(void* block);

// A buffer of size bytes, not initialised; null when none can be had.
void* AllocateDataBuffer(size_t size);
// Gives back a buffer that AllocateDataBuffer gave.
void FreeDataBuffer(void* buffer);
