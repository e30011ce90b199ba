# Precompiled headers: one set per layer of the application library (each
# only from the Qt modules its layer links) and one for all test and
# benchmark programs, compiled once and reused by each of them.
option(NOLVA_PCH "Precompile the Qt and QCoro headers" ON)
set(NOLVA_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

# nolva_pch(<target> <core|services|ui|tests>): <target> compiles the set itself.
function(nolva_pch target set)
  if(NOLVA_PCH)
    target_precompile_headers(${target} PRIVATE ${NOLVA_PCH_DIR}/${set}.h)
  endif()
endfunction()

# nolva_pch_reuse(<target> <from>): <target> uses the set compiled for <from>
# (same compile options and definitions).
function(nolva_pch_reuse target from)
  if(NOLVA_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# nolva_pch_skip_mocs(<target>): the target's moc sources are included by its
# own .cpp, which leaves its mocs_compilation.cpp empty; loading the
# precompiled header would be all that compilation does.
function(nolva_pch_skip_mocs target)
  if(NOLVA_PCH)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# The compiler cache with precompiled headers (as ccache documents for GCC):
# it cannot see __TIME__ or #define changes behind a precompiled header, and
# the header is always newer than the compilations that use it. CMake gives
# the header with -include, which ccache follows.
function(nolva_compiler_launcher ccache)
  if(NOLVA_PCH)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${ccache} PARENT_SCOPE)
  else()
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ccache} PARENT_SCOPE)
  endif()
endfunction()
