# cmake -DTTL=path/to/dsp.ttl -P PrismoraLv2ScalePoints.cmake
#
# JUCE 7.0.5's LV2 wrapper gives each choice parameter a range in its own units (0 to 3 for four
# choices) but writes its scale points as normalised values (0, 0.333, 0.667, 1), so a host shows
# and sends the wrong choice. This rewrites the scale points of every enumeration whose range spans
# exactly one unit per choice as the choices' own values (0, 1, 2, 3). Already-correct files stay
# as they are, so it is safe with framework versions that write them right.
cmake_minimum_required(VERSION 3.22)

if(NOT EXISTS "${TTL}")
    message(FATAL_ERROR "no such file: ${TTL}")
endif()

file(READ "${TTL}" rest)
set(result "")

while(TRUE)
    string(FIND "${rest}" "lv2:portProperty lv2:enumeration" property_at)
    if(property_at EQUAL -1)
        string(APPEND result "${rest}")
        break()
    endif()

    string(SUBSTRING "${rest}" 0 ${property_at} head)
    string(SUBSTRING "${rest}" ${property_at} -1 tail)

    # The range of this parameter is written just before its port properties.
    string(FIND "${head}" "lv2:minimum " minimum_at REVERSE)
    string(FIND "${head}" "lv2:maximum " maximum_at REVERSE)
    string(SUBSTRING "${head}" ${minimum_at} 40 minimum_text)
    string(SUBSTRING "${head}" ${maximum_at} 40 maximum_text)
    string(REGEX MATCH "^lv2:minimum ([-0-9.e]+)" _ "${minimum_text}")
    set(minimum "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^lv2:maximum ([-0-9.e]+)" _ "${maximum_text}")
    set(maximum "${CMAKE_MATCH_1}")

    # The parameter's statement ends with the last scale point's "] ." line.
    string(FIND "${tail}" "] ." end_at)
    if(end_at EQUAL -1)
        message(FATAL_ERROR "unexpected layout in ${TTL}")
    endif()
    string(SUBSTRING "${tail}" 0 ${end_at} block)
    string(SUBSTRING "${tail}" ${end_at} -1 rest)

    string(REGEX MATCHALL "rdf:value " values "${block}")
    list(LENGTH values count)

    set(rewritten "")
    if(minimum MATCHES "^-?[0-9]+$" AND maximum MATCHES "^-?[0-9]+$")
        math(EXPR span "${maximum} - ${minimum}")
        math(EXPR steps "${count} - 1")
    else()
        set(span -1)
        set(steps 0)
    endif()

    if(span EQUAL steps AND count GREATER 1)
        set(index 0)
        while(TRUE)
            string(FIND "${block}" "rdf:value " value_at)
            if(value_at EQUAL -1)
                string(APPEND rewritten "${block}")
                break()
            endif()
            math(EXPR after_key "${value_at} + 10")
            string(SUBSTRING "${block}" 0 ${after_key} before)
            string(SUBSTRING "${block}" ${after_key} -1 block)
            string(FIND "${block}" " " number_end)
            string(SUBSTRING "${block}" ${number_end} -1 block)
            math(EXPR value "${minimum} + ${index}")
            string(APPEND rewritten "${before}${value}")
            math(EXPR index "${index} + 1")
        endwhile()
    else()
        set(rewritten "${block}")
    endif()

    string(APPEND result "${head}${rewritten}")
endwhile()

file(WRITE "${TTL}" "${result}")
