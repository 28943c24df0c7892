# The avrdude-style options: the same lines through avrdude and quorvel-cli on
# simulated USBasps, then what cannot be mapped and the translation's pieces.
if(TARGET quorvel_libusb_standin)
  quorvel_add_test(cli_avrdude_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/avrdude_front_test.cpp
    LIBS quorvel_cli_lib)
  add_dependencies(cli_avrdude_tests quorvel-cli quorvel_libusb_standin)
  target_compile_definitions(cli_avrdude_tests PRIVATE
    QUORVEL_STANDIN_DIR="$<TARGET_FILE_DIR:quorvel_libusb_standin>")
  if(QUORVEL_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE QUORVEL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(cli_avrdude_tests PRIVATE QUORVEL_ASAN_RUNTIME="${QUORVEL_ASAN_RUNTIME}")
  endif()
endif()
