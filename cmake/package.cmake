# What a user installs: on Linux two .deb packages, segjoin-cli (the command
# line alone, without Qt) and segjoin (the window, its menu entry, icons and
# manual page, on top of segjoin-cli); for each Windows build a zip of the
# two programs, a README and the licences. scripts/package builds them.
set(CPACK_PACKAGE_NAME segjoin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "segjoin maintainers")
set(CPACK_STRIP_FILES ON)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "join a numbered series of MP3 segments into one file")
  # Flat, so that unpacking it beside the recordings puts the programs
  # where they work.
  install(TARGETS segjoin segjoin-cli RUNTIME DESTINATION .)
  # Notepad on older Windows needs the byte-order mark and CRLF to read the
  # Chinese half as UTF-8.
  configure_file(${packaging_dir}/windows/README.txt README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  # The licence, and the notices of the runtime pieces that the static link
  # puts into each .exe (mingw-w64's runtime and winpthreads, libgcc and
  # libstdc++), whose licences ask for them in binary distributions.
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${packaging_dir}/windows/THIRD-PARTY-NOTICES.txt
                 THIRD-PARTY-NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt
                ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
                ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
          DESTINATION .)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(windows_build win64)
  else()
    set(windows_build win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME segjoin-${PROJECT_VERSION}-${windows_build})
else()
  include(GNUInstallDirs)
  # The same rights whatever the umask of whoever builds the package.
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # Two packages: "cli" becomes segjoin-cli, "window" segjoin.
  install(TARGETS segjoin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT cli)
  install(TARGETS segjoin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT window)
  install(FILES ${packaging_dir}/segjoin.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${packaging_dir}/icons/segjoin-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME segjoin.png COMPONENT window)
  endforeach()
  install(FILES ${packaging_dir}/icons/segjoin.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT window)

  set(CPACK_DEBIAN_PACKAGE_MAINTAINER
      "segjoin maintainers <maintainers@users.noreply.c-seed-818cbc39.example>")
  # A native package carries its changelog; one entry for the version being
  # packed, dated by SOURCE_DATE_EPOCH when set (scripts/package sets it to
  # the last commit's time) so that the package can be built again alike.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${packaging_dir}/changelog changelog @ONLY)

  # Debian wants manual pages and the changelog compressed, at the highest
  # level and without a time stamp, so that the same sources give the same
  # package.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(compressed)
  foreach(source ${packaging_dir}/segjoin.1 ${packaging_dir}/segjoin-cli.1
                 ${CMAKE_CURRENT_BINARY_DIR}/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
      COMMAND ${GZIP_PROGRAM} -9 -n -c ${source}
              > ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
      DEPENDS ${source}
      VERBATIM)
    list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/segjoin.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/segjoin-cli.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  # Each package documents itself: its copyright file and changelog.
  set(components cli window)
  set(packages segjoin-cli segjoin)
  foreach(component package IN ZIP_LISTS components packages)
    install(FILES ${packaging_dir}/copyright
                  ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component})
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL cli window)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SOURCE segjoin)
  set(CPACK_DEBIAN_CLI_PACKAGE_NAME segjoin-cli)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME segjoin)
  # The libraries each program links against: libc and libstdc++ for the
  # command line, Qt 6 too for the window.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The window's manual page and messages send people to segjoin-cli; both
  # come from one source, so only the same version goes with it.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
      "segjoin-cli (= ${PROJECT_VERSION})")
  # Without a CJK font the window's Chinese captions show as boxes; without
  # Qt's translations its edit menus and folder dialog speak English.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS
      "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
  set(CPACK_DEBIAN_CLI_DESCRIPTION
      "join a numbered series of MP3 segments (command line)
segjoin-cli joins the numbered MP3 segments that a recorder writes
(PREFIX1.mp3, PREFIX2.mp3, ...) byte for byte into one file, 合成音频.mp3,
beside them, and can also join the audio frames into one clean stream.
It says in one line why a job failed, and --list shows the series that a
folder holds.")
  set(CPACK_DEBIAN_WINDOW_DESCRIPTION
      "join a numbered series of MP3 segments (window)
segjoin is a small window that joins the numbered MP3 segments that a
recorder writes (PREFIX1.mp3, PREFIX2.mp3, ...) byte for byte into one
file, 合成音频.mp3, beside them. It works on a folder given on its command
line, opened with it from a file manager, or chosen when it starts.")
endif()

include(CPack)

if(SEGJOIN_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  # Packs this build's .deb and checks it; a few seconds once it is built.
  add_test(NAME packaging
    COMMAND ${packaging_dir}/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packaging PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300)
endif()
