# The shared code: one static library (position-independent) that the standalone program,
# the CLAP plug-in, the tests and the benchmarks all link. JUCE's modules are compiled once, here.
juce_add_plugin(KW-7
    PRODUCT_NAME "KW-7"
    COMPANY_NAME "Tallowmere Audio"
    VERSION 1.0.1
    DESCRIPTION "KW-7"
    PLUGIN_MANUFACTURER_CODE Tlwm
    PLUGIN_CODE Kw7l
    FORMATS Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB KW7_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/kit/*.cpp"
    "${CMAKE_SOURCE_DIR}/processor/*.cpp"
    "${CMAKE_SOURCE_DIR}/engine/*.cpp"
    "${CMAKE_SOURCE_DIR}/engine/dsp/*.cpp"
    "${CMAKE_SOURCE_DIR}/pedal/*.cpp"
    "${CMAKE_SOURCE_DIR}/ui/*.cpp"
    "${CMAKE_SOURCE_DIR}/resources/*.cpp")
target_sources(KW-7 PRIVATE ${KW7_SOURCES})
kw7_unity(KW-7 BATCH 8 ALONE engine/dsp/MixedRadixFft.cpp)
kw7_precompile(KW-7)

target_compile_definitions(KW-7
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_USE_XRANDR=1
        KW7_HAVE_RESOURCES=${KW7_HAVE_RESOURCES})

target_include_directories(KW-7 PUBLIC
    "${CMAKE_SOURCE_DIR}"
    "${CMAKE_BINARY_DIR}/generated")

target_link_libraries(KW-7
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_plugin_client
        juce::juce_dsp
        juce::juce_opengl
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::KW7_CODECS
        PkgConfig::KW7_SAMPLERATE
        nlohmann_json::nlohmann_json
        kw7_link
        kw7_concurrentqueue
        Threads::Threads
        ${CMAKE_DL_LIBS})
if(KW7_HAVE_RESOURCES)
    target_link_libraries(KW-7 PUBLIC kw7_resources)
endif()

# Consumers of the library (tests, benchmarks, the CLAP plug-in) see JUCE's headers and the
# same configuration macros the modules were compiled with.
target_include_directories(KW-7 INTERFACE $<TARGET_PROPERTY:KW-7,INCLUDE_DIRECTORIES>)
target_compile_definitions(KW-7 INTERFACE $<TARGET_PROPERTY:KW-7,COMPILE_DEFINITIONS>)
set_target_properties(KW-7 PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# The standalone program uses its own application class (clean shutdown on SIGTERM, files
# under the user's application-data folder) around JUCE's standalone window.
target_sources(KW-7_Standalone PRIVATE "${CMAKE_SOURCE_DIR}/standalone/StandaloneApp.cpp")
target_compile_definitions(KW-7_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
