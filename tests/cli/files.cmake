# The file commands, run through the built quorvel-cli.
quorvel_add_test(cli_files_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_commands_test.cpp
  LIBS quorvel_files)
add_dependencies(cli_files_tests quorvel-cli)
