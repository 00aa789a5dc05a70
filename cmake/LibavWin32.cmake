# Static i686 libav* for the win32 build, cross-built once from Debian's
# ffmpeg source package by scripts/build-libav-win32.sh (cached under
# build/libav-win32), behind the same target name the native build gets from
# pkg-config. QELENC_LIBAV_PREFIX names an install to use instead.
set(QELENC_LIBAV_PREFIX "" CACHE PATH "An install of static i686 libav* (empty: build it)")
include(${CMAKE_CURRENT_LIST_DIR}/CrossBuilt.cmake)
qelenc_cross_built("libav*" build-libav-win32.sh QELENC_LIBAV_PREFIX libav_prefix)

add_library(PkgConfig::LIBAV INTERFACE IMPORTED)
# Static archives in dependency order, then the system libraries they call.
set(libav_archives "")
foreach(name avformat avcodec swscale avutil)
  list(APPEND libav_archives ${libav_prefix}/lib/lib${name}.a)
endforeach()
set_target_properties(PkgConfig::LIBAV PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${libav_prefix}/include
  INTERFACE_LINK_LIBRARIES "${libav_archives};z;bcrypt;ole32;user32;atomic")
