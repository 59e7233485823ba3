# Embedded assets: every file under resources/ except licences and notes becomes binary data.
file(GLOB_RECURSE KW7_RESOURCE_FILES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/resources/*.svg"
    "${CMAKE_SOURCE_DIR}/resources/*.ttf"
    "${CMAKE_SOURCE_DIR}/resources/*.wav")
if(KW7_RESOURCE_FILES)
    juce_add_binary_data(kw7_resources NAMESPACE BinaryData HEADER_NAME BinaryData.h SOURCES ${KW7_RESOURCE_FILES})
    set_target_properties(kw7_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
    set(KW7_HAVE_RESOURCES 1)
else()
    set(KW7_HAVE_RESOURCES 0)
endif()
