# hv_library(name SOURCES... [DEPS ...] [JSON]) declares one package library.
# JSON adds the precompiled nlohmann header: it is the slowest header we include.
function(hv_library name)
  cmake_parse_arguments(A "JSON" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(A_JSON)
    target_link_libraries(${name} PUBLIC nlohmann_json::nlohmann_json)
    target_precompile_headers(${name} PRIVATE <nlohmann/json.hpp>)
  endif()
endfunction()

# hv_test(name SOURCES... DEPS ...) declares one GoogleTest executable.
function(hv_test name)
  cmake_parse_arguments(A "JSON" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT HV_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(A_JSON)
    target_precompile_headers(${name} PRIVATE <nlohmann/json.hpp>)
  endif()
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
