# The libraries the layers below the hosts link, for the WebAssembly build: the codecs that
# scripts/web.sh builds from Debian's sources into KESTROVA_WEB_DEPS, and libcurl's interface
# on the browser's own HTTP (hosts/web/curl).
set(KESTROVA_WEB_DEPS "${CMAKE_SOURCE_DIR}/build/web-deps/prefix" CACHE PATH
    "Prefix of the codec libraries built for WebAssembly")
foreach(lib z jpeg png gif tiff)
  if(NOT EXISTS ${KESTROVA_WEB_DEPS}/lib/lib${lib}.a)
    message(FATAL_ERROR "${KESTROVA_WEB_DEPS}/lib/lib${lib}.a is missing: run scripts/web.sh")
  endif()
  add_library(kestrova_web_${lib} STATIC IMPORTED GLOBAL)
  set_target_properties(kestrova_web_${lib} PROPERTIES
    IMPORTED_LOCATION ${KESTROVA_WEB_DEPS}/lib/lib${lib}.a
    INTERFACE_INCLUDE_DIRECTORIES ${KESTROVA_WEB_DEPS}/include)
endforeach()
set_target_properties(kestrova_web_png PROPERTIES INTERFACE_LINK_LIBRARIES kestrova_web_z)
set_target_properties(kestrova_web_tiff PROPERTIES
  INTERFACE_LINK_LIBRARIES "kestrova_web_jpeg;kestrova_web_z")
add_library(JPEG::JPEG ALIAS kestrova_web_jpeg)
add_library(PNG::PNG ALIAS kestrova_web_png)
add_library(GIF::GIF ALIAS kestrova_web_gif)
add_library(TIFF::TIFF ALIAS kestrova_web_tiff)

add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/hosts/web/WebCompat.h" -msimd128)
add_library(kestrova_web_curl STATIC ${CMAKE_SOURCE_DIR}/hosts/web/curl/WebCurl.cpp)
target_include_directories(kestrova_web_curl PUBLIC ${CMAKE_SOURCE_DIR}/hosts/web)
add_library(CURL::libcurl ALIAS kestrova_web_curl)
add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)
