# The file commands, run through the built quorvel-cli.
quorvel_add_test(cli_files_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_commands_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_files_tests quorvel-cli)

# Hostile paths (folders, FIFOs, devices, links, read-only folders), "--",
# and signals at the start and during a write.
quorvel_add_test(cli_hostile_paths_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_paths_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_hostile_paths_tests quorvel-cli quorvel_libusb_standin)
