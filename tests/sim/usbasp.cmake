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

if(TARGET quorvel_libusb_standin)
  # avrdude (a real USBasp client) against the stand-in, through LD_LIBRARY_PATH.
  quorvel_add_test(sim_avrdude_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/avrdude_test.cpp
    LIBS)
  add_dependencies(sim_avrdude_tests quorvel_libusb_standin)
  target_compile_definitions(sim_avrdude_tests PRIVATE
    QUORVEL_STANDIN_DIR="$<TARGET_FILE_DIR:quorvel_libusb_standin>")
  if(QUORVEL_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE QUORVEL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(sim_avrdude_tests PRIVATE QUORVEL_ASAN_RUNTIME="${QUORVEL_ASAN_RUNTIME}")
  endif()
endif()
