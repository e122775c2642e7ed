# Installs the browser tests' node packages from the committed lockfile into DIR, unless
# DIR already holds an install of the same lockfile.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE}/package-lock.json ${DIR}/package-lock.json
                RESULT_VARIABLE differs)
if(NOT differs AND EXISTS ${DIR}/node_modules/playwright-core/package.json)
  return()
endif()
file(MAKE_DIRECTORY ${DIR})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${DIR})
execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${DIR}/package-lock.json)
  message(FATAL_ERROR "npm ci failed (${result})")
endif()
