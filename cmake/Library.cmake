# The library: one set of objects, linked into the shared library that hosts
# load and into a static library for the unit tests.

if(WIN32)
  set(QELENC_PLATFORM_SOURCE src/platform/platform_win32.cpp)
else()
  set(QELENC_PLATFORM_SOURCE src/platform/platform_posix.cpp)
endif()

add_library(qelenc_objects OBJECT
  src/api/exports.cpp
  src/api/reset.cpp
  src/api/run.cpp
  src/api/settings.cpp
  src/codec/codec_params.cpp
  src/codec/encode_pass.cpp
  src/codec/module.cpp
  src/codec/static_frame.cpp
  src/codec/static_frame_avx2.cpp
  src/codec/static_frame_sse2.cpp
  src/convert/avx2_paths.cpp
  src/convert/palettised.cpp
  src/convert/palettised_ssse3.cpp
  src/convert/path.cpp
  src/convert/preview.cpp
  src/convert/preview_ssse3.cpp
  src/convert/rgb16.cpp
  src/convert/rgb16_ssse3.cpp
  src/convert/rgb24.cpp
  src/convert/rgb24_ssse3.cpp
  src/convert/source_bytes.cpp
  src/convert/tables.cpp
  src/convert/yuv.cpp
  src/convert/yuv_sse2.cpp
  src/ratecontrol/accounting.cpp
  src/ratecontrol/level_header.cpp
  src/ratecontrol/quantiser_search.cpp
  src/ratecontrol/rate_control.cpp
  src/state/encoder_state.cpp
  src/stats/statistics.cpp
  ${QELENC_PLATFORM_SOURCE})
# The vector paths, each file built for its own instruction set and chosen
# at run time by what the processor has.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  set_source_files_properties(src/convert/rgb24_ssse3.cpp src/convert/rgb16_ssse3.cpp src/convert/preview_ssse3.cpp
    src/convert/palettised_ssse3.cpp
    PROPERTIES COMPILE_OPTIONS -mssse3)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    set_source_files_properties(src/convert/avx2_paths.cpp src/codec/static_frame_avx2.cpp
      PROPERTIES COMPILE_OPTIONS -mavx2)
  endif()
  set_source_files_properties(src/convert/yuv_sse2.cpp src/codec/static_frame_sse2.cpp
    PROPERTIES COMPILE_OPTIONS -msse2)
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
  add_library(qelenc32 SHARED $<TARGET_OBJECTS:qelenc_objects>
    src/win32/qelenc32.def src/win32/qelenc32.rc)
  set_target_properties(qelenc32 PROPERTIES OUTPUT_NAME QELENC32 PREFIX "" SUFFIX ".DLL")
else()
  add_library(qelenc32 SHARED $<TARGET_OBJECTS:qelenc_objects>)
  target_link_libraries(qelenc32 PRIVATE ${CMAKE_DL_LIBS})
  # RUNPATH, not RPATH: a host's LD_LIBRARY_PATH is searched before the
  # library's own folder when a module is loaded by bare name.
  set_target_properties(qelenc32 PROPERTIES
    OUTPUT_NAME qelenc32
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  target_link_options(qelenc32 PRIVATE -Wl,--enable-new-dtags)
  if(NOT QELENC_SANITIZE)
    # (clang leaves the sanitizer runtime to the executable)
    target_link_options(qelenc32 PRIVATE -Wl,--no-undefined)
  endif()
endif()
set_target_properties(qelenc32 PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
