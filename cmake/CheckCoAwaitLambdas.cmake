# Fails when a lambda is written inside a co_await expression. GCC 12, the
# project's compiler, destroys such a lambda twice once the coroutine
# resumes: what it captured by value (a callback, a shared or guarded
# pointer) is released twice, a double free that crashes far from its cause.
# A lambda given a name before the co_await is sound. Run as a test with
# -DROOT=<folder>: every .cpp and .h under its src, tests (but the small
# trees of tests/tree, made to break the checks), bench and fuzz folders.
set(space "[ \t\r\n]*")
# From co_await to a lambda's introducer and the start of its body, within
# one expression (no ';', '{' or '}' between them).
set(lambda "co_await[^;{}]*\\[[^][;{}]*\\]${space}(\\([^;{}]*\\))?${space}(mutable${space})?(->[^;{}]*)?\\{")

set(sources "")
foreach(dir src tests bench fuzz)
  file(GLOB_RECURSE found ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.h)
  list(APPEND sources ${found})
endforeach()
set(bad "")
foreach(f ${sources})
  if(f MATCHES "/tests/tree/" AND NOT ROOT MATCHES "/tests/tree/")
    continue()
  endif()
  file(READ ${f} text)
  if(NOT text MATCHES "co_await")
    continue()
  endif()
  # Line comments say what they like (a "//" inside a text goes with them).
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "${lambda}" found "${text}")
  foreach(use ${found})
    string(REGEX REPLACE "${space}\n${space}" " " use "${use}")
    list(APPEND bad "${f}: a lambda inside a co_await expression: ${use}")
  endforeach()
endforeach()

if(bad)
  foreach(line ${bad})
    message(NOTICE "${line}")
  endforeach()
  message(FATAL_ERROR "Lambdas inside co_await expressions: name them before the co_await")
endif()
message(STATUS "no lambda inside a co_await expression")
