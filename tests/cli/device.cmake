# The device commands against the simulated HID programmer, through the built quorvel-cli.
quorvel_add_test(cli_device_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_commands_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_device_tests quorvel-cli quorvel_libusb_standin)

# What must never pass as success: faults, busy chips, protection, sizes, Ctrl-C.
quorvel_add_test(cli_trust_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trust_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_trust_tests quorvel-cli quorvel_libusb_standin)

# Production runs: auto, serial numbers, calibration values, project files, the production log.
quorvel_add_test(cli_production_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/production_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_production_tests quorvel-cli quorvel_libusb_standin)
