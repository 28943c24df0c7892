# Tests of the simulated HID programmer and its backend.
quorvel_add_test(sim_hid_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_firmware_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hid_backend_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hid_station_test.cpp
  LIBS quorvel_sim_hid)
