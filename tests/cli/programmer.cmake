# The HID programmer's own commands (identify, hv-mode, power, supply,
# hardware-sn, firmware-update) against the simulated programmers.
if(TARGET quorvel_sim_hid)
  quorvel_add_test(cli_programmer_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/programmer_test.cpp
    LIBS quorvel_files quorvel_sim_hid)
  add_dependencies(cli_programmer_tests quorvel-cli)
endif()
