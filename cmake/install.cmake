# Installation in the usual Linux layout and the Debian package:
#   bin/orvanta, bin/orvanta-tracker, bin/orvanta-import
#   share/orvanta/              the dashboard page, the default rules and the
#                               script KDE Plasma's KWin runs for the tracker
#   share/applications/         the desktop entry
#   share/icons/hicolor/        the icon in several sizes and scalable
#   share/metainfo/             the AppStream description
#   share/gnome-shell/extensions/orvanta-focus@orvanta.org/
#                               the GNOME Shell extension that shows the
#                               focused window (GNOME Shell 40 to 44)
# `cpack -G DEB` in the build folder makes the package.
include(GNUInstallDirs)

# The installed programs find their resources relative to their own folder.
file(RELATIVE_PATH ORVANTA_DATADIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/orvanta)
set_property(SOURCE src/platform/linux/system/paths_linux.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             ORVANTA_DATADIR_FROM_BINDIR="${ORVANTA_DATADIR_FROM_BINDIR}")

set(ORVANTA_APP_ID org.orvanta.Orvanta)
install(TARGETS orvanta-tracker orvanta-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvanta)
  install(TARGETS orvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/${ORVANTA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/${ORVANTA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
# Only what the programs read: the build's resources folder also holds CMake's
# own files for that folder.
install(FILES ${CMAKE_BINARY_DIR}/resources/categories.json DESTINATION ${CMAKE_INSTALL_DATADIR}/orvanta)
install(DIRECTORY ${CMAKE_BINARY_DIR}/resources/frontend DESTINATION ${CMAKE_INSTALL_DATADIR}/orvanta)
# The shell extension, for every user, in the shell's own folder: the script
# for GNOME Shell 40 to 44 (this system's). The programs then install no
# copy of their own.
install(DIRECTORY ${CMAKE_BINARY_DIR}/resources/gnome-shell/orvanta-focus@orvanta.org
        DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions PATTERN extension-esm.js EXCLUDE)
# The KWin script, filled in by each program with its own bus name.
install(DIRECTORY ${CMAKE_BINARY_DIR}/resources/kwin DESTINATION ${CMAKE_INSTALL_DATADIR}/orvanta)

# The icon: the scalable drawing, and PNG renderings of it for the usual
# sizes (rsvg-convert); without that tool only the 64 px PNG is installed.
set(ORVANTA_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/icons/orvanta.svg)
set(ORVANTA_HICOLOR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${ORVANTA_ICON_SVG} DESTINATION ${ORVANTA_HICOLOR}/scalable/apps)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_outputs)
  foreach(size 16 22 24 32 48 64 128 256)
    set(out ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/orvanta.png)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
                       COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${out} ${ORVANTA_ICON_SVG}
                       DEPENDS ${ORVANTA_ICON_SVG})
    list(APPEND icon_outputs ${out})
  endforeach()
  add_custom_target(orvanta_icons ALL DEPENDS ${icon_outputs})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor/ DESTINATION ${ORVANTA_HICOLOR})
else()
  message(WARNING "rsvg-convert is missing (scripts/install-deps.sh build): "
                  "only the 64 px icon and the scalable one will be installed.")
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/orvanta.png DESTINATION ${ORVANTA_HICOLOR}/64x64/apps)
endif()

# --- Debian package -----------------------------------------------------------
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VENDOR "Orvanta")
set(CPACK_PACKAGE_CONTACT "Orvanta developers <dev@orvanta.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Records which program you work in and shows where your time went")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvanta notes which program is in the foreground, classifies each stretch of work by\n"
    "editable rules and shows a daily and weekly dashboard. The recorded history is kept in\n"
    "~/.local/share/orvanta; removing the package leaves it there.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries' packages come from dpkg-shlibdeps; these are used
# without being linked: the icon theme's folders and a Secret Service for
# the API key.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")
include(CPack)
