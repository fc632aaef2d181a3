# Fails when a screen's QML names a service, or a context property that is
# not a model. Run as a test with -DSRC=<src folder>.
#
# Screens bind to models (C++ objects made for them: state, rules and
# formatting, typed); they never reach a service (the update check, the
# voice link, the platform client) or an adapter, whose state and calls a
# model carries for them. The context properties of the app are read from
# its C++ (setContextProperty) and each must be listed here as a model.
set(models vm rootState loginState settings Colors Symbols updateAlert VoiceUi voiceTab voiceActions groupsTab)
# Names screens still reach that are no models; none may be added. (The
# radio screen's host carries the voice screens' actions and clock.)
set(known_debts radioHost)

file(GLOB_RECURSE sources ${SRC}/Veltrano/*.cpp)
set(registered "")
foreach(f ${sources})
  file(STRINGS ${f} lines REGEX "setContextProperty\\(")
  foreach(line ${lines})
    if(line MATCHES "setContextProperty\\(QStringLiteral\\(\"([A-Za-z_]+)\"\\)")
      list(APPEND registered ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES registered)
if(NOT registered)
  message(FATAL_ERROR "no context properties found under ${SRC}/Veltrano")
endif()

set(bad "")
foreach(name ${registered})
  list(FIND models ${name} model)
  list(FIND known_debts ${name} debt)
  if(model EQUAL -1 AND debt EQUAL -1)
    list(APPEND bad "context property \"${name}\" is not a model (hand the screens a model instead)")
  endif()
endforeach()

file(GLOB_RECURSE qml_files ${SRC}/Veltrano/*.qml)
foreach(f ${qml_files})
  file(READ ${f} text)
  # Comments may name anything.
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*(Service|Client|Adapter)[A-Za-z0-9_]*" services "${text}")
  list(REMOVE_DUPLICATES services)
  foreach(name ${services})
    list(FIND known_debts ${name} debt)
    if(debt EQUAL -1)
      list(APPEND bad "${f}: names the service \"${name}\"")
    endif()
  endforeach()
  foreach(name ${registered})
    list(FIND models ${name} model)
    list(FIND known_debts ${name} debt)
    if(model EQUAL -1 AND debt EQUAL -1 AND text MATCHES "(^|[^A-Za-z0-9_.])${name}([^A-Za-z0-9_]|$)")
      list(APPEND bad "${f}: names the context property \"${name}\", which is not a model")
    endif()
  endforeach()
endforeach()

if(bad)
  string(REPLACE ";" "\n" msg "${bad}")
  message(FATAL_ERROR "Screens that reach past their models:\n${msg}")
endif()
list(LENGTH qml_files n)
message(STATUS "screens name models only (${n} QML files)")
