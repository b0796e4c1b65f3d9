# GoogleTest for the Windows test programs, built from the googletest source
# package with the cross compiler, as static libraries of this build:
#   tk930s_win_gtest       the framework
#   tk930s_win_gtest_main  its main()
# Sets TK930S_WIN_GTEST_FOUND.
set(TK930S_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH
    "GoogleTest sources (googletest/ of the source package) for the Windows tests")

set(TK930S_WIN_GTEST_FOUND OFF)
if(NOT EXISTS ${TK930S_GTEST_SOURCE_DIR}/src/gtest-all.cc)
  message(WARNING "No GoogleTest sources in ${TK930S_GTEST_SOURCE_DIR}: "
                  "the Windows test programs are not built (install the googletest package).")
  return()
endif()
set(TK930S_WIN_GTEST_FOUND ON)

add_library(tk930s_win_gtest STATIC ${TK930S_GTEST_SOURCE_DIR}/src/gtest-all.cc)
# The customisation header comes first (-I before -isystem): the cross
# compiler's win32 thread model lacks what GoogleTest's Notification uses.
target_include_directories(tk930s_win_gtest PUBLIC ${PROJECT_SOURCE_DIR}/tests/windows/gtest_custom)
target_include_directories(tk930s_win_gtest SYSTEM PUBLIC ${TK930S_GTEST_SOURCE_DIR}/include)
target_include_directories(tk930s_win_gtest PRIVATE ${TK930S_GTEST_SOURCE_DIR})
# Not our code: its warnings are not ours to fix.
target_compile_options(tk930s_win_gtest PRIVATE -w)

add_library(tk930s_win_gtest_main STATIC ${TK930S_GTEST_SOURCE_DIR}/src/gtest_main.cc)
target_compile_options(tk930s_win_gtest_main PRIVATE -w)
target_link_libraries(tk930s_win_gtest_main PUBLIC tk930s_win_gtest)
