# The GIF without --scale, byte for byte as the program has always written
# it: every GIF shared before must come out the same. Run as
#   cmake -DCARTOON=<the program> -DWORK=<a folder> -P check_gif_bytes.cmake
# A hash changes only after a deliberate change to the picture, its timing or
# the GIF's encoding (giflib's included); then record the new ones here.
set(replay 12fcb50eda0896e22301d3ae349615ddb0e7f36a5c92ee7eca92a6ebb3c16461)
set(drawing 8960e14d83b8662f062a6ffc6c8839729e8f4c7aab30248f09314f2315863972)
# Each run: the hash it must give, a colon, its arguments (spaces between).
set(runs "replay:" "replay:--no-aspect" "replay:--scale 1 --no-aspect" "drawing:--with-drawing"
    "drawing:--with-drawing --no-aspect")

file(MAKE_DIRECTORY "${WORK}")
foreach(run IN LISTS runs)
  string(FIND "${run}" ":" colon)
  string(SUBSTRING "${run}" 0 ${colon} name)
  math(EXPR start "${colon} + 1")
  string(SUBSTRING "${run}" ${start} -1 words)
  separate_arguments(arguments UNIX_COMMAND "${words}")
  set(gif "${WORK}/default.gif")
  file(REMOVE "${gif}")
  execute_process(COMMAND "${CARTOON}" --export-gif "${gif}" ${arguments}
                  INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS "${gif}")
    message(SEND_ERROR "cartoon --export-gif ${words}: status ${status}, no GIF")
    continue()
  endif()
  file(SHA256 "${gif}" hash)
  if(hash STREQUAL "${${name}}")
    message(STATUS "cartoon --export-gif ${words}: the same bytes as ever")
  else()
    message(SEND_ERROR "cartoon --export-gif ${words}: SHA-256 ${hash}, not the ${name}'s ${${name}}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
