# One place for the warning level and the Qt strictness every target builds with.
add_library(nebulift_strict INTERFACE)
target_compile_options(nebulift_strict INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
target_compile_definitions(nebulift_strict INTERFACE
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_FOREACH
    QT_NO_JAVA_STYLE_ITERATORS
    # Only pointer-to-member connections: no SIGNAL()/SLOT() strings, no narrowing in connect.
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS
    QT_DISABLE_DEPRECATED_UP_TO=0x060000)
# In a unity build each source is an included file, so GCC takes a source's own classes for a
# header's and warns where one holds a type from the source's anonymous namespace; compiled on
# its own, the same source is fine.
target_compile_options(nebulift_strict INTERFACE
    $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)
