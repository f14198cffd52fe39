# cmake --install BUILD_DIR [--prefix DIR]
#
# Without a prefix the plug-ins go where hosts look for one user's plug-ins and the programs on that
# user's path: ~/.lv2, ~/.vst3 and ~/.local/bin. A prefix other than the home directory is a system
# layout, where hosts look for everyone's: PREFIX/lib/lv2, PREFIX/lib/vst3 and PREFIX/bin (for
# example /usr/local). The layout is chosen when installing, so --prefix works on a configured tree.

# A tree configured before this default existed holds CMake's own /usr/local, which is taken as
# not chosen, once.
if(NOT PRISMORA_INSTALL_PREFIX_SEEN AND DEFINED ENV{HOME}
   AND (CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
        OR (prismora_tree_configured_before AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")))
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix (the home directory: ~/.lv2, ~/.vst3, ~/.local/bin)" FORCE)
endif()
set(PRISMORA_INSTALL_PREFIX_SEEN ON CACHE INTERNAL "")

# Each item: where it goes (lv2, vst3 or bin) | the built file or bundle | its installed name.
set(prismora_install_items)
if(TARGET Prismora_LV2)
    list(APPEND prismora_install_items "lv2|$<TARGET_FILE_DIR:Prismora_LV2>|Prismora.lv2")
endif()
if(TARGET Prismora_VST3)
    list(APPEND prismora_install_items
        "vst3|$<GENEX_EVAL:$<TARGET_PROPERTY:Prismora_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>|Prismora.vst3")
endif()
if(TARGET Prismora_Standalone AND PRISMORA_BUILD_PLUGINS)
    list(APPEND prismora_install_items "bin|$<TARGET_FILE:Prismora_Standalone>|prismora")
endif()
if(TARGET prismora-render)
    list(APPEND prismora_install_items "bin|$<TARGET_FILE:prismora-render>|prismora-render")
endif()

set(prismora_configured_home "$ENV{HOME}")
install(CODE "
    set(home \"\$ENV{HOME}\")
    if(home AND CMAKE_INSTALL_PREFIX STREQUAL home OR CMAKE_INSTALL_PREFIX STREQUAL \"${prismora_configured_home}\")
        set(prismora_dir_lv2 \"\${CMAKE_INSTALL_PREFIX}/.lv2\")
        set(prismora_dir_vst3 \"\${CMAKE_INSTALL_PREFIX}/.vst3\")
        set(prismora_dir_bin \"\${CMAKE_INSTALL_PREFIX}/.local/bin\")
    else()
        set(prismora_dir_lv2 \"\${CMAKE_INSTALL_PREFIX}/lib/lv2\")
        set(prismora_dir_vst3 \"\${CMAKE_INSTALL_PREFIX}/lib/vst3\")
        set(prismora_dir_bin \"\${CMAKE_INSTALL_PREFIX}/bin\")
    endif()
    foreach(item \"$<JOIN:${prismora_install_items},\" \">\")
        string(REPLACE \"|\" \";\" item \"\${item}\")
        list(GET item 0 kind)
        list(GET item 1 source)
        list(GET item 2 name)
        set(destination \"\${prismora_dir_\${kind}}\")
        if(NOT EXISTS \"\${source}\")
            message(FATAL_ERROR \"not built: \${source} (build the project before installing it)\")
        endif()
        if(IS_DIRECTORY \"\${source}\")
            # A bundle is replaced whole, so that nothing of an older version stays inside it.
            file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${destination}/\${name}\")
            file(INSTALL DESTINATION \"\${destination}\" TYPE DIRECTORY FILES \"\${source}\" USE_SOURCE_PERMISSIONS)
        else()
            file(INSTALL DESTINATION \"\${destination}\" TYPE PROGRAM FILES \"\${source}\" RENAME \"\${name}\")
        endif()
    endforeach()
")
