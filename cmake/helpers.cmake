# Two precompiled headers serve the whole tree, each built once: one for the
# packages that decode JSON, one for the tests (JSON, GoogleTest, gmock). A
# copy per target cost ~8 CPU seconds and 110 MB each, and gmock was parsed
# again in every test file.
add_library(hv_pch_json OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/empty.cpp)
target_link_libraries(hv_pch_json PUBLIC nlohmann_json::nlohmann_json)
target_precompile_headers(hv_pch_json PRIVATE <nlohmann/json.hpp> <string> <vector> <map> <optional>
  <functional> <memory> <string_view>)
if(HV_TESTS)
  add_library(hv_pch_test OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/empty.cpp)
  target_link_libraries(hv_pch_test PUBLIC nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  target_precompile_headers(hv_pch_test PRIVATE <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>
    <string> <vector> <map> <optional> <functional> <memory> <string_view> <thread> <chrono>)
endif()

# hv_library(name SOURCES... [DEPS ...] [JSON]) declares one package library.
# JSON adds the shared precompiled nlohmann header: the slowest header we include.
function(hv_library name)
  cmake_parse_arguments(A "JSON" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(A_JSON)
    target_link_libraries(${name} PUBLIC nlohmann_json::nlohmann_json)
    target_precompile_headers(${name} REUSE_FROM hv_pch_json)
  endif()
endfunction()

# hv_test(name SOURCES... DEPS ...) declares one GoogleTest executable; every
# test reuses the tests' precompiled header (JSON is kept for the callers).
function(hv_test name)
  cmake_parse_arguments(A "JSON" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT HV_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads
    nlohmann_json::nlohmann_json)
  target_precompile_headers(${name} REUSE_FROM hv_pch_test)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS "${A_LABELS}")
endfunction()

# hv_add_children() adds every child folder that has a CMakeLists.txt, in
# name order, so a new package needs no edit of its parent.
function(hv_add_children)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# hv_go_program(target source out_var) builds one Go program (a main.go)
# offline in GOPATH mode from Debian's packaged Go sources, as the target
# of that name, and puts the executable's path in out_var.
function(hv_go_program target source out_var)
  find_program(GO_PROGRAM go REQUIRED)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${target}-bin)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E env GO111MODULE=off GOPATH=/usr/share/gocode GOPROXY=off GOFLAGS=
            GOCACHE=${CMAKE_BINARY_DIR}/gocache
            ${GO_PROGRAM} build -o ${bin} ${source}
    DEPENDS ${source}
    COMMENT "Building the Go program ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${bin})
  set(${out_var} ${bin} PARENT_SCOPE)
endfunction()
