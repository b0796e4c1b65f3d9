// The configuration manager's functions, taken from CFGMGR32.DLL in the
// system directory.
//
// CFGMGR32.DLL is not one of the DLLs that Windows always maps from the
// system directory, so a plain import would let the loader take a copy from
// the program's own directory first: a file planted beside the program in a
// download folder would run with administrator rights. The program fills the
// import slots itself instead, and each function loads the library by its
// full system path on first use. Without the library every call fails with
// CR_FAILURE.
#include <cstring>

#include "win32/windows_api.h"

namespace {

// The library, loaded once for the process at the first call (the slots are
// the process's, so the library is too) and freed at exit.
class ConfigManagerLibrary {
 public:
  ConfigManagerLibrary() {
    static const char kName[] = "\\CFGMGR32.DLL";
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + sizeof kName > MAX_PATH) return;
    std::memcpy(path + length, kName, sizeof kName);
    module_ = LoadLibraryExA(path, nullptr, 0);
  }
  ~ConfigManagerLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE Module() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};

HMODULE ConfigManager() {
  // Initialised once even when runs of several threads call at once.
  static const ConfigManagerLibrary library;
  return library.Module();
}

template <typename Function>
Function Entry(const char* name) {
  HMODULE library = ConfigManager();
  if (library == nullptr) return nullptr;
  FARPROC entry = GetProcAddress(library, name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(entry));
}

typedef CONFIGRET(WINAPI* NodeOfNodeFn)(PDEVINST, DEVINST, ULONG);
typedef CONFIGRET(WINAPI* LocateFn)(PDEVINST, DEVINSTID_A, ULONG);
typedef CONFIGRET(WINAPI* DeviceIdFn)(DEVINST, PCHAR, ULONG, ULONG);
typedef CONFIGRET(WINAPI* PropertyFn)(DEVINST, ULONG, PULONG, PVOID, PULONG, ULONG);

CONFIGRET WINAPI LocateDevNode(PDEVINST node, DEVINSTID_A id, ULONG flags) {
  static LocateFn entry = Entry<LocateFn>("CM_Locate_DevNodeA");
  return entry != nullptr ? entry(node, id, flags) : CR_FAILURE;
}

CONFIGRET WINAPI GetChild(PDEVINST child, DEVINST node, ULONG flags) {
  static NodeOfNodeFn entry = Entry<NodeOfNodeFn>("CM_Get_Child");
  return entry != nullptr ? entry(child, node, flags) : CR_FAILURE;
}

CONFIGRET WINAPI GetSibling(PDEVINST sibling, DEVINST node, ULONG flags) {
  static NodeOfNodeFn entry = Entry<NodeOfNodeFn>("CM_Get_Sibling");
  return entry != nullptr ? entry(sibling, node, flags) : CR_FAILURE;
}

CONFIGRET WINAPI GetParent(PDEVINST parent, DEVINST node, ULONG flags) {
  static NodeOfNodeFn entry = Entry<NodeOfNodeFn>("CM_Get_Parent");
  return entry != nullptr ? entry(parent, node, flags) : CR_FAILURE;
}

CONFIGRET WINAPI GetDeviceId(DEVINST node, PCHAR buffer, ULONG length, ULONG flags) {
  static DeviceIdFn entry = Entry<DeviceIdFn>("CM_Get_Device_IDA");
  return entry != nullptr ? entry(node, buffer, length, flags) : CR_FAILURE;
}

CONFIGRET WINAPI GetProperty(DEVINST node, ULONG property, PULONG type, PVOID buffer,
                             PULONG length, ULONG flags) {
  static PropertyFn entry = Entry<PropertyFn>("CM_Get_DevNode_Registry_PropertyA");
  return entry != nullptr ? entry(node, property, type, buffer, length, flags) : CR_FAILURE;
}

}  // namespace

// The import address slots the product's calls go through.
extern "C" {
LocateFn tk930s_slot_CM_Locate_DevNodeA __asm__("__imp__CM_Locate_DevNodeA@12") = LocateDevNode;
NodeOfNodeFn tk930s_slot_CM_Get_Child __asm__("__imp__CM_Get_Child@12") = GetChild;
NodeOfNodeFn tk930s_slot_CM_Get_Sibling __asm__("__imp__CM_Get_Sibling@12") = GetSibling;
NodeOfNodeFn tk930s_slot_CM_Get_Parent __asm__("__imp__CM_Get_Parent@12") = GetParent;
DeviceIdFn tk930s_slot_CM_Get_Device_IDA __asm__("__imp__CM_Get_Device_IDA@16") = GetDeviceId;
PropertyFn tk930s_slot_CM_Get_DevNode_Registry_PropertyA __asm__(
    "__imp__CM_Get_DevNode_Registry_PropertyA@24") = GetProperty;
}
