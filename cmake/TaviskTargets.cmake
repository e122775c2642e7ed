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

# A static library of one subsystem folder.
function(tavisk_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  tavisk_target_defaults(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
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
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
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
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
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
