# The menu entry, the AppStream data and the manual page, as the validators and man(1) read them.
add_test(NAME tst_desktop_entry COMMAND desktop-file-validate ${CMAKE_SOURCE_DIR}/resources/orvane.desktop)
add_test(NAME tst_metainfo
         COMMAND appstreamcli validate --no-net ${CMAKE_SOURCE_DIR}/resources/org.orvane.Orvane.metainfo.xml)
add_test(NAME tst_manual_page COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_manual_page.sh
                                      ${CMAKE_SOURCE_DIR}/resources/orvane.1)

# The Debian package: built in a tree of its own, installed, run, removed. The package is the same whatever this
# build's flags, so only the plain build runs it, not the sanitizer build as well.
if(NOT ORVANE_SANITIZE)
    add_test(NAME tst_package COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_package.sh ${PROJECT_VERSION})
    set_tests_properties(tst_package PROPERTIES LABELS rig TIMEOUT 1200 SKIP_RETURN_CODE 77 RUN_SERIAL ON)
endif()
