# Copies a Python script with its first line replaced by "#!INTERPRETER FLAGS" (FLAGS may be
# unset), for installing.
# In the tree the companions start with "#!/usr/bin/env python3", so that they run from a
# checkout with whatever python3 the developer has; installed, they must run with the
# system's interpreter and not with a pyenv, conda or venv python3 that happens to come
# first on PATH (one without python3-cryptography, say).
#   cmake -DINPUT=tools/x.py -DOUTPUT=build/x.py -DINTERPRETER=/usr/bin/python3 -DFLAGS=-I
#         -P SetInterpreter.cmake
foreach(var INPUT OUTPUT INTERPRETER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "SetInterpreter.cmake: ${var} is not set")
  endif()
endforeach()
file(READ "${INPUT}" content)
string(FIND "${content}" "\n" end)
if(end LESS 0)
  message(FATAL_ERROR "${INPUT}: no line break after the first line")
endif()
string(SUBSTRING "${content}" 0 ${end} first)
if(NOT first MATCHES "^#!")
  message(FATAL_ERROR "${INPUT}: the first line is not an interpreter line: ${first}")
endif()
string(SUBSTRING "${content}" ${end} -1 rest)
set(line "#!${INTERPRETER}")
if(DEFINED FLAGS AND NOT FLAGS STREQUAL "")
  string(APPEND line " ${FLAGS}")
endif()
file(WRITE "${OUTPUT}.tmp" "${line}${rest}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
