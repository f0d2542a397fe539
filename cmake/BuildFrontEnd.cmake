# Builds the web front end into one build folder and embeds it (cmake -P).
#
# Run by the build as a custom command, so every build folder gets pages of its
# own and two build folders never write into each other's output. The pages
# carry no service address or key: they ask the program at run time.
#   1. npm ci in the front end's folder when node_modules is missing or older
#      than package-lock.json (the same stamp scripts/install-deps keeps);
#   2. npm run build (type check, then Vite) into OUT_DIR;
#   3. EMBED_TOOL writes EMBED_OUTPUT from every file Vite wrote.
# node_modules is shared by all build folders: a lock keeps one build folder
# from running npm ci while another one reads it.
#
# Variables: UI_DIR, OUT_DIR, NPM, EMBED_TOOL, EMBED_OUTPUT, EMBED_FUNCTION.
foreach(_var UI_DIR OUT_DIR NPM EMBED_TOOL EMBED_OUTPUT EMBED_FUNCTION)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "BuildFrontEnd.cmake: ${_var} is not set")
  endif()
endforeach()

file(LOCK "${UI_DIR}/.velto-build.lock" GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE _locked)
if(NOT _locked STREQUAL "0")
  message(FATAL_ERROR "cannot lock ${UI_DIR}/.velto-build.lock: ${_locked}")
endif()

set(_stamp "${UI_DIR}/node_modules/.velto-lock-stamp")
set(_need_ci TRUE)
if(EXISTS "${_stamp}")
  file(SHA256 "${_stamp}" _stamp_hash)
  file(SHA256 "${UI_DIR}/package-lock.json" _lock_hash)
  if(_stamp_hash STREQUAL _lock_hash)
    set(_need_ci FALSE)
  endif()
endif()
if(_need_ci)
  message(STATUS "Installing the front end's npm packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "npm ci in ${UI_DIR} failed (${_status})")
  endif()
  file(COPY_FILE "${UI_DIR}/package-lock.json" "${_stamp}")
endif()

execute_process(COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "the front-end build failed (${_status})")
endif()
file(LOCK "${UI_DIR}/.velto-build.lock" RELEASE)

file(GLOB_RECURSE _files LIST_DIRECTORIES FALSE "${OUT_DIR}/*")
if(NOT _files)
  message(FATAL_ERROR "the front-end build wrote nothing into ${OUT_DIR}")
endif()
list(SORT _files)
execute_process(COMMAND "${EMBED_TOOL}" "${EMBED_OUTPUT}" "${EMBED_FUNCTION}" "${OUT_DIR}" ${_files}
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "embedding the front end failed (${_status})")
endif()
