# Static i686 PLplot with its "mem" device for qelenc.exe's rate plots,
# cross-built once from Debian's plplot source package by
# scripts/build-plplot-win32.sh (cached under build/plplot-win32), behind the
# target name the native build gets from pkg-config, and the files PLplot
# reads at run time (QELENC_PLPLOT_FILES: its Hershey fonts and default
# colour maps), which go beside qelenc.exe. QELENC_PLPLOT_PREFIX names an install to use instead.
set(QELENC_PLPLOT_PREFIX "" CACHE PATH "An install of static i686 PLplot (empty: build it)")
include(${CMAKE_CURRENT_LIST_DIR}/CrossBuilt.cmake)
qelenc_cross_built("PLplot" build-plplot-win32.sh QELENC_PLPLOT_PREFIX plplot_prefix)

add_library(PkgConfig::PLPLOT INTERFACE IMPORTED)
set_target_properties(PkgConfig::PLPLOT PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${plplot_prefix}/include/plplot
  INTERFACE_LINK_LIBRARIES "${plplot_prefix}/lib/libplplot.a;${plplot_prefix}/lib/libqsastime.a")
set(QELENC_PLPLOT_FILES "")
foreach(name plstnd5.fnt plxtnd5.fnt cmap0_default.pal cmap1_default.pal)
  list(APPEND QELENC_PLPLOT_FILES ${plplot_prefix}/share/plplot/${name})
endforeach()
