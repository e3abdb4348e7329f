# What `cmake --install` puts where (GNUInstallDirs), the manual pages made from --help, and the
# Debian package (`cpack -G DEB`). The face mask set and the classifier are embedded in the
# programs and the module, so there is no model data to install.
include(GNUInstallDirs)

find_program(HELP2MAN_EXECUTABLE help2man)
find_program(GZIP_EXECUTABLE gzip)
# The pages are made by running the built programs, which a sanitizer or fuzzer build cannot do
# quietly.
if(HELP2MAN_EXECUTABLE AND GZIP_EXECUTABLE AND NOT KESTROVA_SANITIZE AND NOT KESTROVA_FUZZ)
  set(manpages_default ON)
else()
  set(manpages_default OFF)
endif()
option(KESTROVA_MANPAGES "Make the manual pages from --help with help2man" ${manpages_default})
if(KESTROVA_MANPAGES AND NOT (HELP2MAN_EXECUTABLE AND GZIP_EXECUTABLE))
  message(FATAL_ERROR "KESTROVA_MANPAGES needs help2man and gzip (scripts/setup.sh installs them)")
endif()

set(kestrova_programs kestrova)
set(kestrova_summary_kestrova "register, verify and normalize ID photos from the command line")
set(kestrova_commands_kestrova ON)
if(TARGET kestrova-gui)
  list(APPEND kestrova_programs kestrova-gui)
  set(kestrova_summary_kestrova-gui "a window hosting the Kestrova photo-registration control")
endif()
if(TARGET kestrova-server)
  list(APPEND kestrova_programs kestrova-server)
  set(kestrova_summary_kestrova-server "a reference registration server for Kestrova")
endif()

install(TARGETS ${kestrova_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET activekestrova)
  # The unversioned .so link is for building hosts: it goes with the headers (component dev).
  install(TARGETS activekestrova LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          NAMELINK_COMPONENT dev)
  # What a host is built against: the interface headers, a small static library defining their
  # identifiers (the module exports only its entry points), and a pkg-config file.
  add_library(kestrova-interfaces STATIC ${CMAKE_SOURCE_DIR}/control/Interfaces.cpp
                                         ${CMAKE_SOURCE_DIR}/control/Variant.cpp)
  target_include_directories(kestrova-interfaces PUBLIC ${CMAKE_SOURCE_DIR})
  install(TARGETS kestrova-interfaces ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  set(headers ${CMAKE_INSTALL_INCLUDEDIR}/kestrova)
  install(FILES ${CMAKE_SOURCE_DIR}/control/Interfaces.h ${CMAKE_SOURCE_DIR}/control/Variant.h
          DESTINATION ${headers}/control COMPONENT dev)
  install(FILES ${CMAKE_SOURCE_DIR}/imaging/Canvas.h DESTINATION ${headers}/imaging
          COMPONENT dev)
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/kestrova.pc.in ${CMAKE_BINARY_DIR}/kestrova.pc
                 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/kestrova.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT dev)
endif()

# The README, which the manual pages point to, and the copyright file.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrova)

if(KESTROVA_MANPAGES)
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${man_dir})
  set(pages)
  foreach(p ${kestrova_programs})
    set(page ${man_dir}/${p}.1.gz)
    set(commands OFF)
    if(kestrova_commands_${p})
      set(commands ON)
    endif()
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN_EXECUTABLE} -DGZIP=${GZIP_EXECUTABLE}
              -DPROGRAM=$<TARGET_FILE:${p}> -DNAME=${p} "-DSUMMARY=${kestrova_summary_${p}}"
              -DVERSION=${PROJECT_VERSION} -DCOMMANDS=${commands} -DOUTPUT=${page}
              -DSECTIONS=${CMAKE_SOURCE_DIR}/packaging/man/${p}.h2m
              -P ${CMAKE_SOURCE_DIR}/cmake/HelpToMan.cmake
      DEPENDS ${p} ${CMAKE_SOURCE_DIR}/cmake/HelpToMan.cmake
              ${CMAKE_SOURCE_DIR}/packaging/man/${p}.h2m
      COMMENT "Making the manual page of ${p} from its --help"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(p ${kestrova_programs})
  # bash-completion loads completions/NAME when NAME is first completed: one copy per program.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/kestrova.bash-completion DESTINATION ${completions}
          RENAME ${p})
endforeach()
if(TARGET kestrova-gui)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/kestrova-gui.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/kestrova-gui.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The Debian package. Its dependencies are the packages that hold the shared libraries the
# programs and the module link (dpkg-shlibdeps); the fonts draw the control's Korean texts.
set(KESTROVA_PACKAGE_CONTACT "Kestrova developers <kestrova@example.org>" CACHE STRING
    "Maintainer field of the Debian package (a name and an address)")
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTROVA_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo-registration control: ID photos normalized and assessed")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrova takes a portrait photo from a registration web server or a file, finds the face and "
    "both pupils, makes the 120 x 160 normalized ID-photo image, scores whether it suits "
    "registration, compares two facial images and delivers the facial JPEG back. The package "
    "holds the command line (kestrova), the Qt window (kestrova-gui), a reference registration "
    "server (kestrova-server) and the control's module for hosts that open it with dlopen.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl and libtiff are opened on first use (dlopen), so dpkg-shlibdeps does not see them; they
# are named here and the found dependencies are added to them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libtiff6")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-nanum")
# Two packages: kestrova (programs, module, pages) and kestrova-dev (what hosts build against).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified dev)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME kestrova)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME kestrova-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "kestrova (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "Kestrova photo-registration control: development files\n"
    "The interface headers of the control, the library that defines their identifiers, the\n"
    "unversioned link to the module and a pkg-config file (kestrova), to build a host against\n"
    "an installed Kestrova.")
string(JOIN "" CPACK_DEBIAN_DEV_DESCRIPTION ${CPACK_DEBIAN_DEV_DESCRIPTION})
set(CPACK_GENERATOR DEB)
include(CPack)
