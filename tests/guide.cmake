# The guide in docs/ (Sphinx, MyST, furo) built with every warning an error,
# a broken link or cross-reference among them, and its API pages read from
# the package in this build tree. Where the extension's interpreter lacks
# Sphinx or the theme there is no test; .ci/run installs them.
if(TARGET _native)
  get_target_property(GUIDE_INTERPRETER _native INTERPRETER)
  execute_process(COMMAND ${GUIDE_INTERPRETER} -c "import sphinx, myst_parser, furo"
    RESULT_VARIABLE GUIDE_TOOLS_MISSING OUTPUT_QUIET ERROR_QUIET)
  if(GUIDE_TOOLS_MISSING)
    message(STATUS "Sphinx, myst-parser or furo not found: the guide is not built by the tests")
  else()
    # -E: every page read again, so a warning on an unchanged page still fails.
    add_test(NAME guide_builds
      COMMAND ${GUIDE_INTERPRETER} -m sphinx -W -E -q -b html ${PROJECT_SOURCE_DIR}/docs ${PROJECT_BINARY_DIR}/guide)
    set_tests_properties(guide_builds PROPERTIES TIMEOUT 120 ENVIRONMENT
      "INSERTION_HEURISTICS_PYTHON_PATH=${PROJECT_BINARY_DIR}/python;PYTHONDONTWRITEBYTECODE=1")
  endif()
endif()

# The README's commands, run as it shows them from a folder beside nothing, and
# the answers it shows (the Python line needs the package).
if(SYSTEM_PYTHON AND TARGET insertion-plan AND TARGET _native)
  add_test(NAME readme_commands COMMAND ${SYSTEM_PYTHON} -m unittest -v readme_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(readme_commands PROPERTIES TIMEOUT 300 ENVIRONMENT
    "INSERTION_HEURISTICS_SOURCE_DIR=${PROJECT_SOURCE_DIR};INSERTION_HEURISTICS_BUILD_DIR=${PROJECT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endif()
