// The registry functions over the emulated machine's registry, with Windows'
// return codes.
#include <cstring>
#include <string>

#include "emulator/machine.h"
#include "win32/windows_api.h"

using emu::Api;
using emu::Current;
using emu::Machine;
using emu::RegKey;

namespace {

// A null result stands for an unknown or closed handle and for HKEY_DYN_DATA on NT; each caller
// turns it into ERROR_INVALID_HANDLE. The pointer leads into the machine's own registry, so
// callers must not free it.
RegKey* KeyOf(Machine& m, HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return &m.registry.Root(emu::RegRoot::LocalMachine);
  if (key == HKEY_DYN_DATA) {
    // HKEY_DYN_DATA exists only on the 9x family.
    return m.os == emu::OsFamily::Win9x ? &m.registry.Root(emu::RegRoot::DynData) : nullptr;
  }
  auto found = m.registryKeys.find(reinterpret_cast<uintptr_t>(key));
  return found == m.registryKeys.end() ? nullptr : found->second;
}

}  // namespace

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  // An injected failure hides a bad handle here, because the fault check comes before KeyOf.
  // RegQueryValueExA and RegEnumKeyExA resolve the handle first.
  if (m.faults.Check(Api::RegOpenKeyExA)) return ERROR_ACCESS_DENIED;
  RegKey* base = KeyOf(m, key);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  RegKey* target = base;
  std::string part;
  const std::string path = subKey != nullptr ? subKey : "";
  // The loop runs one step past the last character, so that the end of the path closes the last
  // component as a backslash does. For "Enum\USB", i = 4 looks up "Enum" and i = 8, the length,
  // looks up "USB". A missing component leaves target null and ends the walk.
  for (size_t i = 0; i <= path.size() && target != nullptr; ++i) {
    if (i == path.size() || path[i] == '\\') {
      // Empty components are skipped, so leading, doubled and trailing backslashes change nothing,
      // and a null or empty subKey opens the base key itself.
      if (!part.empty()) target = target->FindSubkey(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (target == nullptr) return ERROR_FILE_NOT_FOUND;
  const uintptr_t handle = m.NewHandleValue();
  m.registryKeys[handle] = target;
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

// A call with null data asks for the type and size alone. A null name reads the value whose name
// is empty.
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  RegKey* base = KeyOf(m, key);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  if (m.faults.Check(Api::RegQueryValueExA)) return ERROR_ACCESS_DENIED;
  const emu::RegValue* value = base->FindValue(name != nullptr ? name : "");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  // Stored before the size check, so the caller learns the type even when the answer is
  // ERROR_MORE_DATA.
  if (type != nullptr) *type = value->type;
  const DWORD size = static_cast<DWORD>(value->data.size());
  if (data == nullptr) {
    if (dataSize != nullptr) *dataSize = size;
    return ERROR_SUCCESS;
  }
  // With a 10-byte value and a 4-byte buffer, four bytes are copied and *dataSize becomes 10, the
  // size to retry with.
  if (*dataSize < size) {
    // The buffer's contents are undefined after ERROR_MORE_DATA; it gets the
    // value's leading bytes, unterminated, so that a caller that ignores the
    // error sees plausible but wrong text.
    if (*dataSize != 0) std::memcpy(data, value->data.data(), *dataSize);
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (size != 0) std::memcpy(data, value->data.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                          LPSTR, LPDWORD, PFILETIME lastWrite) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (name == nullptr || nameSize == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
  RegKey* base = KeyOf(m, key);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  if (m.faults.Check(Api::RegEnumKeyExA)) return ERROR_ACCESS_DENIED;
  if (index >= base->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& subkey = base->subkeys[index]->name;
  // The size counts characters without the terminator; the buffer needs one more.
  if (*nameSize <= subkey.size()) return ERROR_MORE_DATA;
  // A 3-character name needs *nameSize of at least 4 on entry and reports 3 on return.
  std::memcpy(name, subkey.c_str(), subkey.size() + 1);
  *nameSize = static_cast<DWORD>(subkey.size());
  if (lastWrite != nullptr) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

// Predefined keys have no entry in the handle table, so closing them succeeds without effect. For
// other handles only the table entry goes; the key stays in the registry, and a second close gets
// ERROR_INVALID_HANDLE.
LONG WINAPI RegCloseKey(HKEY key) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_DYN_DATA) return ERROR_SUCCESS;
  if (m.registryKeys.erase(reinterpret_cast<uintptr_t>(key)) == 0) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}
