# What `cmake --install` puts beside the binary (the AppStream metainfo, the manual page, the licence
# and the changelog), and the Debian package that CPack makes of the same install rules:
#   cmake --build BUILD && cpack --config BUILD/CPackConfig.cmake   (scripts/package.sh does both)
# The package installs under /usr and takes its dependencies from dpkg-shlibdeps, never from a list
# kept by hand.

include(GNUInstallDirs)

# The project's public identity, in one place: the AppStream id, where it lives on the web, and who
# answers for the package.
set(LARKSPAN_APPSTREAM_ID "org.larkspan.larkspan" CACHE STRING "AppStream component id (reverse DNS)")
set(LARKSPAN_HOMEPAGE "https://larkspan.org" CACHE STRING "The project's home page")
set(LARKSPAN_SCREENSHOT_URL "${LARKSPAN_HOMEPAGE}/docs/screenshot.png" CACHE STRING
    "Where docs/screenshot.png is published, for software centres")
set(LARKSPAN_MAINTAINER "The Larkspan developers <maintainers@larkspan.org>" CACHE STRING
    "The Debian package's maintainer: a name and an e-mail address")

# The newest release named by the metainfo and by the changelog is the project's version, so that a
# version bump cannot leave either behind.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/larkspan.metainfo.xml.in release_line REGEX "<release version=" LIMIT_COUNT 1)
string(REGEX REPLACE ".*<release version=\"([^\"]+)\".*" "\\1" metainfo_version "${release_line}")
file(STRINGS ${PROJECT_SOURCE_DIR}/data/changelog changelog_line LIMIT_COUNT 1)
string(REGEX REPLACE "^larkspan \\(([^)]+)\\).*" "\\1" changelog_version "${changelog_line}")
foreach(found metainfo_version changelog_version)
  if(NOT ${found} STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "data/: the newest release is ${${found}} (${found}), the project is ${PROJECT_VERSION}")
  endif()
endforeach()

set(data ${PROJECT_BINARY_DIR}/data)
set(LARKSPAN_METAINFO ${data}/${LARKSPAN_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/data/larkspan.metainfo.xml.in ${LARKSPAN_METAINFO} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/copyright ${data}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/changelog ${data}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/larkspan.1 ${data}/larkspan.1 @ONLY)

# Debian wants the manual page and the changelog compressed at the highest level, without a name or
# a time stamp in the header, so that the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed "")
foreach(name larkspan.1 changelog)
  add_custom_command(OUTPUT ${data}/${name}.gz
                     COMMAND ${GZIP_PROGRAM} -9 -n -k -f ${data}/${name}
                     DEPENDS ${data}/${name} ${PROJECT_SOURCE_DIR}/data/${name}
                     COMMENT "Compressing ${name}" VERBATIM)
  list(APPEND compressed ${data}/${name}.gz)
endforeach()
add_custom_target(larkspan-data ALL DEPENDS ${compressed})

set(docdir ${CMAKE_INSTALL_DATADIR}/doc/larkspan)
install(FILES ${LARKSPAN_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data}/larkspan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${data}/copyright ${data}/changelog.gz DESTINATION ${docdir})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Larkspan developers")
set(CPACK_PACKAGE_CONTACT "${LARKSPAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_LARKSPAN_STRIP "${CMAKE_STRIP}")   # read by StripLikeDebian.cmake
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripLikeDebian.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray menu of the language models kept on this computer")
set(CPACK_PACKAGE_DESCRIPTION "Larkspan puts a cube in the system tray whose menu lists every large language
model in LM Studio's model folder, the Hugging Face hub cache and Ollama's
store, with its name, format, quantisation and size, and marks the models
that LM Studio's or Ollama's server has loaded. It sorts and filters them,
copies a model's key, opens a store's folder or removes a model, and
searches and downloads
models from the Hugging Face hub into the hub cache, with pause and resume.

On a terminal, larkspan --list prints the same catalogue as a table or as
JSON.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LARKSPAN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its Wayland platform plugin at run time, so dpkg-shlibdeps cannot see it; Wayland sessions
# want it, and wl-copy to copy a model's key from the tray's menu there; X11 sessions do without both.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, wl-clipboard")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
