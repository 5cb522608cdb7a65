# The Wayland client library and the protocol code generated from the XML
# files Debian ships: ext-idle-notify (wayland-protocols) and, when
# plasma-wayland-protocols is installed, KDE's older idle protocol, which
# compositors such as sway 1.7 offer instead. Sets ORVANTA_WAYLAND_PROTOCOL_SOURCES
# (generated into ORVANTA_WAYLAND_GENERATED) and ORVANTA_HAVE_KDE_IDLE, and
# defines the imported target PkgConfig::WAYLAND.
enable_language(C)
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_SCANNER OR NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-scanner and wayland-protocols are needed (scripts/install-deps.sh build)")
endif()
find_package(PlasmaWaylandProtocols CONFIG QUIET)

set(ORVANTA_WAYLAND_GENERATED ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${ORVANTA_WAYLAND_GENERATED})
set(ORVANTA_WAYLAND_PROTOCOL_SOURCES)

# orvanta_wayland_protocol(XML BASENAME): BASENAME-client-protocol.h and
# BASENAME-protocol.c in the generated folder.
function(orvanta_wayland_protocol xml base)
  set(header ${ORVANTA_WAYLAND_GENERATED}/${base}-client-protocol.h)
  set(code ${ORVANTA_WAYLAND_GENERATED}/${base}-protocol.c)
  add_custom_command(OUTPUT ${header} COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
                     DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code} COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
                     DEPENDS ${xml} VERBATIM)
  set(ORVANTA_WAYLAND_PROTOCOL_SOURCES ${ORVANTA_WAYLAND_PROTOCOL_SOURCES} ${header} ${code} PARENT_SCOPE)
endfunction()

orvanta_wayland_protocol(${WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml
                         ext-idle-notify-v1)
set(ORVANTA_HAVE_KDE_IDLE OFF)
if(PlasmaWaylandProtocols_FOUND AND EXISTS ${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml)
  orvanta_wayland_protocol(${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml idle)
  set(ORVANTA_HAVE_KDE_IDLE ON)
else()
  message(STATUS "plasma-wayland-protocols not found: no idle time on compositors with only KDE's idle protocol")
endif()

