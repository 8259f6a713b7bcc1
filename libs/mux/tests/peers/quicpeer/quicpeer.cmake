# Builds the Go QUIC test peer (offline, GOPATH mode against the Debian Go
# packages) and tells mux_test where it is.
find_program(GO_EXECUTABLE go)
if(TARGET mux_test)
  if(NOT GO_EXECUTABLE)
    message(FATAL_ERROR "go is required to build the QUIC test peer")
  endif()
  set(quicpeer_bin ${CMAKE_CURRENT_BINARY_DIR}/quicpeer-bin)
  add_custom_command(OUTPUT ${quicpeer_bin}
    COMMAND ${CMAKE_COMMAND} -E env GO111MODULE=off GOPATH=/usr/share/gocode
            GOCACHE=${CMAKE_BINARY_DIR}/gocache GOFLAGS= GOPROXY=off
            ${GO_EXECUTABLE} build -o ${quicpeer_bin} .
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/main.go
    COMMENT "Building the Go QUIC test peer")
  add_custom_target(quicpeer DEPENDS ${quicpeer_bin})
  add_dependencies(mux_test quicpeer)
  target_compile_definitions(mux_test PRIVATE HV_QUICPEER="${quicpeer_bin}")
endif()
