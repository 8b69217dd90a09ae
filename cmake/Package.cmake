# Installation as a desktop program and the Debian package (`cpack -G DEB`).
# Included from the top-level list when the desktop program is built.
include(GNUInstallDirs)

set(ORVANE_HOMEPAGE_URL "https://orvaneos.example/" CACHE STRING "Product home page (ends in /)")
set(_pkg_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)
set(_pkg_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)

configure_file(${_pkg_dir}/app.desktop.in ${_pkg_out}/${ORVANE_APP_ID}.desktop @ONLY)
configure_file(${_pkg_dir}/metainfo.xml.in ${_pkg_out}/${ORVANE_APP_ID}.metainfo.xml @ONLY)
configure_file(${_pkg_dir}/orvaneos.1.in ${_pkg_out}/orvaneos.1 @ONLY)
configure_file(${_pkg_dir}/changelog.in ${_pkg_out}/changelog @ONLY)
# The update helper's installed path, which the polkit action names: the
# program finds it beside itself (bin/../libexec/orvaneos/).
set(_helper_dir ${CMAKE_INSTALL_LIBEXECDIR}/orvaneos)
set(ORVANE_UPDATE_HELPER /usr/${_helper_dir}/orvaneos-install-update)
configure_file(${_pkg_dir}/polkit.policy.in ${_pkg_out}/${ORVANE_APP_ID}.policy @ONLY)

# Debian wants the manual page and the changelog compressed with the highest level and no timestamp.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(_file orvaneos.1 changelog)
  add_custom_command(OUTPUT ${_pkg_out}/${_file}.gz
                     COMMAND ${GZIP_PROGRAM} -9nc ${_pkg_out}/${_file} > ${_pkg_out}/${_file}.gz
                     DEPENDS ${_pkg_out}/${_file} VERBATIM)
endforeach()
add_custom_target(orvaneos_package_docs ALL DEPENDS ${_pkg_out}/orvaneos.1.gz ${_pkg_out}/changelog.gz)

install(TARGETS orvaneos RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS orvaneos-install-update RUNTIME DESTINATION ${_helper_dir})
install(FILES ${_pkg_out}/${ORVANE_APP_ID}.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${_pkg_out}/${ORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_out}/${ORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_size 32 64 128 256)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${ORVANE_APP_ID}.png)
endforeach()
install(FILES ${_pkg_out}/orvaneos.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg_dir}/copyright ${_pkg_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvaneos)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvaneos)
set(CPACK_PACKAGE_VERSION ${ORVANE_VERSION})
set(CPACK_PACKAGE_VENDOR "OrvaneOS")
set(CPACK_PACKAGE_CONTACT "OrvaneOS <support@orvaneos.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator desktop for OrvaneOS service businesses")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop program an OrvaneOS operator keeps open all day: the operator\n app in its main window, with a local assistant (Pim), a vault of Markdown\n notes, a terminal and a browser window the assistant can read.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORVANE_HOMEPAGE_URL})
# Depends comes from the executable's libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ca-certificates: the operator app and updates are https; the portal: folder
# picker and shortcuts on Wayland desktops; pkexec: an update asks for
# administrator rights through it (without it the program runs, and says so
# when an update is to be installed).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "ca-certificates, xdg-desktop-portal, xdg-desktop-portal-gtk | xdg-desktop-portal-backend, pkexec")
# GNOME shows tray icons only with this extension.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
