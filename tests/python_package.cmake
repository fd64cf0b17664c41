# The Python package's tests (pytest, tests/python/), against the package
# folder in the build tree: the plain build only, where the extension is
# built. pytest's own exit status decides, so a run that collects no test
# (status 5) fails. Three runs, so that CTest runs them side by side: the
# calls, the Dask cluster, and the install from a fresh clone.
if(TARGET _native AND TARGET insertion-plan)
  set(PYTHON_PACKAGE_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/python)
  set(PYTHON_PACKAGE_ENVIRONMENT
    "PYTHONPATH=${PROJECT_BINARY_DIR}/python"
    "PYTHONDONTWRITEBYTECODE=1"
    "INSERTION_HEURISTICS_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "INSERTION_HEURISTICS_BUILD_DIR=${PROJECT_BINARY_DIR}"
    "INSERTION_HEURISTICS_LIBRARY=$<TARGET_FILE:insertion_heuristics>"
    "INSERTION_PLAN=$<TARGET_FILE:insertion-plan>")
  get_target_property(PYTHON_PACKAGE_INTERPRETER _native INTERPRETER)
  set(PYTEST ${PYTHON_PACKAGE_INTERPRETER} -m pytest -p no:cacheprovider -q -rs)
  set(PYTHON_PACKAGE_RUNS
    "python_package|--ignore=test_install.py|--ignore=test_plan_many_dask.py|600"
    "python_package_dask|test_plan_many_dask.py|600"
    "python_package_install|test_install.py|900")
  add_test_runs("${PYTHON_PACKAGE_RUNS}" ${PYTHON_PACKAGE_TESTS} "${PYTHON_PACKAGE_ENVIRONMENT}" ${PYTEST})
endif()
