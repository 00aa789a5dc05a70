# i686 libav* DLLs for the win32 build, cross-built once from Debian's ffmpeg
# source package by scripts/build-libav-win32.sh (cached under
# build/libav-win32), behind the same target name the native build gets from
# pkg-config, linked through their import libraries. QELENC_LIBAV_PREFIX
# names an install to use instead. The DLLs go to bin/, beside qelenc.exe
# and the modules that import them.
set(QELENC_LIBAV_PREFIX "" CACHE PATH "An install of i686 libav* DLLs (empty: build it)")
include(${CMAKE_CURRENT_LIST_DIR}/CrossBuilt.cmake)
qelenc_cross_built("libav*" build-libav-win32.sh QELENC_LIBAV_PREFIX libav_prefix)

add_library(PkgConfig::LIBAV INTERFACE IMPORTED)
set(libav_import_libraries "")
foreach(name avformat avcodec swscale swresample avutil)
  list(APPEND libav_import_libraries ${libav_prefix}/lib/lib${name}.dll.a)
endforeach()
set_target_properties(PkgConfig::LIBAV PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${libav_prefix}/include
  INTERFACE_LINK_LIBRARIES "${libav_import_libraries}")
file(GLOB libav_dll_files ${libav_prefix}/bin/*.dll)
qelenc_copy_beside_host(libav_dlls "libav* DLLs" ${libav_dll_files})
