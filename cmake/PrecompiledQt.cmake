# Precompiled Qt headers for the program's libraries: parsing the Qt headers is most of their
# compile time. Off by default: ccache cannot cache a compile that reads a precompiled header
# (unless told to be sloppy about it), and a developer's rebuilds are ccache's. The entry
# scripts, which build from scratch, turn it on.
option(NEBULIFT_PRECOMPILE_QT "Precompile the Qt headers of the program's libraries" OFF)
if(NOT NEBULIFT_PRECOMPILE_QT)
  return()
endif()

# Only headers every source of the target may see: precompiling adds no declaration that a
# missing include would have needed, since the builds without it still check every file.
set(nebulift_qt_core_headers <QObject> <QString> <QStringList> <QList> <QByteArray> <QDateTime>)
set(nebulift_qt_widget_headers ${nebulift_qt_core_headers} <QWidget> <QDialog> <QMessageBox>)

# One precompiled header per set, made by a target of its own that depends on nothing, so it
# is compiled first and alongside the rest, and used by every target of its kind: making one
# costs as much as compiling two or three sources. All of them compile with the same flags
# (position-independent, as Qt asks), so one header serves them all.
function(nebulift_precompiled_qt donor qt headers)
  # Written only when it differs, so that configuring again does not rebuild the header.
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${donor}.cpp
       CONTENT "// The precompiled header alone.\n")
  add_library(${donor} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${donor}.cpp)
  target_link_libraries(${donor} PRIVATE ${qt} nebulift_strict)
  # Nothing of its own to batch or to run moc on.
  set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF
                                            AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_precompile_headers(${donor} PRIVATE ${headers})
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM ${donor})
    endif()
  endforeach()
endfunction()

# Qt Core alone: the platform pieces, the data layer, the settings and the window's rules.
nebulift_precompiled_qt(nebulift_pch_core Qt6::Core "${nebulift_qt_core_headers}"
    platform_error platform_fileattr platform_userdirs platform_runlock platform_registry
    platform_protect platform_zip platform_ftp_rules platform_ftp platform_spreadsheet
    nebulift_data nebulift_settings nebulift_rules)
# Qt Widgets: the controls, the forms and the program.
nebulift_precompiled_qt(nebulift_pch_widgets Qt6::Widgets "${nebulift_qt_widget_headers}"
    platform_window nebulift_controls nebulift_dbcontrols nebulift_upload nebulift_dialogs
    nebulift_app nebulift)
