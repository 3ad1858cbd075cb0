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

# The project's own packaging address and site, naming no person: the packages are the
# project's, whoever builds them.
set(NEBULIFT_MAINTAINER "Nebulift Project <packages@nebulift.org>")
set(NEBULIFT_HOMEPAGE "https://nebulift.org/")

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
# The README beside them, compressed as Debian keeps its longer documents.
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/README.md.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/README.md > ${CMAKE_BINARY_DIR}/man/README.md.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md
    VERBATIM)
add_custom_target(nebulift_readme ALL DEPENDS ${CMAKE_BINARY_DIR}/man/README.md.gz)
install(FILES ${CMAKE_BINARY_DIR}/man/README.md.gz DESTINATION ${NEBULIFT_DOCDIR}
        COMPONENT program)
# The morning upload as systemd user units; the environment file is the user's own, copied
# from the example into the configuration folder. The service names the installed program,
# whose folder is known only when installing (cmake --install --prefix, or cpack's /usr with
# its staging folder in DESTDIR), so it is written then.
install(CODE "set(nebulift_unit_template \"${PROJECT_SOURCE_DIR}/packaging/systemd/nebulift-upload.service.in\")
set(nebulift_unit \"${CMAKE_BINARY_DIR}/systemd/nebulift-upload.service\")
set(nebulift_bindir \"${CMAKE_INSTALL_BINDIR}\")" COMPONENT program)
install(CODE [[
if(NOT IS_ABSOLUTE "${nebulift_bindir}")
  set(nebulift_bindir "${CMAKE_INSTALL_PREFIX}/${nebulift_bindir}")
endif()
set(NEBULIFT_PROGRAM "${nebulift_bindir}/nebulift")
configure_file("${nebulift_unit_template}" "${nebulift_unit}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE
     FILES "${nebulift_unit}")
]] COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/nebulift-upload.timer
        DESTINATION lib/systemd/user COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/upload.env
        DESTINATION ${NEBULIFT_DOCDIR}/examples COMPONENT program)

# --- The control library: the plain controls, the data-aware ones with their data layer, and
# the platform pieces they link. The libraries are static, so each one a library links, even
# privately, is installed and exported as well; a developer names only controls or dbcontrols.
set(NEBULIFT_CMAKEDIR ${NEBULIFT_LIBDIR}/cmake/NebuliftControls)
set(NEBULIFT_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/nebulift)
set(nebulift_library_targets
    "nebulift_controls controls" "nebulift_dbcontrols dbcontrols" "nebulift_data data"
    "platform_window window" "platform_registry registry" "platform_userdirs userdirs"
    "platform_spreadsheet spreadsheet" "platform_error error")
set(nebulift_exported nebulift_strict)
foreach(pair IN LISTS nebulift_library_targets)
  separate_arguments(pair)
  list(GET pair 0 target)
  list(GET pair 1 name)
  # Inside this tree the library's users include from the source folder; installed, from the
  # package's include folder.
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME nebulift-${name})
  # The headers need C++20 (using enum, designated initialisers): a project that names no
  # standard of its own gets it from the targets it links.
  target_compile_features(${target} INTERFACE cxx_std_20)
  list(APPEND nebulift_exported ${target})
endforeach()
set_target_properties(nebulift_strict PROPERTIES EXPORT_NAME strict)
install(TARGETS ${nebulift_exported}
        EXPORT NebuliftControlsTargets
        ARCHIVE DESTINATION ${NEBULIFT_LIBDIR} COMPONENT controls
        INCLUDES DESTINATION ${NEBULIFT_INCLUDEDIR})
# The headers a form's code includes (with their folder, as inside this tree), and the error
# type the data layer throws.
foreach(folder controls dbcontrols data)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/ DESTINATION ${NEBULIFT_INCLUDEDIR}/${folder}
          COMPONENT controls FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/platform/error/UserError.h
        DESTINATION ${NEBULIFT_INCLUDEDIR}/platform/error COMPONENT controls)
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
# cpack installs what the build made; it does not build first. The packaging script builds
# everything before, and the package test runs in a finished build, where checking every
# target again (each test program's moc step included) would be its slowest part.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_NAME nebulift)
set(CPACK_PACKAGE_VENDOR "Nebulift Project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NEBULIFT_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program controls)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${NEBULIFT_HOMEPAGE}")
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
# What find_package(NebuliftControls) finds beside the library: Qt's Widgets and Sql, and
# libxlsxwriter through pkg-config, whose link line names zlib (-lz) as well. The libraries
# are static, so everything they link must be there to link against.
set(CPACK_DEBIAN_CONTROLS_PACKAGE_DEPENDS
    "qt6-base-dev, libxlsxwriter-dev, zlib1g-dev, pkg-config")
string(CONCAT CPACK_COMPONENT_CONTROLS_DESCRIPTION
    "Nebulift's input controls for Qt 6 forms (development files)\n"
    "Validating edits and combo boxes with character filters, a glyph button,\n"
    "and data-aware controls (edit, lookup combo box, grid with spreadsheet\n"
    "export, database connection) with the data layer they bind to, as static\n"
    "libraries with their headers and a CMake package\n"
    "(find_package(NebuliftControls): NebuliftControls::controls and\n"
    "NebuliftControls::dbcontrols), and a Qt Designer plugin that lists them\n"
    "in Designer's widget box under Custom.")
include(CPack)
