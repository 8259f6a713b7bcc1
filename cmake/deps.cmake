find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(NGTCP2 IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
# The HTTP server library serves the tests, the benchmarks and the local
# Console emulator; it is never linked into halvanectl itself.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(HV_TESTS)
  find_package(GTest REQUIRED)
endif()
