# The simulated USBasp programmer (firmware model) and, built on it, the
# stand-in libusb 0.1 library that real clients load in place of the system's.
add_library(quorvel_sim_usbasp STATIC
  usbasp_protocol.cpp
  usbasp_firmware.cpp
)
target_link_libraries(quorvel_sim_usbasp PUBLIC quorvel_core)
