// The POSIX side of the commands' memory: the C++ library's free store.
#include "platform/request_memory.h"

#include <cstring>
#include <new>

void* AllocateRequestBlock(size_t size) {
  void* block = ::operator new(size == 0 ? 1 : size, std::nothrow);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void FreeRequestBlock(void* block) { ::operator delete(block); }

void* AllocateDataBuffer(size_t size) { return ::operator new(size == 0 ? 1 : size, std::nothrow); }

void FreeDataBuffer(void* buffer) { ::operator delete(buffer); }
