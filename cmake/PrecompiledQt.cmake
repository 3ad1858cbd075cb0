# Precompiled Qt headers for the targets with the most Qt-heavy sources: parsing the Qt headers
# is most of their compile time. Off by default: ccache cannot cache a compile that reads a
# precompiled header (unless told to be sloppy about it), and a developer's rebuilds are
# ccache's. The entry scripts, which build from scratch, turn it on.
option(NEBULIFT_PRECOMPILE_QT "Precompile the Qt headers of the larger targets" OFF)
if(NOT NEBULIFT_PRECOMPILE_QT)
  return()
endif()

# Only headers every source of the target may see: precompiling adds no declaration that a
# missing include would have needed, since the builds without it still check every file.
set(nebulift_qt_core_headers <QObject> <QString> <QStringList> <QList> <QByteArray> <QDateTime>)
set(nebulift_qt_widget_headers ${nebulift_qt_core_headers} <QWidget> <QDialog> <QMessageBox>)

foreach(target platform_ftp platform_zip nebulift_settings)
  if(TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${nebulift_qt_core_headers})
  endif()
endforeach()
foreach(target nebulift_app nebulift_upload nebulift_dialogs nebulift_controls nebulift_dbcontrols)
  if(TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${nebulift_qt_widget_headers})
  endif()
endforeach()
