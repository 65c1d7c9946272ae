# Runs at install time (see CMakeLists.txt beside it). Writes the desktop entry for the program
# just installed under CMAKE_INSTALL_PREFIX and installs it with the icon into DATADIR/applications
# and DATADIR/icons/hicolor/scalable/apps. DATADIR is the environment's GAUGELET_INSTALL_DATADIR
# when set (make install: the user's data folder; the Debian package: /usr/share), else
# PREFIX/share. DESTDIR applies as to every other installed file.
set(datadir "$ENV{GAUGELET_INSTALL_DATADIR}")
if(datadir STREQUAL "")
  set(datadir "${CMAKE_INSTALL_PREFIX}/share")
endif()
get_filename_component(program "${CMAKE_INSTALL_PREFIX}/Gaugelet.app/Contents/MacOS/gaugelet" ABSOLUTE)

# Exec quoting: the path in double quotes with \ " ` $ escaped and % doubled; then the rule for
# every string value doubles each backslash once more.
string(REPLACE "\\" "\\\\" exec "${program}")
string(REGEX REPLACE "([\"`$])" "\\\\\\1" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" GAUGELET_EXEC "\"${exec}\"")

# One staging folder per destination, so installs into different places can run at once.
string(SHA1 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}|${datadir}")
set(entry "${GAUGELET_LAUNCHER_STAGING}/${key}/${GAUGELET_DESKTOP_ID}.desktop")
configure_file("${GAUGELET_LAUNCHER_SOURCE}/gaugelet.desktop.in" "${entry}" @ONLY)
file(INSTALL "${entry}" DESTINATION "${datadir}/applications")
file(INSTALL "${GAUGELET_LAUNCHER_SOURCE}/gaugelet.svg" DESTINATION "${datadir}/icons/hicolor/scalable/apps"
     RENAME "${GAUGELET_ICON}.svg")
