find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(NGTCP2 IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls)

# hv_curl, hv_gnutls and hv_ngtcp2 are what our packages link. By default
# they are the headers plus libs/dynload's stubs, which load the libraries
# on first use: most commands never need them, and loading them (with the
# thirty-odd libraries they pull in) at start cost more than the rest of a
# short command's run. HV_LAZY_LIBS=OFF links them as usual.
option(HV_LAZY_LIBS "load libcurl, GnuTLS and ngtcp2 on first use instead of at start" ON)
add_library(hv_curl INTERFACE)
add_library(hv_gnutls INTERFACE)
add_library(hv_ngtcp2 INTERFACE)
if(HV_LAZY_LIBS)
  # Each library's soname, read from the file the build would have linked.
  find_program(HV_READELF NAMES readelf REQUIRED)
  set(HV_LAZY_SONAMES "")
  set(HV_LAZY_DEBS "")
  foreach(dep CURL GNUTLS NGTCP2)
    foreach(lib IN LISTS ${dep}_LINK_LIBRARIES)
      execute_process(COMMAND ${HV_READELF} -d ${lib} OUTPUT_VARIABLE dyn COMMAND_ERROR_IS_FATAL ANY)
      if(NOT dyn MATCHES "Library soname: \\[([^]]+)\\]")
        message(FATAL_ERROR "no soname in ${lib}")
      endif()
      set(soname ${CMAKE_MATCH_1})
      string(REGEX REPLACE "\\.so\\..*$" "" macro ${soname})
      string(REGEX REPLACE "^lib" "" macro ${macro})
      string(REGEX REPLACE "-gnutls$" "" macro ${macro})
      string(TOUPPER "HV_SONAME_${macro}" macro)
      list(APPEND HV_LAZY_SONAMES "${macro}=\"${soname}\"")
      # The program no longer names these libraries as dependencies, so the
      # Debian package has to: the package that ships this soname, at least
      # at the version built against.
      get_filename_component(libdir ${lib} DIRECTORY)
      execute_process(COMMAND dpkg-query -S ${libdir}/${soname} OUTPUT_VARIABLE owner ERROR_QUIET
        RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0 AND owner MATCHES "^([^:]+)(:[^:]+)?: ")
        set(deb ${CMAKE_MATCH_1})
        execute_process(COMMAND dpkg-query -W -f=\${Version} ${deb} OUTPUT_VARIABLE ver ERROR_QUIET)
        if(ver MATCHES "^([0-9]+:)?([^-]+)")
          list(APPEND HV_LAZY_DEBS "${deb} (>= ${CMAKE_MATCH_1}${CMAKE_MATCH_2})")
        else()
          list(APPEND HV_LAZY_DEBS "${deb}")
        endif()
      endif()
    endforeach()
  endforeach()
  foreach(dep curl gnutls ngtcp2)
    string(TOUPPER ${dep} DEP)
    target_include_directories(hv_${dep} SYSTEM INTERFACE
      $<TARGET_PROPERTY:PkgConfig::${DEP},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(hv_${dep} INTERFACE $<TARGET_PROPERTY:PkgConfig::${DEP},INTERFACE_COMPILE_OPTIONS>)
    target_link_libraries(hv_${dep} INTERFACE dynload)
  endforeach()
else()
  target_link_libraries(hv_curl INTERFACE PkgConfig::CURL)
  target_link_libraries(hv_gnutls INTERFACE PkgConfig::GNUTLS)
  target_link_libraries(hv_ngtcp2 INTERFACE PkgConfig::NGTCP2)
endif()
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
# The HTTP server library serves the tests, the benchmarks and the local
# Console emulator; it is never linked into halvanectl itself.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(HV_TESTS)
  find_package(GTest REQUIRED)
endif()
