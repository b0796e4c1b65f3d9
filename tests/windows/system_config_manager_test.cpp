// The configuration manager is reached through CFGMGR32.DLL in the system
// directory, not through an import that the loader could resolve from the
// program's own directory.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "win32/windows_api.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

typedef CONFIGRET(WINAPI* LocateFn)(PDEVINST, DEVINSTID_A, ULONG);

TEST(SystemConfigManager, AnswersFromTheCopyInTheSystemDirectory) {
  DEVINST root = 0;
  const CONFIGRET answer = CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL);

  HMODULE loaded = GetModuleHandleA("cfgmgr32.dll");
  ASSERT_NE(loaded, nullptr) << "the first call loads the library";
  char path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(loaded, path, MAX_PATH), 0u);
  char system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
  EXPECT_EQ(Lower(path), Lower(std::string(system) + "\\cfgmgr32.dll"));

  // The same answer as the library's own entry gives (Wine's is a stub that
  // fails; Windows finds the root).
  FARPROC proc = GetProcAddress(loaded, "CM_Locate_DevNodeA");
  ASSERT_NE(proc, nullptr);
  auto direct = reinterpret_cast<LocateFn>(reinterpret_cast<void (*)(void)>(proc));
  DEVINST directRoot = 0;
  EXPECT_EQ(direct(&directRoot, nullptr, CM_LOCATE_DEVNODE_NORMAL), answer);
  EXPECT_EQ(directRoot, root);
}

TEST(SystemConfigManager, AnUnknownNodeFailsAsTheLibraryAnswers) {
  char id[256] = {};
  EXPECT_NE(CM_Get_Device_IDA(0xDEAD, id, sizeof id, 0), CR_SUCCESS);
}

}  // namespace
