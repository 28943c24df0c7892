# pin-test against the simulated HID programmers (both models).
quorvel_add_test(cli_pin_test_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pin_test_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_pin_test_tests quorvel-cli)
