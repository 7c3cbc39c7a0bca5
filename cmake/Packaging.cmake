# Install rules and packages.
#
# Linux: `cmake --install` puts the program, its desktop entry, its icon, the
# administrator's notes and the reference SQL where a desktop and an
# administrator expect them (GNUInstallDirs). `cpack` in the build folder makes
# a Debian package.
#
# Windows (MSVC + Qt 6): the same `cmake --install` runs windeployqt on the
# installed program, which copies the Qt libraries and plugins it uses (the
# QPSQL driver among them; libpq.dll and its OpenSSL libraries come from the
# PostgreSQL client installation and must be on PATH or beside Nolvex.exe),
# and `cpack` makes a ZIP.

install(TARGETS Nolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
    find_program(NOLVEX_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/bin" "${Qt6_DIR}/../../../bin")
    if(NOLVEX_WINDEPLOYQT)
        install(CODE "execute_process(COMMAND \"${NOLVEX_WINDEPLOYQT}\" --release --no-translations
                      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Nolvex.exe\" COMMAND_ERROR_IS_FATAL ANY)")
    else()
        message(WARNING "windeployqt not found: the installed program will lack its Qt libraries")
    endif()
    install(FILES docs/install.md DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(CPACK_GENERATOR ZIP)
else()
    install(FILES app/nolvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES app/nolvex.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
    install(FILES docs/install.md docs/reliability.md docs/Nolvex.ini.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nolvex)
    install(FILES db/registry.sql db/company_login.sql db/company_erp.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/nolvex/db)
    set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME nolvex)
set(CPACK_PACKAGE_VENDOR "Nolvex")
set(CPACK_PACKAGE_CONTACT "Nolvex <nolvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BaseLinker invoices and orders into the Tresk ERP")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Nolvex)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Linked libraries are found by dpkg-shlibdeps; the SQL driver is a plugin
# that Qt loads at run time, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-psql")
include(CPack)
