# The build setting ORRIN_RELEASE_PUBLIC_KEY as the configuration reads it: a real minisign key,
# as its line or its whole file, becomes the key line; anything else stops the configuration.
#
#   cmake -DMINISIGN=<path> -DWORK=<scratch folder> -P release_key_setting.cmake
# (with -DTEXT=<key text> it instead reads that one text, which is how each case runs.)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/release_key.cmake)

if(DEFINED TEXT)
  ov_release_key_line(line "${TEXT}")
  message("key line: [${line}]")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${MINISIGN} -G -W -p ${WORK}/k.pub -s ${WORK}/k.key
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "minisign -G failed")
endif()
file(READ ${WORK}/k.pub pub)
string(REGEX REPLACE "^[^\n]*\n([^\n]*)\n?$" "\\1" line "${pub}")
string(REPLACE "\n" "\r\n" crlf "${pub}")
string(SUBSTRING "${line}" 0 55 short)
string(SUBSTRING "${line}" 3 53 tail)

set(failures 0)
# Runs one case: expect is the key line it must give, or the text of its refusal.
function(check name text expect)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DTEXT=${text}" -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " said "${out}${err}")
  string(REGEX REPLACE " +" " " said "${said}")
  string(FIND "${said}" "${expect}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${name}: expected \"${expect}\", got (status ${status}) ${said}")
  elseif(expect MATCHES "^key line" AND NOT status EQUAL 0)
    message(SEND_ERROR "${name}: accepted but the configuration failed")
  elseif(NOT expect MATCHES "^key line" AND status EQUAL 0)
    message(SEND_ERROR "${name}: refused but the configuration went on")
  endif()
endfunction()

check("empty" "" "key line: []")
check("key line" "${line}" "key line: [${line}]")
check("whole file" "${pub}" "key line: [${line}]")
check("whole file, CRLF" "${crlf}" "key line: [${line}]")
check("key line with blanks" "  ${line}  " "key line: [${line}]")
set(notKey "ORRIN_RELEASE_PUBLIC_KEY is not a minisign public key")
check("cut short" "${short}" "${notKey}")
check("signature algorithm" "RUT${tail}" "${notKey}")
check("not base64" "RWT${tail}!" "${notKey}")
check("list separator" "${line};" "${notKey}")
check("two keys" "${line}\n${line}" "ORRIN_RELEASE_PUBLIC_KEY holds more than one key line")
file(REMOVE_RECURSE ${WORK})
