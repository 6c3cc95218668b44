# Installs the build tree BUILD into the fresh prefix PREFIX and checks that the programs and,
# when MEX is set, the Octave MEX files with their help files land where the README says.
# A DESTDIR in the environment is dropped: the files go under PREFIX, nowhere else.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
                        ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected ${BINDIR}/pelmora ${BINDIR}/sondrel ${BINDIR}/trevane)
if(MEX)
  foreach(k features resize reduce mirsk tolvane orrin calvet brannock sarrow falvey morvid
            quintel)
    list(APPEND expected ${MEXDIR}/${k}.mex ${MEXDIR}/${k}.m)
  endforeach()
  foreach(v features31/features reduce_halfdown/reduce mirsk_blas/mirsk)
    list(APPEND expected ${MEXDIR}/${v}.mex ${MEXDIR}/${v}.m)
  endforeach()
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
