# The Debian package (scripts/package): what `cmake --install` places, with
# the dependencies that dpkg-shlibdeps reads off the linked libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvanectl)
# A Debian version starts with a digit; a "dev" build sorts below every release.
if(HALVANECTL_VERSION MATCHES "^v?([0-9].*)$")
  set(CPACK_PACKAGE_VERSION ${CMAKE_MATCH_1})
else()
  set(CPACK_PACKAGE_VERSION "0~${HALVANECTL_VERSION}")
endif()
set(CPACK_PACKAGE_CONTACT "Halvane <dev@halvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of Halvane")
set(CPACK_PACKAGE_DESCRIPTION
    "Manage a Halvane account's hosts, apps and publications from a terminal, serve the account to an AI agent as an MCP tool server, and forward local ports to remote apps.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries loaded at first use are not linked, so dpkg-shlibdeps cannot
# see them (cmake/deps.cmake finds their packages).
if(HV_LAZY_DEBS)
  list(JOIN HV_LAZY_DEBS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# CPack installs what the tree has built (scripts/package and the tests build
# it first) instead of building every target of the tree again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
