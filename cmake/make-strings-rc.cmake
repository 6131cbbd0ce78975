# Writes the Windows string table from the message texts:
#   cmake -DINPUT=MessageTexts.def -DOUTPUT=strings.rc -P make-strings-rc.cmake
# Each MESSAGE_TEXT(id, "text") line becomes `id, "text"`; a resource
# script writes an inner double quote as two.
file(STRINGS "${INPUT}" lines ENCODING UTF-8)
set(out "// Generated from ${INPUT}; do not edit.\nSTRINGTABLE\nBEGIN\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^MESSAGE_TEXT\\(([0-9]+), \"(.*)\"\\)$")
    set(id "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    string(REPLACE "\\\"" "\"\"" text "${text}")
    string(APPEND out "  ${id}, \"${text}\"\n")
  endif()
endforeach()
string(APPEND out "END\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
