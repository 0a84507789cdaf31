# What a user installs: on Linux a .deb with the two programs, a menu entry
# that also opens folders, the icon and the manual pages; for each Windows
# build a zip of the two programs and a README. scripts/package builds them.
set(CPACK_PACKAGE_NAME segjoin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "segjoin maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "join a numbered series of MP3 segments into one file")
set(CPACK_STRIP_FILES ON)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  # Flat, so that unpacking it beside the recordings puts the programs
  # where they work.
  install(TARGETS segjoin segjoin-cli RUNTIME DESTINATION .)
  # Notepad on older Windows needs the byte-order mark and CRLF to read the
  # Chinese half as UTF-8.
  configure_file(${packaging_dir}/windows/README.txt README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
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
  install(TARGETS segjoin segjoin-cli
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging_dir}/segjoin.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${packaging_dir}/segjoin.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  install(FILES ${packaging_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/segjoin)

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
  list(POP_BACK compressed changelog_gz)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/segjoin)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The Qt 6 libraries, named by what the programs link against.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Without a CJK font the window's Chinese captions show as boxes.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
  set(CPACK_PACKAGE_DESCRIPTION
      "segjoin joins the numbered MP3 segments that a recorder writes
(PREFIX1.mp3, PREFIX2.mp3, ...) byte for byte into one file, 合成音频.mp3,
beside them. The window (segjoin) works on a folder given on its command
line or opened with it from a file manager; segjoin-cli does the same
from a terminal and can also join the audio frames into one clean stream.")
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
