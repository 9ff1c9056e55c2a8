# The web page: the same cartoon and services compiled to WebAssembly with
# emscripten (emcmake cmake -B build-web), and the web host in host/web/.
# The result is one folder, site/, that any static web server can serve.

# CMakeLists.txt has made the warning, exact-arithmetic and font settings,
# which the two builds share. An optimised page without debug information
# unless another build type is asked for.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Every file sees cmake/wasm_compat.h first: the std::bit_cast this libc++
# lacks. (Failure places, which have no code addresses here, are the callers'
# files and lines: see services/lifecycle.h.)
# Exceptions end the program (ProgramEnd): they must be compiled in, and with
# ASYNCIFY only the JavaScript-based exceptions work.
# Programs built here run under node for the tests; emcmake's default node
# flags are refused by node 20, and its loader needs fetch switched off.
find_program(CARTOON_NODE NAMES node nodejs NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CARTOON_NODE};--no-experimental-fetch" CACHE STRING "Runs the tests' programs" FORCE)

add_compile_options(-include ${CMAKE_SOURCE_DIR}/cmake/wasm_compat.h -fexceptions)
add_link_options(-fexceptions)

# The 8x8 font: the native build's generator, built here with the machine's
# own compiler from the same source and font file.
find_program(CARTOON_HOST_CXX NAMES c++ g++ clang++ PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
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

# The same layers as the native build, from the same lists of sources; the
# web host instead of the window and the terminal.
add_subdirectory(services)
add_subdirectory(cartoon cartoon-logic)  # build/cartoon is the program
add_subdirectory(host)

# The page's program. ASYNCIFY lets its waits give the browser its turn. It
# is a function, createCartoon, that page.js calls for each run: "Start
# again" runs a fresh instance, without loading the page again. It runs in
# the page's worker (where it finds its .wasm through locateFile), or where a
# browser cannot hand the canvas to a worker, in the page.
set(CARTOON_SITE ${CMAKE_BINARY_DIR}/site)
add_executable(cartoon_web host/web/web_main.cpp)
target_link_libraries(cartoon_web PRIVATE cartoon_logic cartoon_web_host cartoon_warnings)
set_target_properties(cartoon_web PROPERTIES OUTPUT_NAME cartoon SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${CARTOON_SITE})
target_link_options(cartoon_web PRIVATE -sASYNCIFY -sENVIRONMENT=web,worker -sMODULARIZE=1 -sEXPORT_NAME=createCartoon
                    -sINCOMING_MODULE_JS_API=[print,printErr,onAbort,locateFile,instantiateWasm]
                    -sEXPORTED_FUNCTIONS=[_main,_web_page_pixels])

# The icons and the link preview's picture come from the program's own
# pages: the native build's makeicon, built in a folder of its own here with
# the machine's compiler, runs the cartoon and writes them.
include(ExternalProject)
set(CARTOON_NATIVE_ICONS ${CMAKE_BINARY_DIR}/native/generated/icons)
set(CARTOON_SITE_PICTURES icon-32.png icon-192.png icon-512.png picture.png)
list(TRANSFORM CARTOON_SITE_PICTURES PREPEND ${CARTOON_NATIVE_ICONS}/ OUTPUT_VARIABLE native_pictures)
find_program(CARTOON_HOST_CC NAMES cc gcc clang PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
ExternalProject_Add(cartoon_native_icons
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/native
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CARTOON_HOST_CXX} -DCMAKE_C_COMPILER=${CARTOON_HOST_CC}
             -DCARTOON_WERROR=${CARTOON_WERROR} -DCARTOON_TESTS=OFF -DCARTOON_BENCHMARKS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target cartoon_icons
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${native_pictures}
  INSTALL_COMMAND "")

# The page's own files beside the program (the scripts and the style sheet
# without their comments and blanks: what the page weighs matters); the
# service worker last, made from the files it keeps.
set(CARTOON_JS_OPTIMIZER ${EMSCRIPTEN_ROOT_PATH}/tools/acorn-optimizer.js)
set(site_files)
foreach(file IN ITEMS index.html cartoon.webmanifest)
  add_custom_command(OUTPUT ${CARTOON_SITE}/${file}
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${file} ${CARTOON_SITE}/${file}
                     DEPENDS ${CMAKE_SOURCE_DIR}/web/${file})
  list(APPEND site_files ${CARTOON_SITE}/${file})
endforeach()
foreach(file IN ITEMS page.js cartoon.css)
  add_custom_command(OUTPUT ${CARTOON_SITE}/${file}
                     COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/web/${file} -DOUTPUT=${CARTOON_SITE}/${file}
                             -DNODE=${CARTOON_NODE} -DOPTIMIZER=${CARTOON_JS_OPTIMIZER}
                             -P ${CMAKE_SOURCE_DIR}/cmake/web_minify.cmake
                     DEPENDS ${CMAKE_SOURCE_DIR}/web/${file} ${CMAKE_SOURCE_DIR}/cmake/web_minify.cmake VERBATIM)
  list(APPEND site_files ${CARTOON_SITE}/${file})
endforeach()
foreach(file IN LISTS CARTOON_SITE_PICTURES)
  add_custom_command(OUTPUT ${CARTOON_SITE}/${file}
                     COMMAND ${CMAKE_COMMAND} -E copy ${CARTOON_NATIVE_ICONS}/${file} ${CARTOON_SITE}/${file}
                     DEPENDS ${CARTOON_NATIVE_ICONS}/${file} cartoon_native_icons)
  list(APPEND site_files ${CARTOON_SITE}/${file})
endforeach()
# What a visit loads, kept for offline use: not the larger icons, which only
# an install asks for, nor the link preview's picture.
set(CARTOON_CACHED_FILES index.html cartoon.css page.js cartoon.js cartoon.wasm cartoon.webmanifest icon-32.png)
set(cached_paths ${CARTOON_CACHED_FILES})
list(TRANSFORM cached_paths PREPEND ${CARTOON_SITE}/)
list(REMOVE_ITEM cached_paths ${CARTOON_SITE}/cartoon.js ${CARTOON_SITE}/cartoon.wasm)
add_custom_command(OUTPUT ${CARTOON_SITE}/sw.js
                   COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_SOURCE_DIR}/web/sw.js -DSITE=${CARTOON_SITE}
                           "-DFILES=${CARTOON_CACHED_FILES}" -P ${CMAKE_SOURCE_DIR}/cmake/web_service_worker.cmake
                   COMMAND ${CMAKE_COMMAND} -DINPUT=${CARTOON_SITE}/sw.js -DOUTPUT=${CARTOON_SITE}/sw.js
                           -DNODE=${CARTOON_NODE} -DOPTIMIZER=${CARTOON_JS_OPTIMIZER}
                           -P ${CMAKE_SOURCE_DIR}/cmake/web_minify.cmake
                   DEPENDS ${CMAKE_SOURCE_DIR}/web/sw.js ${CMAKE_SOURCE_DIR}/cmake/web_service_worker.cmake
                           ${CMAKE_SOURCE_DIR}/cmake/web_minify.cmake ${cached_paths} cartoon_web
                   COMMENT "Writing the service worker" VERBATIM)
