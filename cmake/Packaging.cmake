# Installs the program like a desktop program and packs it: `cpack -G DEB` on Linux
# (scripts/package.sh); on Windows see docs/windows.md.
include(GNUInstallDirs)

# The desktop entry, the icon, the AppStream component and the data folder share one id:
# the application identifier without its settings-store ending, a plain reverse-DNS name.
string(REGEX REPLACE "\\.preferences\\.v1\\.0$" "" IDV_DESKTOP_ID "${TOVRA_APP_ID}")
if(NOT IDV_DESKTOP_ID MATCHES "^[a-z][a-z0-9]*(\\.[a-z_][a-z0-9_]*)+$")
  message(FATAL_ERROR "TOVRA_APP_ID \"${TOVRA_APP_ID}\" gives no reverse-DNS desktop id (lower-case letters, digits and dots, ending in .preferences.v1.0)")
endif()
set(IDV_PROJECT_URL "https://idverify.example.com" CACHE STRING
    "Project home page for the package metadata; the AppStream screenshot is <url>/docs/main-window.png")
set(IDV_PACKAGE_MAINTAINER "" CACHE STRING
    "Package maintainer, \"name <mail>\"; empty: IdVerify maintainers <TOVRA_FEEDBACK_CONTACT>")
set(IDV_MAINTAINER "${IDV_PACKAGE_MAINTAINER}")
if(NOT IDV_MAINTAINER)
  set(IDV_MAINTAINER "IdVerify maintainers <${TOVRA_FEEDBACK_CONTACT}>")
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32 AND NOT MSVC)
  # The mingw-w64 cross build: scripts/windows.sh gathers the DLLs and Qt's plugins and makes
  # the installer (packaging/windows/).
  install(TARGETS app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  return()
endif()
if(WIN32)
  # MSVC with vcpkg (docs/windows.md, not built here). Every DLL the program loads (QtKeychain, curl, sqlite3, libxlsxwriter, minizip, zlib, libcrypto,
  # Qt's and what Qt's DLLs need from vcpkg) through CMake's dependency scan; Qt's plugins
  # through windeployqt; the compiler runtime through InstallRequiredSystemLibraries.
  install(TARGETS app RUNTIME_DEPENDENCIES
    PRE_EXCLUDE_REGEXES "api-ms-.*" "ext-ms-.*"
    POST_EXCLUDE_REGEXES ".*[Ss]ystem32/.*"
    DIRECTORIES "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin"
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET Qt6::windeployqt)
    set(IDV_WINDEPLOYQT "$<TARGET_FILE:Qt6::windeployqt>")
  else()
    find_program(IDV_WINDEPLOYQT windeployqt REQUIRED
      HINTS "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/tools/Qt6/bin")
  endif()
  install(CODE "execute_process(COMMAND \"${IDV_WINDEPLOYQT}\" --no-translations --no-compiler-runtime
      --dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:app>\" COMMAND_ERROR_IS_FATAL ANY)")
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(InstallRequiredSystemLibraries)
  return()
endif()
install(TARGETS app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(APPLE)
  return()
endif()

set(IDV_PKG_NAME idverify)
set(IDV_PKG_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${IDV_PKG_NAME})
file(RELATIVE_PATH IDV_LAUNCHER_TO_BIN ${CMAKE_INSTALL_FULL_LIBEXECDIR}/${IDV_PKG_NAME} ${CMAKE_INSTALL_FULL_BINDIR})
# The date of this version, for the AppStream release entry and the Debian changelog;
# change it together with the project VERSION.
set(IDV_RELEASE_DATE "2026-12-15")
execute_process(COMMAND date -u -R -d "${IDV_RELEASE_DATE} 12:00" OUTPUT_VARIABLE IDV_RELEASE_DATE_RFC2822
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(IDV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(IDV_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
# The LICENSE text as a Debian copyright paragraph: indented, blank lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE IDV_LICENSE_LINES)
set(IDV_LICENSE_TEXT "")
foreach(line IN LISTS IDV_LICENSE_LINES)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND IDV_LICENSE_TEXT " ${line}\n")
endforeach()
string(STRIP "${IDV_LICENSE_TEXT}" IDV_LICENSE_TEXT)
string(PREPEND IDV_LICENSE_TEXT " ")
foreach(f idverify.desktop metainfo.xml idverify-desktop idverify.1 README.Debian copyright changelog)
  configure_file(${IDV_PACKAGING_DIR}/${f}.in ${IDV_PACKAGING_OUT}/${f} @ONLY)
endforeach()

# Debian wants manual pages and changelogs compressed, without a time stamp in the header.
find_program(IDV_GZIP gzip REQUIRED)
foreach(f idverify.1 changelog)
  add_custom_command(OUTPUT ${IDV_PACKAGING_OUT}/${f}.gz
    COMMAND ${IDV_GZIP} -9nc ${IDV_PACKAGING_OUT}/${f} > ${IDV_PACKAGING_OUT}/${f}.gz
    DEPENDS ${IDV_PACKAGING_OUT}/${f} VERBATIM)
  list(APPEND IDV_PACKAGING_GZ ${IDV_PACKAGING_OUT}/${f}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${IDV_PACKAGING_GZ})

install(PROGRAMS ${IDV_PACKAGING_OUT}/idverify-desktop DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${IDV_PKG_NAME})
install(FILES ${IDV_PACKAGING_OUT}/idverify.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  RENAME ${IDV_DESKTOP_ID}.desktop)
install(FILES ${IDV_PACKAGING_OUT}/metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  RENAME ${IDV_DESKTOP_ID}.metainfo.xml)
install(FILES ${PROJECT_SOURCE_DIR}/src/mytheme/Icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
  RENAME ${IDV_DESKTOP_ID}.png)
install(FILES ${IDV_PACKAGING_OUT}/idverify.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${IDV_PACKAGING_OUT}/changelog.gz ${IDV_PACKAGING_OUT}/copyright ${IDV_PACKAGING_OUT}/README.Debian
  DESTINATION ${IDV_PKG_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${IDV_PKG_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${IDV_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${IDV_PROJECT_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# AppKeys live in the Secret Service; without a provider the program cannot save them.
# The desktop's icon theme (SVG on most desktops) needs Qt's SVG icon plugin; without it
# the buttons fall back to the style's own icons.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | org.freedesktop.secrets, libqt6svg6")
# CPack indents the lines after the summary and marks the blank one itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "batch verification of identity, mobile and bank card data
A desktop tool for operators who verify batches of names, identity-card,
mobile and bank-card numbers against a data provider's paid HTTP
verification interfaces: import a spreadsheet, run the batch with a
bounded number of requests in flight, export every record with its verdict.

AppKeys are kept in the Secret Service (gnome-keyring or another provider).")
include(CPack)
