# Cross build of the Windows DLL with mingw-w64 for i686 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# The oldest Windows the files run on, in every PE header: Vista (6.0), the
# first with bcrypt's BCryptGenRandom and GetTickCount64, which they import.
# scripts/win32-pe.sh reads this line for the libav* cross build.
set(QELENC_WIN32_MINIMUM_OS_FLAGS "-Wl,--major-os-version,6,--minor-os-version,0,--major-subsystem-version,6,--minor-subsystem-version,0")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QELENC_WIN32_MINIMUM_OS_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${QELENC_WIN32_MINIMUM_OS_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${QELENC_WIN32_MINIMUM_OS_FLAGS}")
