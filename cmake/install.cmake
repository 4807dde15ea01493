# An installed copy: the program in bin, its camera client plugin in
# lib/orvika/plugins, its delivered files in share/orvika, and what the desktop
# needs to list it (desktop entry, AppStream file, icons in every size, man
# page). Only these are installed: no test programs, no fake capture plugin.
include(GNUInstallDirs)

# The program finds its delivered files from its own location, as
# ../share/orvika beside its folder; other folder choices would hide them.
set(ORVIKA_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/orvika)
file(RELATIVE_PATH _orvika_bin_to_data /${CMAKE_INSTALL_BINDIR} /${ORVIKA_INSTALL_DATADIR})
if(NOT _orvika_bin_to_data STREQUAL "../share/orvika")
  message(FATAL_ERROR "Orvika looks for its data in ../share/orvika beside its program's folder; "
                      "CMAKE_INSTALL_BINDIR (${CMAKE_INSTALL_BINDIR}) and CMAKE_INSTALL_DATADIR "
                      "(${CMAKE_INSTALL_DATADIR}) put it in ${_orvika_bin_to_data}")
endif()

# The camera client plugin, in a folder of the program's own: the program
# looks for it in ../lib/orvika/plugins beside its folder. One level below
# lib/orvika, because packagers (CPack too) add ldconfig calls for anything
# in lib or a direct subfolder, and a plugin loaded by path needs none.
set(ORVIKA_INSTALL_PLUGINDIR lib/orvika/plugins)
file(RELATIVE_PATH _orvika_bin_to_plugins /${CMAKE_INSTALL_BINDIR} /${ORVIKA_INSTALL_PLUGINDIR})
if(NOT _orvika_bin_to_plugins STREQUAL "../lib/orvika/plugins")
  message(FATAL_ERROR "Orvika looks for its camera client in ../lib/orvika/plugins beside its program's "
                      "folder; CMAKE_INSTALL_BINDIR (${CMAKE_INSTALL_BINDIR}) puts it in "
                      "${_orvika_bin_to_plugins}")
endif()

# The AppStream file and the man page carry the version; the man page is
# installed compressed, as Debian's manual readers expect.
set(ORVIKA_METAINFO ${CMAKE_BINARY_DIR}/data/${ORVIKA_APP_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/data/orvika.metainfo.xml.in ${ORVIKA_METAINFO} @ONLY)
set(ORVIKA_MAN_PAGE ${CMAKE_BINARY_DIR}/data/orvika.1)
configure_file(${CMAKE_SOURCE_DIR}/data/orvika.1.in ${ORVIKA_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${ORVIKA_MAN_PAGE}.gz
  COMMAND gzip -9n -c ${ORVIKA_MAN_PAGE} > ${ORVIKA_MAN_PAGE}.gz
  DEPENDS ${ORVIKA_MAN_PAGE}
  VERBATIM)
add_custom_target(orvika_man_page ALL DEPENDS ${ORVIKA_MAN_PAGE}.gz)

# Debian's changelog of the package, dated the release day; compressed as
# Debian installs it (no name, no time stamp, so builds are reproducible).
set(ORVIKA_DEB_RELEASE 1)
execute_process(COMMAND date -u -R -d "${ORVIKA_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE ORVIKA_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(ORVIKA_CHANGELOG ${CMAKE_BINARY_DIR}/data/changelog.Debian)
configure_file(${CMAKE_SOURCE_DIR}/data/changelog.Debian.in ${ORVIKA_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${ORVIKA_CHANGELOG}.gz
  COMMAND gzip -9n -c ${ORVIKA_CHANGELOG} > ${ORVIKA_CHANGELOG}.gz
  DEPENDS ${ORVIKA_CHANGELOG}
  VERBATIM)
add_custom_target(orvika_changelog ALL DEPENDS ${ORVIKA_CHANGELOG}.gz)

install(TARGETS orvika RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS orvika_camera_client LIBRARY DESTINATION ${ORVIKA_INSTALL_PLUGINDIR})
list(TRANSFORM ORVIKA_DATA_FILES PREPEND ${CMAKE_SOURCE_DIR}/data/ OUTPUT_VARIABLE _orvika_data)
install(FILES ${_orvika_data} DESTINATION ${ORVIKA_INSTALL_DATADIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/orvika.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORVIKA_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${ORVIKA_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licence, where Debian looks for it (/usr/share/doc/<package>/copyright).
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvika
        RENAME copyright)
install(FILES ${ORVIKA_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvika)
install(FILES ${CMAKE_SOURCE_DIR}/data/orvika.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME orvika)
