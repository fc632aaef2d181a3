# Fails when app code gives the settings store a key of its own instead of one
# of the table in src/Veltrano/Settings/StoredKeys.h: every read and write of
# the user-defaults store or a settings file names `stored::<key>` (or the
# `key` a helper was handed), so a key is spelt once, with its type and
# default, where a newcomer finds every stored value. Run as a test with
# -DSRC=<src folder>.
set(store "(defaults_?|defaults\\(\\)|settings_?)(\\.|->)")
set(calls "(set|string|integer|floatValue|boolean|stringArray|setStringArray|remove|contains|setValue|value)\\(")

file(GLOB_RECURSE sources ${SRC}/Veltrano/*.cpp ${SRC}/Veltrano/*.h)
set(bad "")
foreach(f ${sources})
  # The store itself and the table.
  if(f MATCHES "/Veltrano/Settings/")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "${store}${calls}")
  foreach(line ${lines})
    string(REGEX MATCHALL "${store}${calls} *[^,)]*" uses "${line}")
    foreach(use ${uses})
      string(REGEX MATCH "^[^(]*\\( *(.*)$" whole "${use}")
      set(key "${CMAKE_MATCH_1}")
      if(NOT key MATCHES "^(stored::|key$|key\\(|key\\.)")
        list(APPEND bad "${f}: names the stored key \"${key}\" outside the table (add it to StoredKeys.h)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(bad)
  foreach(line ${bad})
    message(NOTICE "${line}")
  endforeach()
  message(FATAL_ERROR "Stored keys outside the table")
endif()
message(STATUS "every stored key comes from the table")
