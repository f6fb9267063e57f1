# Installs the build folder BUILD into throw-away prefixes under WORK and checks the desktop entry:
# its Exec names the installed binary by its full path (quoted as the desktop entry rules ask, for a
# prefix with a space, quotes, a dollar and a percent sign), and DESTDIR moves the files but never
# enters that path.
#   cmake -DBUILD=... -DWORK=... -P InstallDesktopEntryTest.cmake
set(root "${WORK}/install-desktop-entry")
file(REMOVE_RECURSE "${root}")

function(check_exec entry expected)
  if(NOT EXISTS "${entry}")
    message(FATAL_ERROR "no desktop entry at ${entry}")
  endif()
  file(STRINGS "${entry}" lines REGEX "^Exec=")
  if(NOT lines STREQUAL "Exec=${expected}")
    message(FATAL_ERROR "${entry}: found '${lines}', expected 'Exec=${expected}'")
  endif()
endfunction()

# A prefix given at install time, as scripts/run.sh installs into ~/.local.
set(prefix "${root}/my \"apps\" $x 100%")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${prefix} failed: ${status}")
endif()
if(NOT EXISTS "${prefix}/bin/larkspan" OR IS_DIRECTORY "${prefix}/bin/larkspan")
  message(FATAL_ERROR "no binary at ${prefix}/bin/larkspan")
endif()
check_exec("${prefix}/share/applications/larkspan.desktop"
           "\"${root}/my \\\\\"apps\\\\\" \\\\$x 100%%/bin/larkspan\"")

# A staged install for a package: the entry names the final place.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${root}/stage"
                        "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /opt/larkspan
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "staged cmake --install failed: ${status}")
endif()
check_exec("${root}/stage/opt/larkspan/share/applications/larkspan.desktop" "\"/opt/larkspan/bin/larkspan\"")

file(REMOVE_RECURSE "${root}")
