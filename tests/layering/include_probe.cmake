# Compiles one-line sources with the include path the app gets and checks which headers it reaches.
# Run by ctest: cmake -DCXX=<compiler> -DINCLUDES=<dir|dir|...> -DWORK=<dir> -P include_probe.cmake
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only)
foreach(dir ${include_dirs})
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})

# header, then whether the app may include it
set(cases
  "capi/kel.h" yes
  "capi/kel_render_state.h" yes
  "capi/surface.hpp" no
  "capi/render_state.hpp" no
  "core/capi/kel.h" no
  "support/log.hpp" no
  "unicode/width.hpp" no
  "vt/crosswords/crosswords.hpp" no
  "vt/performer/parser.hpp" no
  "pty/pty.hpp" no
  "poll/poll.hpp" no)

set(failures "")
list(LENGTH cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} header)
  list(GET cases ${j} allowed)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  set(source ${WORK}/${stem}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(allowed AND NOT rc EQUAL 0)
    string(APPEND failures "the app cannot include ${header}:\n${out}\n")
  elseif(NOT allowed AND rc EQUAL 0)
    string(APPEND failures "the app can include the core-internal ${header}\n")
  # GCC says "No such file or directory", clang "file not found".
  elseif(NOT allowed AND NOT out MATCHES "No such file or directory|file not found")
    string(APPEND failures "${header} failed for another reason than not being found:\n${out}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
