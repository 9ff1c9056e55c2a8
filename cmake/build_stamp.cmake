# Every module carries a stamp of the build that made it, and the program
# loads only a module whose stamp is its own (host/common/module_check.h).
# The stamp is the version and a hash of the program's sources, the
# compiler and the build's settings: builds of other code, or of the same
# code with other settings, never share one, and a rebuild of the same code
# with the same settings gives the same one.
file(GLOB_RECURSE CARTOON_STAMPED_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/cartoon/* ${PROJECT_SOURCE_DIR}/services/* ${PROJECT_SOURCE_DIR}/host/*
     ${PROJECT_SOURCE_DIR}/main.cpp ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/cmake/*)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(settings "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_SYSTEM_PROCESSOR} ${CMAKE_BUILD_TYPE} "
             "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} sanitize=${CARTOON_SANITIZE} fuzz=${CARTOON_FUZZ}")
string(REPLACE ";" "" settings "${settings}")
list(JOIN CARTOON_STAMPED_SOURCES "\n" stamped_list)
set(stamp_inputs ${CMAKE_BINARY_DIR}/generated/build_stamp_inputs.txt)
file(CONFIGURE OUTPUT ${stamp_inputs} CONTENT "${settings}\n${stamped_list}\n" @ONLY)
set(stamp_header ${CMAKE_BINARY_DIR}/generated/build_stamp.h)
set(stamp_done ${CMAKE_BINARY_DIR}/generated/build_stamp.done)
add_custom_command(
  OUTPUT ${stamp_done}
  BYPRODUCTS ${stamp_header}
  COMMAND ${CMAKE_COMMAND} -DINPUTS=${stamp_inputs} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${stamp_header} -DDONE=${stamp_done} -P ${PROJECT_SOURCE_DIR}/cmake/write_build_stamp.cmake
  DEPENDS ${CARTOON_STAMPED_SOURCES} ${stamp_inputs} ${PROJECT_SOURCE_DIR}/cmake/write_build_stamp.cmake
  COMMENT "Stamping the build")
add_custom_target(cartoon_build_stamp_file DEPENDS ${stamp_done})
# What includes "build_stamp.h" links this.
add_library(cartoon_build_stamp INTERFACE)
target_include_directories(cartoon_build_stamp INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(cartoon_build_stamp cartoon_build_stamp_file)

# Once linked, a module's contents are sealed: their hash goes into its
# build note (tools/seal_module.cpp, defined with the program), and the
# program loads only a module whose contents still match it.
function(cartoon_seal_module target)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND seal_module $<TARGET_FILE:${target}> VERBATIM)
  add_dependencies(${target} seal_module)
endfunction()
