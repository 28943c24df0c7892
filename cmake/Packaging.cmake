# Installing like a Linux program: the desktop entry, icons, AppStream
# metainfo, man pages, bash, zsh and fish completion, udev rules and the stand-in libusb,
# and the Debian package CPack makes of the installed tree
# (scripts/package.sh; `cpack -G DEB` in any build tree).
include(GNUInstallDirs)

# The day PROJECT_VERSION was released: the metainfo's release and the
# package's changelog entry carry it. Change both together.
set(QUORVEL_RELEASE_DATE 2026-12-13)
set(QUORVEL_APP_ID org.quorvel.Quorvel)
set(QUORVEL_MAINTAINER "The Quorvel developers <dev@quorvel.org>")
set(QUORVEL_HOMEPAGE "https://quorvel.org/")

set(QUORVEL_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging)
set(QUORVEL_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${QUORVEL_PACKAGING_OUT})

# ---- Files made at build time --------------------------------------------------
find_program(QUORVEL_HELP2MAN help2man)
find_program(QUORVEL_RSVG_CONVERT rsvg-convert)
find_program(QUORVEL_GZIP gzip REQUIRED)
set(QUORVEL_ICON_SIZES 16 24 32 48 64 128 256)

configure_file(${QUORVEL_PACKAGING_SOURCE}/${QUORVEL_APP_ID}.metainfo.xml.in
               ${QUORVEL_PACKAGING_OUT}/${QUORVEL_APP_ID}.metainfo.xml @ONLY)

# The package's changelog: one entry for the release.
execute_process(COMMAND date -R -u -d "${QUORVEL_RELEASE_DATE} 12:00" OUTPUT_VARIABLE QUORVEL_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${QUORVEL_PACKAGING_SOURCE}/debian/changelog.in ${QUORVEL_PACKAGING_OUT}/changelog @ONLY)
# The man pages' date is the release's (help2man reads SOURCE_DATE_EPOCH).
execute_process(COMMAND date -u -d "${QUORVEL_RELEASE_DATE} 12:00" +%s OUTPUT_VARIABLE QUORVEL_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE)
add_custom_command(
  OUTPUT ${QUORVEL_PACKAGING_OUT}/changelog.gz
  COMMAND ${QUORVEL_GZIP} -9nf -k changelog
  WORKING_DIRECTORY ${QUORVEL_PACKAGING_OUT}
  DEPENDS ${QUORVEL_PACKAGING_OUT}/changelog
  VERBATIM)
set(QUORVEL_PACKAGING_OUTPUTS ${QUORVEL_PACKAGING_OUT}/changelog.gz)

# Man pages: each program's --help and --version, the shared section on
# files and environment, and the program's own sections.
set(QUORVEL_FULL_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/quorvel)
set(QUORVEL_FULL_STANDIN_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/quorvel)
configure_file(${QUORVEL_PACKAGING_SOURCE}/man/common.h2m.in ${QUORVEL_PACKAGING_OUT}/common.h2m @ONLY)
set(QUORVEL_MAN_PAGES)
if(QUORVEL_HELP2MAN)
  foreach(program quorvel quorvel-cli)
    if(NOT TARGET ${program})
      continue()
    endif()
    add_custom_command(
      OUTPUT ${QUORVEL_PACKAGING_OUT}/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVEL_RELEASE_EPOCH} QUORVEL_MAN_PROGRAM=$<TARGET_FILE:${program}>
              ${QUORVEL_HELP2MAN} --no-info --include ${QUORVEL_PACKAGING_OUT}/common.h2m
              --include ${QUORVEL_PACKAGING_SOURCE}/man/${program}.h2m --output ${program}.1
              ${QUORVEL_PACKAGING_SOURCE}/man/help-for-man.sh
      COMMAND ${QUORVEL_GZIP} -9nf ${program}.1
      WORKING_DIRECTORY ${QUORVEL_PACKAGING_OUT}
      DEPENDS ${program} ${QUORVEL_PACKAGING_OUT}/common.h2m ${QUORVEL_PACKAGING_SOURCE}/man/${program}.h2m
              ${QUORVEL_PACKAGING_SOURCE}/man/help-for-man.sh
      VERBATIM)
    list(APPEND QUORVEL_MAN_PAGES ${QUORVEL_PACKAGING_OUT}/${program}.1.gz)
  endforeach()
else()
  message(STATUS "help2man not found: no man pages (scripts/install-deps.sh installs it)")
endif()
list(APPEND QUORVEL_PACKAGING_OUTPUTS ${QUORVEL_MAN_PAGES})

