# ov_release_key_line(<out-var> <text>): the base64 key line of a minisign public key, given as
# that line alone or as a whole ".pub" file's text ("untrusted comment:" lines are skipped).
# Empty text gives an empty line. A text that holds no well-formed Ed25519 public key stops the
# configuration: a launcher built with a broken key would refuse every release.
function(ov_release_key_line out text)
  # ";" would split the list below; it is no base64 character anyway.
  string(REPLACE ";" "!" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(found "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^untrusted comment:")
      continue()
    endif()
    if(NOT found STREQUAL "")
      message(FATAL_ERROR "ORRIN_RELEASE_PUBLIC_KEY holds more than one key line")
    endif()
    set(found "${line}")
  endforeach()
  # "Ed", an 8-byte key id and a 32-byte key are 42 bytes: 56 base64 characters without
  # padding, the first three "RW" and one of Q to T.
  string(LENGTH "${found}" length)
  if(NOT found STREQUAL "" AND (NOT length EQUAL 56 OR NOT found MATCHES "^RW[QRST][A-Za-z0-9+/]*$"))
    message(FATAL_ERROR
      "ORRIN_RELEASE_PUBLIC_KEY is not a minisign public key: expected the base64 line of a "
      "\"minisign -G\" .pub file (56 characters starting with RW), or the whole file")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
