# The Go QUIC peer the QUIC carrier's tests run against.
hv_go_program(quicpeer ${CMAKE_CURRENT_LIST_DIR}/main.go quicpeer_bin)
add_dependencies(mux_test quicpeer)
target_compile_definitions(mux_test PRIVATE HV_QUICPEER="${quicpeer_bin}")
