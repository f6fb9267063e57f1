# Run by CPack on the staged files, before it packs them (CPACK_PRE_BUILD_SCRIPTS): strips the programs
# as Debian's own packaging tools do, which also drops the .comment and .note sections that CPack's
# plain strip leaves. Set by CPack: CPACK_TEMPORARY_INSTALL_DIRECTORY; by Packaging.cmake: CPACK_LARKSPAN_STRIP.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
if(NOT programs)
  message(FATAL_ERROR "no program staged under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_LARKSPAN_STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded
                          "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not strip ${program}")
  endif()
endforeach()
