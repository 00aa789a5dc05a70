# i686 PLplot DLLs with the "mem" device for qelenc.exe's rate plots,
# cross-built once from Debian's plplot source package by
# scripts/build-plplot-win32.sh (cached under build/plplot-win32), behind the
# target name the native build gets from pkg-config, and the files PLplot
# reads at run time (its Hershey fonts and default colour maps). The DLLs
# and those files go to bin/, beside qelenc.exe. QELENC_PLPLOT_PREFIX names
# an install to use instead.
set(QELENC_PLPLOT_PREFIX "" CACHE PATH "An install of i686 PLplot DLLs (empty: build it)")
include(${CMAKE_CURRENT_LIST_DIR}/CrossBuilt.cmake)
qelenc_cross_built("PLplot" build-plplot-win32.sh QELENC_PLPLOT_PREFIX plplot_prefix)

add_library(PkgConfig::PLPLOT INTERFACE IMPORTED)
set_target_properties(PkgConfig::PLPLOT PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${plplot_prefix}/include/plplot
  INTERFACE_LINK_LIBRARIES "${plplot_prefix}/lib/libplplot.dll.a")
set(plplot_files "")
foreach(name plstnd5.fnt plxtnd5.fnt cmap0_default.pal cmap1_default.pal)
  list(APPEND plplot_files ${plplot_prefix}/share/plplot/${name})
endforeach()
file(GLOB plplot_dlls ${plplot_prefix}/bin/*.dll)
qelenc_copy_beside_host(plplot_files "PLplot's DLLs, fonts and colour maps" ${plplot_dlls} ${plplot_files})
