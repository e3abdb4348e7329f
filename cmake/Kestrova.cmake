# kestrova_library(NAME DIR DEPS...): a static library of every .cpp below DIR (new files are
# picked up at the next build without editing CMake).
function(kestrova_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// ${name} has no sources yet\n")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# kestrova_soname(VAR LIBRARY FALLBACK): the SONAME recorded in the shared library at LIBRARY (a
# path), for opening it at run time by the name the dynamic linker knows; FALLBACK when it cannot
# be read.
function(kestrova_soname var library fallback)
  set(soname ${fallback})
  if(CMAKE_OBJDUMP AND EXISTS "${library}")
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dynamic ERROR_QUIET)
    if(dynamic MATCHES "SONAME +([^ \n]+)")
      set(soname ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${var} ${soname} PARENT_SCOPE)
endfunction()
