# Copies a page's file into the site without its comments and blanks: the
# scripts through emscripten's own JavaScript printer (acorn, then terser's
# printer, as emcc does for cartoon.js), the style sheet without comments.
#   cmake -DINPUT=web/page.js -DOUTPUT=site/page.js -DNODE=node -DOPTIMIZER=.../acorn-optimizer.js -P web_minify.cmake
if(INPUT MATCHES "\\.js$")
  execute_process(COMMAND ${NODE} ${OPTIMIZER} ${INPUT} minifyWhitespace OUTPUT_FILE ${OUTPUT}.new
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot shorten ${INPUT} (the optimizer's modules come from NODE_PATH=/usr/share/nodejs)")
  endif()
else()
  file(READ ${INPUT} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/\n?" "" text "${text}")
  file(WRITE ${OUTPUT}.new "${text}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
