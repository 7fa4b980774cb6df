# Run by CPack on the staged package (CPACK_PRE_BUILD_SCRIPTS): the Depends
# field, the libraries' part from dpkg-shlibdeps as CPack's own SHLIBDEPS
# would give it, and for the sigrok module, which only QUORVAL_DEVICE loads,
# and its helper process, which loads libsigrok, the Recommends field. CPack's SHLIBDEPS would also add an ldconfig call to the
# maintainer scripts for any library under /usr/lib, our private folder
# included, where it has nothing to do.
# DebianTools.cmake has made sure that dpkg-shlibdeps is there.
find_program(dpkg_shlibdeps dpkg-shlibdeps REQUIRED)
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(MAKE_DIRECTORY ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/debian)
file(TOUCH ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/debian/control)
execute_process(
    COMMAND ${dpkg_shlibdeps} -O -l${staged}/lib/quorval-demo ${staged}/bin/quorval-demo ${staged}/lib/quorval-demo/libQuorval.so
    WORKING_DIRECTORY ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
    OUTPUT_VARIABLE substvars
    ERROR_VARIABLE warnings # that the files are not in debian/<package>/: they are staged by CPack
    COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^shlibs:Depends=([^\n]*).*" "\\1" libraries "${substvars}")
set(module ${staged}/lib/quorval-demo/libquorval-sigrok.so)
if(EXISTS ${module})
    execute_process(
        COMMAND dpkg-shlibdeps -O ${module} ${staged}/lib/quorval-demo/quorval-sigrok-helper
        WORKING_DIRECTORY ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
        OUTPUT_VARIABLE substvars
        ERROR_VARIABLE warnings
        COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "^shlibs:Depends=([^\n]*).*" "\\1" module_libraries "${substvars}")
    # Those that the program does not already depend on (libsigrok4 and its
    # own), and the firmware of the Hantek 6022 PC scopes.
    string(REPLACE ", " ";" module_libraries "${module_libraries}")
    set(recommends "")
    foreach(library IN LISTS module_libraries)
        string(REGEX MATCH "^[^ ]+" package "${library}")
        string(FIND ", ${libraries}" ", ${package} " found)
        if(found EQUAL -1)
            list(APPEND recommends "${library}")
        endif()
    endforeach()
    list(APPEND recommends sigrok-firmware-fx2lafw)
    list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
endif()
file(REMOVE_RECURSE ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/debian)
# And the window's faces: the classic one, and the scalable one for scale
# factors other than 1.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libraries}, fonts-wine, fonts-dejavu-extra")
