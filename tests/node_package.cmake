# The Node.js package's tests (node --test, tests/node/), against the
# package folder in the build tree: the plain build only, where the addon is
# built. Three runs, so that CTest runs them side by side: the calls, the
# event loop (alone, as it measures the loop's gaps), and the installs from a
# fresh clone and its tarball, which build the core twice more.
find_program(NODE_EXECUTABLE node)
if(TARGET insertion_heuristics_node AND TARGET insertion-plan AND NODE_EXECUTABLE
   AND EXISTS ${PROJECT_SOURCE_DIR}/node_modules/typescript)
  set(NODE_PACKAGE_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/node)
  set(NODE_PACKAGE_ENVIRONMENT
    "INSERTION_HEURISTICS_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "INSERTION_HEURISTICS_BUILD_DIR=${PROJECT_BINARY_DIR}"
    "INSERTION_HEURISTICS_NODE_PACKAGE=${PROJECT_BINARY_DIR}/node-package"
    "INSERTION_PLAN=$<TARGET_FILE:insertion-plan>")
  set(NODE_PACKAGE_RUNS
    "node_package|calls.test.js|cli_equality.test.js|types.test.js|600"
    "node_package_event_loop|event_loop.test.js|300"
    "node_package_install|install.test.js|900")
  add_test_runs("${NODE_PACKAGE_RUNS}" ${NODE_PACKAGE_TESTS} "${NODE_PACKAGE_ENVIRONMENT}"
    ${NODE_EXECUTABLE} --expose-gc --test)
  set_tests_properties(node_package_event_loop PROPERTIES RUN_SERIAL ON)
endif()
