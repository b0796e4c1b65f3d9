#include "test_platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace portable {

namespace fs = std::filesystem;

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
    // Drops one path component per turn: Enum\C29A0001 yields itself, then Enum. The break keeps
    // at - 1 from wrapping below zero.
    for (size_t at = made.size(); at != std::string::npos; at = made.rfind('\\', at - 1)) {
      keys.push_back(made.substr(0, at));
      if (at == 0) break;
    }
  }
  // A parent's path is shorter than its child's, so sorting by length is enough.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  // A parent shared by several subkeys is listed repeatedly; the later deletes fail and are
  // ignored.
  for (const std::string& key : keys) RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kRoot) + "\\" + key).c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRoot);
#endif
}

void PlatformTest::TearDown() {
#ifndef _WIN32
  // A fixture that overrides TearDown must close its handles before calling this one.
  EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
#endif
}

namespace {

long ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const fs::path dir = fs::temp_directory_path() /
                       ("tk930s-portable-" + std::to_string(ProcessId()) + "-" +
                        std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  path_ = dir.string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  EXPECT_TRUE(out) << "could not write " << path;
  return path;
}

}  // namespace portable
