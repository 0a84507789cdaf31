# The Windows programs' tests: ctest --preset win64 or win32. Those labelled
# "wine" run under Wine, the toolchain's emulator, in one session (a virtual
# display, a prefix of this build's architecture, the fonts) that the
# wine_session fixture starts before them and ends after them.
enable_testing()

set(wine_session ${CMAKE_BINARY_DIR}/wine-session)
set(wine_session_script ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh)
add_test(NAME wine_session_start
  COMMAND ${wine_session_script} start ${wine_session} ${SEGJOIN_WINE})
add_test(NAME wine_session_stop
  COMMAND ${wine_session_script} stop ${wine_session})
set_tests_properties(wine_session_start PROPERTIES
  FIXTURES_SETUP wine_session TIMEOUT 300)
set_tests_properties(wine_session_stop PROPERTIES
  FIXTURES_CLEANUP wine_session)

# The .exe files themselves; no Wine needed.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(pe_format pei-i386)
else()
  set(pe_format pei-x86-64)
endif()
set(exe_test ${PROJECT_SOURCE_DIR}/cmake/windows_exe_test.sh)
add_test(NAME exe_segjoin
  COMMAND ${exe_test} ${CMAKE_OBJDUMP} ${pe_format} GUI $<TARGET_FILE:segjoin>)
add_test(NAME exe_segjoin_cli
  COMMAND ${exe_test} ${CMAKE_OBJDUMP} ${pe_format} CUI
          $<TARGET_FILE:segjoin-cli>)

# The window, driven from outside as a user would; the driver starts the
# segjoin.exe beside it.
add_test(NAME window COMMAND segjoin_window_test)
# The file calls beneath the engine, one by one, with the session's file
# that nobody may read, as Windows names it.
string(REPLACE "/" "\\" unreadable "Z:${wine_session}/unreadable.mp3")
add_test(NAME file_calls
  COMMAND segjoin_platform_tests --unreadable ${unreadable})
set(wine_tests window file_calls)

# An output past 4 GiB, where offsets held in 32 bits would wrap: run where
# the program's own pointers and sizes are 32 bits wide.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_test(NAME cli_large_output
    COMMAND ${PROJECT_SOURCE_DIR}/cli/large_output_test.sh
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:segjoin-cli>)
  set_tests_properties(cli_large_output PROPERTIES SKIP_RETURN_CODE 77)
  list(APPEND wine_tests cli_large_output)
endif()

# Ctrl+C in segjoin-cli.exe's console mid-job, sent as Wine receives it.
add_test(NAME cli_console_event
  COMMAND ${PROJECT_SOURCE_DIR}/cli/console_event_test.sh
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:segjoin-cli>)
list(APPEND wine_tests cli_console_event)

# The engine and command-line tests, built with Debian's GoogleTest sources
# for this toolchain and run as one test: listing each case first would
# start Wine once more for every one.
set(INSTALL_GTEST OFF CACHE BOOL "No GoogleTest in the install tree")
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)
add_executable(segjoin_tests ${segjoin_test_sources}
  merge/testing/test_support_win32.cc
  merge/disk_file_system_win32_test.cc)
target_link_libraries(segjoin_tests PRIVATE cli child_process version GTest::gmock
                      GTest::gtest_main)
# The Win32 file calls, one by one, in a folder of its own; its own main()
# also plays the job that gets killed.
add_executable(segjoin_platform_tests merge/testing/platform_win32_test.cc
  merge/testing/test_files.cc
  merge/testing/test_support.cc
  merge/testing/test_support_win32.cc)
target_link_libraries(segjoin_platform_tests PRIVATE child_process GTest::gtest)
target_link_options(segjoin_platform_tests PRIVATE -municode)
# The other process that the file-layer tests need, beside the test program.
add_executable(segjoin_file_holder merge/testing/file_holder_win32.cc)
target_link_libraries(segjoin_file_holder PRIVATE merge)
target_link_options(segjoin_file_holder PRIVATE -municode)
add_dependencies(segjoin_tests segjoin_file_holder)
add_test(NAME engine_tests COMMAND segjoin_tests)
list(APPEND wine_tests engine_tests)

set_tests_properties(wine_session_start wine_session_stop ${wine_tests}
  PROPERTIES LABELS wine)
set_tests_properties(${wine_tests} PROPERTIES
  FIXTURES_REQUIRED wine_session
  ENVIRONMENT SEGJOIN_WINE_SESSION=${wine_session}
  TIMEOUT 900)
# The small file system that the session mounts as root, for the disk-full
# cases; they skip without it.
string(REPLACE "/" "\\" small_disk "Z:${wine_session}/small-disk")
set_property(TEST engine_tests APPEND PROPERTY
  ENVIRONMENT SEGJOIN_SMALL_DISK=${small_disk})
