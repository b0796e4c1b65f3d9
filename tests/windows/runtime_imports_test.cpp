// The ANSI answers that the program gives to the runtime libraries' three
// wide-character calls, checked against what the wide forms do on an
// NT-family system, and the import slots that route the calls to them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

extern "C" {
// The asm label binds each variable to the linker symbol of an import pointer, so reading it gives
// the address that calls through that import reach. The suffix is the stdcall argument size in
// bytes: @4 for one 32-bit argument, @16 for four.
extern void* tk930s_slot_GetModuleHandleW __asm__("__imp__GetModuleHandleW@4");
extern void* tk930s_slot_LoadLibraryW __asm__("__imp__LoadLibraryW@4");
extern void* tk930s_slot_CreateSemaphoreW __asm__("__imp__CreateSemaphoreW@16");
}

namespace {

// The linker took the program's own slots, not kernel32's imports.
TEST(RuntimeImports, SlotsHoldTheProgramsOwnFunctions) {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  const struct {
    const char* name;
    void* slot;
  } slots[] = {{"GetModuleHandleW", tk930s_slot_GetModuleHandleW},
               {"LoadLibraryW", tk930s_slot_LoadLibraryW},
               {"CreateSemaphoreW", tk930s_slot_CreateSemaphoreW}};
  for (const auto& s : slots) {
    // A null slot would also differ from kernel32's address, so it has to be ruled out before the
    // comparison below means anything.
    ASSERT_NE(s.slot, nullptr) << s.name;
    EXPECT_NE(s.slot, reinterpret_cast<void*>(GetProcAddress(kernel32, s.name))) << s.name;
  }
}

TEST(RuntimeImports, GetModuleHandleWFindsLoadedModules) {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleA(nullptr));
  EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), kernel32);
  // Matching ignores case, and a name without an extension gets ".dll" added.
  EXPECT_EQ(GetModuleHandleW(L"KERNEL32"), kernel32);
  // Clearing the last error first keeps a stale code from satisfying the check after the call.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetModuleHandleW(L"tk930s-no-such-module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(RuntimeImports, LoadLibraryWLoadsByName) {
  HMODULE advapi32 = LoadLibraryW(L"advapi32.dll");
  ASSERT_NE(advapi32, nullptr);
  EXPECT_EQ(advapi32, GetModuleHandleA("advapi32.dll"));
  EXPECT_NE(GetProcAddress(advapi32, "RegCloseKey"), nullptr);
  // Balances the reference LoadLibraryW took; GetModuleHandleA added none.
  EXPECT_TRUE(FreeLibrary(advapi32));

  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadLibraryW(L"tk930s-no-such-module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  // MAX_PATH is 260, so this name has 270 characters. Only the null result is checked, not the
  // error code.
  const std::wstring tooLong(MAX_PATH + 10, L'x');
  EXPECT_EQ(LoadLibraryW(tooLong.c_str()), nullptr);
}

TEST(RuntimeImports, CreateSemaphoreWCountsAndNames) {
  HANDLE unnamed = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  ASSERT_NE(unnamed, nullptr);
  // The count starts at 1: this wait takes it to 0, the next times out at once, releasing 2 brings
  // it to 2, and one more would make 3, so that release fails.
  EXPECT_EQ(WaitForSingleObject(unnamed, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(unnamed, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Starting at -1 shows that the 0 expected below was written by the call.
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(unnamed, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(unnamed, 1, nullptr)) << "above the maximum of 2";
  EXPECT_TRUE(CloseHandle(unnamed));

  const std::string name = "tk930s-test-semaphore-" + std::to_string(GetCurrentProcessId());
  // Widening char by char is enough because the name is pure ASCII.
  const std::wstring wideName(name.begin(), name.end());
  HANDLE named = CreateSemaphoreW(nullptr, 0, 1, wideName.c_str());
  ASSERT_NE(named, nullptr);
  // Opening by the narrow name succeeds only if the semaphore exists under exactly that name. The
  // first handle must still be open here, since the object goes away with its last handle.
  HANDLE opened = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
  EXPECT_NE(opened, nullptr) << "the name reached the system as " << name;
  if (opened != nullptr) {
    EXPECT_TRUE(CloseHandle(opened));
  }
  EXPECT_TRUE(CloseHandle(named));
}

}  // namespace
