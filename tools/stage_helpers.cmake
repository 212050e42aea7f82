# Stages the helper programs beside the executable under their "<kind>-<target>" names and
# writes the built-in manifest from those copies: their SHA-256, the version each reports, its
# licence and its upstream URL. FFmpeg, FFprobe and Node.js are the system's; yt-dlp is packed
# from Debian's package into one Python zip application, so that its digest covers all of its code.
#
# cmake -DSOURCE_DIR=/usr/bin -DSTAGE_DIR=... -DTARGET=<triple> -DSUFFIX=<exe suffix>
#       -DJSON_OUTPUT=... -DCPP_OUTPUT=... -DYTDLP_DEB=<yt-dlp .deb> -DPYTHON3=<interpreter>
#       -DZIPAPP_SCRIPT=<make_ytdlp_zipapp.py> -DWORK_DIR=<scratch folder> -P stage_helpers.cmake

foreach(var SOURCE_DIR STAGE_DIR TARGET JSON_OUTPUT CPP_OUTPUT YTDLP_DEB PYTHON3 ZIPAPP_SCRIPT WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage_helpers.cmake: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY "${STAGE_DIR}")

function(staged_path kind out)
  set(${out} "${STAGE_DIR}/${kind}-${TARGET}${SUFFIX}" PARENT_SCOPE)
endfunction()

function(stage_helper kind source_name)
  set(source "${SOURCE_DIR}/${source_name}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "helper ${source} is missing; run scripts/install-deps.sh")
  endif()
  file(REAL_PATH "${source}" real_source)
  staged_path(${kind} staged)
  file(COPY_FILE "${real_source}" "${staged}")
  # A fresh time stamp, so the build sees the copy as newer than what it was made from.
  file(TOUCH "${staged}")
endfunction()

# Unpacks the package and packs its "yt_dlp" folder as the staged helper.
function(stage_ytdlp)
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}")
  execute_process(COMMAND dpkg-deb -x "${YTDLP_DEB}" "${WORK_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${YTDLP_DEB}: ${status}")
  endif()
  staged_path(yt-dlp staged)
  execute_process(COMMAND "${PYTHON3}" -I "${ZIPAPP_SCRIPT}" "${WORK_DIR}/usr/lib/python3/dist-packages" "${staged}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packing yt-dlp failed: ${status}")
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}")
endfunction()

function(first_line_of_output out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed: ${status}")
  endif()
  string(REGEX REPLACE "\r?\n.*" "" line "${output}")
  string(STRIP "${line}" line)
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# FFmpeg's licence follows from how it was configured.
function(ffmpeg_license ffmpeg out)
  execute_process(COMMAND "${ffmpeg}" -hide_banner -buildconf OUTPUT_VARIABLE config ERROR_QUIET)
  if(config MATCHES "--enable-gpl" AND config MATCHES "--enable-version3")
    set(license "GPL-3.0-or-later")
  elseif(config MATCHES "--enable-gpl")
    set(license "GPL-2.0-or-later")
  elseif(config MATCHES "--enable-version3")
    set(license "LGPL-3.0-or-later")
  else()
    set(license "LGPL-2.1-or-later")
  endif()
  set(${out} "${license}" PARENT_SCOPE)
endfunction()

function(json_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(items "")
function(add_item kind version license source_url)
  staged_path(${kind} staged)
  get_filename_component(file_name "${staged}" NAME)
  file(SHA256 "${staged}" digest)
  set(lines "")
  foreach(pair "kind;${kind}" "version;${version}" "fileName;${file_name}" "sha256;${digest}"
          "license;${license}" "sourceUrl;${source_url}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    json_string("${value}" quoted)
    list(APPEND lines "      \"${key}\": ${quoted}")
  endforeach()
  list(JOIN lines ",\r\n" body)
  set(items ${items} "    {\r\n${body}\r\n    }" PARENT_SCOPE)
endfunction()

stage_ytdlp()
stage_helper(ffmpeg ffmpeg)
stage_helper(ffprobe ffprobe)

staged_path(yt-dlp yt_dlp)
staged_path(ffmpeg ffmpeg)
staged_path(ffprobe ffprobe)
staged_path(node node)

# Started as the application starts it.
set(run_yt_dlp "${PYTHON3}" -I "${yt_dlp}")
first_line_of_output(yt_dlp_version ${run_yt_dlp} --version)
add_item(yt-dlp "${yt_dlp_version}" "Unlicense" "https://github.com/yt-dlp/yt-dlp")

ffmpeg_license("${ffmpeg}" ffmpeg_licence)
first_line_of_output(ffmpeg_banner "${ffmpeg}" -version)
string(REGEX REPLACE "^ffmpeg version ([^ ]+).*" "\\1" ffmpeg_version "${ffmpeg_banner}")
add_item(ffmpeg "${ffmpeg_version}" "${ffmpeg_licence}" "https://ffmpeg.org")

first_line_of_output(ffprobe_banner "${ffprobe}" -version)
string(REGEX REPLACE "^ffprobe version ([^ ]+).*" "\\1" ffprobe_version "${ffprobe_banner}")
add_item(ffprobe "${ffprobe_version}" "${ffmpeg_licence}" "https://ffmpeg.org")

# yt-dlp only hands Node.js to a version that knows the option for it ("--version" would
# answer before the options are checked, so ask its help).
execute_process(COMMAND ${run_yt_dlp} --ignore-config --help OUTPUT_VARIABLE yt_dlp_help ERROR_QUIET)
if(yt_dlp_help MATCHES "--js-runtimes")
  stage_helper(node node)
  first_line_of_output(node_version "${node}" --version)
  add_item(node "${node_version}" "MIT" "https://nodejs.org")
else()
  file(REMOVE "${node}")
endif()

list(JOIN items ",\r\n" binaries)
set(json "{\r\n  \"schemaVersion\": 1,\r\n  \"target\": \"${TARGET}\",\r\n  \"binaries\": [\r\n${binaries}\r\n  ]\r\n}\r\n")
file(WRITE "${JSON_OUTPUT}" "${json}")

# The manifest as bytes, so that no character of it needs escaping in C++.
file(READ "${JSON_OUTPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
set(bytes "")
foreach(offset RANGE 0 ${hex_length} 32)
  string(SUBSTRING "${hex}" ${offset} 32 chunk)
  if(chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " chunk "${chunk}")
    string(STRIP "${chunk}" chunk)
    string(APPEND bytes "    ${chunk}\n")
  endif()
endforeach()
file(WRITE "${CPP_OUTPUT}.tmp" "// Generated by tools/stage_helpers.cmake from the staged helpers; do not edit.
#include \"binaries/manifest.h\"

namespace tesmar::binaries {
namespace {

constexpr char kManifest[] = {
${bytes}};

}  // namespace

const std::string_view embedded_binary_manifest(kManifest, ${byte_count});

}  // namespace tesmar::binaries
")
file(COPY_FILE "${CPP_OUTPUT}.tmp" "${CPP_OUTPUT}")
file(REMOVE "${CPP_OUTPUT}.tmp")
file(TOUCH "${CPP_OUTPUT}")
