# A Debian package of the installed copy: `cpack -G DEB` in the build folder
# makes orvika_<version>-<release>_<arch>.deb. The libraries come from
# dpkg-shlibdeps' scan of the program; what the program loads at run time,
# which no scan can see, is listed by hand.
# cpack packs the build as it stands; it does not build first (build, then
# pack: `cmake --build build && cpack --config build/CPackConfig.cmake`).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvika)
set(CPACK_PACKAGE_VENDOR "${ORVIKA_AUTHOR}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 columns, as Debian's control files want them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Orvika is a small always-on-top panel that shows one picture source at a\n"
  "time: a network camera's JPEG snapshot fetched over HTTP at the rate you\n"
  "pick, an MJPEG or RTSP camera, or a webcam attached to this machine, live.\n"
  "It keeps a list of cameras, hides in the tray, and can hand the current\n"
  "picture to other machines over its own small HTTP server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVIKA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVIKA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVIKA_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time: Qt's X11 platform plugin; GStreamer's videoconvert and
# appsink (base) and the webcam and RTSP sources (good). The H.264/H.265
# parsers and decoders of RTSP cameras, the CA store for https cameras and
# GLib's TLS for rtsps ones are recommended.
# The library scan dates libcurl by the functions the plugin calls; the
# options it sets (CURLOPT_QUICK_EXIT) came with 7.87, which an older libcurl
# refuses at every fetch.
string(CONCAT CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libcurl4 (>= 7.87)")
# Qt's own texts (buttons of message boxes) in the user's language come from
# its translations; native Wayland, which the README describes, needs its
# platform plugin.
string(CONCAT CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "gstreamer1.0-plugins-bad, gstreamer1.0-libav, ca-certificates, glib-networking, "
  "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")

include(CPack)
