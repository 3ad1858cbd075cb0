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

# One precompiled header per set, made for the first target and used by the others: making
# one costs as much as compiling two or three of the sources, and every target here compiles
# with the same flags (all are position-independent, as Qt asks), so one serves them all. The
# settings' two sources alone would not repay a header of their own.
target_precompile_headers(platform_ftp PRIVATE ${nebulift_qt_core_headers})
foreach(target platform_zip nebulift_settings)
  target_precompile_headers(${target} REUSE_FROM platform_ftp)
endforeach()
target_precompile_headers(nebulift_controls PRIVATE ${nebulift_qt_widget_headers})
foreach(target nebulift_app nebulift_upload nebulift_dialogs nebulift_dbcontrols)
  target_precompile_headers(${target} REUSE_FROM nebulift_controls)
endforeach()
