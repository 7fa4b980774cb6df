# Read by CPack as it starts a package (CPACK_PROJECT_CONFIG_FILE), before it
# installs anything: a .deb needs dpkg-shlibdeps for its Depends field
# (Depends.cmake).
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(dpkg_shlibdeps dpkg-shlibdeps)
    if(NOT dpkg_shlibdeps)
        message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps: apt-get install dpkg-dev")
    endif()
endif()
