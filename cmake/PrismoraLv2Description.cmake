# cmake -DBUNDLE=path/to/Prismora.lv2 -P PrismoraLv2Description.cmake
#
# Completes the description JUCE 7.0.5 writes for the LV2 bundle, so that hosts show and set the
# parameters and a validator with the LV2 schemas finds nothing wrong:
# - the plug-in is a reverb and a doap:Project (the class of its maintainer and release);
# - the maintainer's mail is a mailto: address, not a relative file reference;
# - every parameter has a symbol (added with its unit by the LV2 entry point's description step,
#   source/plugin/Lv2Descriptor.cpp; checked here);
# - port properties, which belong to ports, are taken off the parameters: a choice is typed as an
#   integer and a switch as a boolean instead, and their scale points stay;
# - the UI lists ui:noUserResize as a feature only and opts:interface as extension data only;
# - the property that JUCE's presets store their program index under is defined.
# Runs after PrismoraLv2ScalePoints.cmake (which finds enumerations by their port property) and is
# safe to run again on a file it has already completed.
cmake_minimum_required(VERSION 3.22)

foreach(name manifest dsp ui)
    if(NOT EXISTS "${BUNDLE}/${name}.ttl")
        message(FATAL_ERROR "no such file: ${BUNDLE}/${name}.ttl")
    endif()
endforeach()

# Takes ITEM out of the comma-separated object list of PREDICATE in TEXT (JUCE's layout: the
# predicate on its own line, one object per line). The list is dropped if nothing is left.
function(prismora_remove_object text_var predicate item)
    set(text "${${text_var}}")
    string(FIND "${text}" "\t${predicate}\n" at)
    if(at EQUAL -1)
        return()
    endif()
    string(SUBSTRING "${text}" 0 ${at} head)
    string(SUBSTRING "${text}" ${at} -1 tail)
    string(FIND "${tail}" ";" end_at)
    math(EXPR end_at "${end_at} + 1")
    string(SUBSTRING "${tail}" 0 ${end_at} statement)
    string(SUBSTRING "${tail}" ${end_at} -1 rest)

    string(REPLACE "\t${predicate}\n" "" objects "${statement}")
    string(REGEX REPLACE "[ \t\n;]" "" objects "${objects}")
    string(REPLACE "," ";" objects "${objects}")
    list(REMOVE_ITEM objects "${item}")

    if(objects)
        list(JOIN objects " ,\n\t\t" joined)
        set(statement "\t${predicate}\n\t\t${joined} ;")
    else()
        set(statement "")
        string(REGEX REPLACE "^\n" "" rest "${rest}")
    endif()
    set(${text_var} "${head}${statement}${rest}" PARENT_SCOPE)
endfunction()

# dsp.ttl -------------------------------------------------------------------------------------
file(READ "${BUNDLE}/dsp.ttl" dsp)

string(REPLACE "\ta lv2:Plugin ;\n" "\ta lv2:Plugin , lv2:ReverbPlugin , doap:Project ;\n" dsp "${dsp}")
string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" dsp "${dsp}")

# Every parameter must have its symbol (the entry point's description step adds them, with the
# units), or it would reach hosts without one.
string(REGEX MATCHALL "\ta lv2:Parameter ;\n" declared "${dsp}")
string(REGEX MATCHALL "\ta lv2:Parameter ;\n\tlv2:symbol" completed "${dsp}")
list(LENGTH declared declared_count)
list(LENGTH completed completed_count)
if(NOT declared_count EQUAL completed_count)
    message(FATAL_ERROR "${BUNDLE}/dsp.ttl declares ${declared_count} parameters, ${completed_count} of them with a symbol")
endif()

# A choice becomes an integer and a switch a boolean: the schema's way to say what the port
# properties said (the scale points keep the choices' names).
set(rest "${dsp}")
set(dsp "")
while(TRUE)
    string(REGEX MATCH "\tlv2:portProperty lv2:enumeration (, lv2:toggled )?;\n" property "${rest}")
    if(NOT property)
        string(APPEND dsp "${rest}")
        break()
    endif()
    string(FIND "${rest}" "${property}" property_at)
    string(SUBSTRING "${rest}" 0 ${property_at} head)
    string(LENGTH "${property}" property_length)
    math(EXPR after "${property_at} + ${property_length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(FIND "${head}" "rdfs:range atom:Float ;" range_at REVERSE)
    if(range_at EQUAL -1)
        message(FATAL_ERROR "unexpected layout in ${BUNDLE}/dsp.ttl")
    endif()
    string(SUBSTRING "${head}" 0 ${range_at} before_range)
    math(EXPR after_range "${range_at} + 23")
    string(SUBSTRING "${head}" ${after_range} -1 after_range_text)
    if(property MATCHES "toggled")
        set(range "rdfs:range atom:Bool ;")
    else()
        set(range "rdfs:range atom:Int ;")
    endif()
    string(APPEND dsp "${before_range}${range}${after_range_text}")
endwhile()

file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

# ui.ttl --------------------------------------------------------------------------------------
file(READ "${BUNDLE}/ui.ttl" ui)
prismora_remove_object(ui "lv2:extensionData" "ui:noUserResize")
prismora_remove_object(ui "lv2:optionalFeature" "opts:interface")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")

# manifest.ttl --------------------------------------------------------------------------------
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REGEX MATCH "state:state \\[ <([^>]+)> " _ "${manifest}")
set(program_property "${CMAKE_MATCH_1}")
if(program_property AND NOT manifest MATCHES "<${program_property}>\n\ta rdf:Property")
    if(NOT manifest MATCHES "@prefix rdf: ")
        string(PREPEND manifest "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n")
    endif()
    string(APPEND manifest
        "<${program_property}>\n"
        "\ta rdf:Property ;\n"
        "\trdfs:label \"program\" ;\n"
        "\trdfs:comment \"The index of the plug-in's program that a preset selects.\" ;\n"
        "\trdfs:range xsd:int .\n")
endif()
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
