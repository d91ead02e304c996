# The plug-in's .def file, written from the exports' table so that a name or an ordinal lives in
# one place. Run as a script at build time:
#   cmake -DTABLE=interface/plugin_exports.h -DOUTPUT=PluginOrvantelle.def -P exports_def.cmake
# Each row of ORVANTELLE_EXPORTS is one line "X(ordinal, name, ...)"; the rows must give the
# ordinals 1 to 48 in order, as the host's table has them, or the build stops here.
cmake_minimum_required(VERSION 3.20)
if(NOT TABLE OR NOT OUTPUT)
    message(FATAL_ERROR "exports_def.cmake: needs -DTABLE=<plugin_exports.h> -DOUTPUT=<file.def>")
endif()

# The rows between the table's #define and the end of its block; read whole, since each row's
# line ends in the macro's backslash.
file(READ ${TABLE} header)
string(FIND "${header}" "#define ORVANTELLE_EXPORTS(X)" from)
string(FIND "${header}" "// clang-format on" to)
if(from EQUAL -1 OR to LESS from)
    message(FATAL_ERROR "${TABLE}: no ORVANTELLE_EXPORTS table")
endif()
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${header}" ${from} ${length} table)
string(REGEX MATCHALL "X\\([0-9]+,[ \t]*[A-Za-z_][A-Za-z0-9_]*," rows "${table}")
set(def "LIBRARY \"PluginOrvantelle.dll\"\nEXPORTS\n")
set(expected 1)
foreach(row IN LISTS rows)
    string(REGEX MATCH "X\\(([0-9]+),[ \t]*([A-Za-z_][A-Za-z0-9_]*)," _ "${row}")
    if(NOT CMAKE_MATCH_1 EQUAL expected)
        message(FATAL_ERROR "${TABLE}: ${CMAKE_MATCH_2} has ordinal ${CMAKE_MATCH_1}, the table's row ${expected} must have ${expected}")
    endif()
    # Undecorated: the name as the host looks it up, no @N of stdcall, no leading underscore.
    string(APPEND def "    ${CMAKE_MATCH_2} @${CMAKE_MATCH_1}\n")
    math(EXPR expected "${expected} + 1")
endforeach()
if(NOT expected EQUAL 49)
    math(EXPR found "${expected} - 1")
    message(FATAL_ERROR "${TABLE}: ${found} exports in the table, the host loads 48")
endif()

file(WRITE ${OUTPUT} "${def}")
