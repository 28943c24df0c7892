# Tests of the simulated chips, the cable models and the simulation's services.
quorvel_add_test(sim_chip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avr_chip_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/at89s_chip_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/spi_flash_chip_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cable_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/services_test.cpp
  LIBS quorvel_sim)
