# Checks the dynamic symbols a plug-in defines: every name of PRESENT is
# defined as a plain (unmangled) function, no name of ABSENT is.
# Usage: cmake -DNM=<nm> -DFILE=<library> -DPRESENT=a,b -DABSENT=c -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${FILE} OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${FILE}")
endif()
string(REPLACE "," ";" _present "${PRESENT}")
string(REPLACE "," ";" _absent "${ABSENT}")
foreach(_name ${_present})
  if(NOT _symbols MATCHES "[0-9a-f]+ T ${_name}\n")
    message(FATAL_ERROR "${FILE} does not export ${_name}:\n${_symbols}")
  endif()
endforeach()
foreach(_name ${_absent})
  if(_symbols MATCHES " ${_name}\n")
    message(FATAL_ERROR "${FILE} exports ${_name}")
  endif()
endforeach()
