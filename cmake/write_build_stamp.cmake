# Writes build_stamp.h: the version and a hash of the build's settings and
# of each source (by its path in the tree, so that the same code checked out
# elsewhere gets the same stamp). The header is rewritten only when the
# stamp changes, so that an unchanged stamp recompiles nothing.
#   cmake -DINPUTS=... -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -DDONE=... -P write_build_stamp.cmake
file(STRINGS ${INPUTS} lines)
list(POP_FRONT lines settings)
set(hashes "${settings}\n")
foreach(file IN LISTS lines)
  if(NOT EXISTS ${file})
    continue()  # removed since the last configure
  endif()
  file(SHA256 ${file} hash)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
  string(APPEND hashes "${name} ${hash}\n")
endforeach()
string(SHA256 digest "${hashes}")
string(SUBSTRING ${digest} 0 16 digest)
file(WRITE ${OUTPUT}.new "// Made by the build (cmake/write_build_stamp.cmake).\n#pragma once\n"
                         "#define CARTOON_BUILD_STAMP \"${VERSION}+${digest}\"\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
file(TOUCH ${DONE})
