# The Windows program, cartoon.exe: the same cartoon, services and hosts
# cross built with Debian's mingw-w64 (cmake/mingw-w64-x86_64.cmake;
# .ci/cross_windows.sh does it all). One program file with everything linked
# in statically: the C++ runtime, zlib, libpng, giflib and SDL2, and the
# window host itself, so the program runs from wherever it is unpacked
# with no DLL beside it. There is no terminal host on Windows.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
option(CARTOON_TESTS "Build the tests" ON)

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF 5 REQUIRED)
# SDL2, static, with the Windows libraries it calls; the program has its own
# main (no SDL2main), and it is a console program (no -mwindows).
find_path(CARTOON_SDL2_INCLUDE SDL2/SDL.h REQUIRED)
find_library(CARTOON_SDL2_LIBRARY NAMES libSDL2.a REQUIRED)
add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::SDL2 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CARTOON_SDL2_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS SDL_MAIN_HANDLED
  INTERFACE_LINK_LIBRARIES "${CARTOON_SDL2_LIBRARY};dinput8;dxguid;user32;gdi32;winmm;imm32;ole32;oleaut32;shell32;setupapi;version;uuid")

# Nothing of the compiler's runtime as DLLs: libgcc, libstdc++ and
# winpthread are linked in.
add_link_options(-static)

# The 8x8 font and the icons: the generators, built for this machine with its
# own compiler (the font), or run under wine (the icons, which need the
# whole cartoon).
find_program(CARTOON_HOST_CXX NAMES c++ g++ PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CARTOON_FONTGEN ${CMAKE_BINARY_DIR}/generated/fontgen)
add_custom_command(
  OUTPUT ${CARTOON_FONTGEN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CARTOON_HOST_CXX} -std=c++20 -O1 ${CMAKE_SOURCE_DIR}/tools/fontgen.cpp -lz -o ${CARTOON_FONTGEN}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/fontgen.cpp
  COMMENT "Building the font converter for this machine")
set(CARTOON_FONT_SOURCE ${CMAKE_BINARY_DIR}/generated/font8x8.cpp)
add_custom_command(
  OUTPUT ${CARTOON_FONT_SOURCE}
  COMMAND ${CARTOON_FONTGEN} ${CARTOON_FONT} ${CARTOON_FONT_SOURCE}
  DEPENDS ${CARTOON_FONTGEN} ${CARTOON_FONT}
  COMMENT "Converting the 8x8 console font")
add_custom_target(cartoon_font DEPENDS ${CARTOON_FONT_SOURCE})

set(CARTOON_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/icons/window_icons.cpp)
add_custom_command(
  OUTPUT ${CARTOON_ICON_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/icons
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:makeicon> ${CMAKE_BINARY_DIR}/generated/icons > /dev/null
  DEPENDS makeicon
  COMMENT "Making the icon from the picture (under wine)")
add_custom_target(cartoon_icons DEPENDS ${CARTOON_ICON_SOURCE})

add_subdirectory(services)
add_subdirectory(cartoon cartoon-logic)
add_subdirectory(host)

add_executable(makeicon tools/makeicon.cpp)
target_link_libraries(makeicon PRIVATE cartoon_logic cartoon_headless_host cartoon_host_files cartoon_warnings)

# The program. The window is linked in: the module loader's Windows side
# hands out its factory.
add_executable(cartoon main.cpp host/common/module_loader_windows.cpp)
target_link_libraries(cartoon PRIVATE cartoon_logic cartoon_gif_recorder cartoon_window_host cartoon_warnings)

# ---- The zip ------------------------------------------------------------------
# cartoon-VERSION-windows-x86_64.zip: the program, the README and the
# licences of all it has in it.
set(CARTOON_ZIP_NAME cartoon-${PROJECT_VERSION}-windows-x86_64)
set(CARTOON_ZIP_DIR ${CMAKE_BINARY_DIR}/${CARTOON_ZIP_NAME})
get_filename_component(CARTOON_WIN_DEPS_TOP ${CARTOON_WIN_DEPS} DIRECTORY)
# The compiler's runtime linked in (mingw-w64's C runtime and winpthreads;
# libgcc and libstdc++): their terms as Debian's packages give them.
set(CARTOON_MINGW_RUNTIME_COPYRIGHT /usr/share/doc/mingw-w64-common/copyright)
set(CARTOON_GCC_RUNTIME_COPYRIGHT /usr/share/doc/gcc-mingw-w64-base/copyright)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/${CARTOON_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CARTOON_ZIP_DIR} ${CMAKE_BINARY_DIR}/${CARTOON_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CARTOON_ZIP_DIR}/licences
  COMMAND ${CMAKE_STRIP} -o ${CARTOON_ZIP_DIR}/cartoon.exe $<TARGET_FILE:cartoon>
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${CARTOON_ZIP_DIR}/README.md
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/LICENSE ${CARTOON_ZIP_DIR}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CARTOON_WIN_DEPS_TOP}/licences ${CARTOON_ZIP_DIR}/licences
  COMMAND ${CMAKE_COMMAND} -E copy ${CARTOON_MINGW_RUNTIME_COPYRIGHT} ${CARTOON_ZIP_DIR}/licences/mingw-w64-runtime.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CARTOON_GCC_RUNTIME_COPYRIGHT} ${CARTOON_ZIP_DIR}/licences/gcc-runtime.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND} -E tar cf ${CARTOON_ZIP_NAME}.zip --format=zip
          ${CARTOON_ZIP_NAME}
  DEPENDS cartoon ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  COMMENT "Making ${CARTOON_ZIP_NAME}.zip")
add_custom_target(cartoon_zip DEPENDS ${CMAKE_BINARY_DIR}/${CARTOON_ZIP_NAME}.zip)

# ---- Tests, under wine ------------------------------------------------------
if(CARTOON_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
