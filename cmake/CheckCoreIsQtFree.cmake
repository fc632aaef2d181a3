# Fails when a source of the real-time core includes a Qt header. Run as a test
# with -DSRC=<src folder> and -DQT_GLOBS=<the Qt side's source globs, relative
# to SRC, separated by |>. Every source and header under PTTCodec and PTTInfra
# is core except the Qt side's sources and the headers beside them of the same
# names.
string(REPLACE "|" ";" qt_globs "${QT_GLOBS}")
set(qt_files "")
foreach(glob ${qt_globs})
  string(REGEX REPLACE "\\.cpp$" ".h" header_glob "${glob}")
  file(GLOB hits ${SRC}/${glob} ${SRC}/${header_glob})
  list(APPEND qt_files ${hits})
endforeach()

file(GLOB_RECURSE files ${SRC}/PTTCodec/*.h ${SRC}/PTTCodec/*.cpp ${SRC}/PTTCodec/*.c
                        ${SRC}/PTTInfra/*.h ${SRC}/PTTInfra/*.cpp ${SRC}/PTTInfra/*.c)
if(qt_files)
  list(REMOVE_ITEM files ${qt_files})
endif()
list(LENGTH files checked)
if(checked EQUAL 0)
  message(FATAL_ERROR "no core sources found under ${SRC}")
endif()

set(bad "")
foreach(f ${files})
  file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Z]|qcoro|QCoro|qt6keychain|qt[0-9]?keychain)")
  if(hits)
    list(APPEND bad "${f}: ${hits}")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n" msg "${bad}")
  message(FATAL_ERROR "Qt headers in the real-time core:\n${msg}")
endif()
message(STATUS "real-time core is free of Qt (${checked} files)")
