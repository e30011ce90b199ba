# Writes the linker's dynamic list of the symbols the modules (MODULES, a
# list of shared libraries) name in their dynamic tables, defined or not:
# the program exports those it defines, so that a module binds to the
# program's functions and shares its data (one copy of each static).
#   cmake -DNM=nm -DMODULES=a.so;b.so -DOUT=file -P module_symbols.cmake
set(symbols)
foreach(module ${MODULES})
  execute_process(COMMAND ${NM} -D --format=posix ${module} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${module}")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line ${lines})
    # "name type [value size]"; a versioned name ends in @VERSION.
    if(line MATCHES "^([^ @]+)(@[^ ]*)? ")
      list(APPEND symbols "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
set(text "{\n")
foreach(symbol ${symbols})
  string(APPEND text "  \"${symbol}\";\n")
endforeach()
string(APPEND text "};\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
