# What `cmake --install` puts where, and the Debian package CPack makes of it (`cpack -G DEB`, tools/package).
include(GNUInstallDirs)

set(ORVANE_APP_ID org.orvane.Orvane)
set(ORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
set(ORVANE_DIST_DIR ${PROJECT_BINARY_DIR}/dist)
set(ORVANE_RESOURCES ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ORVANE_RESOURCES}/orvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORVANE_RESOURCES}/${ORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 128)
    install(FILES ${ORVANE_RESOURCES}/icons/main-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME orvane.png)
endforeach()
install(FILES ${ORVANE_RESOURCES}/icons/main.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME orvane.svg)

# Debian installs manual pages and changelogs gzipped, without a time stamp (gzip -n), so the package is the
# same on every build.
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(${ORVANE_RESOURCES}/changelog.in ${ORVANE_DIST_DIR}/changelog @ONLY)
set(ORVANE_GZIPPED)
foreach(source ${ORVANE_RESOURCES}/orvane.1 ${ORVANE_DIST_DIR}/changelog)
    get_filename_component(name ${source} NAME)
    set(gzipped ${ORVANE_DIST_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${gzipped}
        COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${gzipped}
        DEPENDS ${source}
        VERBATIM)
    list(APPEND ORVANE_GZIPPED ${gzipped})
endforeach()
add_custom_target(orvane_dist_files ALL DEPENDS ${ORVANE_GZIPPED})
install(FILES ${ORVANE_DIST_DIR}/orvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVANE_DIST_DIR}/changelog.gz ${ORVANE_RESOURCES}/copyright DESTINATION ${ORVANE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvane developers <packages@orvane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live internet TV and radio player")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://orvane.org/)
# The long description; CPack puts the summary line before it and indents it as Debian's control file needs.
set(CPACK_PACKAGE_DESCRIPTION "Orvane plays live internet TV and radio on the desktop. It comes with 116
built-in stations, mostly Korean, in three lists (TV, radio and internet
broadcasts); a double-click on a station plays it in a small video window
that stays on top of the others.

An icon in the notification area shows what the player is doing and brings
the window back after it was closed or minimised to the tray. The program
has no settings and writes no files.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Found at run time, where no library scan sees them: libmpv (opened with dlopen once the window is up),
# Qt's X11 platform plugin, and Mesa's OpenGL drivers that draw the video.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmpv2, qt6-qpa-plugins, libgl1-mesa-dri")
# The Website item hands its address to xdg-open; the station names need a font with Hangul glyphs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-nanum | fonts-noto-cjk")
include(CPack)
