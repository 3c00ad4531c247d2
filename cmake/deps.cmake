# External libraries, found through pkg-config. Interface targets keep the
# link lines in one place; areas that need a library get it through vrel_core.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(LENSFUN REQUIRED IMPORTED_TARGET lensfun)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(ALLEGRO REQUIRED IMPORTED_TARGET
  allegro-5 allegro_font-5 allegro_ttf-5 allegro_primitives-5 allegro_image-5
  allegro_dialog-5 allegro_color-5 allegro_memfile-5)

add_library(vrel_deps_orvane INTERFACE)
target_link_libraries(vrel_deps_orvane INTERFACE PkgConfig::ZLIB)

add_library(vrel_deps_core INTERFACE)
target_link_libraries(vrel_deps_core INTERFACE
  PkgConfig::SQLITE3 PkgConfig::CJSON PkgConfig::LIBRAW PkgConfig::LCMS2
  PkgConfig::LENSFUN PkgConfig::LIBXML2 PkgConfig::PNG PkgConfig::JPEG
  PkgConfig::ZLIB PkgConfig::X11 PkgConfig::ALLEGRO)

# The GUI toolkit: Allegro's core, font, TTF, primitives and colour add-ons,
# Xlib, and cJSON for its theme and layout files.
pkg_check_modules(ALLEGRO_GUI REQUIRED IMPORTED_TARGET
  allegro-5 allegro_font-5 allegro_ttf-5 allegro_primitives-5 allegro_color-5)
add_library(vrel_deps_gui INTERFACE)
target_link_libraries(vrel_deps_gui INTERFACE PkgConfig::ALLEGRO_GUI PkgConfig::X11 PkgConfig::CJSON)
