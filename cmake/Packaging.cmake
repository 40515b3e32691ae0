# Installing and packaging. `cmake --install` lays the application out as a
# desktop expects it; ./scripts/package turns that into a Debian package
# (CPack) or, on macOS, a bundle in a disk image (macdeployqt).

include(GNUInstallDirs)

set(PV_PACKAGE_NAME pendrel-vost)
# The day PROJECT_VERSION was released: the package's changelog and the
# AppStream release give it.
set(PV_RELEASE_DATE 2027-01-02)
set(PV_PACKAGE_MAINTAINER "The Pendrel Vost developers <packages@pendrel-vost.invalid>"
    CACHE STRING "Maintainer line of the Debian package: name <address>")

set(PV_APP_ICON_DIR ${PROJECT_SOURCE_DIR}/assets/app_icon)
set(PV_APP_ICON_SIZES 16 22 24 32 48 64 128 256 512)

if(APPLE)
  # ---- macOS: "Pendrel Vost.app", a menu-bar application (LSUIElement) with
  # its two libraries in Contents/Frameworks. macdeployqt adds Qt and QCoro.
  set(PV_ICNS ${PV_APP_ICON_DIR}/app_icon.icns)
  target_sources(Pendrel_Vost PRIVATE ${PV_ICNS})
  set_source_files_properties(${PV_ICNS} TARGET_DIRECTORY Pendrel_Vost
                              PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  set_target_properties(Pendrel_Vost PROPERTIES
    OUTPUT_NAME "Pendrel Vost"
    MACOSX_BUNDLE ON
    MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in
    MACOSX_BUNDLE_BUNDLE_NAME "Pendrel Vost"
    MACOSX_BUNDLE_GUI_IDENTIFIER ${PV_APP_ID}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_ICON_FILE app_icon.icns
    INSTALL_RPATH "@executable_path/../Frameworks")
  set_target_properties(App PROPERTIES INSTALL_RPATH "@loader_path")
  install(TARGETS Pendrel_Vost BUNDLE DESTINATION .)
  install(TARGETS App AppCore LIBRARY DESTINATION "Pendrel Vost.app/Contents/Frameworks")
  return()
endif()

# ---- Linux: the program in bin/, its libraries in a folder of their own that
# only it reads (found through a run path relative to the program), the
# desktop entry, the icons, the AppStream file and the headless mode's
# systemd user unit.
set(PV_PRIVATE_LIBDIR lib/${PV_PACKAGE_NAME})
file(RELATIVE_PATH PV_BIN_TO_LIBS /${CMAKE_INSTALL_BINDIR} /${PV_PRIVATE_LIBDIR})
set_target_properties(Pendrel_Vost PROPERTIES INSTALL_RPATH "$ORIGIN/${PV_BIN_TO_LIBS}")
set_target_properties(App PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS Pendrel_Vost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Libraries are not programs: no execute bit.
install(TARGETS App AppCore
  LIBRARY DESTINATION ${PV_PRIVATE_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

foreach(size IN LISTS PV_APP_ICON_SIZES)
  install(FILES ${PV_APP_ICON_DIR}/${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${PV_APP_ID}.png)
endforeach()
install(FILES ${PV_APP_ICON_DIR}/app_icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${PV_APP_ID}.svg)

set(PV_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
# The application's desktop entry: the launcher and the autostart entry show
# its name and icon.
set(PV_DESKTOP_ENTRY ${PV_PACKAGING_OUT}/${PV_APP_ID}.desktop)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/desktop-entry.in ${PV_DESKTOP_ENTRY} @ONLY)
install(FILES ${PV_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/metainfo.xml.in
               ${PV_PACKAGING_OUT}/${PV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PV_PACKAGING_OUT}/${PV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The unit names the program by its absolute path, known only when installing
# (CPack installs into /usr whatever the build's prefix): written then.
install(CODE "
  set(PV_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/linux/pendrel-vost.service\"
                 \"${PV_PACKAGING_OUT}/installed/pendrel-vost.service\" @ONLY)")
install(FILES ${PV_PACKAGING_OUT}/installed/pendrel-vost.service DESTINATION lib/systemd/user)

# What Debian asks of every package: its copyright, its changelog and a manual
# page for the program, compressed as dpkg tools do (-9, without a time stamp).
execute_process(COMMAND date -R -u -d "${PV_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE PV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${PV_PACKAGING_OUT}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/Pendrel_Vost.1.in ${PV_PACKAGING_OUT}/Pendrel_Vost.1 @ONLY)
foreach(file changelog Pendrel_Vost.1)
  add_custom_command(OUTPUT ${PV_PACKAGING_OUT}/${file}.gz
    COMMAND gzip -9nkf ${PV_PACKAGING_OUT}/${file}
    DEPENDS ${PV_PACKAGING_OUT}/${file})
endforeach()
add_custom_target(pv_package_docs ALL DEPENDS ${PV_PACKAGING_OUT}/changelog.gz ${PV_PACKAGING_OUT}/Pendrel_Vost.1.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright ${PV_PACKAGING_OUT}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PV_PACKAGE_NAME})
install(FILES ${PV_PACKAGING_OUT}/Pendrel_Vost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- The Debian package, pendrel-vost_<version>_<arch>.deb. Its dependencies
# are read off the binaries by dpkg-shlibdeps: Qt's runtime libraries, never
# their development packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive the claude command-line tool from Telegram")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A tray application that runs one Telegram bot per project: what the
allowed user sends a project's bot becomes a prompt for claude working in
the project's folder, and claude's answer comes back to the chat. Tool
calls that need approval are asked in the chat.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
