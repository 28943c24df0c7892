# Tests of the simulated USBasp programmer and the stand-in libusb 0.1 library.
quorvel_add_test(sim_usbasp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usbasp_firmware_test.cpp
  LIBS quorvel_sim_usbasp)
