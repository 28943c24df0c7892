# The simulated HID programmer of the maker (ISP and high-voltage models, boot
# loader, offline image store) and the HID backend that serves it.
add_library(quorvel_sim_hid STATIC
  hid_wire.cpp
  hid_sim_backend.cpp
  hid_firmware.cpp
  hid_hv_socket.cpp
  hid_programmer.cpp
)
target_link_libraries(quorvel_sim_hid PUBLIC quorvel_sim quorvel_core)
