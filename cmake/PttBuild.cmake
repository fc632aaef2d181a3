# Shared build rules: warnings, sanitizers and the helpers every folder uses.

if(PTT_SANITIZE)
  string(REPLACE ";" "," _ptt_san "${PTT_SANITIZE}")
  add_compile_options(-fsanitize=${_ptt_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_ptt_san})
endif()

# assertOnQueue (src/PTTInfra/Runtime/QueueAssert.h) checks in debug builds and
# in every sanitizer build, whatever its build type.
if(PTT_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(PTT_QUEUE_ASSERTS=1)
endif()

# Warnings for the project's own sources. -Wconversion is on for src/ (audio
# code converts between float and 16-bit samples everywhere, and an implicit
# narrowing there is a real fault); tests and benchmarks use the rest.
function(ptt_warnings target)
  cmake_parse_arguments(ARG "RELAXED" "" "" ${ARGN})
  set(opts -Wall -Wextra -Wpedantic -Wshadow)
  if(NOT ARG_RELAXED)
    list(APPEND opts -Wconversion -Wsign-conversion)
  endif()
  if(PTT_WERROR)
    list(APPEND opts -Werror)
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${opts})
endfunction()

# ptt_library(NAME SOURCES <files...> [DEPS <targets...>] [RELAXED])
# A static library from the given files; an interface library while a folder
# has no sources yet, so that dependants link the same way before and after.
function(ptt_library name)
  cmake_parse_arguments(ARG "RELAXED" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_RELAXED)
      ptt_warnings(${name} RELAXED)
    else()
      ptt_warnings(${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ptt_qml_module(TARGET URI <files in qml/...>)
# Makes TARGET the QML module URI: the files of its qml/ folder at
# qrc:/qt/qml/<URI as a path>/ beside the module's qmldir. Loaded by URL from
# there (Qt 6.4 has no loading by module name); the engine's import path
# "qrc:/qt/qml" makes "import URI" find the files' types too. The module's C++
# types are registered from C++ under the same URI.
function(ptt_qml_module target uri)
  set(files)
  foreach(f ${ARGN})
    set_source_files_properties(qml/${f} PROPERTIES QT_RESOURCE_ALIAS ${f})
    list(APPEND files qml/${f})
  endforeach()
  # The generated module files under a folder named as the URI (Qt's tooling
  # expects that; a source folder need not be named as its module).
  string(REPLACE "." "/" uri_path "${uri}")
  qt_add_qml_module(${target}
    URI ${uri}
    VERSION 1.0
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/${uri_path}
    RESOURCE_PREFIX /qt/qml
    NO_PLUGIN
    NO_GENERATE_QMLTYPES
    NO_CACHEGEN
    QML_FILES ${files})
endfunction()
