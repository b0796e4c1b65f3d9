#include "test_platform.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tk930s_test {

bool OnWine() {
#ifdef _WIN32
  // Wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool Unattended() {
#ifdef _WIN32
  return OnWine();
#else
  return true;
#endif
}

void TestRegistry::Set(const std::string& subKey, const std::string& name, unsigned long type,
                       const std::string& bytes) {
  const std::string path = std::string(kRoot) + "\\" + subKey;
  bool known = false;
  for (const std::string& made : made_) known = known || made == subKey;
  if (!known) made_.push_back(subKey);
#ifdef _WIN32
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS)
      << path;
  EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
#else
  emu::Current().registry.Create(emu::RegRoot::LocalMachine, path)
      .SetValue(name, static_cast<uint32_t>(type), std::vector<uint8_t>(bytes.begin(), bytes.end()));
#endif
}

TestRegistry::~TestRegistry() {
#ifdef _WIN32
  // Deepest keys first: a key with subkeys cannot be deleted.
  std::vector<std::string> keys;
  for (const std::string& made : made_) {
    for (size_t at = made.size(); at != std::string::npos; at = made.rfind('\\', at - 1)) {
      keys.push_back(made.substr(0, at));
      if (at == 0) break;
    }
  }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  for (const std::string& key : keys) RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kRoot) + "\\" + key).c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRoot);
#endif
}

void PlatformTest::TearDown() {
#ifndef _WIN32
  EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
#endif
}

}  // namespace tk930s_test
