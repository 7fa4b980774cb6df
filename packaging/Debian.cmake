# cpack -G DEB: the program, its stand-in library in a private folder, a
# desktop entry, the icon, a manual page, AppStream metadata, and Debian's
# copyright and changelog. Debian's own files (and the lintian override) are
# for the .deb only: they are a component of their own that cmake --install
# leaves out and CPack adds.
add_custom_command(OUTPUT changelog.Debian.gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog > changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
add_custom_target(debian_changelog ALL DEPENDS changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.Debian.gz
    DESTINATION share/doc/quorval-demo COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides RENAME quorval-demo
    COMPONENT debian EXCLUDE_FROM_ALL)
# Named apart, so that CPack's "Install project" lines say what each adds.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${PROJECT_BINARY_DIR};Debian's own files;debian;/")

set(CPACK_PACKAGE_DESCRIPTION "A small demonstration program for PC-based digital storage
oscilloscopes. It shows how a client program reads the current settings
and the captured trace of either channel through the scope link library,
lists them as a text report, and asks the library whether data is ready.
.
The package includes a stand-in link library, in the program's private
folder, that simulates a two-channel scope, so the program runs without
hardware. With libsigrok installed, the same library reads a real
oscilloscope that libsigrok supports, chosen with the environment variable
QUORVAL_DEVICE.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/DebianTools.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/Depends.cmake)
# Plain cpack makes the .deb only, not CPack's own default archives.
set(CPACK_GENERATOR DEB)
