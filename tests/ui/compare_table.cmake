# Runs the groove table generator and fails when its output differs from the committed table.
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the groove table generator failed (${result})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the kernel's groove table differs from ${COMMITTED}; if the change is intended, "
                      "regenerate it from ${OUTPUT} and check the page's randomizer port against it")
endif()
