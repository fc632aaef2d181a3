# Fails when a screen's QML reaches past its models. Run as a test with
# -DSRC=<src folder>.
#
# Screens bind to models (C++ objects made for them: state, rules and
# formatting, typed), which a top-level screen takes as required properties.
# They never reach a service (the update check, the voice link, the platform
# client) or an adapter, whose state and calls a model carries for them, and
# they find nothing by name at run time: no context property but the palette
# names, no probing for a name (`typeof x`), no file of another module by its
# qrc path (a screen of a feature above comes through a seam the app fills).
set(palette Colors Symbols)

# Every folder of the app, whichever layer it sits in, headers included.
file(GLOB_RECURSE sources ${SRC}/Veltrano/*.cpp ${SRC}/Veltrano/*.h)
set(bad "")
foreach(f ${sources})
  file(STRINGS ${f} lines REGEX "setContextProperty\\(|setContextProperties\\(|setContextObject\\(")
  foreach(line ${lines})
    if(NOT line MATCHES "setContextProperty\\(")
      list(APPEND bad "${f}: sets context properties in bulk (hand the screen a model as a required property)")
      continue()
    endif()
    if(line MATCHES "setContextProperty\\((QStringLiteral\\()?\"([A-Za-z_]+)\"")
      set(name ${CMAKE_MATCH_2})
      list(FIND palette ${name} allowed)
      if(allowed EQUAL -1)
        list(APPEND bad "${f}: context property \"${name}\" (hand the screen a model as a required property)")
      endif()
    else()
      list(APPEND bad "${f}: a context property whose name is not a literal")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE qml_files ${SRC}/Veltrano/*.qml)
if(NOT qml_files)
  message(FATAL_ERROR "no QML found under ${SRC}/Veltrano")
endif()
foreach(f ${qml_files})
  file(READ ${f} text)
  # Comments may name anything.
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*(Service|Client|Adapter)[A-Za-z0-9_]*" services "${text}")
  list(REMOVE_DUPLICATES services)
  foreach(name ${services})
    list(APPEND bad "${f}: names the service \"${name}\"")
  endforeach()
  string(REGEX MATCHALL "typeof +[A-Za-z_][A-Za-z0-9_]*" probes "${text}")
  foreach(probe ${probes})
    list(APPEND bad "${f}: probes for a name at run time (\"${probe}\")")
  endforeach()
  if(text MATCHES "\"qrc:[^\"]*\"")
    list(APPEND bad "${f}: loads ${CMAKE_MATCH_0} by its path")
  endif()
endforeach()

if(bad)
  # One finding a line, unwrapped (an error message is wrapped at a width that
  # depends on the checkout's path), then the failure.
  foreach(line ${bad})
    message(NOTICE "${line}")
  endforeach()
  message(FATAL_ERROR "Screens that reach past their models")
endif()
# Which feature folders were read, so a reader of the log sees a new folder
# is covered.
set(folders "")
foreach(f ${qml_files})
  file(RELATIVE_PATH rel ${SRC}/Veltrano ${f})
  string(REGEX REPLACE "/.*" "" folder "${rel}")
  list(APPEND folders ${folder})
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(LENGTH qml_files n)
string(REPLACE ";" " " folders "${folders}")
message(STATUS "screens name models only (${n} QML files in ${folders})")
