# Links a target against the plug-in's shared code archive without compiling JUCE again.
# JUCE modules are INTERFACE libraries that carry their own sources, so consumers take only the
# include paths and definitions of the shared code target, and its link line.
function(prismora_link_shared_code target)
    target_link_libraries(${target} PRIVATE Prismora)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Prismora,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Prismora,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE ${PRISMORA_WARNING_FLAGS})
endfunction()

# For the suites and tools whose every test renders long or drives real hosts, and so runs in the
# optimised build only: the sanitizer builds leave them out at configure time instead of building
# programs they never run. Called first in such a directory's CMakeLists.txt.
macro(prismora_optimised_build_only)
    if(PRISMORA_SANITIZE)
        return()
    endif()
endmacro()
