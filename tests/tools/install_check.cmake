# Installs the build tree BUILD into the fresh prefix PREFIX and checks that the programs and,
# when MEX is set, the Octave MEX files land where the README says.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected ${BINDIR}/pelmora ${BINDIR}/sondrel ${BINDIR}/trevane)
if(MEX)
  foreach(k features resize reduce mirsk tolvane orrin calvet brannock sarrow falvey morvid
            quintel)
    list(APPEND expected ${MEXDIR}/${k}.mex)
  endforeach()
  list(APPEND expected ${MEXDIR}/features31/features.mex ${MEXDIR}/reduce_halfdown/reduce.mex
       ${MEXDIR}/mirsk_blas/mirsk.mex)
endif()
foreach(f ${expected})
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
foreach(p pelmora sondrel trevane)
  execute_process(COMMAND ${PREFIX}/${BINDIR}/${p} --version RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_QUIET)
  if(NOT rc EQUAL 1 OR NOT out MATCHES "^0\\.0\\.1\n")
    message(FATAL_ERROR "installed ${p} --version gave ${rc}: ${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
