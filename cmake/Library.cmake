# The library: one set of objects, linked into the shared library that hosts
# load and into a static library for the unit tests.

if(WIN32)
  set(QELENC_PLATFORM_SOURCE src/platform/platform_win32.cpp)
else()
  set(QELENC_PLATFORM_SOURCE src/platform/platform_posix.cpp)
endif()

set(QELENC_SOURCES
  src/api/context.cpp
  src/api/context_exports.cpp
  src/api/encoder.cpp
  src/api/exports.cpp
  src/api/reset.cpp
  src/api/run.cpp
  src/api/settings.cpp
  src/codec/codec_params.cpp
  src/codec/coded_frame.cpp
  src/codec/encode_pass.cpp
  src/codec/module.cpp
  src/codec/static_frame.cpp
  src/convert/convert.cpp
  src/convert/kernels.cpp
  src/convert/palettised.cpp
  src/convert/palettised_avx2.cpp
  src/convert/palettised_ssse3.cpp
  src/convert/preview.cpp
  src/convert/preview_ssse3.cpp
  src/convert/rgb16.cpp
  src/convert/rgb16_avx2.cpp
  src/convert/rgb16_ssse3.cpp
  src/convert/rgb24.cpp
  src/convert/rgb24_avx2.cpp
  src/convert/rgb24_ssse3.cpp
  src/convert/sad.cpp
  src/convert/sad_avx2.cpp
  src/convert/sad_sse2.cpp
  src/convert/source_bytes.cpp
  src/convert/tables.cpp
  src/convert/yuv.cpp
  src/convert/yuv_avx2.cpp
  src/convert/yuv_sse2.cpp
  src/platform/cpu.cpp
  src/ratecontrol/accounting.cpp
  src/ratecontrol/level_header.cpp
  src/ratecontrol/quantiser_search.cpp
  src/ratecontrol/rate_control.cpp
  src/stats/statistics.cpp
  ${QELENC_PLATFORM_SOURCE})

# The vector kernels: a file named *_sse2, *_ssse3 or *_avx2 is built for that
# instruction set, and only where the processor family has it (AVX2 on x86-64
# alone: 32-bit mingw does not align the stack for 256-bit values). The
# kernel table takes each kernel at run time when the processor has it.
set(QELENC_X86 OFF)
set(QELENC_X86_64 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  set(QELENC_X86 ON)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(QELENC_X86_64 ON)
endif()
set(QELENC_LIBRARY_SOURCES "")
foreach(source IN LISTS QELENC_SOURCES)
  if(source MATCHES "_(sse2|ssse3|avx2)\\.cpp$")
    set(isa ${CMAKE_MATCH_1})
    if(NOT QELENC_X86 OR (isa STREQUAL "avx2" AND NOT QELENC_X86_64))
      continue()
    endif()
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS -m${isa})
  endif()
  list(APPEND QELENC_LIBRARY_SOURCES ${source})
endforeach()

add_library(qelenc_objects OBJECT ${QELENC_LIBRARY_SOURCES})
if(QELENC_X86)
  target_compile_definitions(qelenc_objects PRIVATE QELENC_SSE_KERNELS)
endif()
if(QELENC_X86_64)
  target_compile_definitions(qelenc_objects PRIVATE QELENC_AVX2_KERNELS)
endif()
target_include_directories(qelenc_objects PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(qelenc_objects PRIVATE QELENC_BUILDING_LIBRARY)
target_compile_options(qelenc_objects PRIVATE -fno-exceptions -fno-rtti)
set_target_properties(qelenc_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

add_library(qelenc_core STATIC $<TARGET_OBJECTS:qelenc_objects>)
target_include_directories(qelenc_core PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qelenc_core PUBLIC ${CMAKE_DL_LIBS})

if(WIN32)
  # The version resource takes its numbers from project().
  configure_file(src/win32/qelenc32.rc.in ${PROJECT_BINARY_DIR}/qelenc32.rc @ONLY)
  add_library(qelenc32 SHARED $<TARGET_OBJECTS:qelenc_objects>
    src/win32/qelenc32.def ${PROJECT_BINARY_DIR}/qelenc32.rc)
  set_target_properties(qelenc32 PROPERTIES OUTPUT_NAME QELENC32 PREFIX "" SUFFIX ".DLL")
else()
  add_library(qelenc32 SHARED $<TARGET_OBJECTS:qelenc_objects>)
  target_link_libraries(qelenc32 PRIVATE ${CMAKE_DL_LIBS})
  # RUNPATH, not RPATH: a host's LD_LIBRARY_PATH is searched before the
  # library's own folder when a module is loaded by bare name. Installed, the
  # modules lie in qelenc32/ beside the library, out of the linker's folder.
  set_target_properties(qelenc32 PROPERTIES
    OUTPUT_NAME qelenc32
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN:$ORIGIN/qelenc32")
  target_link_options(qelenc32 PRIVATE -Wl,--enable-new-dtags)
  if(NOT QELENC_SANITIZED)
    # (clang leaves the sanitizer runtime to the executable)
    target_link_options(qelenc32 PRIVATE -Wl,--no-undefined)
  endif()
endif()
set_target_properties(qelenc32 PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
