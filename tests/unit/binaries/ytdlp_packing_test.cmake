# Packing Debian's yt-dlp package again gives the very bytes that the build staged, so the digest
# in the built-in manifest stays the same from build to build.
#
# cmake -DYTDLP_DEB=... -DPYTHON3=... -DZIPAPP_SCRIPT=... -DSTAGED=... -DWORK_DIR=... -P ytdlp_packing_test.cmake

foreach(var YTDLP_DEB PYTHON3 ZIPAPP_SCRIPT STAGED WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ytdlp_packing_test.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/deb")
execute_process(COMMAND dpkg-deb -x "${YTDLP_DEB}" "${WORK_DIR}/deb" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PYTHON3}" -I "${ZIPAPP_SCRIPT}" "${WORK_DIR}/deb/usr/lib/python3/dist-packages"
                        "${WORK_DIR}/yt-dlp" COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 "${STAGED}" staged_digest)
file(SHA256 "${WORK_DIR}/yt-dlp" again_digest)
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT staged_digest STREQUAL again_digest)
  message(FATAL_ERROR "packed again: ${again_digest}; staged: ${staged_digest}")
endif()
message(STATUS "packed again to the staged digest ${staged_digest}")