# The icon's bitmap sizes, drawn from the SVG.
set(QUORVEL_ICON_SVG ${QUORVEL_PACKAGING_SOURCE}/${QUORVEL_APP_ID}.svg)
if(QUORVEL_RSVG_CONVERT)
  foreach(size ${QUORVEL_ICON_SIZES})
    set(png ${QUORVEL_PACKAGING_OUT}/icons/${size}x${size}/${QUORVEL_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVEL_PACKAGING_OUT}/icons/${size}x${size}
      COMMAND ${QUORVEL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${QUORVEL_ICON_SVG}
      DEPENDS ${QUORVEL_ICON_SVG}
      VERBATIM)
    list(APPEND QUORVEL_PACKAGING_OUTPUTS ${png})
  endforeach()
else()
  message(STATUS "rsvg-convert not found: no bitmap icons (scripts/install-deps.sh installs librsvg2-bin)")
endif()

add_custom_target(quorvel_packaging_files ALL DEPENDS ${QUORVEL_PACKAGING_OUTPUTS})

# The installed programs with full RELRO: their relocations are resolved at
# start and the table is read-only from then on (Debian's hardening).
foreach(target quorvel quorvel-cli quorvel_libusb_standin)
  if(TARGET ${target})
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
endforeach()

# ---- Install rules -------------------------------------------------------------
# The programs (bin) and the chip data (share/quorvel) are installed where they
# are built and at the top level.

# The stand-in libusb goes to a private folder out of the system's library
# path; the station finds it there relative to the executable.
if(TARGET quorvel_libusb_standin)
  install(TARGETS quorvel_libusb_standin LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorvel
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

install(FILES ${QUORVEL_PACKAGING_SOURCE}/70-quorvel.rules DESTINATION lib/udev/rules.d)
install(FILES ${QUORVEL_PACKAGING_SOURCE}/${QUORVEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUORVEL_PACKAGING_OUT}/${QUORVEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${QUORVEL_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
if(QUORVEL_RSVG_CONVERT)
  foreach(size ${QUORVEL_ICON_SIZES})
    install(FILES ${QUORVEL_PACKAGING_OUT}/icons/${size}x${size}/${QUORVEL_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()
install(FILES ${QUORVEL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUORVEL_PACKAGING_SOURCE}/quorvel-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvel-cli)
install(FILES ${QUORVEL_PACKAGING_SOURCE}/quorvel-cli.zsh-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _quorvel-cli)
install(FILES ${QUORVEL_PACKAGING_SOURCE}/quorvel-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${QUORVEL_PACKAGING_SOURCE}/debian/copyright ${QUORVEL_PACKAGING_OUT}/changelog.gz
        ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel)
# The pictures the README shows, where its links find them.
install(FILES ${CMAKE_SOURCE_DIR}/docs/program-en.png ${CMAKE_SOURCE_DIR}/docs/production-en.png
              ${CMAKE_SOURCE_DIR}/docs/buffer-en.png ${CMAKE_SOURCE_DIR}/docs/checkio-en.png
              ${CMAKE_SOURCE_DIR}/docs/config-en.png ${CMAKE_SOURCE_DIR}/docs/readme-en.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel/docs)

# The installed programs and library without the compilers' .comment notes
# (the strip of CPACK_STRIP_FILES leaves them). Runs after the programs'
# own install rules, which come first in the tree.
install(CODE "
  foreach(file bin/quorvel bin/quorvel-cli ${CMAKE_INSTALL_LIBDIR}/quorvel/libusb-0.1.so.4)
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\")
    if(EXISTS \"\${path}\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${path}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()")

# ---- The Debian package ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorvel developers")
set(CPACK_PACKAGE_CONTACT ${QUORVEL_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programming station for AVR, AT89S and SPI Flash chips")
# Lines under 80 columns; CPack indents them and marks the empty line.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quorvel reads, writes and verifies the Flash and EEPROM, fuses and lock\n"
  "bits of AVR microcontrollers, AT89S-style 8051 parts and 25-series SPI\n"
  "Flash memories through HID programmers, USBasp programmers and bit-bang\n"
  "cables on a parallel or serial port. It loads and saves binary, Intel HEX\n"
  "and Motorola S-record images.\n"
  "\n"
  "The package holds the window (quorvel), the command-line tool\n"
  "(quorvel-cli), the chip catalogue and udev rules that give the user at the\n"
  "seat access to the programmers.")
# Installed programs are stripped, also from a debug or sanitizer tree.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUORVEL_HOMEPAGE})
# libusb 0.1 is loaded at run time (dlopen): dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libusb-0.1-4")
# Chinese captions need a CJK font; the desktop portal's file dialogs need Qt's portal theme.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-xdgdesktopportal-platformtheme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUORVEL_PACKAGING_SOURCE}/debian/postinst
                                       ${QUORVEL_PACKAGING_SOURCE}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

if(QUORVEL_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/packaging ${CMAKE_BINARY_DIR}/tests/packaging)
endif()
