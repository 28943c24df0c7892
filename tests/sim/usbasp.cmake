# Tests of the simulated USBasp programmer and the stand-in libusb 0.1 library.
quorvel_add_test(sim_usbasp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usbasp_firmware_test.cpp
  LIBS quorvel_sim_usbasp)

if(TARGET quorvel_libusb_standin)
  # Linked like any client of the real library (the stand-in is found through the build tree's rpath).
  quorvel_add_test(sim_libusb_standin_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/usbasp_standin_test.cpp
    LIBS quorvel_libusb_standin)
  target_include_directories(sim_libusb_standin_tests PRIVATE ${QUORVEL_LIBUSB0_INCLUDE})
endif()
