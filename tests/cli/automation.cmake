# Automation: --json output of whole runs, and gangs of simulated programmers.
find_package(nlohmann_json 3 REQUIRED)
quorvel_add_test(cli_automation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gang_test.cpp
  LIBS quorvel_cli_lib quorvel_files nlohmann_json::nlohmann_json)
add_dependencies(cli_automation_tests quorvel-cli quorvel_libusb_standin)
