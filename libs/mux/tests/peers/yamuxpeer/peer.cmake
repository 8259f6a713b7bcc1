# The Go yamux peer the TLS+yamux carrier's tests run against.
hv_go_program(yamuxpeer ${CMAKE_CURRENT_LIST_DIR}/main.go yamuxpeer_bin)
add_dependencies(mux_test yamuxpeer)
target_compile_definitions(mux_test PRIVATE YAMUXPEER_BIN="${yamuxpeer_bin}")
