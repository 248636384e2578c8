# Writes <prefix>/share/applications/orvanel.desktop naming the installed program by its
# absolute path; quoted only when it must be, since simple launchers read Exec word by word.
set(program "${CMAKE_INSTALL_PREFIX}/bin/orvanel")
if(program MATCHES "[ \t\"'\\\\$`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" program "${program}")
  set(program "\"${program}\"")
endif()
set(ORVANEL_BIN "${program}")
configure_file("${ORVANEL_DESKTOP_TEMPLATE}" "${CMAKE_INSTALL_PREFIX}/share/applications/orvanel.desktop" @ONLY)
message(STATUS "Installing: ${CMAKE_INSTALL_PREFIX}/share/applications/orvanel.desktop")