list(APPEND site_files ${CARTOON_SITE}/sw.js)
add_custom_target(cartoon_site ALL DEPENDS ${site_files} cartoon_web)

# ---- Tests ---------------------------------------------------------------------
option(CARTOON_TESTS "Build the tests" ON)
if(CARTOON_TESTS)
  enable_testing()
  include(GoogleTest)

  # The core's unit tests, compiled to WebAssembly from Debian's GoogleTest
  # sources, run under node.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_executable(cartoon_core_tests
    tests/test_numeric.cpp tests/test_numeric_portable.cpp tests/test_figures.cpp tests/test_screen_window.cpp
    tests/test_keyboard_text.cpp tests/test_frames_lifecycle.cpp tests/test_key_handoff.cpp
    tests/test_pc_keyboard_codes.cpp tests/test_web_parameters.cpp tests/test_handed_picture.cpp
    tests/test_failure_places.cpp)
  target_link_libraries(cartoon_core_tests PRIVATE cartoon_logic cartoon_headless_host cartoon_web_input gtest_main)
  target_link_options(cartoon_core_tests PRIVATE -sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1)
  # One native test compares the arctangent with the platform's atanl, which
  # here is binary128 while the helper gives 64 bits; the portable tests
  # check the arctangent at 64 bits on both targets instead.
  gtest_discover_tests(cartoon_core_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120
                       TEST_FILTER -Trigonometry.ArctangentAndSquareRoot)

  # The cartoon and the services link and run alone here too.
  add_executable(layers_link_alone tests/layers_link_alone.cpp)
  target_link_libraries(layers_link_alone PRIVATE cartoon_logic cartoon_warnings)
  target_link_options(layers_link_alone PRIVATE -sENVIRONMENT=node)
  add_test(NAME CartoonAndServicesLinkWithoutAnyHost COMMAND layers_link_alone)
  set_tests_properties(CartoonAndServicesLinkWithoutAnyHost PROPERTIES TIMEOUT 60)

  # The static file server the browser tests and ./setup.sh --web use.
  add_test(NAME WebServer COMMAND ${CARTOON_NODE} ${CMAKE_SOURCE_DIR}/tests/web/serve_test.mjs)
  set_tests_properties(WebServer PROPERTIES TIMEOUT 60)

  # The page in Debian's chromium; skipped (77) where it is not installed.
  set(CARTOON_NATIVE_PROGRAM ${CMAKE_SOURCE_DIR}/build/cartoon CACHE FILEPATH
      "The native program, whose pages the page's must equal")
  foreach(group IN ITEMS "exact pages" "the paced page" "the page's layout" "failures and parameters"
                         "keyboard and touch" "sharing and offline")
    string(REGEX REPLACE "[^a-z]+" "_" name "${group}")
    add_test(NAME WebPage.${name}
             COMMAND ${CARTOON_NODE} --test-name-pattern=^${group} ${CMAKE_SOURCE_DIR}/tests/web/page_test.mjs
                     ${CARTOON_SITE} ${CARTOON_NATIVE_PROGRAM} ${CMAKE_SOURCE_DIR}/tests/golden)
    set_tests_properties(WebPage.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
  endforeach()
  # The paced page's timing needs the machine's attention.
  set_tests_properties(WebPage.the_paced_page WebPage.keyboard_and_touch PROPERTIES RUN_SERIAL ON)
endif()
