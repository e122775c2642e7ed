# Copies the editor's page into the bundle and writes its manifest.json. Run at build time:
#   cmake -DSOURCE=<ui folder> -DDESTINATION=<bundle>/Contents/Resources/ui -DFILES=<a;b;...>
#         [-DGIT=<git>] -P package_ui.cmake
# FILES lists the page's files relative to SOURCE; DESTINATION is emptied first, so a file taken off
# the page leaves the bundle too.
#
# manifest.json holds three texts:
#   "buildTime": when the page was packaged, UTC, ISO 8601 (SOURCE_DATE_EPOCH is honoured);
#   "sourceRevision": the commit the source tree is at, from git, empty without git or a repository;
#   "sha256": the SHA-256 of the listing of the packaged files: for each file, sorted by its path
#     relative to the ui folder (bytewise, "/" between folders), one line of its SHA-256 in 64
#     lower-case hexadecimal digits, two spaces, that path and a line feed; manifest.json itself is
#     not listed. It is what `sha256sum` prints for the sorted files, so in the bundle's ui folder
#       find * -type f ! -path manifest.json | LC_ALL=C sort | xargs sha256sum | sha256sum
#     gives it back.
foreach(_variable SOURCE DESTINATION FILES)
  if(NOT DEFINED ${_variable})
    message(FATAL_ERROR "package_ui.cmake needs -D${_variable}=...")
  endif()
endforeach()

set(_files ${FILES})
list(REMOVE_ITEM _files manifest.json)
list(SORT _files COMPARE STRING CASE SENSITIVE)

file(REMOVE_RECURSE ${DESTINATION})
file(MAKE_DIRECTORY ${DESTINATION})
set(_listing "")
foreach(_file IN LISTS _files)
  get_filename_component(_folder ${DESTINATION}/${_file} DIRECTORY)
  file(MAKE_DIRECTORY ${_folder})
  file(COPY_FILE ${SOURCE}/${_file} ${DESTINATION}/${_file})
  file(SHA256 ${SOURCE}/${_file} _digest)
  string(APPEND _listing "${_digest}  ${_file}\n")
endforeach()
string(SHA256 _sha256 "${_listing}")

string(TIMESTAMP _build_time "%Y-%m-%dT%H:%M:%SZ" UTC)
set(_revision "")
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse HEAD
                  WORKING_DIRECTORY ${SOURCE}
                  OUTPUT_VARIABLE _revision
                  RESULT_VARIABLE _git_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT _git_result EQUAL 0 OR NOT _revision MATCHES "^[0-9a-f]+$")
    set(_revision "")
  endif()
endif()

file(WRITE ${DESTINATION}/manifest.json
     "{\"buildTime\":\"${_build_time}\",\"sourceRevision\":\"${_revision}\",\"sha256\":\"${_sha256}\"}\n")
