# Install rules and packages.
#
# Linux: `cmake --install` puts the program, its desktop entry, its icon, the
# administrator's notes and the reference SQL where a desktop and an
# administrator expect them (GNUInstallDirs). `cpack` in the build folder makes
# a Debian package.
#
# Windows (built with MinGW-w64 against the libraries scripts/windows-libs
# makes): one folder holding everything Windows lacks, listed here since a
# cross-build has no windeployqt: Nolvex.exe, the Qt libraries and the
# plugins it loads (platform, style, SQL driver, TLS backends) in folders of
# their names beside it, libpq with its OpenSSL libraries, the MinGW runtime,
# the notes and an example settings file. `cpack -G ZIP` zips that folder.

if(WIN32)
    install(TARGETS Nolvex RUNTIME DESTINATION .)
    set(NOLVEX_QT_ROOT "${QT6_INSTALL_PREFIX}")
    foreach(module Core Gui Widgets Network Sql)
        install(FILES "${NOLVEX_QT_ROOT}/bin/Qt6${module}.dll" DESTINATION .)
    endforeach()
    install(FILES "${NOLVEX_QT_ROOT}/plugins/platforms/qwindows.dll" DESTINATION platforms)
    install(FILES "${NOLVEX_QT_ROOT}/plugins/styles/qwindowsvistastyle.dll" DESTINATION styles)
    install(FILES "${NOLVEX_QT_ROOT}/plugins/sqldrivers/qsqlpsql.dll" DESTINATION sqldrivers)
    install(FILES "${NOLVEX_QT_ROOT}/plugins/tls/qschannelbackend.dll" "${NOLVEX_QT_ROOT}/plugins/tls/qcertonlybackend.dll"
            DESTINATION tls)
    install(FILES "${NOLVEX_QT_ROOT}/bin/libpq.dll" "${NOLVEX_QT_ROOT}/bin/libssl-3-x64.dll"
                  "${NOLVEX_QT_ROOT}/bin/libcrypto-3-x64.dll" DESTINATION .)
    foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE found
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        install(FILES "${found}" DESTINATION .)
    endforeach()
    install(FILES docs/install.md docs/reliability.md scheduling/nolvex-run-task.xml DESTINATION docs)
    install(FILES docs/Nolvex.ini.example DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "Nolvex-${PROJECT_VERSION}-windows-x64")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    install(TARGETS Nolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES app/nolvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES app/nolvex.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
    install(FILES docs/install.md docs/reliability.md docs/Nolvex.ini.example scheduling/run.conf.example
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nolvex)
    # The scheduled run: user units, off until a user enables the timer. The
    # service names the program where this installation puts it (/usr/bin
    # from the package, /usr/local/bin from `cmake --install`): the prefix is
    # known only when the install runs.
    install(CODE "
        set(NOLVEX_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        configure_file(\"${PROJECT_SOURCE_DIR}/scheduling/nolvex-run.service.in\"
                       \"${CMAKE_BINARY_DIR}/scheduling/nolvex-run.service\" @ONLY)")
    install(FILES ${CMAKE_BINARY_DIR}/scheduling/nolvex-run.service scheduling/nolvex-run.timer DESTINATION lib/systemd/user)
    install(FILES db/registry.sql db/company_login.sql db/company_erp.sql db/invoice_search.sql db/write_back.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/nolvex/db)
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
