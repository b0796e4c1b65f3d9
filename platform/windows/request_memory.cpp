// The Windows side of the commands' memory: committed pages (zeroed by the
// system) for request blocks, the process heap for data buffers.
#include "platform/request_memory.h"

#include "win32/windows_api.h"

void* AllocateRequestBlock(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
}

void FreeRequestBlock(void* block) { VirtualFree(block, 0, MEM_RELEASE); }

void* AllocateDataBuffer(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void FreeDataBuffer(void* buffer) { HeapFree(GetProcessHeap(), 0, buffer); }
