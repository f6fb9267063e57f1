# Runs at install time (cmake --install), when the prefix is final, even one given with --prefix:
# writes the desktop entry with Exec naming the installed binary by its full path, so the entry starts
# the app whether or not the binary's folder is on PATH. Set before it runs: LARKSPAN_DESKTOP_TEMPLATE,
# LARKSPAN_DESKTOP_OUTPUT (a file in the build folder), LARKSPAN_BINDIR and LARKSPAN_DATADIR (each
# absolute, or relative to the prefix). DESTDIR, when set, is where the files go, never part of the
# path the entry names.
set(bindir "${LARKSPAN_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(datadir "${LARKSPAN_DATADIR}")
if(NOT IS_ABSOLUTE "${datadir}")
  set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
endif()
cmake_path(SET program NORMALIZE "${bindir}/larkspan")

# The Exec key's quoting: inside double quotes a backslash goes before each of \ " ` $, then every
# backslash is doubled once more for the key's own escapes, and a literal % is written %%.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(LARKSPAN_EXEC "\"${quoted}\"")

configure_file("${LARKSPAN_DESKTOP_TEMPLATE}" "${LARKSPAN_DESKTOP_OUTPUT}" @ONLY)
file(INSTALL "${LARKSPAN_DESKTOP_OUTPUT}" DESTINATION "${datadir}/applications")
