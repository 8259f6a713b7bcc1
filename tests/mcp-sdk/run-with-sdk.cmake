# cmake -P script behind the mcp_sdk test: installs the pinned SDK next to a
# copy of run.mjs (reinstalling only when package.json or its lock file changes) and runs it
# against the demo server.
foreach(v NODE NPM)
  if(NOT ${v} OR NOT EXISTS "${${v}}")
    message(FATAL_ERROR "node and npm are needed for the MCP SDK checks: run scripts/install-deps")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK}")
file(SHA256 "${SRC}/package.json" package_hash)
file(SHA256 "${SRC}/package-lock.json" lock_hash)
string(APPEND lock_hash "-${package_hash}")
set(stamp "${WORK}/node_modules/.installed-lock-sha256")
set(installed "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" installed)
endif()
if(NOT installed STREQUAL lock_hash)
  file(COPY_FILE "${SRC}/package.json" "${WORK}/package.json")
  file(COPY_FILE "${SRC}/package-lock.json" "${WORK}/package-lock.json")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc}): the SDK could not be installed")
  endif()
  file(WRITE "${stamp}" "${lock_hash}")
endif()

# Node resolves packages next to the script, so it runs from the work tree,
# with the other modules of its folder beside it. SCRIPT picks the script
# (run.mjs by default) and SCRIPT_DIR its folder (SRC by default); EXTRA holds
# further arguments some scripts need.
if(NOT SCRIPT)
  set(SCRIPT run.mjs)
endif()
if(NOT SCRIPT_DIR)
  set(SCRIPT_DIR "${SRC}")
endif()
file(GLOB modules "${SCRIPT_DIR}/*.mjs")
foreach(m IN LISTS modules)
  get_filename_component(name "${m}" NAME)
  file(COPY_FILE "${m}" "${WORK}/${name}")
endforeach()
execute_process(
  COMMAND "${NODE}" "${SCRIPT}" "${SERVER}" ${EXTRA}
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the MCP SDK checks failed (${rc})")
endif()
