# Per-target build settings: language level, warnings and sanitizers are set on
# each target, never through the global flags.

if(TAVISK_SANITIZE STREQUAL "address")
  set(_tavisk_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(TAVISK_SANITIZE STREQUAL "thread")
  set(_tavisk_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(TAVISK_SANITIZE STREQUAL "")
  set(_tavisk_sanitize_flags "")
else()
  message(FATAL_ERROR "TAVISK_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(TAVISK_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TAVISK_FUZZ needs clang (libFuzzer)")
endif()

# Language level, warnings, hidden visibility and the sanitizer of this build.
function(tavisk_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  if(TAVISK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12's libstdc++ trips its own -Wrestrict inside std::string copies at -O3 (a
    # false positive fixed in GCC 13): it stays a warning there, so that Release builds
    # with warnings as errors still build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
  if(_tavisk_sanitize_flags)
    target_compile_options(${target} PRIVATE ${_tavisk_sanitize_flags})
    target_link_options(${target} PUBLIC ${_tavisk_sanitize_flags})
  endif()
  if(TAVISK_FUZZ)
    # Coverage feedback for the fuzzers reaches into the libraries they call.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Include walls. A library publishes only the headers it lists: each is linked
# into <build>/walls/<target>/<folder>/ and that root is the library's public
# include folder. A file sees the headers of its own library and of the
# libraries it links, nothing else, so a header of an unlinked library fails
# the build with "No such file". INTERNAL_HEADERS are seen by the library's own
# sources and by the tests that link <target>_internal.
set(TAVISK_WALLS_DIR ${CMAKE_BINARY_DIR}/walls)

# Links `headers` (relative to the current source folder) under `root`, at the
# folder path they have in the source tree; `root` is emptied first so that a
# header taken off a list stops being visible.
function(_tavisk_link_headers root)
  file(REMOVE_RECURSE ${root})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header IN LISTS ARGN)
    set(link ${root}/${folder}/${header})
    cmake_path(GET link PARENT_PATH link_dir)
    file(MAKE_DIRECTORY ${link_dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${link} SYMBOLIC)
  endforeach()
endfunction()

# Makes `headers` of the current folder the public headers of `target`.
function(tavisk_publish_headers target)
  _tavisk_link_headers(${TAVISK_WALLS_DIR}/${target} ${ARGN})
  target_include_directories(${target} PUBLIC ${TAVISK_WALLS_DIR}/${target})
endfunction()

# The folder tests include their support from: "tests/..." and nothing else.
set(_tavisk_tests_wall ${TAVISK_WALLS_DIR}/tests)
file(REMOVE_RECURSE ${_tavisk_tests_wall})
file(MAKE_DIRECTORY ${_tavisk_tests_wall})
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/tests ${_tavisk_tests_wall}/tests SYMBOLIC)

# A static library of one subsystem folder. HEADERS defaults to every *.h of
# the folder; a folder with two libraries lists each one's headers.
function(tavisk_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;INTERNAL_HEADERS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder of headers only: an interface library with the same walls.
    add_library(${target} INTERFACE)
    if(NOT DEFINED ARG_HEADERS)
      file(GLOB ARG_HEADERS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    _tavisk_link_headers(${TAVISK_WALLS_DIR}/${target} ${ARG_HEADERS})
    target_include_directories(${target} INTERFACE ${TAVISK_WALLS_DIR}/${target})
    if(ARG_PUBLIC_LIBS)
      target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_LIBS})
    endif()
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY TAVISK_LIBRARIES ${target})
    set_target_properties(${target} PROPERTIES TAVISK_FOLDER "${folder}")
    return()
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  tavisk_target_defaults(${target})
  if(NOT DEFINED ARG_HEADERS)
    file(GLOB ARG_HEADERS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(REMOVE_ITEM ARG_HEADERS ${ARG_INTERNAL_HEADERS})
  endif()
  tavisk_publish_headers(${target} ${ARG_HEADERS})
  if(ARG_INTERNAL_HEADERS)
    _tavisk_link_headers(${TAVISK_WALLS_DIR}/${target}-internal ${ARG_INTERNAL_HEADERS})
    target_include_directories(${target} PRIVATE ${TAVISK_WALLS_DIR}/${target}-internal)
    add_library(${target}_internal INTERFACE)
    target_include_directories(${target}_internal INTERFACE ${TAVISK_WALLS_DIR}/${target}-internal)
    target_link_libraries(${target}_internal INTERFACE ${target})
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^tests(/|$)")
    # Test fixtures are libraries too; they include through the tests' folder.
    target_include_directories(${target} PUBLIC ${_tavisk_tests_wall})
  else()
    set_property(GLOBAL APPEND PROPERTY TAVISK_LIBRARIES ${target})
  endif()
  set_target_properties(${target} PROPERTIES TAVISK_FOLDER "${folder}")
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
endfunction()

# Every subsystem library links only libraries of its own folder or of folders
# listed before it in `folders`: configuring fails on a link that points up
# the list, so no folder-level cycle can come back.
function(tavisk_check_folder_order)
  set(folders ${ARGN})
  get_property(libraries GLOBAL PROPERTY TAVISK_LIBRARIES)
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} TAVISK_FOLDER)
    list(FIND folders ${folder} rank)
    if(rank LESS 0)
      message(FATAL_ERROR "${library}: folder ${folder} is not in the root CMakeLists' list of subsystems")
    endif()
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${library} LINK_LIBRARIES)
    endif()
    if(NOT links)
      set(links "")
    endif()
    foreach(dependency IN LISTS links)
      if(NOT TARGET ${dependency})
        continue()
      endif()
      get_target_property(dependency_folder ${dependency} TAVISK_FOLDER)
      if(NOT dependency_folder)
        continue()
      endif()
      list(FIND folders ${dependency_folder} dependency_rank)
      if(dependency_rank GREATER rank)
        message(FATAL_ERROR
          "${library} (${folder}/) links ${dependency} (${dependency_folder}/), which comes later in the "
          "list of subsystems: a folder may depend only on folders listed before it")
      endif()
    endforeach()
  endforeach()
endfunction()

if(TAVISK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# One test executable of a subsystem, its tests found by gtest_discover_tests.
# LABELS: "threads" marks tests that the ThreadSanitizer run executes.
function(tavisk_add_test target)
  if(NOT TAVISK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  tavisk_target_defaults(${target})
  target_include_directories(${target} PRIVATE ${_tavisk_tests_wall})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(_labels ${ARG_LABELS})
  if(NOT _labels)
    set(_labels unit)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${_labels}"
               ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# A fuzz target: LLVMFuzzerTestOneInput in SOURCES. With TAVISK_FUZZ it links
# libFuzzer; otherwise it links a small replay main, and its committed corpus
# runs as an ordinary test.
function(tavisk_add_fuzzer target)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  tavisk_target_defaults(${target})
  target_include_directories(${target} PRIVATE ${_tavisk_tests_wall})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  if(TAVISK_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  endif()
  if(ARG_CORPUS)
    # The corpus folder is recorded next to the binary so the fuzz script finds it.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.corpus "${ARG_CORPUS}\n")
    if(NOT TAVISK_FUZZ AND TAVISK_BUILD_TESTS)
      add_test(NAME ${target}.corpus COMMAND ${target} ${ARG_CORPUS})
      set_tests_properties(${target}.corpus PROPERTIES LABELS "unit;fuzz-corpus")
    endif()
  endif()
endfunction()
