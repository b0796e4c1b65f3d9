// The emulated registry: HKEY_LOCAL_MACHINE and HKEY_DYN_DATA, keys with
// case-insensitive names kept in creation order, typed values as bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace emu {

enum class RegRoot { LocalMachine, DynData };

struct RegValue {
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct RegKey {
  std::string name;
  std::vector<std::unique_ptr<RegKey>> subkeys;  // enumeration order
  std::vector<std::pair<std::string, RegValue>> values;

  RegKey* FindSubkey(const std::string& name) const;
  RegKey& Subkey(const std::string& name);  // finds or creates
  const RegValue* FindValue(const std::string& name) const;
  void SetValue(const std::string& name, uint32_t type, std::vector<uint8_t> data);
};

class Registry {
 public:
  RegKey& Root(RegRoot root) { return root == RegRoot::LocalMachine ? localMachine_ : dynData_; }

  // Path with '\' separators below a root; nullptr when a key is missing.
  RegKey* Find(RegRoot root, const std::string& path);
  RegKey& Create(RegRoot root, const std::string& path);

  void SetBinary(RegRoot root, const std::string& path, const std::string& name,
                 std::vector<uint8_t> data);
  // REG_SZ with its terminating NUL.
  void SetString(RegRoot root, const std::string& path, const std::string& name,
                 const std::string& text);

  // The mounted-devices value of a drive letter: REG_BINARY, UTF-16LE, no NUL.
  void SetMountedDevice(char letter, const std::string& devicePath);

 private:
  RegKey localMachine_{"HKEY_LOCAL_MACHINE", {}, {}};
  RegKey dynData_{"HKEY_DYN_DATA", {}, {}};
};

// ASCII text widened to UTF-16LE code units (bytes above 0x7F are taken as
// Latin-1), without a terminator.
std::vector<uint8_t> ToUtf16Le(const std::string& text);

bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace emu
