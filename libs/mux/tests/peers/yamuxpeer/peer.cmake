# The Go yamux peer the TLS+yamux carrier's tests run against. Built offline
# in GOPATH mode from Debian's packaged Go sources.
find_program(GO_PROGRAM go REQUIRED)
set(yamuxpeer_bin ${CMAKE_CURRENT_BINARY_DIR}/peers/yamuxpeer)
add_custom_command(
  OUTPUT ${yamuxpeer_bin}
  COMMAND ${CMAKE_COMMAND} -E env GO111MODULE=off GOPATH=/usr/share/gocode GOPROXY=off GOFLAGS=
          GOCACHE=${CMAKE_BINARY_DIR}/gocache
          ${GO_PROGRAM} build -o ${yamuxpeer_bin} ${CMAKE_CURRENT_LIST_DIR}/main.go
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/main.go
  COMMENT "Building the Go yamux test peer"
  VERBATIM)
add_custom_target(yamuxpeer DEPENDS ${yamuxpeer_bin})
add_dependencies(mux_test yamuxpeer)
target_compile_definitions(mux_test PRIVATE YAMUXPEER_BIN="${yamuxpeer_bin}")
