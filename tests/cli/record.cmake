# The production record (auto --db): SQLite, a shared PostgreSQL cluster the
# tests start themselves, report and export, lost records, locked projects.
quorvel_add_test(cli_record_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_test.cpp
  LIBS quorvel_files quorvel_station)
add_dependencies(cli_record_tests quorvel-cli quorvel_libusb_standin)
