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

# Fuse commands: the offline calculator, named settings, the lock-out guard, verify after write.
quorvel_add_test(cli_fuse_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuses_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_fuse_tests quorvel-cli quorvel_libusb_standin)

# ELF programs built with avr-gcc, written and converted.
quorvel_add_test(cli_elf_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/elf_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_elf_tests quorvel-cli quorvel_libusb_standin)

# Serial numbers across devices, stops, killed runs and runs sharing a project.
quorvel_add_test(cli_production_serials_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/production_serials_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_production_serials_tests quorvel-cli quorvel_libusb_standin)

# Writes that move only what changed, counted in the simulated transfer logs;
# the progress the command line draws.
quorvel_add_test(cli_write_changes_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/write_changes_test.cpp
  LIBS quorvel_files quorvel_cli_lib)
add_dependencies(cli_write_changes_tests quorvel-cli quorvel_libusb_standin)
