# The simulated USBasp programmer (firmware model) and, built on it, the
# stand-in libusb 0.1 library that real clients load in place of the system's.
add_library(quorvel_sim_usbasp STATIC
  usbasp_protocol.cpp
  usbasp_firmware.cpp
  usbasp_devices.cpp
)
target_link_libraries(quorvel_sim_usbasp PUBLIC quorvel_sim quorvel_core)

# <build>/lib/libusb-0.1.so.4, soname libusb-0.1.so.4: one file, no links. It
# exports the libusb 0.1 API (the structures of the system's <usb.h>) and
# nothing else but its in-process configuration entry point (standin_config.h).
find_path(QUORVEL_LIBUSB0_INCLUDE usb.h)
if(QUORVEL_LIBUSB0_INCLUDE)
  add_library(quorvel_libusb_standin SHARED libusb_standin/standin.cpp)
  target_include_directories(quorvel_libusb_standin PRIVATE ${QUORVEL_LIBUSB0_INCLUDE})
  target_link_libraries(quorvel_libusb_standin PRIVATE quorvel_sim_usbasp)
  set_target_properties(quorvel_libusb_standin PROPERTIES
    PREFIX "lib" OUTPUT_NAME "usb-0.1" SUFFIX ".so.4" NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_options(quorvel_libusb_standin PRIVATE
    -Wl,-soname,libusb-0.1.so.4
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/libusb_standin/exports.map
    -Wl,-z,defs)
  set_property(TARGET quorvel_libusb_standin APPEND PROPERTY
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/libusb_standin/exports.map)
else()
  message(STATUS "usb.h (libusb-dev) not found: the stand-in libusb 0.1 library is not built")
endif()
