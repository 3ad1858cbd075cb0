# Two Debian packages from one build (cpack -G DEB, or scripts/package.sh):
#   nebulift                  the program, its manual, man page, menu entry, icons, user units
#   libnebulift-controls-dev  the input-control library for developers: static libraries,
#                             headers, a CMake package (find_package(NebuliftControls)) and the
#                             controls' Qt Designer plugin
# Every install rule of the program's folders lands in the "program" component (the root sets
# it as the default); the library's rules are here.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Debian keeps libraries and Qt plugins under the architecture's own folder whatever the
# prefix; outside Debian the usual lib folder.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
                OUTPUT_VARIABLE NEBULIFT_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NEBULIFT_MULTIARCH)
  set(NEBULIFT_LIBDIR lib/${NEBULIFT_MULTIARCH})
else()
  set(NEBULIFT_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()

set(NEBULIFT_MAINTAINER "Nebulift maintainers <maintainers@nebulift.example>")

# --- The man page: written from the program's own --help and --version.
set(NEBULIFT_MANPAGE ${CMAKE_BINARY_DIR}/man/nebulift.1)
add_custom_command(
    OUTPUT ${NEBULIFT_MANPAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/manpage.py
            $<TARGET_FILE:nebulift> ${NEBULIFT_MANPAGE}
    # -n: no name or time stamp inside, so the same sources give the same package.
    COMMAND gzip -9nf ${NEBULIFT_MANPAGE}
    DEPENDS nebulift ${PROJECT_SOURCE_DIR}/cmake/manpage.py
    COMMENT "Writing the man page nebulift.1 from nebulift --help"
    VERBATIM)
add_custom_target(nebulift_manpage ALL DEPENDS ${NEBULIFT_MANPAGE}.gz)
install(FILES ${NEBULIFT_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
# Each package's documentation folder holds the copyright file and the changelog Debian
# asks for.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/man/changelog
               @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/man/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/man/changelog
    VERBATIM)
add_custom_target(nebulift_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/man/changelog.gz)
foreach(component program controls)
  if(component STREQUAL "program")
    set(package nebulift)
  else()
    set(package libnebulift-controls-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/man/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
# The morning upload as systemd user units; the environment file is the user's own, copied
# from the example into the configuration folder.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/nebulift-upload.service
              ${PROJECT_SOURCE_DIR}/packaging/systemd/nebulift-upload.timer
        DESTINATION lib/systemd/user COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/upload.env
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nebulift/examples COMPONENT program)

# --- The control library.
set(NEBULIFT_CMAKEDIR ${NEBULIFT_LIBDIR}/cmake/NebuliftControls)
set(NEBULIFT_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/nebulift)
# Inside this tree the library's users include from the source folder; installed, from the
# package's include folder.
foreach(target nebulift_controls platform_window)
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
endforeach()
set_target_properties(nebulift_controls PROPERTIES EXPORT_NAME Controls
                      OUTPUT_NAME nebulift-controls)
set_target_properties(platform_window PROPERTIES EXPORT_NAME Window
                      OUTPUT_NAME nebulift-window)
set_target_properties(nebulift_strict PROPERTIES EXPORT_NAME Strict)
install(TARGETS nebulift_controls platform_window nebulift_strict
        EXPORT NebuliftControlsTargets
        ARCHIVE DESTINATION ${NEBULIFT_LIBDIR} COMPONENT controls
        INCLUDES DESTINATION ${NEBULIFT_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/controls/ DESTINATION ${NEBULIFT_INCLUDEDIR}/controls
        COMPONENT controls FILES_MATCHING PATTERN "*.h")
install(EXPORT NebuliftControlsTargets NAMESPACE NebuliftControls::
        DESTINATION ${NEBULIFT_CMAKEDIR} COMPONENT controls)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/NebuliftControlsConfig.cmake.in
    ${CMAKE_BINARY_DIR}/NebuliftControlsConfig.cmake INSTALL_DESTINATION ${NEBULIFT_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/NebuliftControlsConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/NebuliftControlsConfig.cmake
              ${CMAKE_BINARY_DIR}/NebuliftControlsConfigVersion.cmake
        DESTINATION ${NEBULIFT_CMAKEDIR} COMPONENT controls)
if(TARGET nebulift_controls_designer)
  install(TARGETS nebulift_controls_designer
          LIBRARY DESTINATION ${NEBULIFT_LIBDIR}/qt6/plugins/designer COMPONENT controls)
endif()

# --- The packages.
set(CPACK_PACKAGE_NAME nebulift)
set(CPACK_PACKAGE_VENDOR "the Nebulift authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NEBULIFT_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program controls)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME nebulift)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION net)
string(CONCAT CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "ships a night's astronomical images to an FTP server\n"
    "Nebulift lists the FITS, camera raw or JPEG files of a folder (optionally\n"
    "only those changed in the last hours), packs them into one dated ZIP\n"
    "archive and uploads it by FTP, FTP over TLS or SFTP with progress shown.\n"
    "Started with a folder on the command line it makes one such run by\n"
    "itself, for cron or the systemd user timer it brings.")
set(CPACK_DEBIAN_CONTROLS_PACKAGE_NAME libnebulift-controls-dev)
set(CPACK_DEBIAN_CONTROLS_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CONTROLS_PACKAGE_DEPENDS "qt6-base-dev")
string(CONCAT CPACK_COMPONENT_CONTROLS_DESCRIPTION
    "Nebulift's input controls for Qt 6 forms (development files)\n"
    "Validating edits and combo boxes with character filters and a glyph\n"
    "button, as static libraries with their headers and a CMake package\n"
    "(find_package(NebuliftControls)), and a Qt Designer plugin that puts\n"
    "them on Designer's \"Custom\" page.")
include(CPack)
