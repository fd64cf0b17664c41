# Hosts of the shared library: the exported symbols, a dlopen'ing C host,
# the command-line tool, an installed consumer, and the
# process stop when the result cannot be allocated.
set(WORKED_EXAMPLE ${PROJECT_SOURCE_DIR}/examples/worked_example.json)
set(WORKED_SOLUTION [=[\{"plans":\[\[0\],\[1,3,2,4\]\],"etas":\[\],"etds":\[\]\}]=])

add_test(NAME exported_symbols
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:insertion_heuristics>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)

add_executable(c_host ${PROJECT_SOURCE_DIR}/examples/c_host.c)
target_link_libraries(c_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(c_host insertion_heuristics)
add_test(NAME c_host_plans_worked_example COMMAND c_host $<TARGET_FILE:insertion_heuristics> ${WORKED_EXAMPLE})
set_tests_properties(c_host_plans_worked_example PROPERTIES PASS_REGULAR_EXPRESSION "${WORKED_SOLUTION}")

# The planning pool's workers are joined when the library is unloaded.
add_executable(dlclose_host dlclose_host.c)
target_link_libraries(dlclose_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(dlclose_host insertion_heuristics)
add_test(NAME pool_stops_at_dlclose COMMAND dlclose_host $<TARGET_FILE:insertion_heuristics>)

# A process that leaves while a call runs keeps the workers its team uses.
find_package(Threads REQUIRED)
add_executable(exit_host exit_host.c)
target_link_libraries(exit_host PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
add_dependencies(exit_host insertion_heuristics)
add_test(NAME host_exits_during_a_call COMMAND exit_host $<TARGET_FILE:insertion_heuristics>)
# The leak check stops every thread to scan it and fails on a call still
# running; what the call holds is the process's to drop as it leaves.
set_tests_properties(host_exits_during_a_call PROPERTIES TIMEOUT 30
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")

find_program(SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SYSTEM_PYTHON)
  find_program(SYSTEM_PYTHON NAMES python3)
endif()
# What the Python tests of insertion-plan (and of the server beside it) find
# their tool and the project's files by.
set(COMMAND_LINE_TEST_ENVIRONMENT
  "INSERTION_PLAN=$<TARGET_FILE:insertion-plan>;INSERTION_HEURISTICS_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# The sanitizer runtime must come first in a process, which a plain python3
# or an uninstrumented consumer does not give; those hosts run in the plain build.
if(NOT INSERTION_HEURISTICS_SANITIZE)
  add_test(NAME installed_consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/consumer
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed_consumer
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_installed_consumer.cmake)

  add_executable(malloc_failure_host malloc_failure_host.c)
  target_link_libraries(malloc_failure_host PRIVATE ${CMAKE_DL_LIBS})
  # The interposed malloc must be in the dynamic symbol table to win.
  set_target_properties(malloc_failure_host PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(malloc_failure_host insertion_heuristics)
  add_test(NAME result_malloc_failure_stops_process
    COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:malloc_failure_host> -DLIBRARY=$<TARGET_FILE:insertion_heuristics>
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_malloc_failure.cmake)
endif()

if(SYSTEM_PYTHON AND TARGET insertion-plan)
  add_test(NAME command_line_tool COMMAND ${SYSTEM_PYTHON} -m unittest -v cli_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(command_line_tool PROPERTIES ENVIRONMENT "${COMMAND_LINE_TEST_ENVIRONMENT}")
endif()

if(SYSTEM_PYTHON AND TARGET insertion-plan)
  add_test(NAME svg_renders_in_chromium COMMAND ${SYSTEM_PYTHON} -m unittest -v svg_render_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(svg_renders_in_chromium PROPERTIES
    ENVIRONMENT "${COMMAND_LINE_TEST_ENVIRONMENT}"
    SKIP_REGULAR_EXPRESSION "skipped=")
endif()

# insertion-plan-server over HTTP on loopback ports: answers, statuses, faults,
# deadline, admission, drain (in every build); load, memory and replicas behind
# HAProxy (in the plain build, where timings and resident memory mean something).
if(SYSTEM_PYTHON AND TARGET insertion-plan-server)
  set(SERVER_TEST_ENVIRONMENT
    "INSERTION_PLAN_SERVER=$<TARGET_FILE:insertion-plan-server>;${COMMAND_LINE_TEST_ENVIRONMENT}")
  add_test(NAME server COMMAND ${SYSTEM_PYTHON} -m unittest -v server_test WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # Its statuses are timed (a prompt 503, a 504 after the deadline): alone, so
  # that a busy machine's other tests do not stretch them.
  set_tests_properties(server PROPERTIES ENVIRONMENT "${SERVER_TEST_ENVIRONMENT}" TIMEOUT 300 RUN_SERIAL TRUE)
  # Edges, lanes and the hostile table: timed the same way.
  add_test(NAME server_edges COMMAND ${SYSTEM_PYTHON} -m unittest -v server_edges_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(SERVER_EDGES_ENVIRONMENT "${SERVER_TEST_ENVIRONMENT}")
  if(NOT INSERTION_HEURISTICS_SANITIZE)
    list(APPEND SERVER_EDGES_ENVIRONMENT "INSERTION_PLAN_SERVER_PLAIN_BUILD=1")  # resident memory means something
  endif()
  set_tests_properties(server_edges PROPERTIES ENVIRONMENT "${SERVER_EDGES_ENVIRONMENT}" TIMEOUT 300 RUN_SERIAL TRUE
    SKIP_REGULAR_EXPRESSION "skipped ")
  # deploy/: the systemd unit's rating, the balancer's configuration.
  add_test(NAME server_deploy COMMAND ${SYSTEM_PYTHON} -m unittest -v server_deploy_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(server_deploy PROPERTIES ENVIRONMENT "${SERVER_TEST_ENVIRONMENT}" TIMEOUT 120)
  if(NOT INSERTION_HEURISTICS_SANITIZE)
    # Both load many cores for seconds: kept from running beside each other.
    add_test(NAME server_load COMMAND ${SYSTEM_PYTHON} -m unittest -v server_load_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    add_test(NAME server_replicas COMMAND ${SYSTEM_PYTHON} -m unittest -v server_replicas_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(server_load server_replicas PROPERTIES ENVIRONMENT "${SERVER_TEST_ENVIRONMENT}"
      TIMEOUT 300 RESOURCE_LOCK server_load SKIP_REGULAR_EXPRESSION "skipped ")
  endif()
endif()
# The dispatcher's desk in headless Chromium, driven by Selenium through
# ChromeDriver (Debian's chromium, chromium-driver and python3-selenium).
find_program(CHROMEDRIVER chromedriver)
if(SYSTEM_PYTHON AND TARGET insertion-plan-server AND CHROMEDRIVER)
  add_test(NAME desk_browser COMMAND ${SYSTEM_PYTHON} -m unittest -v desk_browser_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(desk_browser PROPERTIES ENVIRONMENT "${SERVER_TEST_ENVIRONMENT}" TIMEOUT 120)
endif()
foreach(server_test server_admission_test server_options_test server_metrics_test server_body_test)
  if(TARGET ${server_test})
    target_link_libraries(${server_test} PRIVATE insertion_plan_server_units)
  endif()
endforeach()

# insertion-plan convert li-lim: the recorded documents of data/li-lim, options,
# exit codes.
if(SYSTEM_PYTHON AND TARGET insertion-plan)
  add_test(NAME convert_command COMMAND ${SYSTEM_PYTHON} -m unittest -v convert_cli_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(convert_command PROPERTIES ENVIRONMENT "${COMMAND_LINE_TEST_ENVIRONMENT}")
endif()

# insertion-plan check: findings, exit codes, and the examples and converted
# benchmark instances checking clean.
if(SYSTEM_PYTHON AND TARGET insertion-plan)
  add_test(NAME check_command COMMAND ${SYSTEM_PYTHON} -m unittest -v check_cli_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(check_command PROPERTIES ENVIRONMENT "${COMMAND_LINE_TEST_ENVIRONMENT}")
endif()

# The units under src/ include one another without a cycle.
if(SYSTEM_PYTHON)
  add_test(NAME include_units_form_no_cycle COMMAND ${SYSTEM_PYTHON} -m unittest -v include_cycles_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(include_units_form_no_cycle PROPERTIES
    ENVIRONMENT "INSERTION_HEURISTICS_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()

# The published schemas against the examples, the converted instances and the
# decoder (needs Debian's python3-jsonschema, which .ci/run installs). Pure
# Python validation of the 20 MB instances takes half a minute: the plain
# build only.
if(SYSTEM_PYTHON AND TARGET insertion-plan AND NOT INSERTION_HEURISTICS_SANITIZE)
  add_test(NAME schema_agrees_with_decoder COMMAND ${SYSTEM_PYTHON} -m unittest -v schema_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(schema_agrees_with_decoder PROPERTIES
    ENVIRONMENT "${COMMAND_LINE_TEST_ENVIRONMENT}"
    SKIP_REGULAR_EXPRESSION "skipped=")
endif()
